// The FAT16 and FAT32 parsers: check the boot sector by its parameter block, walk every
// directory from the root along the FAT chains (deleted entries included), keep one
// FatDirRecord per folder or file, link each under its parent, fill the top of the tree,
// answer the list's questions about a record and write a file's data out. Advanced mode
// (fat_advanced.cpp) rebuilds the table from directory entries carved off the raw volume
// with a FAT copy and a cluster size the user picks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystems/fat/fat_boot.h"
#include "filesystems/fat/fat_entry.h"
#include "filesystems/parser_common.h"

// One folder or file. Links are record indices (kNoRecord: none), so the table may be
// copied and moved; the tree items carry indices too.
constexpr uint32_t kNoRecord = ~uint32_t{0};

struct FatDirRecord {
    uint8_t attributes = 0;
    uint8_t createTimeTenths = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t firstClusterHigh = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t firstClusterLow = 0;
    uint32_t fileSize = 0;
    uint8_t isDeleted = 0;
    std::wstring name;
    // 1 when `name` is the entry's short name (no long name came with it).
    uint8_t shortName = 0;
    // Advanced mode: 1 when the entry lies in a folder whose "." entry names another
    // cluster than the one the chosen layout found it in (a folder of an image kept as a
    // file, or of an earlier format): its clusters are not where that layout puts them.
    uint8_t misplaced = 0;
    uint32_t parentIndex = 0;
    uint32_t ownIndex = 0;
    uint32_t firstChild = kNoRecord;
    uint32_t nextSibling = kNoRecord;

    uint32_t firstCluster() const { return (uint32_t{firstClusterHigh} << 16) | firstClusterLow; }
};

inline constexpr wchar_t kDummyEntryName[] = L"DUMMY ENTRY";
inline constexpr wchar_t kOrphanEntryName[] = L"ORPHAN ENTRY";

namespace fatfs {
// Advanced mode searches the whole volume for entries, one part of a few MiB at a time;
// a part it could not read may have held any of them.
inline constexpr fscommon::UnreadKind kUnreadSearchedPart{L"part of the volume searched for entries",
                                                          L"parts of the volume searched for entries"};
// A folder's first cluster begins with its "." entry, which names that cluster: found
// where the chosen cluster size does not put that cluster, the folder was laid out with
// another size, and what is read of it at the chosen one is not its own.
inline constexpr fscommon::UnreadKind kUnreadContradictingFolder{
    L"folder whose \".\" entry contradicts the chosen cluster size",
    L"folders whose \".\" entries contradict the chosen cluster size", true};
// The sectors per cluster the advanced options page offers (the boot sector's value is
// one of them): Advanced mode judges the chosen one against the others.
inline constexpr int64_t kOfferedClusterSectors[] = {1, 2, 4, 8, 16, 32, 64, 128};
}  // namespace fatfs

// What Fat16Class and Fat32Class share; the two differ only where their file systems do
// (see `fat32`).
class FatParser : public fscommon::ParserBase {
public:
    explicit FatParser(bool isFat32);
    ~FatParser() override;

    const bool fat32;

    // Standard mode, in the order a worker calls them.
    bool attachReader(readWriteInterface* volumeReader);
    // False when the boot sector is no sound FAT16 (FAT32) parameter block, or when it
    // describes a FAT12 volume (`fat12Volume` then set), or when it could not be read
    // (`bootReadFailure` then gives the read's cause; a backup is looked for only once
    // the first sector is read).
    bool readBootSector();
    bool fat12Volume = false;
    ReadFailure bootReadFailure = ReadFailure::None;
    bool bootUnreadable() const { return bootReadFailure != ReadFailure::None; }
    // False when the root folder cannot be read where the boot sector places it: the
    // FAT16 root area, or the FAT32 root's first cluster and its FAT entry, lie beyond
    // the volume or the disk, or the first cluster is no cluster of the volume. `what`
    // then says which and where.
    bool rootReadable(std::wstring& what) const;
    bool loadFat();
    void loadRootDirectory();
    // After loadRootDirectory: false when none of the root could be read (`what` then
    // names the cause of its reads: the image file's early end, its parent image), or
    // when the root holds no entry and a FAT copy does not begin where the boot sector
    // places it, so that what was read as the root is some other part of the volume (a
    // damaged sector size, reserved count or FAT count). A freshly formatted volume's
    // root is empty too, but its FATs are where they belong and give no cluster to a
    // file; an empty root over a FAT that does was wiped, and is refused too.
    bool rootPlaced(std::wstring& what);
    // Fills workingRecords, the one record table (the tree items point into it). From
    // loadFat to the end of scanVolume every read of the FAT or of a folder that fails
    // is counted as the scan's (noteUnread), each part once; a folder whose chain runs
    // into an unreadable cluster keeps what was read of it. Reads made later, for a
    // file's data and its chain, are the file's.
    void scanVolume();
    void linkRecords();
    void fillTree();

    // Rows of the file list.
    FileRowTexts formatRowTimes(const FatDirRecord* record) const;
    std::wstring formatSize(const FatDirRecord* record) const;
    // Writes the record's data to `targetPath` (a new file) with its three times; false
    // when the file cannot be created or a write fails. A cluster that could not be read,
    // or a chain that ends before the file's size, leaves `lastExtractIncomplete` set.
    bool extractFile(const std::wstring& targetPath, const FatDirRecord* record);
    bool lastExtractIncomplete = false;
    // Set by the last extraction when nothing was written because its target exists.
    bool lastExtractTargetExists = false;
    // The whole data of a file of at most `maxBytes` bytes.
    bool readSmallFile(const FatDirRecord* record, size_t maxBytes, std::vector<uint8_t>& data);

    // The value following `cluster` in the FAT; kChainEnd when the chain ends there.
    uint32_t nextCluster(uint32_t cluster);
    static constexpr uint32_t kChainEnd = 0x0FFFFFFF;
    // The FAT's entry for `cluster` (FAT32: its low 28 bits); 0 when the FAT holds none.
    uint32_t fatEntryValue(uint32_t cluster) { return fatEntry(cluster); }
    // The FAT gives `cluster` to a file (or marks it bad): it is not free. A deleted
    // file's cluster in use is another file's now.
    bool clusterInUse(uint32_t cluster) { return fatEntry(cluster) != 0; }

    // Advanced mode (fat_advanced.cpp).
    std::vector<int64_t> findFatCopies(std::vector<int64_t>& out, int maxHits);
    // The reads of the last search that failed, with their cause (a copy may have lain
    // in what they could not read).
    ReadResult fatSearchRead;
    void setAdvancedGeometry(int64_t chosenFatOffset);
    // False when Stop ended it before the volume's end.
    bool carveEntries();
    void buildCarvedTree();
    void freeBuffers();

    uint8_t bootSector[512] = {};
    uint8_t bootSectorsPerCluster = 0;
    uint8_t bootSectorAccepted = 0;
    fatfs::BootParameters boot;
    int64_t fatBytes = 0;
    int64_t fatOffset = 0;
    int64_t rootDirectoryOffset = 0;
    int64_t rootDirectoryBytes = 0;
    int64_t dataAreaOffset = 0;
    int64_t clusterBytes = 0;
    uint32_t nextClusterValue = 0;
    uint16_t extractionCount = 0;

    // The record table: filled by the scan, linked, read by the tree, the list, the
    // export, the search and the recycle-bin names (which rename records in it).
    std::vector<FatDirRecord> workingRecords;

    // Advanced mode.
    uint8_t bootParameters[512] = {};
    uint16_t advancedRunCount = 0;
    std::vector<int64_t> fatCopyOffsets;
    std::vector<int64_t> fatCopyHits;
    std::vector<int64_t> carvedOffsets;
    std::set<int64_t> carvedSeen;
    // Set by the build when nothing on the volume placed the data area and the layout is
    // a guess: every file written from it is then incomplete.
    bool advancedLayoutGuessed = false;

    // Highest cluster number the data area holds (clusters 2 .. maxCluster()).
    uint32_t maxCluster() const { return maxCluster_; }
    // Byte offset of cluster n in the volume; -1 when n is not a data cluster.
    int64_t clusterOffset(uint32_t n) const;

    // Reads `length` bytes at volume offset `offset`; a failed seek or read zero-fills
    // what it could not read and fails with the reader's cause.
    [[nodiscard]] ReadResult readAt(int64_t offset, uint8_t* out, size_t length);
    // As readAt, for metadata: a read that fails is taken again sector by sector, and a
    // sector that cannot be read whole is all zeros, so that no entry is made of a few
    // bytes read and the rest zero-filled. `unreadSectors`, when given, gets one flag
    // per 512 bytes: 1 where nothing was read. Fails when any sector could not be read,
    // with the cause of the sectors that failed.
    [[nodiscard]] ReadResult readKnown(int64_t offset, uint8_t* out, size_t length,
                                       std::vector<uint8_t>* unreadSectors = nullptr);

private:
    struct Frame;
    void scanDirectories();
    bool enterDirectory(uint32_t recordIndex, uint32_t cluster, std::vector<Frame>& stack);
    std::vector<uint32_t> directoryChain(uint32_t first);
    void handleEntry(Frame& frame, const uint8_t* entry, std::vector<Frame>& stack, bool& stopCluster);
    FatDirRecord recordFromEntry(const uint8_t* entry) const;
    // Names `record` from the entry (its pending long name, else its short name) and
    // sets its deleted mark.
    void takeName(Frame& frame, const uint8_t* entry, bool folder, FatDirRecord& record);
    // Gives `record` the long name, or when there is none the entry's short name (a
    // folder's as its 11 characters, a file's as formatShortName makes it).
    void nameRecord(FatDirRecord& record, const uint8_t* entry, bool folder, std::wstring longName) const;
    bool appendRecord(FatDirRecord&& record);
    uint32_t fatEntry(uint32_t cluster);
    // The FAT window `window` (kFatWindowBytes of the FAT), read when no lookup has read
    // it since the cache was emptied; `read` gets the result of that read (a window
    // held already was read whole or counted).
    const std::vector<uint8_t>& fatWindow(uint64_t window, ReadResult* read = nullptr);
    void setGeometry(const fatfs::BootParameters& b);
    void resetFatCache();
    // Advanced mode.
    void buildCarvedDirectory(uint32_t recordIndex, uint32_t cluster);
    bool carvedWalkable(uint32_t cluster) const;
    void markCarvedPath(uint32_t cluster, bool on);
    bool carvedEntryPasses(const uint8_t* e) const;
    void findFatPair(int64_t chosenFatOffset);
    void countDotEntry(const uint8_t* entry, int64_t where);
    void resolveCarvedLayout(int64_t firstOffset);
    // Where the copies of the FAT that lie one FAT size apart end (-1: no second copy).
    int64_t fatPairEnd_ = -1;
    int64_t fatPairBytes_ = 0;
    // The folders' "." entries the carving met, in the order of their offsets: where
    // each lies, the cluster it names, and (once the layout is placed) whether that
    // cluster lies elsewhere at the chosen layout.
    struct DotEntry {
        int64_t where = 0;
        uint32_t cluster = 0;
        bool misplaced = false;
    };
    std::vector<DotEntry> dots_;
    // More "." entries than a volume's folders could be were met: the rest were not kept.
    bool dotsOverflow_ = false;
    // The data-area starts the "." entries give at `clusterSize`, sorted.
    std::vector<int64_t> dotStarts(int64_t clusterSize) const;
    // The start the most "." entries give among those `allowed` takes at `clusterSize`,
    // and how many give it (0: none).
    template <typename Allowed>
    std::pair<int64_t, uint64_t> mostNamedStart(int64_t clusterSize, Allowed allowed) const;
    // Whether a carved entry at `offset` lies in the cluster of a "." entry that names
    // another place (the nearest "." entry before it, less than a cluster away).
    bool misplacedAt(int64_t offset) const;
    int64_t carvedTopLevelLimit_ = 0;
    // FAT32: the root folder's clusters (from the data area's first on), each with its
    // place in the chain.
    std::unordered_map<uint32_t, uint32_t> carvedRootChain_;
    // Where an entry at `offset` stands among the root folder's entries; -1 when it lies
    // in no part of the root folder.
    int64_t rootPlace(int64_t offset) const;
    std::vector<int64_t> carvedOrder();
    size_t carvedRecordLimit_ = 0;
    // The clusters of the folders a build's walk is in (one bit per cluster of the
    // volume), and how many clusters the walks of one build may still read.
    std::vector<uint64_t> carvedOnPath_;
    uint64_t carvedClustersLeft_ = 0;

    uint32_t maxCluster_ = 1;
    std::vector<uint8_t> rootBuffer_;
    // The root's sectors that could not be read (one flag per 512 bytes of rootBuffer_),
    // and the result of its reads.
    std::vector<uint8_t> rootUnread_;
    ReadResult rootRead_;
    // Set from loadFat to the end of scanVolume: a failed read of the FAT is the scan's.
    bool scanReads_ = false;
    // FAT windows and directory clusters already counted as unread (a cluster read
    // again, a window read again after the cache was emptied, are not counted twice).
    std::set<uint64_t> unreadFatWindows_;
    std::set<uint32_t> unreadDirectoryClusters_;
    // Reads one cluster of a folder into `buffer` for the walk; counts it when it could
    // not be read whole. False when nothing of the folder can be trusted: its first
    // cluster's "." entry could not be read.
    bool readDirectoryCluster(uint32_t cluster, bool first, std::vector<uint8_t>& buffer,
                              std::vector<uint8_t>& unread);
    // The FAT, read in windows as the lookups need it.
    std::unordered_map<uint64_t, std::vector<uint8_t>> fatWindows_;
    // Clusters of the directories being read (the current path of the walk).
    std::unordered_map<uint32_t, uint32_t> activeClusters_;
    // FAT16: every directory cluster read (a cluster reached twice is refused).
    std::unordered_map<uint32_t, uint8_t> visitedDirectoryClusters_;
    // A deleted folder's record -> the live record of the same folder that took its
    // cluster; the deleted one's children are moved to it when the scan ends.
    std::unordered_map<uint32_t, uint32_t> contentsMovedTo_;
    std::vector<uint32_t> rootClusters_;
    uint64_t rereadEntries_ = 0;
    void releaseClusters(const std::vector<uint32_t>& clusters, size_t from);
};

class Fat16Class : public FatParser {
public:
    Fat16Class() : FatParser(false) {}
};

class Fat32Class : public FatParser {
public:
    Fat32Class() : FatParser(true) {}
};
