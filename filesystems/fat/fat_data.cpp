// Row texts of the file list and the write-out of one file.
#include <algorithm>

#include "filesystems/fat/fat.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace {
// Consecutive clusters are read together, up to this many bytes at a time.
constexpr uint64_t kRunBytes = 4 << 20;

std::wstring dosTimeText(uint16_t date, uint16_t time) {
    int month = (date >> 5) & 0x0F, day = date & 0x1F, year = (date >> 9) + 1980;
    int hour = time >> 11, minute = (time >> 5) & 0x3F;
    if (hour <= 12) return platform::formatText("%02d/%02d/%d  %02d:%02d AM", month, day, year, hour, minute);
    return platform::formatText("%02d/%02d/%d  %02d:%02d PM", month, day, year, hour - 12, minute);
}

uint64_t dosFileTime(uint16_t date, uint16_t time) {
    uint64_t value = 0;
    return platform::fileTimeFromDos(date, time, 0, value) ? value : 0;
}
}  // namespace

FileRowTexts FatParser::formatRowTimes(const FatDirRecord* record) const {
    FileRowTexts texts;
    if (record == nullptr) return texts;
    texts.creationTimeText = dosTimeText(record->createDate, record->createTime);
    texts.modificationTimeText = dosTimeText(record->writeDate, record->writeTime);
    uint16_t a = record->accessDate;
    texts.accessTimeText = platform::formatText("%02d/%02d/%d ", (a >> 5) & 0x0F, a & 0x1F, (a >> 9) + 1980);
    if (record->attributes & 0x01) texts.attributeText += L"-R";
    if (record->attributes & 0x02) texts.attributeText += L"-H";
    if (record->attributes & 0x04) texts.attributeText += L"-S";
    if (record->attributes & 0x20) texts.attributeText += L"-A";
    return texts;
}

std::wstring FatParser::formatSize(const FatDirRecord* record) const {
    return fscommon::formatSize(record != nullptr ? record->fileSize : 0);
}

namespace {

// The clusters of a file, in order, as runs of consecutive cluster numbers.
struct Run {
    uint32_t first;
    uint32_t count;
};

}  // namespace

// Live files follow their chain. A deleted file's chain was freed, so its data is
// taken, as Sleuth Kit takes it, from its first cluster on through the clusters that
// are still free; "formatted" volumes are read from consecutive clusters. `reused` is
// set when the deleted file's clusters are in use again: its first cluster, or one
// passed over before its size was reached, now belongs to another file, so what is
// read is not (all) the deleted file's.
static std::vector<Run> fileRuns(FatParser& p, const FatDirRecord& r, uint64_t needed, bool& reused) {
    reused = false;
    std::vector<Run> runs;
    uint32_t c = r.firstCluster();
    if (c < 2 || c > p.maxCluster() || needed == 0) return runs;
    auto add = [&](uint32_t cluster) {
        if (!runs.empty() && runs.back().first + runs.back().count == cluster)
            ++runs.back().count;
        else
            runs.push_back({cluster, 1});
    };
    add(c);
    uint64_t taken = 1;
    if (sharedState().driveFormatted != 0) {
        for (uint32_t n = c + 1; taken < needed && n <= p.maxCluster(); ++n, ++taken) add(n);
        return runs;
    }
    if (r.isDeleted != 0) {
        // A first cluster that is allocated again belongs to another file now: only it
        // is written. Otherwise allocated clusters are passed over, within a bounded
        // distance of the first.
        if (p.clusterInUse(c)) {
            reused = true;
            return runs;
        }
        const uint64_t reach = needed * 64 + 65536;
        for (uint32_t n = c + 1; taken < needed && n <= p.maxCluster() && n - c <= reach; ++n) {
            if (p.clusterInUse(n)) {
                reused = true;
                continue;
            }
            add(n);
            ++taken;
        }
        return runs;
    }
    std::unordered_map<uint32_t, uint8_t> seen{{c, 1}};
    while (taken < needed) {
        uint32_t next = p.nextCluster(c);
        if (next == FatParser::kChainEnd || !seen.emplace(next, 1).second) break;
        add(next);
        ++taken;
        c = next;
    }
    return runs;
}

bool FatParser::extractFile(const std::wstring& targetPath, const FatDirRecord* record) {
    lastExtractIncomplete = false;
    lastExtractTargetExists = false;
    if (record == nullptr) return false;
    if (fat32 && extractionCount < UINT16_MAX) ++extractionCount;
    fscommon::FileWriteOut out;
    if (!out.open(targetPath)) {
        lastExtractTargetExists = out.lastError() == platform::kErrorFileExists;
        return false;
    }
    const uint64_t size = record->fileSize;
    uint64_t remaining = size;
    if (size > 0 && clusterBytes > 0) {
        const uint64_t cb = static_cast<uint64_t>(clusterBytes);
        bool reused = false;
        std::vector<Run> runs = fileRuns(*this, *record, (size + cb - 1) / cb, reused);
        // Written all the same (it may be all there is), but never as the file recovered whole.
        if (reused) out.markIncomplete();
        std::vector<uint8_t> buffer;
        for (const Run& run : runs) {
            uint64_t clusterInRun = 0;
            while (clusterInRun < run.count && remaining > 0) {
                uint64_t clusters =
                    std::min<uint64_t>(run.count - clusterInRun, std::max<uint64_t>(1, kRunBytes / cb));
                uint64_t bytes = std::min<uint64_t>(clusters * cb, remaining);
                buffer.resize(static_cast<size_t>(bytes));
                int64_t offset = clusterOffset(run.first) + static_cast<int64_t>(clusterInRun * cb);
                if (!readAt(offset, buffer.data(), buffer.size())) out.markIncomplete();
                if (!out.write(buffer.data(), buffer.size())) break;
                remaining -= bytes;
                clusterInRun += clusters;
            }
        }
    }
    if (remaining > 0) out.markIncomplete();
    // Clusters placed by a guessed layout, or named by a folder laid out elsewhere, may
    // be anyone's.
    if (advancedRunCount != 0 && (advancedLayoutGuessed || record->misplaced != 0)) out.markIncomplete();
    lastExtractIncomplete = out.incomplete();
    platform::FileTimes times;
    times.creation = dosFileTime(record->createDate, record->createTime);
    times.access = dosFileTime(record->accessDate, 0);
    times.modification = dosFileTime(record->writeDate, record->writeTime);
    return out.finish(times);
}

bool FatParser::readSmallFile(const FatDirRecord* record, size_t maxBytes, std::vector<uint8_t>& data) {
    data.clear();
    if (record == nullptr || record->fileSize > maxBytes || clusterBytes <= 0) return false;
    const uint64_t cb = static_cast<uint64_t>(clusterBytes);
    uint64_t remaining = record->fileSize;
    bool reused = false;
    std::vector<Run> runs = fileRuns(*this, *record, (remaining + cb - 1) / cb, reused);
    bool ok = !reused;
    for (const Run& run : runs) {
        uint64_t bytes = std::min<uint64_t>(uint64_t{run.count} * cb, remaining);
        size_t at = data.size();
        data.resize(at + static_cast<size_t>(bytes));
        if (!readAt(clusterOffset(run.first), data.data() + at, static_cast<size_t>(bytes))) ok = false;
        remaining -= bytes;
        if (remaining == 0) break;
    }
    return ok && remaining == 0;
}
