// The ext2/3/4 parser: finds and checks the superblock (or a backup copy), reads the
// group descriptors (32 or 64 bytes, classic or meta_bg placement; group 1's copy when
// the primary one fails its checks or does not lead to the root) and the inode tables
// of every group that has inodes in use, names the inodes by walking the directory tree
// from the root, keeps the named inodes in a map keyed by inode index under an
// artificial "ROOT" folder, fills the top of the tree, answers the list's questions
// about an entry and writes a file's data out (extents, block maps, inline data, fast
// symbolic links).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystems/parser_common.h"
#include "filesystems/volume_reads.h"

// One named inode (or one more name of a hard-linked file). The name's bytes are kept
// in the parser's name store (`ext2Class::nameOf`).
struct ExtInodeRecord {
    uint64_t size = 0;  // (i_size_high << 32) | i_size_lo
    // The inode's index, its 1-based number - 1: the record's key. A second name of a
    // hard-linked file gets a key above every inode index.
    uint32_t inodeNumber = 0;
    uint32_t parentInode = 0xFFFFFFFFu;  // key of the parent, ext::kNoKey for none
    // Positions in `entries` of the first child and the next sibling, -1 for none.
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t nameOffset = 0;
    uint32_t inode = 0;  // the 1-based inode number on disk (shared by a hard link's names)
    uint16_t nameLength = 0;
    uint16_t mode = 0;  // i_mode
    uint8_t hasName = 0;
    uint8_t walked = 0;  // a directory whose entries were read
};
// The record is all the parser keeps per entry: 40 bytes with 4- or 8-byte pointers.
static_assert(sizeof(ExtInodeRecord) == 40, "ExtInodeRecord grew");

namespace ext {
constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeDirectory = 0x4000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeSymlink = 0xA000;
// The key of the artificial root folder and of the root directory's own "." entry.
constexpr uint64_t kRootKey = 2;
constexpr uint64_t kDotKey = 1;
// No key (a record without a parent).
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
// The root directory's inode number.
constexpr uint32_t kRootInode = 2;
// i_flags: the inode holds its data (a small file or directory) in i_block.
constexpr uint32_t kFlagInlineData = 0x10000000;

// What a scan counts as not read besides the common kinds: a block of the group
// descriptors, and a stretch of a directory block passed over because its entries fail
// their checks (the walk goes on at the next entry that passes them).
inline constexpr fscommon::UnreadKind kUnreadDescriptorBlock{L"block of the group descriptors",
                                                             L"blocks of the group descriptors"};
inline constexpr fscommon::UnreadKind kUnreadDamagedFolderPart{L"damaged part of a folder", L"damaged parts of folders", true};
// A group's inode bitmap, read when a directory entry names an inode whose own fields
// say it is free (no links, or no mode): the bitmap then decides.
inline constexpr fscommon::UnreadKind kUnreadInodeBitmap{L"block of the inode bitmaps", L"blocks of the inode bitmaps"};
// A directory entry that names a reserved inode other than the root's (the resize inode,
// the journal, the bad-blocks list ...): e2fsck calls its inode number invalid. It names no
// file of the volume, so it is left out and counted.
inline constexpr fscommon::UnreadKind kReservedInodeEntry{L"directory entry naming a reserved inode",
                                                          L"directory entries naming reserved inodes", true};
// The first inode a file may have when the superblock gives none that can be taken.
constexpr uint32_t kClassicFirstInode = 11;

// Pieces of a folder or of a block map that could not be read or failed their checks,
// counted by the cause of each (a piece that failed its checks counts as unreadable).
class LostParts {
public:
    void add(ReadFailure cause, uint64_t count = 1) {
        byCause_[static_cast<size_t>(cause == ReadFailure::None ? ReadFailure::Unreadable : cause)] += count;
    }
    uint64_t count(ReadFailure cause) const { return byCause_[static_cast<size_t>(cause)]; }
    uint64_t total() const;
    // The cause that tells the most of them all (the image file's end, then the parent
    // image, then a plain failure); None when nothing was lost.
    ReadFailure telling() const;

private:
    uint64_t byCause_[4] = {};
};

inline bool isFolderMode(uint16_t mode) { return (mode & kTypeMask) == kTypeDirectory; }
// Regular files and symbolic links (written as a small file holding the target), and an
// inode whose mode holds no file type or one that names none of the defined types (damage
// to i_mode): its data is written as a file's, as fls lists it and icat reads it. Only
// folders, FIFOs, character and block devices and sockets are no files.
inline bool isFileMode(uint16_t mode) {
    switch (mode & kTypeMask) {
    case kTypeDirectory:
    case 0x1000:  // FIFO
    case 0x2000:  // character device
    case 0x6000:  // block device
    case 0xC000:  // socket
        return false;
    default:
        return true;
    }
}

// The name shown for the bytes of a directory entry: UTF-8 when they are valid UTF-8,
// the ANSI code page otherwise.
std::wstring decodeName(const std::string& bytes);
std::wstring decodeName(const char* bytes, size_t count);
bool isValidUtf8(const uint8_t* data, size_t count);

// One run of a file's blocks: `count` logical blocks from `logical` on, stored from
// `physical` on; unwritten extents read as zeros.
struct BlockRun {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t count = 0;
    bool unwritten = false;
};
// A read buffer that grows without being filled with zeros first (every byte used is
// read into it before it is looked at).
class ReadBuffer {
public:
    uint8_t* get(size_t count) {
        if (count > capacity_) {
            data_.reset(new uint8_t[count]);
            capacity_ = count;
        }
        return data_.get();
    }
    void release() {
        data_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
};

// Disjoint ranges [start, end) of blocks or bytes already taken. claim() calls `fresh`
// with each part of a range not taken before, then takes the whole range: a table or a
// directory block that several descriptors or inodes name is read once.
class RangeSet {
public:
    template <typename Fresh>
    void claim(uint64_t start, uint64_t end, Fresh&& fresh) {
        if (start >= end) return;
        auto it = ranges_.upper_bound(start);
        if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
        uint64_t at = start, lo = start, hi = end;
        while (it != ranges_.end() && it->first <= end) {
            if (it->first > at) fresh(at, it->first);
            at = std::max(at, it->second);
            lo = std::min(lo, it->first);
            hi = std::max(hi, it->second);
            it = ranges_.erase(it);
        }
        if (at < end) fresh(at, end);
        ranges_.emplace(lo, hi);
    }
    void clear() { ranges_.clear(); }

private:
    std::map<uint64_t, uint64_t> ranges_;
};
}  // namespace ext

class ext2Class : public fscommon::ParserBase {
public:
    ext2Class() = default;
    ~ext2Class() override = default;

    // The 1024 bytes of the superblock found (or the last one read).
    std::vector<uint8_t> superblock;
    // Volume-relative byte offset of the superblock found, and of the file system's
    // block 0 (a backup superblock gives its own).
    int64_t superblockOffset = 0;
    int64_t fsBase = 0;
    uint64_t groupCount = 0;
    uint32_t inodeCount = 0;
    uint32_t blockSize = 0;
    uint32_t inodeSize = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t firstDataBlock = 0;
    // The first inode that is not reserved (s_first_ino; 11 on a revision 0 volume).
    uint32_t firstInode = ext::kClassicFirstInode;
    uint64_t blocksCount = 0;
    uint32_t descriptorSize = 32;
    uint32_t incompat = 0;
    uint32_t roCompat = 0;
    uint32_t compat = 0;
    // log2 of the blocks in one allocation cluster: 0 unless the volume uses bigalloc,
    // whose cluster-based bitmaps and extents this parser does not read.
    uint32_t clusterShift = 0;
    uint8_t fileTypeEntries = 0;
    std::vector<uint8_t> groupDescriptors;
    // The group whose superblock the descriptors in use follow: 0 for the primary copy,
    // the first backup group (1, or sparse_super2's first) when the primary failed.
    uint64_t descriptorCopy = 0;
    // Descriptors of that copy whose checksum is wrong or whose inode table lies at
    // block 0 or outside the volume.
    uint64_t unsoundDescriptors = 0;
    // Set by loadGroupDescriptors when the root folder (inode 2) cannot be read through
    // any copy of the descriptors, or no descriptor can be read at all: what failed ("the
    // root inode (inode 2) is not a directory"), naming the cause of the read that failed
    // when that was the image file's end or the parent image. Empty when the root
    // directory was read.
    std::wstring unreadableRoot;
    // Set by findSuperblock when it found none: the cause of the reads that failed on
    // the way (None when every read succeeded).
    ReadFailure superblockFailure = ReadFailure::None;
    // Every in-use inode of the tables read, in inode-number order; emptied by
    // buildEntryMap.
    std::vector<ExtInodeRecord> inodeRecords;
    // The named inodes, "ROOT" and the further names of hard links, in key order; the
    // tree refers to them by position, and they do not move once the tree is filled.
    std::vector<ExtInodeRecord> entries;

    // Position in `entries` of the record with `key`, -1 when there is none.
    int64_t find(uint64_t key) const;
    int64_t rootPosition() const { return find(ext::kRootKey); }
    // The bytes of a record's name.
    std::string nameOf(const ExtInodeRecord& record) const {
        return names_.substr(record.nameOffset, record.nameLength);
    }
    // The name shown for a record (ext::decodeName of its bytes).
    std::wstring decodedName(const ExtInodeRecord& record) const {
        return ext::decodeName(names_.data() + record.nameOffset, record.nameLength);
    }
    // Gives a record another name.
    void setName(ExtInodeRecord& record, const std::string& name);
    void setName(ExtInodeRecord& record, const char* name, size_t length);
    // Set by the last extraction when part of the data could not be read (zeros stand
    // in its place).
    bool lastExtractIncomplete = false;
    // Set by the last extraction when nothing was written because its target exists.
    bool lastExtractTargetExists = false;

    bool attachReader(readWriteInterface* volumeReader);
    bool findSuperblock();
    // True when `sb`, the 1024 bytes at volume offset `offset`, passes the superblock
    // checks findSuperblock makes and places the file system at the volume's start
    // (the volume list names a volume by this test).
    static bool superblockOfVolume(const uint8_t* sb, int64_t offset) {
        ext2Class probe;
        return probe.checkSuperblock(sb, offset) && probe.fsBase == 0;
    }
    bool loadGroupDescriptors();
    bool scanGroups();
    bool readInodeTable(uint64_t group);
    bool scanDirectories();
    bool buildEntryMap();
    bool linkRecords();
    void fillTree();

    // Writes the entry's data to `path` (a new file) with its time stamps; false when
    // it is no file, the target cannot be created or a write fails.
    bool extractFile(const std::wstring& path, const ExtInodeRecord& record);
    FileRowTexts formatRowTimes(const ExtInodeRecord& record);
    std::wstring formatSize(const ExtInodeRecord& record) const { return fscommon::formatSize(record.size); }
    platform::FileTimes unixTimeToFileTime(const ExtInodeRecord& record);

    // The blocks of an inode (its raw bytes), by logical block; false when the map is
    // damaged (what could be read is returned). `lost`, when given, counts the pieces of
    // the map that could not be read (with the cause of each read) or failed their checks;
    // a false return always counts at least one.
    bool collectBlocks(const std::vector<uint8_t>& inode, std::vector<ext::BlockRun>& runs,
                       ext::LostParts* lost = nullptr);
    // The data an inode holds in itself (inline data, fast symbolic link); false when
    // the inode keeps its data in blocks. Past these bytes the file reads as zeros;
    // `whole` is cleared when the inode lacks the attribute that holds the rest of them.
    bool inlineBytes(const std::vector<uint8_t>& inode, std::vector<uint8_t>& data, bool* whole = nullptr) const;
    // Reads inode `number` (1-based); fails when it lies outside the tables or its read
    // fails.
    [[nodiscard]] ReadResult readInode(uint32_t number, std::vector<uint8_t>& inode);

private:
    bool checkSuperblock(const uint8_t* sb, int64_t offset);
    // Cuts the block count at what the disk holds past the file system's start, and the
    // group count at the groups the disk holds when the claimed groups' descriptors could
    // not lie on the disk and the volume.
    void boundBlocksByDisk();
    // The blocks of the volume an inode table may lie in: the superblock's claim, or the
    // span of the groups counted when that claim was cut.
    uint64_t volumeBlocks() const;
    // A block number of group `group`'s descriptor: its low half at `low`, and in 64-byte
    // descriptors its high half at `high`; 0 past the last group.
    uint64_t descriptorBlock(uint64_t group, size_t low, size_t high) const;
    uint64_t inodeTableOf(uint64_t group) const;
    // The block of group `group`'s inode bitmap, as its descriptor gives it.
    uint64_t inodeBitmapOf(uint64_t group) const;
    // The inodes group `group`'s descriptor counts free.
    uint64_t freeInodesOf(uint64_t group) const;
    bool groupHasSuper(uint64_t group) const;
    // The block of the descriptor table kept after group `copyGroup`'s superblock (0:
    // the primary table) that holds group `group`'s descriptor.
    uint64_t descriptorBlock(uint64_t group, uint64_t copyGroup) const;
    // The first group after 0 that keeps a backup of the superblock and the descriptors;
    // 0 when there is none.
    uint64_t firstBackupGroup() const;
    // Reads the descriptor table kept after `copyGroup`'s superblock into
    // groupDescriptors, the blocks that could not be read (with the cause of each) into
    // unreadDescriptorBlocks_; false when none of its blocks could be read.
    bool readDescriptorCopy(uint64_t copyGroup);
    // The checksum group `group`'s descriptor should carry: crc16 over the volume's
    // UUID, the group number and the descriptor (gdt_csum), or the low half of crc32c
    // from the volume's checksum seed (metadata_csum).
    uint16_t descriptorChecksum(uint64_t group) const;
    // The descriptors loaded that fail their checks (see unsoundDescriptors).
    uint64_t countUnsoundDescriptors() const;
    // What keeps the root directory from being read through the descriptors loaded:
    // its table at block 0 or beyond the volume or the disk, its inode unreadable or no
    // directory, no readable first block, or a "." that does not name inode 2. Empty
    // when the root is sound.
    std::wstring rootProblem();
    // Records the in-use inodes first..last-1 of group `group`'s table at block `table`;
    // the blocks that cannot be read are counted when `countUnread`.
    void readInodes(uint64_t group, uint64_t table, uint64_t first, uint64_t last, bool countUnread);
    // The records of `count` inodes read into `raw`, the first of them index `first` of
    // group `group`'s table.
    void takeInodes(uint64_t group, uint64_t first, uint64_t count, const uint8_t* raw);
    // Reads at a byte offset or a block of the file system; a block past the volume's
    // last one is unreadable.
    [[nodiscard]] ReadResult readBytes(uint64_t offset, void* out, size_t count);
    [[nodiscard]] ReadResult readBlocks(uint64_t block, uint64_t count, uint8_t* out);
    // The volume offset of inode `number`; false when it lies outside the tables.
    bool inodePlace(uint32_t number, uint64_t& offset) const;
    // readInode for the scan: a table block that cannot be read is counted as not read
    // (once, however many inodes it holds).
    [[nodiscard]] ReadResult scanInode(uint32_t number, std::vector<uint8_t>& inode);
    void noteUnreadTableBlock(uint64_t block, ReadFailure cause);
    // Counts the inode-table blocks first..end-1, which lie past the disk's end, as not
    // read (each block once).
    void notePastDiskTableBlocks(uint64_t first, uint64_t end);
    // Whether the inode bitmap of its group marks inode `number` in use. A bitmap that
    // cannot be read is counted as not read (once) and answers Unknown.
    enum class InodeUse { InUse, Free, Unknown };
    InodeUse inodeInUse(uint32_t number);
    // Counts the pieces of a folder `lost` holds: the whole folder (named by `key`, its
    // entry's inode number) when none of its blocks were read, else each piece as a part
    // of one.
    void noteLostFolder(const ext::LostParts& lost, bool anyRead, uint64_t key);
    ExtInodeRecord* recordOf(uint32_t number);
    void indexRecords();
    void walkDirectory(ExtInodeRecord& dir, std::vector<uint32_t>& queue);
    void takeEntry(uint64_t parentKey, uint32_t number, const uint8_t* name, size_t length,
                   std::vector<uint32_t>& queue);
    // Takes the entries of one directory block; true when a stretch of it was passed over
    // because its entries fail their checks.
    bool parseEntryBlock(const uint8_t* block, size_t size, uint64_t parentKey, std::vector<uint32_t>& queue);
    bool walkExtentNode(const uint8_t* node, size_t size, int level, int expectedDepth,
                        std::vector<ext::BlockRun>& runs, std::unordered_set<uint64_t>& visited, uint64_t maxLogical,
                        ext::LostParts& lost);
    bool mapIndirect(uint32_t block, int level, uint64_t& logical, uint64_t maxLogical,
                     std::vector<ext::BlockRun>& runs, uint64_t& budget, ext::LostParts& lost);
    void addRun(std::vector<ext::BlockRun>& runs, uint64_t logical, uint64_t physical, uint64_t count, bool unwritten);
    bool xattrValue(const std::vector<uint8_t>& inode, uint8_t nameIndex, const char* name,
                    std::vector<uint8_t>& value) const;
    // Creation (i_ctime), last access and last write of an inode read.
    platform::FileTimes timesOf(const std::vector<uint8_t>& inode) const;
    bool hasChecksums() const { return (roCompat & (0x10u | 0x400u)) != 0; }
    // The superblock's own block count, before it was cut at the disk's end.
    uint64_t claimedBlocks_ = 0;

    std::string names_;
    // Records found only by a directory entry (their group claimed no inodes in use).
    std::unordered_map<uint32_t, ExtInodeRecord> lateRecords_;
    // The raw inodes of the directories, kept from the table reads for the walk.
    std::unordered_map<uint32_t, std::vector<uint8_t>> directoryInodes_;
    // Further names of hard-linked files, keyed above every inode index.
    std::vector<ExtInodeRecord> aliases_;
    uint64_t nextAliasKey_ = 0;
    bool descriptorsLoaded_ = false;
    // The inode-table bytes already read and the directory blocks already walked.
    ext::RangeSet tablesRead_;
    ext::RangeSet directoryBlocksRead_;
    // The read buffer of the table reads and the directory walk.
    ext::ReadBuffer buffer_;
    // The extraction's read buffer, kept from one file to the next.
    ext::ReadBuffer extractBuffer_;
    // Position in inodeRecords of each inode number from 1 on (0: none), while the
    // numbers are dense enough; empty otherwise (records are then found by search).
    std::vector<uint32_t> positionOf_;
    // The sizes of the directories met in the tables: no more name bytes than these.
    uint64_t directoryBytes_ = 0;
    // Inode-table blocks counted as not read, and the blocks of the descriptor copy last
    // read that could not be read.
    fscommon::CountedParts unreadTableBlocks_;
    std::vector<std::pair<uint64_t, ReadFailure>> unreadDescriptorBlocks_;
    // The inode bitmaps read, by block (empty: the bitmap could not be read, and was
    // counted so).
    std::unordered_map<uint64_t, std::vector<uint8_t>> inodeBitmaps_;
};
