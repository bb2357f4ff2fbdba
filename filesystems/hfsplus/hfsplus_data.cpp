// A file's row texts (read again from its catalog node) and the write-out of its data
// fork, through the overflow extents where the record's eight do not reach.
#include <algorithm>
#include <cstring>

#include "filesystems/hfsplus/hfsplus.h"
#include "platform/bytes.h"
#include "platform/filetime.h"

namespace {

constexpr uint64_t kWriteRun = 1 << 20;

uint64_t fileTimeOf(uint32_t hfsDate) { return hfsDate == 0 ? 0 : platform::fileTimeFromHfs(hfsDate); }

std::wstring timeText(uint32_t hfsDate) {
    return hfsDate == 0 ? std::wstring() : fscommon::formatLocalFileTime(platform::fileTimeFromHfs(hfsDate));
}

}  // namespace

bool HFSP::readRecordNode(const HfsCatalogRecord& record, std::vector<uint8_t>& node) {
    if (!record.placeOnDisk || !hfs::validNodeSize(catalogNodeSize)) return false;
    node.assign(catalogNodeSize, 0);
    if (record.nodeNumber >= 0) {
        return readFork(catalogFork_, static_cast<uint64_t>(record.nodeNumber) * catalogNodeSize, node.data(),
                        node.size())
            .whole();
    }
    return readBytes(record.nodeOffset, node.data(), node.size()).ok();
}

bool HFSP::readRecordDates(const HfsCatalogRecord& record, HfsRecordDates& dates) {
    std::vector<uint8_t> node;
    if (!readRecordNode(record, node)) return false;
    platform::ByteView v(node.data(), node.size());
    const size_t at = record.recordOffset;
    if (!v.has(at, 2)) return false;
    const size_t dataAt = at + v.be16(at) + 2;
    if (!v.has(dataAt, 48)) return false;
    // The node must still hold this record (the disk may have changed).
    if (v.be16(dataAt) != record.recordType || v.be32(dataAt + 8) != record.catalogNodeId) return false;
    dates.createDate = v.be32(dataAt + 12);
    dates.contentModDate = v.be32(dataAt + 16);
    dates.attributeModDate = v.be32(dataAt + 20);
    dates.accessDate = v.be32(dataAt + 24);
    dates.fileMode = v.be16(dataAt + 42);
    if (record.recordType == 2 && v.has(dataAt, 168)) {
        for (int i = 0; i < 8; ++i) {
            dates.extents[i].startBlock = v.be32(dataAt + 104 + 8 * i);
            dates.extents[i].blockCount = v.be32(dataAt + 108 + 8 * i);
        }
    }
    return true;
}

FileRowTexts HFSP::formatRowTimes(const HfsCatalogRecord& record) {
    FileRowTexts texts;
    HfsRecordDates d;
    if (!readRecordDates(record, d)) return texts;
    texts.creationTimeText = timeText(d.createDate);
    texts.accessTimeText = timeText(d.accessDate);
    texts.modificationTimeText = timeText(d.contentModDate);
    static const struct {
        uint16_t bit;
        const wchar_t* text;
    } kLetters[] = {{0x40, L"-Owner:X"}, {0x80, L"-Owner:W"}, {0x100, L"-Owner:R"}, {0x01, L"-OX"}, {0x02, L"-OW"},
                    {0x04, L"-OR"},      {0x08, L"-GX"},      {0x10, L"-GW"},       {0x20, L"-GR"}};
    for (const auto& l : kLetters) {
        if (d.fileMode & l.bit) texts.attributeText += l.text;
    }
    return texts;
}

void HFSP::formatSize(std::wstring& out, HfsCatalogRecord record) { out = fscommon::formatSize(dataForkSize(record)); }

uint64_t HFSP::dataForkSize(const HfsCatalogRecord& record) const {
    if (record.recordType != 2) return 0;
    const uint64_t size = blockSize != 0 ? blockSize : header.blockSize;
    return std::min(record.logicalSize, volumeBlocks() * size);
}

namespace {
platform::FileTimes fileTimesOf(const HfsRecordDates& d) {
    platform::FileTimes times;
    times.creation = fileTimeOf(d.createDate);
    times.access = fileTimeOf(d.accessDate);
    times.modification = fileTimeOf(d.attributeModDate);
    return times;
}
}  // namespace

platform::FileTimes HFSP::hfsTimeToFileTime(const HfsCatalogRecord& record) {
    HfsRecordDates d;
    if (!readRecordDates(record, d)) return {};
    return fileTimesOf(d);
}

bool HFSP::readExtents(uint64_t listed, uint32_t fileId, uint64_t total) {
    while (listed < total) {
        if (listed > UINT32_MAX) return false;
        auto it = extentRecords.find((listed << 32) | fileId);
        if (it == extentRecords.end()) return false;
        // Each record must add blocks, so the walk always moves on.
        uint64_t added = 0;
        for (const hfs::Extent& e : it->second.extents) {
            if (e.blockCount == 0 || listed + added >= total) break;
            const uint64_t count = std::min<uint64_t>(e.blockCount, total - listed - added);
            blockList.push_back({listed + added, e.startBlock, count});
            added += count;
        }
        if (added == 0) return false;
        listed += added;
    }
    return true;
}

bool HFSP::extractFile(const std::wstring& target, const HfsCatalogRecord* record) {
    lastExtractIncomplete = false;
    lastExtractTargetExists = false;
    blockList.clear();
    if (record == nullptr || record->recordType != 2 || !hfs::validBlockSize(blockSize)) return false;
    // A data fork is never larger than its volume (HFS+ keeps no sparse files), and the
    // volume never larger than the disk holds of it: a larger size is a damaged claim,
    // and only that much is written.
    const uint64_t blocksOnDisk = volumeBlocks();
    const uint64_t size = dataForkSize(*record);
    HfsRecordDates dates;
    if (!readRecordDates(*record, dates)) return false;
    if (size > 0 && dates.extents[0].blockCount == 0) return false;
    // The data fork holds no more blocks than its size needs, whatever its records say.
    const uint64_t needed = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    uint64_t listed = 0;
    for (const hfs::Extent& e : dates.extents) {
        if (listed >= needed || e.blockCount == 0) break;
        const uint64_t count = std::min<uint64_t>(e.blockCount, needed - listed);
        blockList.push_back({listed, e.startBlock, count});
        listed += count;
    }
    bool complete = true;
    if (listed < needed && !readExtents(listed, record->catalogNodeId, needed)) complete = false;

    fscommon::FileWriteOut out;
    if (!out.open(target)) {
        lastExtractTargetExists = out.lastError() == platform::kErrorFileExists;
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kWriteRun, std::max<uint64_t>(needed, 1) * blockSize)));
    uint64_t written = 0;
    for (const hfs::ForkMap::Run& run : blockList) {
        uint64_t block = run.startBlock, left = run.count;
        while (left > 0 && written < size && !out.failed()) {
            uint64_t blocks = std::min<uint64_t>(left, buffer.size() / blockSize);
            // Block 0 holds the boot blocks and the volume header, never a file's data:
            // an extent there is damaged. Blocks past the disk's end do not exist. Both
            // are left as a hole of the file, which is incomplete.
            if (run.startBlock == 0 || block >= blocksOnDisk) {
                const uint64_t bytes = std::min<uint64_t>(left * blockSize, size - written);
                out.writeZeros(bytes);
                complete = false;
                written += bytes;
                break;
            }
            blocks = std::min<uint64_t>(blocks, blocksOnDisk - block);
            const uint64_t bytes = std::min<uint64_t>(blocks * blockSize, size - written);
            // An unreadable part reads as zeros.
            if (!readBytes(block * blockSize, buffer.data(), static_cast<size_t>(bytes))) complete = false;
            out.write(buffer.data(), static_cast<size_t>(bytes));
            written += bytes;
            block += blocks;
            left -= blocks;
        }
    }
    if (written < size) {
        out.writeZeros(size - written);
        complete = false;
    }
    if (size < record->logicalSize) complete = false;
    lastExtractIncomplete = !complete;
    if (!complete) out.markIncomplete();
    return out.finish(fileTimesOf(dates));
}
