// The HFS+ parser (all structures big-endian): reads the volume header, walks the
// catalog B-tree node by node through the catalog file's extents (Standard mode) or
// scans the whole volume for catalog leaf nodes (Deep mode), walks the
// extents-overflow B-tree, turns the leaves' folder and file records into a map keyed
// by catalog node id, links them under their parents and fills the tree's top level.
// Later it gives a file's row texts and writes its data fork out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "filesystems/parser_common.h"
#include "filesystems/volume_reads.h"

namespace hfs {

constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr int8_t kHeaderNode = 1;
constexpr int8_t kMapNode = 2;

// What a scan counts when a read fails: catalog nodes are fscommon::kUnreadCatalogNode.
inline constexpr fscommon::UnreadKind kUnreadExtentsNode{L"extents-overflow node", L"extents-overflow nodes"};
// The Deep scan's search for catalog leaves, block by block of the volume.
inline constexpr fscommon::UnreadKind kUnreadVolumeBlock{L"block of the volume", L"blocks of the volume"};
// A record whose own fields contradict the catalog around it (a folder whose type field
// reads "file" while records name it as their parent, a record that names a file as its
// parent): taken for what the catalog says it is, or left out, and counted, as the volume
// held something the scan could not read as written.
inline constexpr fscommon::UnreadKind kDamagedCatalogRecord{L"damaged catalog record", L"damaged catalog records", true};
// A leaf node the B-tree's index names that its chain of leaves (from the header's first
// leaf along the forward links) does not reach: the chain is broken there. The leaf is
// live all the same, as the index says.
inline constexpr fscommon::UnreadKind kCatalogLeafOffChain{L"catalog leaf node off the leaf chain",
                                                           L"catalog leaf nodes off the leaf chain", true};
inline constexpr fscommon::UnreadKind kExtentsLeafOffChain{L"extents-overflow leaf node off the leaf chain",
                                                           L"extents-overflow leaf nodes off the leaf chain", true};

struct Extent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

// Volume blocks [first, end).
struct BlockSpan {
    uint64_t first = 0;
    uint64_t end = 0;
};

struct ForkData {
    uint64_t logicalSize = 0;
    uint32_t clumpSize = 0;
    uint32_t totalBlocks = 0;
    Extent extents[8];
};

// The fields of the volume header the parser uses, in host order.
struct VolumeHeader {
    uint16_t signature = 0;
    uint16_t version = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    ForkData extentsFile;
    ForkData catalogFile;
};

// A block size the parser accepts: a power of two from 512 to 64 KiB.
bool validBlockSize(uint64_t size);
// A B-tree node size: a power of two from 512 to 32 KiB.
bool validNodeSize(uint64_t size);

// Where the bytes of a B-tree file lie: its extents in file order.
class ForkMap {
public:
    struct Run {
        uint64_t fileBlock;
        uint64_t startBlock;
        uint64_t count;
    };
    void clear() { runs_.clear(); mappedBlocks_ = 0; }
    // Appends an extent; false when it adds no block (the end of the list).
    bool append(const Extent& extent);
    uint64_t mappedBlocks() const { return mappedBlocks_; }
    const std::vector<Run>& runs() const { return runs_; }
    // The volume block of file block `fileBlock` and how many blocks follow it
    // contiguously; false when the block is not mapped.
    bool locate(uint64_t fileBlock, uint64_t& volumeBlock, uint64_t& contiguous) const;

private:
    std::vector<Run> runs_;
    uint64_t mappedBlocks_ = 0;
};

}  // namespace hfs

// One kept B-tree node.
struct HfsNodeEntry {
    int64_t nodeNumber = -1;  // -1: found by the Deep scan (place is nodeOffset only)
    uint8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
    uint32_t fLink = 0;
    // Volume byte offset of the node's first byte.
    uint64_t nodeOffset = 0;
    std::vector<uint16_t> recordOffsets;  // record 0 first
    // An index node's child pointers (node numbers), record 0's first; empty otherwise.
    std::vector<uint32_t> children;
};

// The fields of a catalog record apart from its name.
struct HfsRecordFields {
    uint16_t recordType = 0;  // 1 folder, 2 file
    // Found only in a node outside the live leaf chain (a stale copy).
    bool stale = false;
    // False for the orphan folder, which no node holds.
    bool placeOnDisk = true;
    uint32_t parentId = 0;
    uint32_t catalogNodeId = 0;
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t totalBlocks = 0;
    // Offset of the record's key within its node.
    uint32_t recordOffset = 0;
    // Volume block where the node holding the record begins.
    uint32_t nodeStartBlock = 0;
    // Catalog node number (Standard mode), -1 when the node was found by the Deep scan.
    int64_t nodeNumber = -1;
    // Volume byte offset of that node (a node may be smaller than a block, so it need
    // not start at a block boundary).
    uint64_t nodeOffset = 0;
    uint64_t logicalSize = 0;
};

// One folder or file of the catalog. A file's data fork extents are read again from
// its node when it is written out, like its dates: a volume of many files keeps only
// what the tree needs. The parser keeps its records and their names in one arena (a
// volume of many files makes many small names), so the record takes the allocator of
// the map that holds it. The name is kept as the catalog holds it, in UTF-16 units
// (a colon for the catalog's slash), and widened when it is shown.
struct HfsCatalogRecord : HfsRecordFields {
    using allocator_type = std::pmr::polymorphic_allocator<char16_t>;
    HfsCatalogRecord() = default;
    explicit HfsCatalogRecord(const allocator_type& a) : name(a) {}
    HfsCatalogRecord(const HfsCatalogRecord& o, const allocator_type& a) : HfsRecordFields(o), name(o.name, a) {}
    HfsCatalogRecord(HfsCatalogRecord&& o, const allocator_type& a)
        : HfsRecordFields(o), name(std::move(o.name), a) {}
    HfsCatalogRecord(const HfsCatalogRecord&) = default;
    HfsCatalogRecord(HfsCatalogRecord&&) = default;
    HfsCatalogRecord& operator=(const HfsCatalogRecord&) = default;
    HfsCatalogRecord& operator=(HfsCatalogRecord&&) = default;
    std::pmr::u16string name;
    // The name as the system shows it (surrogate pairs joined where wchar_t holds code
    // points, a lone surrogate as U+FFFD).
    std::wstring wideName() const;
};

// Where an extents-overflow record lies, with its eight extents.
struct HfsExtentPlace {
    uint16_t keyLength = 0;
    uint8_t forkType = 0;
    uint8_t pad = 0;
    uint32_t startBlock = 0;
    uint32_t recordOffset = 0;
    uint64_t nodeStartBlock = 0;
    hfs::Extent extents[8];
    bool stale = false;
};

// The dates, permissions and (files) data-fork extents of a record, read again from
// its node.
struct HfsRecordDates {
    uint32_t createDate = 0;
    uint32_t contentModDate = 0;
    uint32_t attributeModDate = 0;
    uint32_t accessDate = 0;
    uint16_t fileMode = 0;
    hfs::Extent extents[8];
};

class HFSP : public fscommon::ParserBase {
public:
    std::vector<HfsNodeEntry> catalogNodes;
    std::vector<HfsNodeEntry> extentsNodes;
    uint64_t catalogNodeSize = 0;
    uint64_t extentsNodeSize = 0;
    uint64_t extentsBlocksPerNode = 0;
    int64_t orphanId = 0;
    uint64_t blockSize = 0;
    uint64_t catalogBlocksPerNode = 0;
    // Where the records and their names are kept (declared before the map, so it
    // outlives it).
    std::pmr::monotonic_buffer_resource recordArena{size_t{1} << 16};
    std::pmr::map<uint32_t, HfsCatalogRecord> catalogRecords{&recordArena};
    uint8_t deepMode = 0;
    std::map<uint64_t, HfsExtentPlace> extentRecords;
    uint8_t volumeHeader[512] = {};
    hfs::VolumeHeader header;
    // The runs of the file being extracted, in file order.
    std::vector<hfs::ForkMap::Run> blockList;
    // Set by the last extraction when part of the data could not be read.
    bool lastExtractIncomplete = false;
    // Set by the last extraction when nothing was written because its target exists.
    bool lastExtractTargetExists = false;

    bool attachReader(readWriteInterface* volumeReader);
    bool readVolumeHeader(int64_t offset);
    bool walkCatalogTree();
    bool walkExtentsTree();
    bool deepScanNodes();
    bool parseLeafRecords();
    bool linkRecords();
    bool fillTree();

    // Row texts and size text (the dates are read again from the record's node).
    FileRowTexts formatRowTimes(const HfsCatalogRecord& record);
    void formatSize(std::wstring& out, HfsCatalogRecord record);
    // The bytes of a file's data fork: its logical size, but never more than the volume
    // holds (HFS+ keeps no sparse files, so a larger size is a damaged claim); 0 for a
    // folder.
    uint64_t dataForkSize(const HfsCatalogRecord& record) const;
    // Writes the data fork to `target` (a new file) with its times. False when the
    // record has no data (no file is created), the file cannot be created or a write
    // fails; lastExtractIncomplete tells whether zeros stand for unreadable blocks.
    bool extractFile(const std::wstring& target, const HfsCatalogRecord* record);
    // Appends the overflow extents of a data fork to blockList; false when a record
    // is missing.
    bool readExtents(uint64_t listed, uint32_t fileId, uint64_t total);
    platform::FileTimes hfsTimeToFileTime(const HfsCatalogRecord& record);
    bool readRecordDates(const HfsCatalogRecord& record, HfsRecordDates& dates);
    // The record with catalog node id `id`, or null: through the id index that
    // linkRecords builds (the map for ids it does not hold).
    HfsCatalogRecord* findRecord(uint64_t id);
    const HfsCatalogRecord* findRecord(uint64_t id) const;

    // Volume blocks that exist: the header's count, cut at the disk's end (a block the
    // disk does not hold is never read).
    uint64_t volumeBlocks() const;

    // After the Standard walk and parseLeafRecords: what kept the root folder from being
    // read ("the catalog's header node fails its checks"), or empty when the catalog
    // holds the root folder's record or its thread, or the walk was stopped before its
    // end (a stopped scan shows what it found). When reads of the catalog failed because
    // the image file ends before them or only the parent image holds them, the text
    // says so.
    std::wstring unreadableRoot() const;
    // After readVolumeHeader: "the volume header could not be read" with the cause named,
    // when neither header copy was found and their reads failed because the image file
    // ends before them or only the parent image holds them; empty otherwise (a header
    // that was read and is damaged fails the steps after it).
    std::wstring unreadableVolumeHeader() const;
    // After the Deep scan and parseLeafRecords: what the scan did not find ("no catalog
    // leaf node ... was found", with the cause of the reads that failed), when it found no
    // folder or file record at all; empty when it found one or was stopped.
    std::wstring deepFoundNothing() const;
    // Whether the Deep scan has bytes of the volume to search for catalog nodes (the
    // volume as its record, its header and the disk give it holds a node): a Standard
    // refusal offers Deep mode only then.
    bool deepScanCanRead() const;
    // After a Deep scan that could not start because the volume holds no block to search:
    // what it lacked; empty otherwise.
    std::wstring deepNoBlocks() const;

private:
    struct TreeHeader {
        bool valid = false;
        // Why the reader could not give the header record's bytes (None: it could).
        ReadFailure readFailure = ReadFailure::None;
        int8_t kind = 0;
        uint16_t numRecords = 0;
        uint32_t rootNode = 0;
        uint32_t firstLeafNode = 0;
        uint16_t nodeSize = 0;
        uint32_t totalNodes = 0;
    };
    // What a read of a B-tree file gave: the reader's result for the bytes the fork
    // places on the disk, and whether every byte lay there (a part outside the fork's
    // extents, in block 0 or past the disk is zero and was never asked of the reader).
    struct ForkRead {
        ReadResult read;
        bool mapped = true;
        bool whole() const { return mapped && read.ok(); }
    };
    [[nodiscard]] ReadResult readBytes(uint64_t offset, uint8_t* out, size_t length);
    // Reads `length` bytes of a B-tree file from `fileOffset` (what is not read is zero).
    // `failedBlocks` (when given) gets the volume blocks of the pieces the reader could
    // not give.
    [[nodiscard]] ForkRead readFork(const hfs::ForkMap& fork, uint64_t fileOffset, uint8_t* out, size_t length,
                                    std::vector<hfs::BlockSpan>* failedBlocks = nullptr);
    bool forkOffset(const hfs::ForkMap& fork, uint64_t fileOffset, uint64_t& volumeOffset) const;
    // The header record of a B-tree file; a header node the reader cannot give is noted as
    // an unread node of `unread`.
    TreeHeader readTreeHeader(const hfs::ForkMap& fork, const fscommon::UnreadKind& unread);
    // The nodes a B-tree file can hold: its header's count, bounded by the file's size
    // and by the part of its extents that lies on the disk.
    uint64_t nodesOnDisk(const hfs::ForkMap& fork, uint64_t logicalSize, uint64_t nodeSize,
                         uint64_t claimedNodes) const;
    // Walks every node of a B-tree file in large reads; keeps the nodes of the four
    // kinds that hold records. A node the reader cannot give whole is left out and noted
    // as `unread` (a free node too: a freed leaf keeps the records a deletion left, which
    // the listing shows), its cause added to `failures`. False when it was stopped before
    // its end.
    bool walkTree(const hfs::ForkMap& fork, uint64_t nodeSize, uint64_t totalNodes, std::vector<HfsNodeEntry>& kept,
                  const fscommon::UnreadKind& unread, bool parseLeaves, ReadResult& failures);
    // Why the catalog file's header node cannot be read from the volume header's fork
    // (no extents, a size of 0, a first block outside the volume); empty when it can.
    std::wstring catalogForkProblem() const;
    static void takeNode(const uint8_t* node, uint64_t nodeSize, HfsNodeEntry& entry, bool deep);
    // The live leaves: those on the leaf chain (from firstLeafNode along fLink) and those
    // the index reaches from the root node. `offChain` (when given) gets how many leaves
    // the index reaches and the chain does not: a broken chain.
    std::vector<bool> liveLeaves(const std::vector<HfsNodeEntry>& nodes, uint32_t firstLeaf, uint32_t rootNode,
                                 uint64_t* offChain = nullptr) const;
    void parseCatalogNode(const uint8_t* node, const HfsNodeEntry& entry, bool stale);
    void parseExtentsNode(const uint8_t* node, const HfsNodeEntry& entry, bool stale);
    // Reads kept nodes in runs of consecutive node numbers; a node the reader cannot
    // give whole is noted as `unread`, its cause added to `failures`, and not visited.
    // False when it was stopped before its end.
    bool readNodes(const hfs::ForkMap& fork, uint64_t nodeSize, const std::vector<size_t>& order,
                   const std::vector<HfsNodeEntry>& nodes, const fscommon::UnreadKind& unread,
                   const std::function<void(size_t, const uint8_t*)>& visit, ReadResult& failures);
    // The Deep scan's window at volume byte `base` could not be read whole: reads it
    // again in pieces, marks in `unread` (one flag a `granule`) what the reader cannot
    // give, and counts the volume's blocks below `countBelow` among them.
    void rereadWindow(uint64_t base, uint8_t* window, uint64_t length, uint64_t granule, uint64_t countBelow,
                      std::vector<bool>& unread);
    // A B-tree node the reader could not give whole, in the volume blocks `blocks`; it is
    // counted by flushUnreadNodes.
    void noteUnreadNode(const fscommon::UnreadKind& kind, ReadFailure cause, const std::vector<hfs::BlockSpan>& blocks);
    // Counts the nodes noted so far, each once: a node that lies wholly in volume blocks
    // the Deep scan counted as unread is counted there, not again.
    void flushUnreadNodes();
    bool readRecordNode(const HfsCatalogRecord& record, std::vector<uint8_t>& node);
    // Indexes catalogRecords by id (records are not removed once parsed, so the
    // pointers stay valid); left empty when the ids are too sparse for a table.
    void indexRecords();
    // Visits every record in ascending id order (through the index when it holds them
    // all: a walk over one table instead of the map's nodes) until `visit`(id, record)
    // says false.
    template <typename Visit>
    void forEachRecord(Visit&& visit) {
        if (indexed_) {
            for (size_t id = 0; id < byId_.size(); ++id) {
                if (byId_[id] != nullptr && !visit(static_cast<uint32_t>(id), *byId_[id])) return;
            }
            return;
        }
        for (auto& [id, r] : catalogRecords) {
            if (!visit(id, r)) return;
        }
    }
    // Folder records whose type field reads "file" (one damaged field): the records
    // that name one as their parent are its children whatever the field says, so it is
    // taken as a folder and counted as a damaged record, unless a file's thread names
    // its id (the child's parent field is then the damaged one, and the child counted).
    void mendFolderTypes();
    void linkStandard();
    void linkDeep();
    void buildCatalogFork();

    std::vector<HfsCatalogRecord*> byId_;
    // The records parseLeafRecords added, in the order it added them.
    std::vector<std::pair<uint32_t, HfsCatalogRecord*>> parsedRecords_;
    // The Standard walk parsed the catalog's leaves as it read them: which copies are
    // stale is settled afterwards, from the live leaf chain.
    bool leavesParsedInWalk_ = false;
    // Records met again under an id already parsed, in parse order, while the walk
    // cannot yet tell a live copy from a stale one.
    std::vector<HfsCatalogRecord> laterCopies_;
    void settleStaleCopies(const std::vector<bool>& live);
    // byId_ holds every record of catalogRecords.
    bool indexed_ = false;
    hfs::ForkMap catalogFork_;
    hfs::ForkMap extentsFork_;
    TreeHeader catalogHeader_;
    bool headerRead_ = false;
    bool extentsWalked_ = false;
    uint32_t catalogFirstLeaf_ = 0;
    // The Standard walk: what of the catalog could not be read before its leaves
    // (empty: the header node was read), whether the walk was stopped, and whether a
    // leaf held the root folder's thread (key: parent 2, empty name).
    std::wstring catalogProblem_;
    bool catalogWalkStopped_ = false;
    bool rootThreadSeen_ = false;
    // The ids that file threads (type 4) name, as the leaves were parsed: one bit an id
    // below kDenseThreadIds (ids are handed out from 16 up, so they are dense), a list
    // for the others a damaged catalog may hold.
    static constexpr uint32_t kDenseThreadIds = uint32_t{1} << 24;
    std::vector<bool> fileThreadIds_;
    std::vector<uint32_t> sparseFileThreads_;
    void noteFileThread(uint32_t id);
    bool fileThreadNames(uint32_t id) const;
    void clearFileThreads();
    // Why reads of the catalog's header node or of its nodes failed in this walk (None:
    // none failed).
    ReadResult catalogReads_;
    // readVolumeHeader found a sound header (the first or the alternate), and why its
    // reads failed.
    bool headerFound_ = false;
    ReadResult headerReads_;
    // The Deep scan: why its reads of the volume failed, and whether it was stopped.
    ReadResult deepReads_;
    bool deepStopped_ = false;
    bool deepNoBlocks_ = false;
    // The volume blocks the Deep scan searches.
    uint64_t deepScanBlocks() const;
    // The volume's bytes counted unread (the Deep scan's blocks, the nodes counted), and
    // the nodes noted unread that wait to be counted.
    fscommon::CountedParts countedParts_;
};
