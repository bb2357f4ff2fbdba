// Advanced mode: the searches for FAT copies and cluster-heap starts, the carving of
// directory entry sets from the raw volume, and the tree built from the carved sets
// and the directories they name, placed with the geometry the user picked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filesystems/exfat/exfat.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {
// The FAT-copy and heap searches read the volume in pieces of this size. It is a whole number of
// 512-byte sectors, so no sector a search tests is split between two pieces.
constexpr uint64_t kSearchChunk = 0xA00000;  // 10 MiB
// Carving reads this many bytes at a time (whole clusters, examined one by one).
constexpr uint64_t kCarveChunk = 4u << 20;
// Returns true when each of the `n` bytes equals `value`, and true for `n` of zero.
bool allBytes(const uint8_t* p, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}
}  // namespace

// Tests the start of every 512-byte sector for the eight bytes a FAT begins with and appends each
// matching offset to fatCopyHits, up to `maxHits` in total. The list is not cleared here, and
// findHeapOffsets clears it, so callers keep the returned copy.
std::vector<int64_t> Fat64Class::findFatCopies(int maxHits) {
    bindSinks();
    // With no volume size or no room for hits, the hits already held are returned untouched.
    if (volumeSizeBytes <= 0 || maxHits < 1) return fatCopyHits;
    // Only this search's failed reads are recorded.
    fatSearchUnread = ReadResult();
    // A volume smaller than one piece gets a buffer of its own size.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(kSearchChunk, volumeSizeBytes)));
    sinks_.range(1000);
    int found = 0;
    static const uint8_t kMediaStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int64_t p = 0; p < volumeSizeBytes; p += static_cast<int64_t>(kSearchChunk)) {
        // Progress is in thousandths. For example, offset 50 MiB of a 200 MiB volume gives 250.
        sinks_.position(static_cast<uint64_t>(static_cast<double>(p) / static_cast<double>(volumeSizeBytes) * 1000));
        size_t length = static_cast<size_t>(std::min<int64_t>(kSearchChunk, volumeSizeBytes - p));
        // Bytes a failed or short read leaves behind are zeros, which never match the pattern, so
        // they cannot carry over a hit from the previous piece.
        std::fill(buffer.begin(), buffer.end(), 0);
        // A failed read is recorded and the search goes on past it.
        fatSearchUnread |= readAt(p, buffer.data(), length);
        // A partial sector at the end of the volume is not tested, and the cap on hits can end the
        // search inside a piece.
        for (size_t s = 0; s + 512 <= length && fatCopyHits.size() < static_cast<size_t>(maxHits); s += 512) {
            if (std::memcmp(buffer.data() + s, kMediaStart, 8) == 0) {
                fatCopyHits.push_back(p + static_cast<int64_t>(s));
                ++found;
                sinks_.status(platform::formatText("found fat entry  %d ", found));
            }
        }
        // Stop is checked only between pieces.
        if (shouldStop() || fatCopyHits.size() >= static_cast<size_t>(maxHits)) break;
    }
    sinks_.flush();
    return fatCopyHits;
}

// Collects the offsets of sectors that start with eight 0xFF bytes, appending to heapHits up to
// `maxHits` + 1 entries. It clears stopRequested first, so a Stop that ended the FAT-copy search
// does not end this one.
std::vector<int64_t> Fat64Class::findHeapOffsets(int maxHits) {
    fatCopyHits.clear();
    stopRequested = 0;
    heapSearchUnread = ReadResult();
    if (volumeSizeBytes <= 0 || maxHits < 0) return heapHits;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(kSearchChunk, volumeSizeBytes)));
    // For example, `maxHits` 3 keeps up to 4 offsets, and 0 keeps one.
    const size_t cap = static_cast<size_t>(maxHits) + 1;
    for (int64_t p = 0; p < volumeSizeBytes && !shouldStop() && heapHits.size() < cap;
         p += static_cast<int64_t>(kSearchChunk)) {
        size_t length = static_cast<size_t>(std::min<int64_t>(kSearchChunk, volumeSizeBytes - p));
        // Zeros left by a failed read can never look like a run of 0xFF bytes.
        std::fill(buffer.begin(), buffer.end(), 0);
        heapSearchUnread |= readAt(p, buffer.data(), length);
        for (size_t s = 0; s + 512 <= length && heapHits.size() < cap; s += 512) {
            // This break leaves only the current piece; the outer loop's shouldStop decides
            // whether another is read.
            if (stopRequested.load() == 1) break;
            if (allBytes(buffer.data() + s, 8, 0xFF)) heapHits.push_back(p + static_cast<int64_t>(s));
        }
    }
    return heapHits;
}

// Fixes 512-byte sectors and 2^n sectors a cluster, with `n` taken from the low byte of `shift`
// and capped at 16. For example, `shift` 8 gives 128 KiB clusters, and 16 or more gives 32 MiB.
// The counter tells buildCarvedTree that a geometry was already chosen.
void Fat64Class::setAdvancedGeometry(uint32_t shift) {
    ++advancedGeometryCount;
    // 512-byte sectors and at most 32 MiB a cluster.
    uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(shift & 0xFF, 16));
    bytesPerSector = 512;
    sectorsPerCluster = std::ldexp(1.0, n);
    clusterBytes = uint64_t{512} << n;
    fatLengthBytes = 0;
}

// Walks the whole volume cluster by cluster, counted from the volume's first byte, and tests each
// 32-byte slot. It keeps the offset of a label entry (0x83) whose bytes 24 to 31 are zero; the
// last one found wins. It appends to carvedOffsets the offset of every file entry (0x85 in use,
// 0x05 deleted) that is followed in the same cluster by a matching stream entry and all its name
// entries. carvedOffsets is not cleared here; buildCarvedTree empties it.
void Fat64Class::carveEntries() {
    bindSinks();
    fatCopyHits.clear();
    heapHits.clear();
    carveUnread = ReadResult();
    const uint64_t c = clusterBytes;
    if (c == 0 || volumeSizeBytes <= 0) return;
    sinks_.range(1000);
    int accepted = 0;
    // For example, 128 KiB clusters read 32 at a time, and 32 MiB clusters read one at a time.
    const uint64_t chunkClusters = std::max<uint64_t>(1, kCarveChunk / c);
    // The buffer holds whole clusters. For example, a 1,000,000-byte volume with 128 KiB clusters
    // gets 1,048,576 bytes, so the zero-filled tail past the last read byte keeps the slot tests
    // inside the buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(chunkClusters * c, (static_cast<uint64_t>(volumeSizeBytes) + c - 1) / c * c)));
    for (uint64_t base = 0; base < static_cast<uint64_t>(volumeSizeBytes); base += chunkClusters * c) {
        if (shouldStop()) break;
        sinks_.position(static_cast<uint64_t>(static_cast<double>(base) / static_cast<double>(volumeSizeBytes) * 1000));
        size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), volumeSizeBytes - base));
        std::fill(buffer.begin(), buffer.end(), 0);
        // What cannot be read may have held entry sets: the search goes on and counts it.
        // A set cut where the read failed can still pass the tests below; the build takes
        // only whole ones from such a place.
        if (const ReadResult read = readAt(static_cast<int64_t>(base), buffer.data(), length); !read) {
            noteUnread(exfat::kUnreadSearchedPart, read.failure);
            carveUnread |= read;
        }
        for (uint64_t off = 0; off < length; off += c) {
            const uint8_t* cluster = buffer.data() + off;
            const uint64_t d = base + off;
            uint64_t k = 0;
            // A set must end inside its cluster; one that runs past the cluster end fails.
            while (k + 32 <= c) {
                const uint8_t* e = cluster + k;
                uint8_t type = e[0];
                if (type == 0x83) {
                    if (allBytes(e + 24, 8, 0)) volumeLabelOffset = static_cast<int64_t>(d + k);
                    k += 32;
                    continue;
                }
                bool fileEntry = (type == 0x85 || type == 0x05) &&
                                 exfat::plausibleAttributes(static_cast<uint16_t>(e[4] | e[5] << 8)) &&
                                 e[6] == 0 && e[7] == 0 && allBytes(e + 25, 7, 0);
                if (!fileEntry) {
                    k += 32;
                    continue;
                }
                const uint64_t fileOffset = d + k;
                k += 32;
                bool set = false;
                if (k + 32 <= c) {
                    const uint8_t* s = cluster + k;
                    if ((s[0] == 0xC0 || s[0] == 0x40) && s[2] == 0 && s[6] == 0 && s[7] == 0 && allBytes(s + 16, 4, 0) &&
                        (s[1] == 1 || s[1] == 3)) {
                        // This is the number of 15-character name entries the stream's name length
                        // needs. For example, 20 characters need 2, and a length of 0 gives 0,
                        // which is rejected.
                        int n = (s[3] + 14) / 15;
                        k += 32;
                        int passed = 0;
                        while (passed < n && k + 32 <= c) {
                            const uint8_t* m = cluster + k;
                            if (!((m[0] == 0xC1 || m[0] == 0x41) && m[1] <= 3)) break;
                            ++passed;
                            k += 32;
                        }
                        set = n > 0 && passed == n;
                    }
                }
                // An accepted set leaves `k` just past its last entry.
                if (set) {
                    ++accepted;
                    sinks_.status(platform::formatText("found Entry %d ", accepted));
                    carvedOffsets.push_back(static_cast<int64_t>(fileOffset));
                } else {
                    // On rejection the walk resumes one slot past the slot where the test stopped.
                    k += 32;
                }
            }
        }
    }
    sinks_.flush();
}

// Turns each carved offset into a record at most once. The first one creates the placeholders,
// record 0 named kDummyName and record 1 named kOrphanName. Each carved directory is then walked
// breadth-first through buildCarvedDirectory. Sets that a walk has met are marked in
// carvedVisited_ and skipped when they come up as carved offsets later. carvedOffsets is used up,
// so carveEntries must run again before another build.
std::vector<ExFatDirRecord> Fat64Class::buildCarvedTree(int64_t heapOffset, int64_t fatOffset) {
    bindSinks();
    advancedHeapOffset = heapOffset;
    fatOffsetBytes = fatOffset;
    // Without a geometry from setAdvancedGeometry, the boot sector's shift is used.
    if (advancedGeometryCount == 0) setAdvancedGeometry(sectorsPerClusterShift);
    computeClusterLimit();
    fatChunks_.clear();
    visitedOffsets.clear();
    carvedVisited_.clear();
    // The scan's search counted the parts of the volume it could not read: the reads of
    // the build lie inside them and are not counted again.
    workingRecord = ExFatDirRecord{};
    bool first = true;
    int64_t rootLimit = 0;
    // The largest set is 19 entries, 608 bytes, so a set starting anywhere in the first sector
    // fits in 2048 bytes.
    std::vector<uint8_t> sectors(2048);
    for (int64_t o : carvedOffsets) {
        if (!carvedVisited_.insert(o).second) continue;
        if (first) {
            // With no label found, the first carved set stands in for it.
            if (volumeLabelOffset == 0) volumeLabelOffset = o;
            // Sets past one cluster after the label go under the orphan record. For example, a
            // label at 0x300000 with 128 KiB clusters gives a limit of 0x320000.
            rootLimit = static_cast<int64_t>(clusterBytes) + volumeLabelOffset;
            first = false;
        }
        // For example, `o` 1,000,100 reads from 999,936, with the set at byte 164.
        const int64_t start = o - o % 512;
        const bool read = !!readAt(start, sectors.data(), sectors.size());
        const size_t at = static_cast<size_t>(o - start);
        if (!exfat::isFileEntryType(sectors[at])) continue;
        // Where the read failed (the search counted that place unread) only a whole set
        // is taken.
        if (!read && !exfat::wholeEntrySet(sectors.data(), sectors.size(), at)) continue;
        // Only an empty list gets the two placeholders, whose times are copied from this first
        // set.
        if (workingRecords.empty()) {
            platform::ByteView file(sectors.data() + at, 32);
            workingRecord.entryType = file.u8(0);
            workingRecord.attributes = file.le16(4);
            workingRecord.createTimestamp = file.le32(8);
            workingRecord.modifyTimestamp = file.le32(12);
            workingRecord.accessTimestamp = file.le32(16);
            workingRecord.name = exfat::kDummyName;
            workingRecord.parentIndex = 0;
            workingRecord.ownIndex = 0;
            workingRecords.push_back(workingRecord);
            workingRecord.name = exfat::kOrphanName;
            workingRecord.ownIndex = 1;
            workingRecords.push_back(workingRecord);
        }
        int names = 0;
        readEntrySet(sectors.data(), sectors.size(), at, true, names);
        // Each record is a copy of workingRecord taken after readEntrySet has run on the set.
        ExFatDirRecord& r = workingRecord;
        r.parentIndex = 0;
        r.ownIndex = static_cast<uint32_t>(workingRecords.size());
        r.firstChild = r.nextSibling = -1;
        if (o > rootLimit && r.name != exfat::kDummyName) r.parentIndex = 1;
        const bool directory = exfat::isDirectory(r.attributes);
        // A file whose set yields no names is dropped; a directory is kept.
        if (!directory && names == 0) continue;
        workingRecords.push_back(r);
        if (!directory) continue;
        // The directory and everything below it, before the next carved set: the sets
        // met there are not turned into records again.
        std::vector<std::pair<uint32_t, uint32_t>> pending;  // (record, first cluster)
        pending.emplace_back(r.ownIndex, r.firstCluster);
        // Indexing lets the walk reach directories that buildCarvedDirectory appends during the
        // loop.
        for (size_t next = 0; next < pending.size(); ++next) {
            // This is a copy, because buildCarvedDirectory grows workingRecords and would leave a
            // reference dangling.
            const ExFatDirRecord dir = workingRecords[pending[next].first];
            buildCarvedDirectory(dir.firstCluster, dir.streamFlags, std::max(dir.dataLength, dir.validDataLength),
                                 dir.ownIndex, pending);
        }
    }
    // Visited offsets are cleared so the next build starts afresh.
    carvedVisited_.clear();
    visitedOffsets.clear();
    carvedOffsets.clear();
    return workingRecords;
}

// Reads a directory's clusters through readDirectory and records every readable set in them as a
// child of `parent`. Subdirectories met for the first time are queued in `pending`.
void Fat64Class::buildCarvedDirectory(uint32_t firstCluster, uint8_t flags, uint64_t length, uint32_t parent,
                                      std::vector<std::pair<uint32_t, uint32_t>>& pending) {
    DirectoryJob job;
    job.firstCluster = firstCluster;
    job.flags = flags;
    job.length = length;
    // The byte offset of each cluster of the buffer names the entries absolutely.
    const DirectoryBytes dir = readDirectory(job);
    const std::vector<int64_t>& clusterStarts = dir.positions;
    const uint8_t* data = dir.bytes.data();
    const size_t size = dir.bytes.size();
    size_t p = 0;
    while (p + 32 <= size) {
        if (!exfat::isFileEntryType(data[p]) || !setReadable(dir, p, clusterBytes)) {
            p += 32;
            continue;
        }
        const size_t clusterIndex = static_cast<size_t>(p / clusterBytes);
        // For example, with 4096-byte clusters, `p` 9000 lies in buffer cluster 2 at byte 808,
        // added to that cluster's position on disk.
        const int64_t absolute = clusterStarts[clusterIndex] + static_cast<int64_t>(p % clusterBytes);
        const bool fresh = carvedVisited_.insert(absolute).second;
        int names = 0;
        size_t q = readEntrySet(data, size, p, true, names);
        ExFatDirRecord& r = workingRecord;
        r.parentIndex = parent;
        r.ownIndex = static_cast<uint32_t>(workingRecords.size());
        r.firstChild = r.nextSibling = -1;
        workingRecords.push_back(r);
        const bool directory = exfat::isDirectory(r.attributes);
        // A set met before is recorded here too, but neither walked again nor followed
        // by the rest of its cluster.
        if (!fresh) {
            // For example, `p` 9000 with 4096-byte clusters resumes at 12288.
            p = (clusterIndex + 1) * static_cast<size_t>(clusterBytes);
            continue;
        }
        if (directory) pending.emplace_back(r.ownIndex, r.firstCluster);
        // After a directory the walk resumes at `q`; after a file it moves 32 bytes further for
        // each name.
        p = directory ? q : q + 32 * static_cast<size_t>(names);
    }
}
