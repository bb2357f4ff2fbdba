// The boot sector, the FAT and the Standard scan of the directories.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "filesystems/exfat/exfat.h"
#include "filesystems/exfat/exfat_boot.h"
#include "filesystems/volume_reads.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace exfat {

bool isFileEntryType(uint8_t type) { return type == kFileEntry || type == kDeletedFileEntry; }

bool wholeEntrySet(const uint8_t* buffer, size_t size, size_t p) {
    if (p + 32 > size || !isFileEntryType(buffer[p])) return false;
    const size_t secondary = buffer[p + 1];
    if (secondary < 2) return false;
    const size_t length = 32 * (secondary + 1);
    if (length > size - p) return false;
    const uint8_t* set = buffer + p;
    // The stream entry, a name entry, then further secondary entries (names, or the
    // vendor entries a set may end with).
    if ((set[32] & 0x7F) != 0x40 || (set[64] & 0x7F) != 0x41) return false;
    for (size_t e = 3; e <= secondary; ++e) {
        if ((set[32 * e] & 0x40) == 0) return false;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i == 2 || i == 3) continue;
        // Deleting a set clears each entry's in-use bit and leaves the checksum as it was.
        const uint8_t byte = i % 32 == 0 ? static_cast<uint8_t>(set[i] | 0x80) : set[i];
        sum = static_cast<uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + byte);
    }
    return sum == (uint16_t{set[2]} | uint16_t{set[3]} << 8);
}

}  // namespace exfat

namespace {
// The FAT is read and kept in pieces of this many bytes.
constexpr uint64_t kFatChunkBytes = 64 * 1024;
// Records the table holds at the most (indexes are 32-bit).
constexpr size_t kMaxRecords = 0x7FFFFFF0;
bool isStreamType(uint8_t t) { return t == 0xC0 || t == 0x40; }
bool isNameType(uint8_t t) { return t == 0xC1 || t == 0x41; }
}  // namespace

Fat64Class::Fat64Class() = default;

Fat64Class::~Fat64Class() { freeBuffers(); }

bool Fat64Class::attachReader(readWriteInterface* volumeReader) {
    attachReaderCommon(volumeReader, true);
    return true;
}

ReadResult Fat64Class::readAt(int64_t offset, uint8_t* out, size_t count) {
    return fscommon::readVolume(reader, offset, out, count);
}

bool Fat64Class::readBootSector() {
    bootSector.assign(512, 0);
    bootUnread = ReadFailure::None;
    const ReadResult read = readAt(0, bootSector.data(), bootSector.size());
    if (!read) {
        bootUnread = read.failure;
        showMessage(L"cant read file");
        return false;
    }
    // The volume list found the volume through the same copy: the main boot sector,
    // or the backup boot region's when the main one is damaged.
    const exfat::BootCopy copy = exfat::findBootSector(reader, 0);
    if (!copy.found) {
        bootUnread = copy.unread.failure;
        return false;
    }
    bootSector.assign(copy.sector, copy.sector + sizeof copy.sector);
    platform::ByteView boot(bootSector.data(), bootSector.size());
    uint8_t sectorShift = boot.u8(108);
    uint8_t clusterShift = boot.u8(109);
    bytesPerSector = std::ldexp(1.0, sectorShift);
    sectorsPerCluster = std::ldexp(1.0, clusterShift);
    const int64_t sectorBytes = int64_t{1} << sectorShift;
    fatOffsetBytes = int64_t{boot.sle32(80)} * sectorBytes;
    fatLengthBytes = uint64_t{boot.le32(84)} * static_cast<uint64_t>(sectorBytes);
    sectorsPerClusterShift = clusterShift;
    heapOffsetBytes = int64_t{boot.le32(88)} * sectorBytes;
    rootFirstCluster = boot.le32(96);
    clusterBytes = uint64_t{1} << (sectorShift + clusterShift);
    computeClusterLimit();
    return true;
}

void Fat64Class::computeClusterLimit() {
    if (clusterBytes == 0) {
        clusterLimit = claimedClusterLimit_ = 2;
        return;
    }
    const bool advanced = advancedGeometryCount != 0;
    const int64_t heap = advanced ? advancedHeapOffset : heapOffsetBytes;
    uint64_t limit = 0xFFFFFFF7;  // the last cluster number the format allows, plus one
    if (!advanced && bootSector.size() >= 96) {
        platform::ByteView boot(bootSector.data(), bootSector.size());
        limit = std::min<uint64_t>(limit, uint64_t{boot.le32(92)} + 2);
    }
    claimedClusterLimit_ = heap < 0 ? 2 : std::max<uint64_t>(limit, 2);
    // What the disk holds after the heap's start: a boot sector that claims more than
    // that reads nothing beyond the disk.
    int64_t available = -1;
    const int64_t diskSectors = sharedState().diskSectorCount;
    if (diskSectors > 0 && diskSectors < (INT64_MAX >> 9)) {
        available = diskSectors * 512 - volume.startSector * 512;
    } else if (volumeSizeBytes > 0) {
        available = volumeSizeBytes;
    }
    if (available >= 0) {
        uint64_t fit = available > heap ? (static_cast<uint64_t>(available - heap) + clusterBytes - 1) / clusterBytes : 0;
        limit = std::min<uint64_t>(limit, fit + 2);
    }
    if (heap < 0) limit = 2;
    clusterLimit = std::max<uint64_t>(limit, 2);
}

bool Fat64Class::clusterPosition(uint64_t cluster, int64_t& offset) const {
    if (!validCluster(cluster)) return false;
    const int64_t heap = advancedGeometryCount != 0 ? advancedHeapOffset : heapOffsetBytes;
    offset = heap + static_cast<int64_t>((cluster - 2) * clusterBytes);
    return true;
}

uint32_t Fat64Class::fatEntry(uint32_t cluster, bool& ok) {
    ok = false;
    fatEntryUnread_ = false;
    const uint64_t at = uint64_t{cluster} * 4;
    if (fatLengthBytes > 0 && at + 4 > fatLengthBytes) return 0;
    const uint64_t chunk = at / kFatChunkBytes;
    const int64_t start = fatOffsetBytes + static_cast<int64_t>(chunk * kFatChunkBytes);
    auto found = fatChunks_.find(chunk);
    if (found == fatChunks_.end()) {
        FatChunk loaded;
        loaded.bytes.assign(kFatChunkBytes, 0);
        uint64_t length = kFatChunkBytes;
        if (fatLengthBytes > 0) length = std::min<uint64_t>(length, fatLengthBytes - chunk * kFatChunkBytes);
        const size_t sectors = static_cast<size_t>((length + 511) / 512);
        static_cast<void>(fscommon::readRunByUnits(
            loaded.bytes.data(), static_cast<size_t>(length), 512,
            [&](size_t at, uint8_t* to, size_t n) { return readAt(start + static_cast<int64_t>(at), to, n); },
            [&](size_t sector, size_t, size_t, ReadResult read) {
                loaded.sectors.resize(sectors);
                loaded.sectors[sector] = read.failure;
            }));
        found = fatChunks_.emplace(chunk, std::move(loaded)).first;
    }
    FatChunk& piece = found->second;
    const size_t within = static_cast<size_t>(at % kFatChunkBytes);
    if (!piece.sectors.empty() && piece.sectors[within / 512] != ReadFailure::None) {
        // The entry's sector could not be read: its chain ends here. A scan counts each
        // such sector once, the first time a chain needs it, with the cause of its read.
        fatEntryUnread_ = true;
        const uint64_t sector = static_cast<uint64_t>(start) + within / 512 * 512;
        if (accounting_) {
            countedFat_.countOnce(*this, fscommon::kUnreadFatPart, piece.sectors[within / 512], sector, sector + 512);
        }
        return 0;
    }
    const uint8_t* p = piece.bytes.data() + within;
    ok = true;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t Fat64Class::nextCluster(uint32_t cluster) {
    ++lookupCount;
    nextClusterValue = exfat::kEndOfChain;
    // A formatted volume: the FAT says nothing about the files that were there.
    if (sharedState().driveFormatted != 0 || !validCluster(cluster)) return nextClusterValue;
    bool ok = false;
    uint32_t value = fatEntry(cluster, ok);
    if (ok) nextClusterValue = value;
    return nextClusterValue;
}

bool Fat64Class::loadRootDirectory() {
    clusterBytes = static_cast<uint64_t>(bytesPerSector * sectorsPerCluster);
    int64_t position = 0;
    if (clusterBytes == 0 || !clusterPosition(rootFirstCluster, position)) return false;
    rootCluster_.assign(static_cast<size_t>(clusterBytes), 0);
    // A root whose first entry ends the directory (every formatted root begins with its
    // bitmap and up-case entries), a zeroed one or one of which nothing could be read,
    // holds nothing to list: the volume is not read as an empty one. A first cluster
    // read in part (the image file ends inside it) is scanned for what it holds, and the
    // scan counts the rest unread.
    rootUnread = readAt(position, rootCluster_.data(), rootCluster_.size()).failure;
    return rootCluster_[0] != 0;
}

bool Fat64Class::DirectoryBytes::unreadIn(size_t from, size_t to, uint64_t clusterBytes) const {
    if (!anyUnread || clusterBytes == 0) return false;
    const size_t first = static_cast<size_t>(from / clusterBytes);
    for (size_t c = first; c < unread.size() && c * clusterBytes < to; ++c) {
        if (unread[c]) return true;
    }
    return false;
}

bool Fat64Class::setReadable(const DirectoryBytes& dir, size_t p, uint64_t clusterBytes) {
    if (!dir.anyUnread && !dir.tailUnread) return true;
    // The bytes the set claims, and at least a stream and a name entry.
    const size_t secondary = std::max<size_t>(dir.bytes[p + 1], 2);
    const size_t claimed = p + 32 * (secondary + 1);
    const bool cut = dir.unreadIn(p, std::min(dir.bytes.size(), claimed), clusterBytes) ||
                     (dir.tailUnread && claimed > dir.bytes.size());
    return !cut || exfat::wholeEntrySet(dir.bytes.data(), dir.bytes.size(), p);
}

Fat64Class::DirectoryBytes Fat64Class::readDirectory(const DirectoryJob& job) {
    DirectoryBytes dir;
    std::vector<uint8_t>& out = dir.bytes;
    if (clusterBytes == 0) return dir;
    if (!validCluster(job.firstCluster)) {
        // A folder the boot sector places past the disk's end cannot be read, which is
        // not a folder with nothing in it.
        if (accounting_ && beyondDisk(job.firstCluster)) {
            noteUnread(fscommon::kUnreadFolder, ReadFailure::Unreadable);
            if (!job.root) nameUnreadFolder(job.ownIndex);
        }
        return dir;
    }
    uint64_t maxClusters = std::max<uint64_t>(1, exfat::kMaxDirectoryBytes / clusterBytes);
    if (!job.root) {
        uint64_t want = job.length == 0 ? 1 : (job.length - 1) / clusterBytes + 1;
        maxClusters = std::min(maxClusters, want);
    }
    if (sharedState().driveFormatted != 0) maxClusters = 1;
    const bool contiguous = !job.root && (job.flags & 0x02) != 0;
    uint64_t cluster = job.firstCluster;
    for (uint64_t k = 0; k < maxClusters; ++k) {
        int64_t position = 0;
        if (!clusterPosition(cluster, position)) {
            // The chain goes on past the disk's end: the rest of the folder is lost.
            if (beyondDisk(cluster)) {
                if (accounting_ && !dir.anyUnread) noteUnread(fscommon::kUnreadFolderPart, ReadFailure::Unreadable);
                dir.anyUnread = true;
                dir.tailUnread = true;
            }
            break;
        }
        if (!visitedOffsets.insert(static_cast<uint64_t>(position)).second) break;
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(clusterBytes));
        const ReadResult read = readAt(position, out.data() + at, static_cast<size_t>(clusterBytes));
        // Counted once a directory, at its first read that failed, with that read's
        // cause: a folder whose first cluster gave nothing is unread as far as the scan
        // can tell; otherwise it lost a part.
        if (accounting_ && !read && !dir.anyUnread) {
            noteUnread(k == 0 && out[at] == 0 ? fscommon::kUnreadFolder : fscommon::kUnreadFolderPart, read.failure);
            if (k == 0 && out[at] == 0 && !job.root) nameUnreadFolder(job.ownIndex);
        }
        dir.positions.push_back(position);
        dir.unread.push_back(!read);
        dir.anyUnread = dir.anyUnread || !read;
        if (k + 1 == maxClusters) break;
        fatEntryUnread_ = false;
        cluster = contiguous ? cluster + 1 : nextCluster(static_cast<uint32_t>(cluster));
        // The rest of the chain is lost with the FAT's sector (counted there).
        dir.tailUnread = fatEntryUnread_;
    }
    return dir;
}

size_t Fat64Class::readEntrySet(const uint8_t* buffer, size_t size, size_t p, bool takeModifyUtc, int& nameEntries) {
    platform::ByteView file(buffer + p, 32);
    ExFatDirRecord& r = workingRecord;
    r.entryType = file.u8(0);
    r.attributes = file.le16(4);
    r.createTimestamp = file.le32(8);
    r.modifyTimestamp = file.le32(12);
    r.accessTimestamp = file.le32(16);
    r.create10ms = file.u8(20);
    r.modify10ms = file.u8(21);
    r.createUtcOffset = file.u8(22);
    if (takeModifyUtc) r.modifyUtcOffset = file.u8(23);
    r.accessUtcOffset = file.u8(24);
    size_t q = p + 32;
    if (q + 32 <= size && isStreamType(buffer[q])) {
        platform::ByteView stream(buffer + q, 32);
        r.streamType = stream.u8(0);
        r.streamFlags = stream.u8(1);
        r.nameLength = stream.u8(3);
        r.validDataLength = stream.le64(8);
        r.firstCluster = stream.le32(20);
        r.dataLength = stream.le64(24);
        q += 32;
    } else {
        // No stream entry: this set has no data of its own.
        r.streamType = 0;
        r.streamFlags = 0;
        r.nameLength = 0;
        r.validDataLength = 0;
        r.firstCluster = 0;
        r.dataLength = 0;
    }
    std::vector<uint8_t> units;
    int count = 0;
    for (size_t at = q; count < exfat::kMaxNameEntries && at + 32 <= size && isNameType(buffer[at]); at += 32) {
        // Each piece up to its first zero character.
        for (size_t c = 2; c + 1 < 32; c += 2) {
            if (buffer[at + c] == 0 && buffer[at + c + 1] == 0) break;
            units.push_back(buffer[at + c]);
            units.push_back(buffer[at + c + 1]);
        }
        ++count;
    }
    // Without name entries the set keeps the name read before.
    if (count > 0) r.name = platform::decodeUtf16le(units.data(), units.size() / 2);
    nameEntries = count;
    return q;
}

void Fat64Class::scanDirectory(const DirectoryBytes& dir, uint32_t parent, bool underDeleted,
                               std::vector<DirectoryJob>& liveJobs, std::vector<DirectoryJob>& deletedJobs,
                               bool root, bool& dummyAdded) {
    const uint8_t* data = dir.bytes.data();
    const size_t size = dir.bytes.size();
    // Directories of this directory by first cluster: a second entry naming the same
    // cluster renames the first record instead of adding one.
    std::unordered_map<uint32_t, uint32_t> byCluster;
    size_t p = 0;
    while (p + 32 <= size && workingRecords.size() < kMaxRecords) {
        if (!exfat::isFileEntryType(data[p])) {
            if (root && data[p] == 0x81 && bitmapFirstCluster == 0) {
                platform::ByteView entry(data + p, 32);
                bitmapFirstCluster = entry.le32(20);
                bitmapLength = entry.le64(24);
            }
            p += 32;
            continue;
        }
        if (!setReadable(dir, p, clusterBytes)) {
            // A set cut where a read failed: what it says is partly zeros, so it is not
            // taken (the cluster was counted unread).
            p += 32;
            continue;
        }
        if (root && !dummyAdded) {
            // Record 0, the parent of every root entry, carries the first root set's
            // file fields.
            platform::ByteView file(data + p, 32);
            workingRecord.entryType = file.u8(0);
            workingRecord.attributes = file.le16(4);
            workingRecord.createTimestamp = file.le32(8);
            workingRecord.modifyTimestamp = file.le32(12);
            workingRecord.accessTimestamp = file.le32(16);
            workingRecord.name = exfat::kDummyName;
            workingRecord.parentIndex = 0;
            workingRecord.ownIndex = 0;
            workingRecords.push_back(workingRecord);
            dummyAdded = true;
        }
        int names = 0;
        size_t q = readEntrySet(data, size, p, !root, names);
        ExFatDirRecord& r = workingRecord;
        r.parentIndex = parent;
        r.ownIndex = static_cast<uint32_t>(workingRecords.size());
        r.firstChild = -1;
        r.nextSibling = -1;
        if (exfat::isDirectory(r.attributes)) {
            bool merged = false;
            if (validCluster(r.firstCluster)) {
                auto [it, fresh] = byCluster.emplace(r.firstCluster, r.ownIndex);
                if (!fresh) {
                    merged = true;
                    if (it->second < workingRecords.size()) workingRecords[it->second].name = r.name;
                }
            }
            if (!merged) {
                workingRecords.push_back(r);
                DirectoryJob job;
                job.ownIndex = r.ownIndex;
                job.firstCluster = r.firstCluster;
                job.flags = r.streamFlags;
                job.length = std::max(r.dataLength, r.validDataLength);
                if (underDeleted || r.entryType == exfat::kDeletedFileEntry) deletedJobs.push_back(job);
                else liveJobs.push_back(job);
            }
            // The name entries that follow are stepped over as entries of other types.
            p = q;
        } else {
            workingRecords.push_back(r);
            p = q + 32 * static_cast<size_t>(names);
        }
    }
}

const std::vector<ExFatDirRecord>& Fat64Class::scanVolume() {
    accounting_ = true;
    workingRecord = ExFatDirRecord{};
    visitedOffsets.clear();
    rootCluster_.clear();
    rootCluster_.shrink_to_fit();
    std::vector<DirectoryJob> liveJobs, deletedJobs;
    bool dummyAdded = false;
    DirectoryJob rootJob;
    rootJob.root = true;
    rootJob.firstCluster = rootFirstCluster;
    scanDirectory(readDirectory(rootJob), 0, false, liveJobs, deletedJobs, true, dummyAdded);
    // Directories in use first: a cluster that a deleted directory once held and a
    // live one holds now is read for the live one.
    for (size_t next = 0; next < liveJobs.size(); ++next) {
        DirectoryJob job = liveJobs[next];
        scanDirectory(readDirectory(job), job.ownIndex, false, liveJobs, deletedJobs, false, dummyAdded);
    }
    for (size_t next = 0; next < deletedJobs.size(); ++next) {
        DirectoryJob job = deletedJobs[next];
        scanDirectory(readDirectory(job), job.ownIndex, true, deletedJobs, deletedJobs, false, dummyAdded);
    }
    visitedOffsets.clear();
    // A deleted file's clusters that another file took since hold that file's bytes:
    // the allocation bitmap tells, so what of it cannot be read is the scan's.
    bitmapLoaded_ = false;
    const bool deletedData = std::any_of(workingRecords.begin(), workingRecords.end(), [&](const ExFatDirRecord& r) {
        return r.entryType == exfat::kDeletedFileEntry && !exfat::isDirectory(r.attributes) && r.validDataLength > 0 &&
               validCluster(r.firstCluster);
    });
    if (deletedData) loadBitmap();
    accounting_ = false;
    return workingRecords;
}

void Fat64Class::loadBitmap() {
    bitmapLoaded_ = true;
    bitmap_.clear();
    bitmapUnread_.clear();
    bitmapWanted_ = 0;
    if (bitmapFirstCluster == 0 || clusterBytes == 0) return;
    // One bit a cluster from cluster 2, kept along the bitmap's own FAT chain.
    bitmapWanted_ = std::min<uint64_t>(bitmapLength, (clusterLimit - 2 + 7) / 8);
    uint64_t cluster = bitmapFirstCluster;
    std::vector<uint8_t> piece(static_cast<size_t>(clusterBytes));
    while (bitmap_.size() < bitmapWanted_) {
        int64_t position = 0;
        if (!clusterPosition(cluster, position)) {
            // The rest of the bitmap lies past the disk's end (or its chain is lost): the
            // clusters whose bits it holds are unknown.
            if (accounting_ && beyondDisk(cluster)) noteUnread(exfat::kUnreadBitmapPart, ReadFailure::Unreadable);
            break;
        }
        const ReadResult read = readAt(position, piece.data(), piece.size());
        const size_t take = static_cast<size_t>(std::min<uint64_t>(clusterBytes, bitmapWanted_ - bitmap_.size()));
        if (!read) {
            bitmapUnread_.push_back({bitmap_.size(), bitmap_.size() + take});
            if (accounting_) noteUnread(exfat::kUnreadBitmapPart, read.failure);
        }
        bitmap_.insert(bitmap_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        uint32_t next = nextCluster(static_cast<uint32_t>(cluster));
        cluster = next == cluster + 1 || validCluster(next) ? next : cluster + 1;
    }
}

Fat64Class::ClusterUse Fat64Class::clusterUse(uint64_t cluster) {
    if (!bitmapLoaded_) loadBitmap();
    if (cluster < 2 || bitmapFirstCluster == 0) return ClusterUse::Free;
    const uint64_t bit = cluster - 2;
    const uint64_t byte = bit / 8;
    if (byte >= bitmap_.size()) return byte < bitmapWanted_ ? ClusterUse::Unknown : ClusterUse::Free;
    // The unread parts, in bitmap order: the last one that begins at or before the byte.
    auto it = std::upper_bound(bitmapUnread_.begin(), bitmapUnread_.end(), byte,
                               [](uint64_t b, const std::pair<uint64_t, uint64_t>& r) { return b < r.first; });
    if (it != bitmapUnread_.begin() && byte < std::prev(it)->second) return ClusterUse::Unknown;
    return (bitmap_[byte] >> (bit % 8)) & 1 ? ClusterUse::InUse : ClusterUse::Free;
}

void Fat64Class::freeBuffers() {
    bitmap_.clear();
    bitmapUnread_.clear();
    bitmapLoaded_ = false;
    rootCluster_.clear();
    fatChunks_.clear();
    countedFat_.clear();
}
