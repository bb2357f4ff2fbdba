// A file's data: contiguous extents read in large pieces, FAT chains followed with
// their runs coalesced, every read inside the disk and every walk bounded.
#include <algorithm>
#include <unordered_set>

#include "filesystems/exfat/exfat.h"
#include "core/shared_state.h"

namespace {
// Data is read in pieces of at most this many bytes (at least one cluster).
constexpr uint64_t kPieceBytes = 4u << 20;
}  // namespace

bool Fat64Class::forEachDataPiece(const ExFatDirRecord& r, const std::function<bool(const uint8_t*, size_t)>& emit,
                                  bool& incomplete) {
    incomplete = false;
    lookupCount = 0;
    uint64_t remaining = r.validDataLength;
    if (remaining == 0) return true;
    if (clusterBytes == 0 || !validCluster(r.firstCluster)) {
        incomplete = true;
        return true;
    }
    const uint64_t cb = clusterBytes;
    const uint64_t pieceClusters = std::max<uint64_t>(1, kPieceBytes / cb);
    std::vector<uint8_t> buffer;
    const bool deleted = r.entryType == exfat::kDeletedFileEntry;
    // Reads `count` clusters from `first` and hands on what the file still needs. A
    // deleted file's cluster that the allocation bitmap has given out again holds
    // another file's bytes now, and one whose bit could not be read may: it is written,
    // and the file is incomplete.
    auto readRun = [&](uint64_t first, uint64_t count) {
        for (uint64_t k = 0; deleted && !incomplete && k < count; ++k) {
            if (clusterUse(first + k) != ClusterUse::Free) incomplete = true;
        }
        int64_t position = 0;
        clusterPosition(first, position);
        size_t bytes = static_cast<size_t>(count * cb);
        if (buffer.size() < bytes) buffer.resize(bytes);
        if (!readAt(position, buffer.data(), bytes)) incomplete = true;
        size_t used = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
        remaining -= used;
        return emit(buffer.data(), used);
    };
    const bool contiguous = sharedState().driveFormatted != 0 || (r.streamFlags & 0x02) != 0;
    bool freedChain = false;
    if (!contiguous && r.entryType == exfat::kDeletedFileEntry && r.validDataLength > cb) {
        bool ok = false;
        freedChain = fatEntry(r.firstCluster, ok) == 0 && ok;
    }
    if (freedChain) {
        // Deleting a file frees its chain: the file is read from its first cluster and
        // the free clusters after it (clusters in use hold other files now). Once a
        // cluster in use was passed over, where the rest of the file lay is a guess:
        // what follows is written, and the file is incomplete.
        uint64_t cluster = r.firstCluster;
        while (remaining > 0) {
            while (cluster != r.firstCluster && validCluster(cluster) && clusterUse(cluster) == ClusterUse::InUse) {
                ++cluster;
                incomplete = true;
            }
            if (!validCluster(cluster)) {
                incomplete = true;
                break;
            }
            uint64_t count = 1;
            const uint64_t need = (remaining - 1) / cb + 1;
            while (count < need && count < pieceClusters && validCluster(cluster + count) &&
                   clusterUse(cluster + count) != ClusterUse::InUse) {
                ++count;
            }
            if (!readRun(cluster, count)) return false;
            cluster += count;
        }
        return true;
    }
    if (contiguous) {
        uint64_t cluster = r.firstCluster;
        while (remaining > 0) {
            if (!validCluster(cluster)) {
                // The extent runs past the clusters the volume and the disk hold.
                incomplete = true;
                break;
            }
            uint64_t need = (remaining - 1) / cb + 1;
            uint64_t count = std::min({pieceClusters, need, clusterLimit - cluster});
            if (!readRun(cluster, count)) return false;
            cluster += count;
        }
        return true;
    }
    // Along the FAT chain: each cluster once, no more clusters than the size needs.
    std::unordered_set<uint32_t> seen;
    uint32_t cluster = r.firstCluster;
    while (remaining > 0) {
        if (!validCluster(cluster) || !seen.insert(cluster).second) {
            incomplete = true;
            break;
        }
        // Gather the run of clusters that follow each other in the chain.
        uint64_t need = (remaining - 1) / cb + 1;
        uint64_t count = 1;
        uint32_t next = nextCluster(cluster);
        while (count < need && count < pieceClusters && next == cluster + count && validCluster(next) &&
               seen.insert(next).second) {
            ++count;
            next = nextCluster(next);
        }
        if (!readRun(cluster, count)) return false;
        cluster = next;
    }
    return true;
}

bool Fat64Class::extractFile(const std::wstring& path, const ExFatDirRecord& record) {
    lastExtractIncomplete = false;
    lastExtractTargetExists = false;
    fscommon::FileWriteOut out;
    if (!out.open(path)) {
        lastExtractTargetExists = out.lastError() == platform::kErrorFileExists;
        return false;
    }
    bool incomplete = false;
    forEachDataPiece(record, [&](const uint8_t* data, size_t n) { return out.write(data, n); }, incomplete);
    if (incomplete) out.markIncomplete();
    lastExtractIncomplete = incomplete;
    return out.finish(exFatTimesToFileTimes(record));
}

bool Fat64Class::readSmallFile(const ExFatDirRecord& record, size_t maxBytes, std::vector<uint8_t>& data) {
    data.clear();
    if (record.validDataLength > maxBytes) return false;
    bool incomplete = false;
    forEachDataPiece(
        record,
        [&](const uint8_t* bytes, size_t n) {
            data.insert(data.end(), bytes, bytes + n);
            return true;
        },
        incomplete);
    return !incomplete;
}
