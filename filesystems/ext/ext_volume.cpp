// The superblock search and checks, the group descriptors and the inode tables.
#include <algorithm>
#include <cstring>
#include <memory>

#include "filesystems/ext/ext.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {
constexpr uint32_t kMagic = 0xEF53;
constexpr uint32_t kIncompatFileType = 0x2;
constexpr uint32_t kIncompatMetaBg = 0x10;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatLargeDir = 0x4000;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
constexpr uint32_t kRoCompatSparseSuper = 0x1;
constexpr uint32_t kRoCompatBigalloc = 0x200;
constexpr uint32_t kRoCompatGdtCsum = 0x10;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint16_t kGroupInodeUninit = 0x1;
// Where a descriptor keeps its checksum (bg_checksum).
constexpr size_t kDescriptorChecksumAt = 0x1E;
// Inode tables are read in pieces that stay in the processor's cache while parsed.
constexpr size_t kTableChunk = 256u << 10;
// The most descriptor bytes taken from a superblock's claims.
constexpr uint64_t kMaxDescriptorBytes = 64u << 20;

bool isPowerOf(uint64_t value, uint64_t base) {
    if (value == 0) return false;
    while (value % base == 0) value /= base;
    return value == 1;
}

// The CRCs of the descriptors, byte-wise from a table: crc16 with the reflected
// polynomial 0x8005 (gdt_csum), crc32c with the reflected Castagnoli polynomial
// (metadata_csum); neither inverts its result, as the file system uses them.
struct CrcTables {
    uint16_t crc16[256];
    uint32_t crc32c[256];
    CrcTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t a = n, b = n;
            for (int k = 0; k < 8; ++k) {
                a = (a & 1) != 0 ? (a >> 1) ^ 0xA001u : a >> 1;
                b = (b & 1) != 0 ? (b >> 1) ^ 0x82F63B78u : b >> 1;
            }
            crc16[n] = static_cast<uint16_t>(a);
            crc32c[n] = b;
        }
    }
};

const CrcTables& crcTables() {
    static const CrcTables tables;
    return tables;
}

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t count) {
    const CrcTables& t = crcTables();
    for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ t.crc16[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t count) {
    const CrcTables& t = crcTables();
    for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ t.crc32c[(crc ^ data[i]) & 0xFF];
    return crc;
}
}  // namespace

bool ext2Class::attachReader(readWriteInterface* volumeReader) {
    bindSinks();
    if (volumeReader == nullptr) return false;
    volumeReader->baseOffset = volume.startSector * 512;
    reader = volumeReader;
    return reader->seek(0, 0);
}

ReadResult ext2Class::readBytes(uint64_t offset, void* out, size_t count) {
    if (offset > static_cast<uint64_t>(INT64_MAX - std::max<int64_t>(fsBase, 0))) {
        std::memset(out, 0, count);
        return ReadFailure::Unreadable;
    }
    return fscommon::readVolume(reader, fsBase + static_cast<int64_t>(offset), out, count);
}

ReadResult ext2Class::readBlocks(uint64_t block, uint64_t count, uint8_t* out) {
    if (block >= blocksCount || count > blocksCount - block) return ReadFailure::Unreadable;
    return readBytes(block * blockSize, out, static_cast<size_t>(count * blockSize));
}

// A superblock counts only when every value the parser relies on is sound.
bool ext2Class::checkSuperblock(const uint8_t* sb, int64_t offset) {
    platform::ByteView v(sb, 1024);
    if (v.le16(56) != kMagic) return false;
    uint32_t logBlock = v.le32(24);
    if (logBlock > 6) return false;
    uint32_t bs = 1024u << logBlock;
    uint32_t bpg = v.le32(32), ipg = v.le32(40);
    uint32_t rev = v.le32(76);
    // A group's block bitmap has one bit per block, or per cluster under bigalloc, whose
    // groups hold that many more blocks (s_log_cluster_size is coded as the block size
    // is; clusters of up to 2^16 blocks).
    uint32_t shift = 0;
    if (rev != 0 && (v.le32(100) & kRoCompatBigalloc) != 0) {
        const uint32_t logCluster = v.le32(28);
        const uint32_t clustersPerGroup = v.le32(36);
        if (logCluster < logBlock || logCluster - logBlock > 16) return false;
        shift = logCluster - logBlock;
        if (clustersPerGroup == 0 || clustersPerGroup > 8 * bs || uint64_t{clustersPerGroup} << shift != bpg) return false;
    } else if (bpg > 8 * bs) {
        return false;
    }
    if (bpg == 0 || ipg == 0 || ipg > 8 * bs) return false;
    uint32_t isize = rev == 0 ? 128 : v.le16(88);
    if (isize < 128 || isize > bs || (isize & (isize - 1)) != 0) return false;
    uint32_t incompatBits = rev == 0 ? 0 : v.le32(96);
    uint64_t blocks = v.le32(4);
    if ((incompatBits & kIncompat64Bit) != 0) blocks |= uint64_t{v.le32(0x150)} << 32;
    uint32_t fdb = v.le32(20);
    if (blocks <= fdb || fdb > 1 || v.le32(0) == 0) return false;
    // A backup copy names its group: the file system starts that many groups earlier.
    uint32_t groupNr = v.le16(90);
    int64_t base = groupNr == 0 ? offset - 1024
                                : offset - static_cast<int64_t>((uint64_t{groupNr} * bpg + fdb) * bs);
    if (base < 0) return false;
    superblock.assign(sb, sb + 1024);
    superblockOffset = offset;
    fsBase = base;
    blockSize = bs;
    blocksPerGroup = bpg;
    inodesPerGroup = ipg;
    inodeSize = isize;
    inodeCount = v.le32(0);
    firstDataBlock = fdb;
    // Reserved inodes lie in group 0 and never include the first one a file may have: a
    // value outside that is damage, and the classic first inode stands in for it.
    const uint32_t firstIno = rev == 0 ? ext::kClassicFirstInode : v.le32(84);
    firstInode = firstIno >= ext::kClassicFirstInode && firstIno <= std::min(ipg, v.le32(0)) ? firstIno
                                                                                           : ext::kClassicFirstInode;
    blocksCount = blocks;
    claimedBlocks_ = blocks;
    incompat = incompatBits;
    roCompat = rev == 0 ? 0 : v.le32(100);
    compat = rev == 0 ? 0 : v.le32(92);
    clusterShift = shift;
    fileTypeEntries = (incompat & kIncompatFileType) != 0 ? 1 : 0;
    descriptorSize = 32;
    if ((incompat & kIncompat64Bit) != 0) {
        uint32_t ds = v.le16(254);
        if (ds < 32 || ds > 1024 || (ds & (ds - 1)) != 0) return false;
        descriptorSize = ds;
    }
    groupCount = (blocks - fdb + bpg - 1) / bpg;
    return true;
}

bool ext2Class::findSuperblock() {
    bindSinks();
    superblockFailure = ReadFailure::None;
    if (reader == nullptr) return false;
    int64_t end = volumeSizeBytes;
    // The reads that failed, for a search that finds nothing.
    ReadResult failed;
    // The primary superblock, where nearly every volume keeps it, first on its own.
    if (1024 + 512 < end) {
        uint8_t primary[1024];
        const ReadResult read = readBytesAt(reader, 1024, primary, sizeof primary);
        failed |= read;
        if (read && primary[56] == 0x53 && primary[57] == 0xEF) {
            fsBase = 0;
            if (checkSuperblock(primary, 1024)) {
                boundBlocksByDisk();
                return true;
            }
        }
    }
    // Then positions 1024, 1536, ... in chunks read at once.
    const int64_t chunk = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(chunk) + 1024]);
    for (int64_t start = 1024; start + 512 < end; start += chunk) {
        if (shouldStop()) {
            stopRequested = 0;
            return false;
        }
        int64_t want = std::min<int64_t>(chunk + 1024, end - start);
        const bool whole = !!readBytesAt(reader, start, buffer.get(), static_cast<uint32_t>(want));
        for (int64_t p = start; p < start + chunk && p + 512 < end; p += 512) {
            const uint8_t* sb = nullptr;
            std::vector<uint8_t> single;
            if (whole && p - start + 1024 <= want) {
                sb = buffer.get() + (p - start);
            } else {
                single.assign(1024, 0);
                const ReadResult read = readBytesAt(reader, p, single.data(), 1024);
                failed |= read;
                if (!read) continue;
                sb = single.data();
            }
            if (sb[56] != 0x53 || sb[57] != 0xEF) continue;
            fsBase = 0;
            if (checkSuperblock(sb, p)) {
                boundBlocksByDisk();
                return true;
            }
        }
    }
    superblockFailure = failed.failure;
    return false;
}

void ext2Class::boundBlocksByDisk() {
    // The bytes from the volume's start to the disk's end (the claim itself when the
    // reader does not know where the disk ends).
    const int64_t room = boundedByDisk(INT64_MAX);
    if (room == INT64_MAX) return;
    const uint64_t held = room > fsBase ? static_cast<uint64_t>(room - fsBase) / blockSize : 0;
    if (held >= blocksCount) return;
    blocksCount = std::max<uint64_t>(held, uint64_t{firstDataBlock} + 1);
    // A group whose own blocks lie past the disk's end may keep its inode table before it
    // (flex_bg places the tables of a flex group in its first group): the groups stay as
    // many as the superblock claims while their descriptors fit on the disk and the
    // volume. A claim whose descriptors could not lie there is damage, and only the groups
    // the disk holds count.
    uint64_t descriptorRoom = std::min(kMaxDescriptorBytes, (blocksCount - firstDataBlock - 1) * blockSize);
    if (volumeSizeBytes > 0) descriptorRoom = std::min(descriptorRoom, static_cast<uint64_t>(volumeSizeBytes));
    if (groupCount > descriptorRoom / descriptorSize) {
        groupCount = (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    }
}

uint64_t ext2Class::volumeBlocks() const {
    // Every group the superblock claims: its blocks. Fewer (a claim cut at the disk's end):
    // the span of the groups counted, which lies near the disk's end.
    const uint64_t claimedGroups = (claimedBlocks_ - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    return groupCount >= claimedGroups ? claimedBlocks_ : groupCount * blocksPerGroup + firstDataBlock;
}

bool ext2Class::groupHasSuper(uint64_t group) const {
    if (group == 0) return true;
    if ((compat & kCompatSparseSuper2) != 0) {
        platform::ByteView v(superblock.data(), superblock.size());
        return group == v.le32(0x24C) || group == v.le32(0x250);
    }
    if ((roCompat & kRoCompatSparseSuper) == 0) return true;
    return group == 1 || isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
}

uint64_t ext2Class::descriptorBlock(uint64_t group, uint64_t copyGroup) const {
    uint64_t perBlock = blockSize / descriptorSize;
    platform::ByteView v(superblock.data(), superblock.size());
    uint64_t metaGroup = group / perBlock;
    if ((incompat & kIncompatMetaBg) != 0 && metaGroup >= v.le32(260)) {
        // A meta group keeps its one descriptor block in its first group, with copies
        // in its second and its last; a backup table is read from the second (as
        // e2fsck does when it starts from a backup superblock).
        uint64_t home = metaGroup * perBlock;
        if (copyGroup != 0 && home + 1 < groupCount) ++home;
        return home * blocksPerGroup + firstDataBlock + (groupHasSuper(home) ? 1 : 0);
    }
    // The classic table follows the superblock of its group, block after block.
    return copyGroup * blocksPerGroup + firstDataBlock + 1 + metaGroup;
}

uint64_t ext2Class::firstBackupGroup() const {
    if ((compat & kCompatSparseSuper2) != 0) {
        // sparse_super2 names its (at most two) backup groups; 0 is none.
        platform::ByteView v(superblock.data(), superblock.size());
        uint64_t first = v.le32(0x24C) != 0 ? v.le32(0x24C) : v.le32(0x250);
        return first < groupCount ? first : 0;
    }
    // With sparse_super or without it, group 1 holds a backup.
    return groupCount > 1 ? 1 : 0;
}

bool ext2Class::readDescriptorCopy(uint64_t copyGroup) {
    uint64_t bytes = groupCount * descriptorSize;
    groupDescriptors.assign(static_cast<size_t>(bytes), 0);
    uint64_t perBlock = blockSize / descriptorSize;
    std::vector<uint8_t> block(blockSize);
    bool any = false;
    unreadDescriptorBlocks_.clear();
    for (uint64_t g = 0; g < groupCount; g += perBlock) {
        const uint64_t at = descriptorBlock(g, copyGroup);
        if (const ReadResult read = readBlocks(at, 1, block.data()); !read) {
            unreadDescriptorBlocks_.emplace_back(at, read.failure);
            continue;
        }
        size_t count = static_cast<size_t>(std::min(perBlock, groupCount - g) * descriptorSize);
        std::memcpy(groupDescriptors.data() + g * descriptorSize, block.data(), count);
        any = true;
    }
    return any;
}

uint16_t ext2Class::descriptorChecksum(uint64_t group) const {
    platform::ByteView sb(superblock.data(), superblock.size());
    const uint8_t* uuid = superblock.data() + 0x68;
    const uint8_t* d = groupDescriptors.data() + group * descriptorSize;
    const uint8_t number[4] = {static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8),
                               static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 24)};
    if ((roCompat & kRoCompatMetadataCsum) != 0) {
        uint32_t seed = (incompat & kIncompatCsumSeed) != 0 ? sb.le32(0x270) : crc32c(~0u, uuid, 16);
        const uint8_t zero[2] = {0, 0};
        uint32_t crc = crc32c(seed, number, sizeof number);
        crc = crc32c(crc, d, kDescriptorChecksumAt);
        crc = crc32c(crc, zero, sizeof zero);
        crc = crc32c(crc, d + kDescriptorChecksumAt + 2, descriptorSize - kDescriptorChecksumAt - 2);
        return static_cast<uint16_t>(crc & 0xFFFF);
    }
    uint16_t crc = crc16(0xFFFF, uuid, 16);
    crc = crc16(crc, number, sizeof number);
    crc = crc16(crc, d, kDescriptorChecksumAt);
    return crc16(crc, d + kDescriptorChecksumAt + 2, descriptorSize - kDescriptorChecksumAt - 2);
}

uint64_t ext2Class::countUnsoundDescriptors() const {
    const bool summed = (roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
    uint64_t unsound = 0;
    const uint64_t volumeEnd = volumeBlocks();
    for (uint64_t g = 0; g < groupCount; ++g) {
        uint64_t table = inodeTableOf(g);
        bool bad = table == 0 || table >= volumeEnd;
        if (!bad && summed) {
            platform::ByteView d(groupDescriptors.data() + g * descriptorSize, descriptorSize);
            bad = d.le16(kDescriptorChecksumAt) != descriptorChecksum(g);
        }
        if (bad) ++unsound;
    }
    return unsound;
}

std::wstring ext2Class::rootProblem() {
    const uint64_t group = (ext::kRootInode - 1) / inodesPerGroup;
    const std::wstring tableName = L"the inode table of group " + std::to_wstring(group) + L", which holds the root inode (inode 2),";
    const uint64_t table = inodeTableOf(group);
    if (table == 0) return tableName + L" lies at block 0";
    // The block past the root inode (blocksCount is cut at the disk's end, so the
    // product stays within 64 bits once the table lies before it).
    const uint64_t index = (ext::kRootInode - 1) % inodesPerGroup;
    const uint64_t end = table < blocksCount ? (table * blockSize + (index + 1) * inodeSize + blockSize - 1) / blockSize : table + 1;
    if (end > claimedBlocks_) return tableName + L" lies beyond the end of the volume";
    if (end > blocksCount) return tableName + L" lies beyond the end of the disk";
    // A read that fails because the image file ends before it, or because only the
    // parent image holds it, says so.
    std::vector<uint8_t> raw;
    if (const ReadResult read = readInode(ext::kRootInode, raw); !read) {
        return fscommon::withCause(L"the root inode (inode 2) could not be read", read.failure);
    }
    platform::ByteView v(raw.data(), raw.size());
    if (!ext::isFolderMode(v.le16(0))) return L"the root inode (inode 2) is not a directory";
    if ((v.le32(32) & ext::kFlagInlineData) != 0) {
        // An inline directory starts with its parent's number, the root's own.
        if (v.le32(40) != ext::kRootInode) return L"the root directory's parent entry does not name inode 2";
        return L"";
    }
    std::vector<ext::BlockRun> runs;
    ext::LostParts lostMap;
    collectBlocks(raw, runs, &lostMap);
    uint64_t first = 0;
    for (const ext::BlockRun& run : runs) {
        if (run.logical == 0 && run.count > 0 && !run.unwritten) first = run.physical;
    }
    std::vector<uint8_t> block(blockSize);
    const wchar_t* noBlock = L"the root inode (inode 2) has no readable directory block";
    // No first block: the map's own reads that failed tell why.
    if (first == 0) return fscommon::withCause(noBlock, lostMap.telling());
    if (const ReadResult read = readBlocks(first, 1, block.data()); !read) return fscommon::withCause(noBlock, read.failure);
    // The first entry of a directory is ".", naming the directory itself.
    platform::ByteView entry(block.data(), block.size());
    uint32_t nameLength = fileTypeEntries != 0 ? entry.u8(6) : entry.le16(6);
    if (entry.le32(0) != ext::kRootInode || nameLength != 1 || block[8] != '.') {
        return L"the root directory's \".\" entry does not name inode 2";
    }
    return L"";
}

bool ext2Class::loadGroupDescriptors() {
    bindSinks();
    descriptorsLoaded_ = false;
    unreadableRoot.clear();
    // Bigalloc volumes are not read (the scan refuses them by name before this step).
    if (blockSize == 0 || groupCount == 0 || clusterShift != 0) return false;
    uint64_t bytes = groupCount * descriptorSize;
    // The table lies on the volume: a larger claim is damage.
    if (bytes > kMaxDescriptorBytes || (volumeSizeBytes > 0 && bytes > static_cast<uint64_t>(volumeSizeBytes))) return false;
    // The table after the superblock found first, then the primary one and group 1's
    // backup (e2fsck's fallback): the first copy whose descriptors pass their checks and
    // through which the root directory is read is taken; failing that, the one that
    // reads the root, then the one with the fewest unsound descriptors.
    platform::ByteView v(superblock.data(), superblock.size());
    const uint64_t own = v.le16(90) < groupCount ? v.le16(90) : 0;
    std::vector<uint64_t> copies{own};
    if (own != 0) copies.push_back(0);
    if (uint64_t backup = firstBackupGroup(); backup != 0 && backup != own) copies.push_back(backup);
    bool found = false;
    bool bestReadsRoot = false;
    uint64_t bestUnsound = 0;
    std::vector<uint8_t> best;
    std::vector<std::pair<uint64_t, ReadFailure>> bestUnread;
    // The causes of the descriptor reads that failed, for a volume none of whose copies
    // could be read.
    ReadResult failed;
    for (uint64_t copy : copies) {
        const bool read = readDescriptorCopy(copy);
        for (const auto& [at, cause] : unreadDescriptorBlocks_) failed |= cause;
        if (!read) continue;
        const std::wstring problem = rootProblem();
        const uint64_t unsound = countUnsoundDescriptors();
        const bool readsRoot = problem.empty();
        if (!found || (readsRoot && !bestReadsRoot) || (readsRoot == bestReadsRoot && unsound < bestUnsound)) {
            found = true;
            bestReadsRoot = readsRoot;
            bestUnsound = unsound;
            best = groupDescriptors;
            bestUnread = unreadDescriptorBlocks_;
            descriptorCopy = copy;
            unreadableRoot = problem;
        }
        if (readsRoot && unsound == 0) break;
    }
    if (!found) {
        // No block of any copy could be read: nothing leads to the root.
        unreadableRoot = fscommon::withCause(L"no block of the group descriptors could be read", failed.failure);
        return false;
    }
    groupDescriptors = std::move(best);
    unsoundDescriptors = bestUnsound;
    descriptorsLoaded_ = true;
    if (unreadableRoot.empty()) {
        // The groups of a descriptor block that could not be read have no inode table
        // here: their inodes are lost. Each such block is counted with its read's cause.
        for (const auto& [at, cause] : bestUnread) noteUnread(ext::kUnreadDescriptorBlock, cause);
    }
    return true;
}

uint64_t ext2Class::freeInodesOf(uint64_t group) const {
    if (group >= groupCount) return 0;
    platform::ByteView d(groupDescriptors.data() + group * descriptorSize, descriptorSize);
    uint64_t free = d.le16(0x0E);
    if (descriptorSize >= 64) free |= uint64_t{d.le16(0x2E)} << 16;
    return free;
}

uint64_t ext2Class::descriptorBlock(uint64_t group, size_t low, size_t high) const {
    if (group >= groupCount) return 0;
    platform::ByteView d(groupDescriptors.data() + group * descriptorSize, descriptorSize);
    uint64_t block = d.le32(low);
    if (descriptorSize >= 64) block |= uint64_t{d.le32(high)} << 32;
    return block;
}

uint64_t ext2Class::inodeTableOf(uint64_t group) const { return descriptorBlock(group, 0x08, 0x28); }

uint64_t ext2Class::inodeBitmapOf(uint64_t group) const { return descriptorBlock(group, 0x04, 0x24); }

bool ext2Class::scanGroups() {
    bindSinks();
    if (!descriptorsLoaded_) return false;
    sinks_.range(groupCount);
    inodeRecords.clear();
    // Room for the inodes the descriptors count in use (a claim: capped).
    uint64_t inUse = 0;
    for (uint64_t g = 0; g < groupCount; ++g) inUse += inodesPerGroup - std::min<uint64_t>(freeInodesOf(g), inodesPerGroup);
    // No more inodes than the tables the volume can hold.
    const uint64_t fit = blocksCount * blockSize / inodeSize;
    inodeRecords.reserve(static_cast<size_t>(std::min({inUse, fit, uint64_t{1} << 22})));
    tablesRead_.clear();
    unreadTableBlocks_.clear();
    inodeBitmaps_.clear();
    directoryBytes_ = 0;
    for (uint64_t g = 0; g < groupCount; ++g) {
        if (inodeRecords.size() > inodeCount) break;
        if (shouldStop()) {
            stopRequested = 0;
            break;
        }
        sinks_.status(platform::formatText("parsing group %d  of %d ", static_cast<int>(g + 1), static_cast<int>(groupCount)));
        sinks_.position(g + 1);
        readInodeTable(g);
    }
    indexRecords();
    sinks_.flush();
    return true;
}

void ext2Class::indexRecords() {
    positionOf_.clear();
    if (inodeRecords.empty() || inodeRecords.size() >= UINT32_MAX) return;
    // Four bytes per inode number up to the last one in use, when that is not many more
    // numbers than records.
    const uint64_t last = inodeRecords.back().inode;
    if (last > 4 * uint64_t{inodeRecords.size()} + 4096) return;
    positionOf_.assign(static_cast<size_t>(last) + 1, 0);
    for (size_t k = 0; k < inodeRecords.size(); ++k) positionOf_[inodeRecords[k].inode] = static_cast<uint32_t>(k + 1);
}

bool ext2Class::readInodeTable(uint64_t group) {
    uint64_t table = inodeTableOf(group);
    // A table outside the volume is damage; one past the disk's end lies on the volume,
    // and what it holds is lost.
    const uint64_t volumeEnd = volumeBlocks();
    if (table == 0 || table >= volumeEnd) return true;
    platform::ByteView d(groupDescriptors.data() + group * descriptorSize, descriptorSize);
    uint64_t used = inodesPerGroup;
    if (hasChecksums()) {
        // The checksummed descriptors say which inodes were never handed out.
        if ((d.le16(0x12) & kGroupInodeUninit) != 0) return true;
        uint64_t unused = d.le16(0x1C);
        if (descriptorSize >= 64) unused |= uint64_t{d.le16(0x32)} << 16;
        used = inodesPerGroup - std::min<uint64_t>(unused, inodesPerGroup);
    }
    uint64_t firstNumber = group * inodesPerGroup + 1;
    if (firstNumber > inodeCount) return true;
    used = std::min<uint64_t>(used, inodeCount - firstNumber + 1);
    // Only what the volume holds is read.
    uint64_t available = (volumeEnd - table) * blockSize / inodeSize;
    used = std::min(used, available);
    // A group whose descriptor counts every inode free loses nothing when its table
    // cannot be read (without checksums, its table is read all the same: an entry may
    // name an inode in it).
    const bool holdsInodes = freeInodesOf(group) < inodesPerGroup;
    // A stretch of the disk holds one inode each: the parts of this table that an
    // earlier group's table already covered (descriptors naming one table) are left out.
    std::vector<std::pair<uint64_t, uint64_t>> fresh;
    const uint64_t tableStart = table * blockSize;
    tablesRead_.claim(tableStart, tableStart + used * inodeSize,
                      [&](uint64_t from, uint64_t to) { fresh.emplace_back((from - tableStart) / inodeSize, (to - tableStart) / inodeSize); });
    // The inodes before the disk's end are read; the blocks of the others are counted
    // (an inode never spans two blocks).
    const uint64_t perBlock = blockSize / inodeSize;
    const uint64_t onDisk = table < blocksCount ? (blocksCount - table) * perBlock : 0;
    for (const auto& [first, last] : fresh) {
        if (first < onDisk) readInodes(group, table, first, std::min(last, onDisk), holdsInodes);
        if (last > onDisk && holdsInodes) {
            notePastDiskTableBlocks(table + std::max(first, onDisk) / perBlock, table + (last - 1) / perBlock + 1);
        }
    }
    return true;
}

void ext2Class::readInodes(uint64_t group, uint64_t table, uint64_t first, uint64_t last, bool countUnread) {
    uint64_t perChunk = std::max<uint64_t>(1, kTableChunk / inodeSize);
    const uint64_t perBlock = blockSize / inodeSize;
    for (uint64_t j0 = first; j0 < last; j0 += perChunk) {
        uint64_t n = std::min(perChunk, last - j0);
        uint8_t* buffer = buffer_.get(static_cast<size_t>(n * inodeSize));
        const uint64_t start = table * blockSize + j0 * inodeSize;
        // Block by block where the piece fails: a block that cannot be read costs only
        // its own inodes.
        std::vector<std::pair<uint64_t, uint64_t>> lost;  // inode ranges of the piece
        static_cast<void>(fscommon::readRunByUnits(
            buffer, static_cast<size_t>(n * inodeSize), blockSize,
            [&](size_t at, uint8_t* to, size_t bytes) { return readBytes(start + at, to, bytes); },
            [&](size_t, size_t at, size_t bytes, ReadResult read) {
                const uint64_t j = j0 + at / inodeSize;
                lost.emplace_back(j, j + bytes / inodeSize);
                if (countUnread) noteUnreadTableBlock(table + j / perBlock, read.failure);
            },
            static_cast<size_t>(j0 % perBlock * inodeSize)));
        uint64_t j = j0;
        for (const auto& [from, to] : lost) {
            if (from > j) takeInodes(group, j, from - j, buffer + (j - j0) * inodeSize);
            j = to;
        }
        if (j < j0 + n) takeInodes(group, j, j0 + n - j, buffer + (j - j0) * inodeSize);
    }
}

void ext2Class::takeInodes(uint64_t group, uint64_t first, uint64_t count, const uint8_t* buffer) {
    const uint64_t firstNumber = group * inodesPerGroup + 1 + first;
    for (uint64_t j = 0; j < count; ++j) {
        const uint8_t* raw = buffer + j * inodeSize;
        platform::ByteView v(raw, inodeSize);
        uint16_t mode = v.le16(0);
        uint32_t number = static_cast<uint32_t>(firstNumber + j);
        // Inodes free by their own fields (never used, or deleted: no links left) get no
        // record here; should a directory entry name one, recordOf asks the bitmap.
        if (mode == 0 || v.le16(26) == 0) continue;
        ExtInodeRecord r;
        r.inode = number;
        r.inodeNumber = number - 1;
        r.mode = mode;
        r.size = v.le32(4);
        if (!ext::isFolderMode(mode) || (incompat & kIncompatLargeDir) != 0) r.size |= uint64_t{v.le32(108)} << 32;
        inodeRecords.push_back(std::move(r));
        if (ext::isFolderMode(mode)) {
            directoryInodes_[number].assign(raw, raw + inodeSize);
            directoryBytes_ += inodeRecords.back().size;
        }
    }
}

bool ext2Class::inodePlace(uint32_t number, uint64_t& offset) const {
    if (number == 0 || number > inodeCount || inodesPerGroup == 0) return false;
    uint64_t group = (number - 1) / inodesPerGroup;
    uint64_t index = (number - 1) % inodesPerGroup;
    uint64_t table = inodeTableOf(group);
    if (table == 0 || table >= volumeBlocks()) return false;
    offset = table * blockSize + index * inodeSize;
    return true;
}

ReadResult ext2Class::readInode(uint32_t number, std::vector<uint8_t>& inode) {
    uint64_t at = 0;
    if (!inodePlace(number, at)) return ReadFailure::Unreadable;
    inode.assign(inodeSize, 0);
    if (at / blockSize >= blocksCount) return ReadFailure::Unreadable;
    return readBytes(at, inode.data(), inodeSize);
}

ReadResult ext2Class::scanInode(uint32_t number, std::vector<uint8_t>& inode) {
    uint64_t at = 0;
    if (!inodePlace(number, at)) return ReadFailure::Unreadable;
    inode.assign(inodeSize, 0);
    const uint64_t block = at / blockSize;
    if (block >= blocksCount) {
        notePastDiskTableBlocks(block, block + 1);
        return ReadFailure::Unreadable;
    }
    const ReadResult read = readBytes(at, inode.data(), inodeSize);
    if (!read) noteUnreadTableBlock(block, read.failure);
    return read;
}

void ext2Class::noteUnreadTableBlock(uint64_t block, ReadFailure cause) {
    unreadTableBlocks_.countOnce(*this, fscommon::kUnreadInodeTableBlock, cause, block * blockSize,
                                 (block + 1) * blockSize);
}

void ext2Class::notePastDiskTableBlocks(uint64_t first, uint64_t end) {
    // Blocks past the disk's end are never read: they cannot be, as readBlocks says. They
    // join the table blocks counted unread, so each is counted once however many
    // descriptors or inodes name it.
    if (first >= end) return;
    const uint64_t from = first * blockSize, to = end * blockSize;
    const uint64_t fresh = (to - from - unreadTableBlocks_.overlap(from, to)) / blockSize;
    if (fresh != 0) noteUnread(fscommon::kUnreadInodeTableBlock, ReadFailure::Unreadable, fresh);
    unreadTableBlocks_.add(from, to);
}

ExtInodeRecord* ext2Class::recordOf(uint32_t number) {
    if (!positionOf_.empty()) {
        if (number < positionOf_.size() && positionOf_[number] != 0) return &inodeRecords[positionOf_[number] - 1];
    } else {
        auto it = std::lower_bound(inodeRecords.begin(), inodeRecords.end(), number,
                                   [](const ExtInodeRecord& r, uint32_t n) { return r.inode < n; });
        if (it != inodeRecords.end() && it->inode == number) return &*it;
    }
    auto late = lateRecords_.find(number);
    if (late != lateRecords_.end()) return late->second.inode != 0 ? &late->second : nullptr;
    // A directory entry names an inode its group's descriptor counted as unused, or one
    // free by its own fields: read it.
    std::vector<uint8_t> raw;
    ExtInodeRecord& r = lateRecords_[number];
    if (!scanInode(number, raw)) return nullptr;
    platform::ByteView v(raw.data(), raw.size());
    // An inode without links or without a mode that the group's inode bitmap marks in
    // use is taken all the same, as e2fsck and fls take it: the live name and the bitmap
    // agree that the file exists, and its fields were damaged. Without the bitmap, the
    // inode's own fields decide.
    if ((v.le16(0) == 0 || v.le16(26) == 0) && inodeInUse(number) != InodeUse::InUse) return nullptr;
    r.inode = number;
    r.inodeNumber = number - 1;
    r.mode = v.le16(0);
    r.size = v.le32(4);
    if (!ext::isFolderMode(r.mode) || (incompat & kIncompatLargeDir) != 0) r.size |= uint64_t{v.le32(108)} << 32;
    if (ext::isFolderMode(r.mode)) directoryInodes_[number] = raw;
    return &r;
}

ext2Class::InodeUse ext2Class::inodeInUse(uint32_t number) {
    if (number == 0 || number > inodeCount) return InodeUse::Free;
    const uint64_t group = (number - 1) / inodesPerGroup;
    if (group >= groupCount) return InodeUse::Free;
    platform::ByteView d(groupDescriptors.data() + group * descriptorSize, descriptorSize);
    // A group whose inodes were never handed out has no bitmap of them.
    if (hasChecksums() && (d.le16(0x12) & kGroupInodeUninit) != 0) return InodeUse::Free;
    const uint64_t block = inodeBitmapOf(group);
    // Kept by block: descriptors that name one bitmap read it once, and count it once.
    auto kept = inodeBitmaps_.find(block);
    if (kept == inodeBitmaps_.end()) {
        std::vector<uint8_t> bitmap(blockSize);
        const ReadResult read = block == 0 ? ReadResult(ReadFailure::Unreadable) : readBlocks(block, 1, bitmap.data());
        if (!read) {
            noteUnread(ext::kUnreadInodeBitmap, read.failure);
            bitmap.clear();
        }
        kept = inodeBitmaps_.emplace(block, std::move(bitmap)).first;
    }
    if (kept->second.empty()) return InodeUse::Unknown;
    // One bit per inode of the group; the superblock's checks keep inodesPerGroup within
    // the bits of one block.
    const uint64_t index = (number - 1) % inodesPerGroup;
    return ((kept->second[static_cast<size_t>(index / 8)] >> (index % 8)) & 1) != 0 ? InodeUse::InUse : InodeUse::Free;
}
