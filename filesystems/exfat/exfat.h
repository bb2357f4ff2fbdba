// The exFAT parser. Standard mode reads the boot sector, walks the root directory along
// its FAT chain and every directory below it (in use and deleted alike), builds one
// record per directory entry set, links the records under their folders and fills the
// top of the tree; it answers the list's questions about a record and writes a file's
// data out. Advanced mode (exfat_advanced.cpp) rebuilds the same table from entry sets
// found by a search of the raw volume, with a FAT copy and a cluster-heap start the user
// picks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystems/parser_common.h"
#include "filesystems/volume_reads.h"

// One directory entry set (a file entry with its stream and name entries).
struct ExFatDirRecord {
    uint8_t entryType = 0;  // 0x85 in use, 0x05 deleted
    uint16_t attributes = 0;
    uint32_t createTimestamp = 0;
    uint32_t modifyTimestamp = 0;
    uint32_t accessTimestamp = 0;
    uint8_t create10ms = 0;
    uint8_t modify10ms = 0;
    uint8_t createUtcOffset = 0;
    uint8_t modifyUtcOffset = 0;
    uint8_t accessUtcOffset = 0;
    uint8_t streamType = 0;   // 0xC0 in use, 0x40 deleted; 0: the set had no stream entry
    uint8_t streamFlags = 0;  // bit 0 allocation possible, bit 1 no FAT chain
    uint8_t nameLength = 0;   // kept; the name is not cut to it
    uint64_t validDataLength = 0;  // the size shown and extracted
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    std::wstring name;
    uint32_t parentIndex = 0;
    uint32_t ownIndex = 0;
    int64_t firstChild = -1;   // index in the table; -1: none
    int64_t nextSibling = -1;  // index in the table; -1: none
};

namespace exfat {

inline constexpr uint8_t kFileEntry = 0x85;
inline constexpr uint8_t kDeletedFileEntry = 0x05;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr wchar_t kDummyName[] = L"DUMMY ENTRY";
inline constexpr wchar_t kOrphanName[] = L"ORPHAN ENTRY";
// A directory is at most 256 MiB long; a chain or a length that claims more is cut.
inline constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;
// A name is at most 255 characters: 17 name entries.
inline constexpr int kMaxNameEntries = 17;

// An entry set is a directory when its attributes carry the directory bit (0x10),
// whatever read-only, hidden, system or archive bits stand beside it: such a set is
// scanned, shown and exported as a folder.
inline constexpr uint16_t kDirectoryAttribute = 0x10;
inline bool isDirectory(uint16_t attributes) { return (attributes & kDirectoryAttribute) != 0; }
// Attributes a file entry may carry: read-only, hidden, system, directory and archive;
// the other bits are reserved and zero.
inline bool plausibleAttributes(uint16_t attributes) { return (attributes & ~uint16_t{0x37}) == 0; }

// Types 0x85 (in use) and 0x05 (deleted): the entry that begins an entry set.
bool isFileEntryType(uint8_t type);

// Whether the file entry at `p` begins a whole entry set inside the buffer: a stream
// entry, a name entry and the further secondary entries its count says, all of them
// there, and its checksum right (a deleted set's taken with its entries' in-use bits
// set, as they were when it was written). A set cut by a read that failed part-way
// fails it.
bool wholeEntrySet(const uint8_t* buffer, size_t size, size_t p);

// What Advanced mode's search for entry sets could not read: one read of up to 4 MiB
// of the volume each.
inline constexpr fscommon::UnreadKind kUnreadSearchedPart{L"part of the volume searched for entry sets",
                                                          L"parts of the volume searched for entry sets"};
// A cluster of the allocation bitmap, which tells whether a deleted file's clusters were
// taken again.
inline constexpr fscommon::UnreadKind kUnreadBitmapPart{L"part of the allocation bitmap",
                                                        L"parts of the allocation bitmap"};

}  // namespace exfat

class Fat64Class : public fscommon::ParserBase {
public:
    Fat64Class();
    ~Fat64Class() override;

    // ---- volume ----
    std::vector<uint8_t> bootSector;  // the 512 bytes as read
    double bytesPerSector = 0;
    double sectorsPerCluster = 0;
    uint64_t clusterBytes = 0;
    int64_t fatOffsetBytes = 0;
    uint8_t sectorsPerClusterShift = 0;
    int64_t heapOffsetBytes = 0;
    uint32_t rootFirstCluster = 0;
    // Clusters below this number can hold data: the boot sector's cluster count, cut to
    // what the disk holds after the cluster heap's start.
    uint64_t clusterLimit = 2;
    // The FAT's length in bytes (FatLength of the boot sector); entries past it end a chain.
    uint64_t fatLengthBytes = 0;

    // Why readBootSector could not read the boot sector (the main one, or the backup
    // region when the main one is refused); None when it was read.
    ReadFailure bootUnread = ReadFailure::None;
    // Why loadRootDirectory could not read the root's first cluster; None when it was read.
    ReadFailure rootUnread = ReadFailure::None;

    // The allocation bitmap named in the root directory (0 clusters: none found).
    uint32_t bitmapFirstCluster = 0;
    uint64_t bitmapLength = 0;

    // ---- scan state ----
    uint32_t nextClusterValue = 0;
    int32_t lookupCount = 0;
    int32_t continuationCount = 0;
    ExFatDirRecord workingRecord;
    std::vector<ExFatDirRecord> workingRecords;
    // The table the browser reads names and sizes from: the same table (the recycle-bin
    // pass and the export write names once, into it).
    std::vector<ExFatDirRecord>& records = workingRecords;
    // Directory clusters read during this scan (a cluster is read once: pointers back
    // into directories already read cannot loop).
    std::set<uint64_t> visitedOffsets;

    // ---- Advanced mode ----
    std::vector<int64_t> fatCopyOffsets;
    std::vector<int64_t> heapOffsets;
    std::vector<int64_t> fatCopyHits;
    std::vector<int64_t> heapHits;
    std::vector<int64_t> carvedOffsets;
    int64_t volumeLabelOffset = 0;
    int32_t advancedGeometryCount = 0;
    int64_t advancedHeapOffset = 0;
    // Why a read of each search could not give all its bytes (the last FAT-copy search,
    // heap search and entry-set search); None when every read was whole. A search that
    // found nothing names it.
    ReadResult fatSearchUnread;
    ReadResult heapSearchUnread;
    ReadResult carveUnread;

    // ---- Standard steps ----
    bool attachReader(readWriteInterface* volumeReader);
    bool readBootSector();
    bool loadRootDirectory();
    // Fills the table (also returned) from the root directory down.
    const std::vector<ExFatDirRecord>& scanVolume();
    uint32_t nextCluster(uint32_t cluster);
    void linkRecords();
    void fillTree();

    // ---- rows and data ----
    // Writes the record's data to `path` (a new file) with its times. False when the
    // file could not be created or a write failed; `lastExtractIncomplete` tells whether
    // part of the data could not be read (zeros or a cut file in its place).
    bool extractFile(const std::wstring& path, const ExFatDirRecord& record);
    bool lastExtractIncomplete = false;
    // Set by the last extraction when nothing was written because its target exists.
    bool lastExtractTargetExists = false;
    // The whole data of a file of at most `maxBytes` bytes, in memory.
    bool readSmallFile(const ExFatDirRecord& record, size_t maxBytes, std::vector<uint8_t>& data);
    // The record's data, piece by piece in file order (pieces of at most 4 MiB); `emit`
    // returns false to stop. Unreadable clusters come as zeros and set `incomplete`; a
    // chain or extent that ends before the file's size (or runs past the disk) sets it
    // too and ends the data there.
    bool forEachDataPiece(const ExFatDirRecord& record, const std::function<bool(const uint8_t*, size_t)>& emit,
                          bool& incomplete);
    platform::FileTimes exFatTimesToFileTimes(const ExFatDirRecord& record) const;
    FileRowTexts formatRowTimes(const ExFatDirRecord& record) const;
    std::wstring formatSize(const ExFatDirRecord& record) const;
    void freeBuffers();

    // ---- Advanced steps ----
    std::vector<int64_t> findFatCopies(int maxHits);
    std::vector<int64_t> findHeapOffsets(int maxHits);
    void setAdvancedGeometry(uint32_t shift);
    void carveEntries();
    std::vector<ExFatDirRecord> buildCarvedTree(int64_t heapOffset, int64_t fatOffset);

    // Byte offset of cluster c in the volume (Standard or Advanced geometry); false when
    // c is no data cluster.
    bool clusterPosition(uint64_t cluster, int64_t& offset) const;
    bool validCluster(uint64_t cluster) const { return cluster >= 2 && cluster < clusterLimit; }

private:
    // One directory still to read.
    struct DirectoryJob {
        uint32_t ownIndex = 0;  // the directory's record (0 for the root)
        uint32_t firstCluster = 0;
        uint8_t flags = 0;
        uint64_t length = 0;
        bool root = false;
    };
    // A directory's clusters as read: their bytes one after the other, the byte offset
    // of each, and which of them could not be read (zeros where the read failed).
    struct DirectoryBytes {
        std::vector<uint8_t> bytes;
        std::vector<int64_t> positions;
        std::vector<bool> unread;
        bool anyUnread = false;
        // The directory goes on past these bytes, but the FAT entry that names its next
        // cluster could not be read.
        bool tailUnread = false;
        // Whether any cluster of the bytes [from, to) could not be read.
        bool unreadIn(size_t from, size_t to, uint64_t clusterBytes) const;
    };
    // Reads the bytes at a volume offset; zeros where the disk has nothing, and the
    // cause when a part could not be read.
    [[nodiscard]] ReadResult readAt(int64_t offset, uint8_t* out, size_t count);
    // The directory's bytes: the root and chained directories along their FAT chains, a
    // directory without a FAT chain by its length; each cluster read once per scan. A
    // directory with clusters that cannot be read is counted once, as unread or as read
    // in part; the scan goes on without those clusters.
    DirectoryBytes readDirectory(const DirectoryJob& job);
    // Whether the set at `p` can be taken: always where every cluster it lies in was
    // read; where one was not, or where it runs past bytes whose sequel could not be
    // read, only a whole set (wholeEntrySet).
    static bool setReadable(const DirectoryBytes& dir, size_t p, uint64_t clusterBytes);
    // Reads the entry set whose file entry lies at `p`; returns the position after the
    // stream entry (or after the file entry when there is none) and the count of name
    // entries (1 when there are none).
    size_t readEntrySet(const uint8_t* buffer, size_t size, size_t p, bool takeModifyUtc, int& nameEntries);
    // Walks one directory's entry sets into the table; directories found are queued.
    void scanDirectory(const DirectoryBytes& dir, uint32_t parent, bool underDeleted,
                       std::vector<DirectoryJob>& liveJobs, std::vector<DirectoryJob>& deletedJobs, bool root,
                       bool& dummyAdded);
    uint32_t fatEntry(uint32_t cluster, bool& ok);
    // What the allocation bitmap says of a cluster: free (also without a bitmap), in
    // use, or unknown where the part of the bitmap that holds its bit could not be read.
    enum class ClusterUse { Free, InUse, Unknown };
    ClusterUse clusterUse(uint64_t cluster);
    // Reads the bitmap along its chain; a scan counts each cluster of it it cannot read.
    void loadBitmap();
    std::vector<uint8_t> bitmap_;
    // Byte ranges of bitmap_ whose read failed, in order.
    std::vector<std::pair<uint64_t, uint64_t>> bitmapUnread_;
    uint64_t bitmapWanted_ = 0;
    bool bitmapLoaded_ = false;
    void computeClusterLimit();
    // Clusters below this number are the boot sector's; those from clusterLimit on lie
    // past the disk's end.
    uint64_t claimedClusterLimit_ = 2;
    bool beyondDisk(uint64_t cluster) const { return cluster >= clusterLimit && cluster < claimedClusterLimit_; }

    // FAT read in chunks, each read once. A chunk whose read failed is read again sector
    // by sector: the entries of the sectors read stand, those of the others are unknown.
    struct FatChunk {
        std::vector<uint8_t> bytes;
        // Per 512 bytes, only when the chunk's read failed: why the sector could not be
        // read (None: it was).
        std::vector<ReadFailure> sectors;
    };
    std::unordered_map<uint64_t, FatChunk> fatChunks_;
    // The FAT sectors the scan counted unread.
    fscommon::CountedParts countedFat_;
    // Whether the last FAT entry looked up lay in a sector that could not be read.
    bool fatEntryUnread_ = false;
    // While a Standard scan runs: the metadata it cannot read is counted (what an
    // extraction cannot read afterwards makes only its file incomplete; Advanced mode
    // counts the parts of the volume its search could not read instead).
    bool accounting_ = false;
    std::vector<uint8_t> rootCluster_;
    // Advanced mode: the walk of one carved directory's clusters.
    void buildCarvedDirectory(uint32_t firstCluster, uint8_t flags, uint64_t length, uint32_t parent,
                              std::vector<std::pair<uint32_t, uint32_t>>& pending);
    std::set<int64_t> carvedVisited_;
};
