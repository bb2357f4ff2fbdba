// The NTFS parser: finds the MFT (from the boot sector, by a search when the boot
// sector is damaged, from a copy the user picks, or not at all in Deep mode, where
// every FILE record on the volume counts), reads one row per MFT record, links the rows
// under their folders, fills the top of the tree, answers the list's questions about a
// row and writes a file's data out.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filesystems/ntfs/ntfs_record.h"
#include "filesystems/parser_common.h"
#include "filesystems/volume_reads.h"

using ntfsrec::RunPair;

// One row of the entry table. In Standard and Advanced mode row k is MFT record k. A
// record of more than one name (hard links) has a row for each further name after the
// records' rows, with the record's data, times and flags.
// A volume of millions of records keeps one row each, so the row is packed: the links
// are 32-bit row indices (the table never holds more than kMaxRows rows), the widest
// members come first, and the row is 48 bytes with 8- and with 4-byte pointers.
struct MftEntryRow {
    // Byte offset of the record in the volume; -1 when no cluster of the MFT holds it.
    int64_t recordOffset = -1;
    // Real size of the unnamed $DATA (also when it is kept in extension records).
    uint64_t dataSize = 0;
    // NUL-terminated name, owned through allocatedNames (the orphan row's is a constant).
    const wchar_t* name = nullptr;
    // The parent's record number as a row index; -1 when it lies beyond any table.
    int32_t parentIndex = 0;
    int32_t ownIndex = 0;
    int32_t firstChild = 0;   // 0: none
    int32_t nextSibling = 0;  // 0 or -1 ends the chain
    char signature[4] = {0, 0, 0, 0};
    uint16_t recordFlags = 0;  // bit 0 in use, bit 1 directory
    char directoryMark = 0;    // 'D' for folders
    uint8_t isOrphan : 1 = 0;
    // This record extends a base record and is no entry of its own.
    uint8_t isExtension : 1 = 0;
    uint8_t hasAttributeList : 1 = 0;
    // The volume's bad-cluster list ($BadClus, record 8).
    uint8_t isBadClusterList : 1 = 0;
    // The namespace of `name` (ntfsrec::kNamespacePosix .. kNamespaceWin32AndDos).
    uint8_t nameSpace : 2 = 0;
    // The record's flags say folder, but it holds no index: it is listed as the file it is.
    uint8_t folderFlagWithoutIndex : 1 = 0;
};

// Rows the entry table holds at most, so that every row index fits a link. A table
// that large would take 96 GiB; a claim beyond it is cut there.
constexpr int64_t kMaxRows = INT32_MAX - 1;

// A record number (or a parent reference's low 48 bits, read signed) as a link: -1
// when no table can hold that row.
inline int32_t rowLink(int64_t number) {
    return number >= -1 && number <= kMaxRows ? static_cast<int32_t>(number) : -1;
}

// What an NTFS scan counts of the metadata it could not read, beside MFT records
// (fscommon::kUnreadMftRecord): the searches' stretches of the volume, in MiB, and the
// clusters of the MFT's own attribute list.
inline constexpr fscommon::UnreadKind kUnreadVolumeMiB{L"MiB of the volume", L"MiB of the volume"};
inline constexpr fscommon::UnreadKind kUnreadMftListCluster{L"cluster of the MFT's attribute list",
                                                           L"clusters of the MFT's attribute list"};
// A Standard or Advanced scan whose MFT holds no root folder lists what it found under
// the orphan folder: the volume's folders above them are lost.
inline constexpr fscommon::UnreadKind kUnreadRootFolder{
    L"root folder (Deep mode, which searches the whole volume for records, may find the files)",
    L"root folders (Deep mode, which searches the whole volume for records, may find the files)"};
// A file record whose flags say folder though it holds no index.
inline constexpr fscommon::UnreadKind kFolderFlagWithoutIndex{L"file record flagged as a folder but holding no index",
                                                             L"file records flagged as folders but holding no index", true};

struct NtfsTimes {
    uint64_t creation = 0;
    uint64_t modification = 0;
    uint64_t lastAccess = 0;
    std::wstring attributeLetters;
};

class ntfs : public fscommon::ParserBase {
public:
    ntfs();
    ~ntfs() override;

    // 1 Standard, 3 Deep; 0 in Advanced mode.
    int32_t recoveryMode = 0;
    std::vector<uint8_t> bootSector;  // empty until readBootSector
    int64_t bytesPerCluster = 0;
    std::vector<RunPair> mftRuns;
    uint8_t mftRunsFound = 0;
    std::vector<MftEntryRow> mftCandidates;
    std::vector<MftEntryRow> entryTable;
    std::vector<std::unique_ptr<wchar_t[]>> allocatedNames;
    int64_t orphanIndex = -1;
    int64_t rootIndex = 5;
    // Target folder of extractFile (with its trailing separator).
    std::wstring outputPath;
    // Set by the last extraction when part of the data could not be read (zeros stand
    // in its place).
    bool lastExtractIncomplete = false;
    // Set by the last extraction when nothing was written because its target exists.
    bool lastExtractTargetExists = false;

    bool attachReader(readWriteInterface* volumeReader);
    bool readBootSector();
    bool locateMft();
    bool deepScanMft();
    uint32_t findMftStarts(int wantedCount);
    bool selectMftStart(int candidateIndex);
    void loadMftEntries();
    void parseMftEntries(std::vector<MftEntryRow>& table);
    bool attachOrphans(std::vector<MftEntryRow>& table);
    bool fillTree(std::vector<MftEntryRow>& table);
    bool freeNames();

    NtfsTimes readTimesAndFlags(int64_t row);
    FileRowTexts formatRowTimes(const MftEntryRow* row);
    void formatSize(int row, std::wstring& out);
    uint64_t sizeOf(int64_t row) const;

    // The row of the record that `row` stands for: the row itself, or for the row of a
    // further name, its record's row.
    int64_t recordRowOf(int64_t row) const;
    // The name of a row whole: a NUL inside a name (the row's `name` ends there) is kept.
    std::wstring rowName(int64_t row) const;

    // Writes row's data to outputPath + its trimmed name.
    bool extractFile(const std::wstring& rowIndexText);
    // Writes row's data to `target` (a new file) with its times; false when the row is
    // no file record, the target cannot be created or a write fails.
    bool extractFileTo(int64_t row, const std::wstring& target);

    // Run list of the first attribute of `type` in the record at `offset`.
    std::vector<RunPair> runListOf(int64_t offset, uint32_t type);

    // The record of a row (fixed up); false when it cannot be read or is no FILE record.
    bool readRow(int64_t row, std::vector<uint8_t>& record);

    // What the last search for MFT copies (findMftStarts) could not read of the volume:
    // the Advanced scan, whose accounting begins after that search, counts it as its own.
    const fscommon::UnreadMetadata& searchUnread() const { return searchUnread_; }
    // The reader's outcome for the record of the copy the last selectMftStart picked.
    ReadResult pickedCopyRead() const { return pickedCopyRead_; }
    // The table holds an entry to list: a named record, or a name an extension record
    // gives its base record.
    bool foundEntries() const;
    // The MFT's records are of a size the parser does not read (the boot sector says so,
    // or the records met do): the refusal's text; empty otherwise.
    std::wstring recordSizeRefusal() const;

private:
    struct Extent {
        uint64_t vcn = 0;
        std::vector<RunPair> runs;
    };
    // The unnamed $DATA of a file, gathered from its base record and, through its
    // attribute list, from its extension records.
    struct DataStream {
        bool present = false;
        bool resident = false;
        std::vector<uint8_t> residentBytes;
        uint64_t realSize = 0;
        uint64_t initializedSize = 0;
        uint16_t flags = 0;
        uint16_t compressionExponent = 0;
        std::vector<RunPair> runs;  // in VCN order from VCN 0, gaps filled as sparse
        bool mapIncomplete = false;
    };

    // Reads `count` bytes at `offset` of the volume, with the cause of a failure; what
    // could not be read is zeros (the reader zeroes what it cannot give).
    [[nodiscard]] ReadResult readVolume(int64_t offset, void* out, uint32_t count);
    // `read` (when given) is the reader's outcome: failed when the reader could not read
    // the record (with its cause), as against a record that was read and is none.
    bool readRecordAt(int64_t offset, std::vector<uint8_t>& record, ReadResult* read = nullptr);
    bool readRecordByNumber(uint64_t number, std::vector<uint8_t>& record, ReadResult* read = nullptr);
    // True when every byte was read. `anyRead`: some of it was read from the volume;
    // `read`: the reader's failures, with their cause (pieces the MFT's map does not
    // place are zeros and no failure of the reader's).
    bool readMftBytes(uint64_t mftOffset, uint8_t* out, size_t length, bool* anyRead = nullptr,
                      ReadResult* read = nullptr);
    // Loading: which of the `slots` records from record `first` (read into `buffer`,
    // not whole) the reader cannot read (`failed`, one byte per slot), each read again on
    // its own; those below the MFT's valid data length (from it on the records were never
    // written and hold nothing) are counted, each with the cause of its own read.
    void unreadableRecords(uint64_t first, uint64_t slots, uint8_t* buffer, std::vector<uint8_t>& failed);
    // Records of the MFT below its valid data length (those ever written); no bound
    // when that length is damaged.
    uint64_t writtenRecords() const;
    // A search (`kind`, as scanChunks) could not read all of the `length` bytes at
    // `offset` (read into `chunk`): which MiB of them it cannot read (`failed`, one byte
    // each), reading each again on its own and counting each with its own cause.
    void unreadableMiB(int kind, uint64_t offset, uint64_t length, uint8_t* chunk, std::vector<uint8_t>& failed);
    // The bytes of the volume counted unread: the MiB the last search counted, and the
    // records and clusters counted since; one that lies in them is not counted again.
    fscommon::CountedParts countedParts_;
    // An MFT record (at `volumeOffset` in the volume, -1 when unknown) or a cluster of
    // the MFT's attribute list the scan could not read, counted unless a search counted
    // the MiB that holds it.
    void noteUnreadOutsideSearch(const fscommon::UnreadKind& kind, int64_t volumeOffset, ReadFailure cause);
    // Records of the MFT from `from` to `to` that lie in no MiB a search counted.
    uint64_t recordsOutsideUnreadMiB(uint64_t from, uint64_t to) const;
    // Where record `number` lies in the volume through the MFT's map; -1 when nowhere.
    int64_t recordVolumeOffset(uint64_t number) const;
    bool mftLocation(uint64_t mftOffset, int64_t& volumeOffset, uint64_t& contiguous) const;
    void rebuildMftMap();
    bool validRecordSize(const uint8_t* record);
    // `number`: the record's number in the MFT, -1 when unknown. False when the record's
    // attribute walk ends before its end marker (the attributes after the damage are lost).
    bool setRowFromRecord(int64_t index, int64_t number, const uint8_t* record, size_t size);
    const wchar_t* keepName(const uint8_t* utf16le, size_t units);
    size_t arenaUsed_ = 0;
    // The lengths of the names that hold a NUL, by where they are kept.
    std::unordered_map<const wchar_t*, size_t> namesWithNul_;
    // The sequence numbers of the base records that keep an attribute list, by where
    // each record lies: an extension record is theirs only when its base reference
    // carries that number.
    std::unordered_map<int64_t, uint16_t> listSequences_;
    // Whether an extension record (in use or not, naming `sequence`) belongs to the row
    // of its base record.
    bool extensionOfRow(int64_t row, bool inUse, uint16_t sequence) const;
    // The MFT's runs, size and valid data length from its record 0 (and the extension
    // records its attribute list names).
    bool runsFromMftRecord(const uint8_t* record, std::vector<RunPair>& runs, uint64_t& dataSize,
                           uint64_t& initializedSize);
    bool searchForMft();
    bool scanChunks(int kind, int wantedCount);
    // Re-keys the rows a search found (numbers[i] is row i's record number, -1 when the
    // record carries none) so that row k is record k, as linking expects.
    void keyRowsByRecordNumber(const std::vector<int64_t>& numbers);
    void linkStandard();
    void attachOrphansDeep();
    // `scanMetadata`: the scan's own reading of the MFT's record 0, whose unreadable
    // attribute-list clusters and extension records the scan counts.
    bool collectData(int64_t row, const std::vector<uint8_t>& base, DataStream& data, bool scanMetadata = false);
    // `noteFailures`: the scan's own reading, which counts each cluster of a non-resident
    // list that could not be read.
    void readAttributeList(const std::vector<uint8_t>& record, const ntfsrec::Attribute& a, std::vector<uint8_t>& list,
                           bool noteFailures);
    // Reads `count` clusters from `lcn`; ok when all of them were read, otherwise the
    // most telling cause among the clusters that failed (one outside the volume is
    // unreadable).
    [[nodiscard]] ReadResult readClusters(int64_t lcn, uint64_t count, uint8_t* out);
    bool writePlain(const DataStream& data, fscommon::FileWriteOut& out);
    bool writeCompressed(const DataStream& data, fscommon::FileWriteOut& out);
    int64_t volumeClusters() const;

    // The MFT's own extents in VCN order (from mftRuns).
    struct MapPiece {
        uint64_t vcn;
        uint64_t count;
        int64_t lcn;
        bool sparse;
    };
    std::vector<MapPiece> mftMap_;
    uint64_t mftDataSize_ = 0;
    // The MFT's valid data length: the records from it on were never written.
    uint64_t mftInitializedSize_ = 0;
    fscommon::UnreadMetadata searchUnread_;
    // A search's note of one MiB at `offset` it could not read: the scan's own, or, for
    // the search for MFT copies (kind 2), searchUnread_.
    void noteSearchUnread(int kind, uint64_t offset, ReadFailure cause);
    bool mftMapUsable_ = false;
    // Deep mode: record number -> where the record was found.
    std::unordered_map<uint64_t, int64_t> foundRecords_;
    std::vector<uint8_t> recordBuffer_;
    bool bootSectorValid_ = false;
    // Slots of the loaded MFT (row k is record k below this count).
    uint64_t mftRecordCount_ = 0;
    // Data sizes found in extension records, applied to their base rows after loading.
    struct ExtensionInfo {
        uint64_t base;
        uint64_t size;
        uint16_t baseSequence;  // the one the extension record's base reference gives
        bool inUse;             // the extension record is in use
    };
    std::vector<ExtensionInfo> extensionSizes_;
    // A name of a record beside the one its row shows (a hard link, a DOS name of its
    // own), or any name an extension record holds for its base record: kept while the
    // records are read, and once every record is in, a row of its own (or, for a base
    // record whose names all lie in extension records, the name its row shows).
    struct PendingName {
        int64_t key;       // the record's row; for fromExtension, its base record's number
        int64_t parent;    // the parent's record number
        const wchar_t* name;  // in the names' arena
        uint8_t nameSpace;
        bool directory;
        bool fromExtension;
        // For fromExtension: whether the extension record is in use, and the sequence
        // number its base reference gives.
        bool inUse;
        uint16_t baseSequence;
    };
    std::vector<PendingName> pendingNames_;
    // Keeps every name of `s` but (unless fromExtension) the one its row shows.
    void addPendingNames(const ntfsrec::RecordSummary& s, int64_t key, bool fromExtension);
    // Notes what a scan found about the records it listed: file records flagged as
    // folders, and a Standard or Advanced scan without a root folder.
    void noteRecordDamage();
    // Rows moved: row i is now newRow[i] (-1: gone, and its names with it).
    void remapPendingNames(const std::vector<int32_t>& newRow);
    // Rows from firstNameRow_ on stand for further names: linkRecord_[k] is the row of
    // the record that row firstNameRow_ + k names. SIZE_MAX until they are made.
    size_t firstNameRow_ = SIZE_MAX;
    std::vector<int32_t> linkRecord_;
    // The rows that stand for records (the further names' rows and the orphan row follow).
    size_t recordRows() const { return std::min(entryTable.size(), firstNameRow_); }
    // Gives extension records' names and sizes to their base records; leaves
    // pendingNames_ sorted by row, each row's names in the order they were met (rows
    // moved after it keep that order, as remapPendingNames keeps rows in order).
    void applyExtensions();
    // Appends a row for each further name that is an entry of its own (pendingNames_
    // sorted by row).
    void makeNameRows();
    bool rowsParsed_ = false;
    // Records of another size than 1024 bytes met (their size), refused with a message.
    uint32_t unsupportedRecordSize_ = 0;
    // The boot sector's or the records' size refused, as the status line says it.
    std::wstring recordSizeText_;
    ReadResult pickedCopyRead_;
    std::wstring currentStatus_;
    bool refuseRecordSize();
    int64_t deriveClusterSize(int64_t recordOffset, const std::vector<RunPair>& runs);

    // Extraction reads the MFT a window of records at a time: an export walks sibling
    // files, whose records mostly lie side by side. Emptied when the MFT map changes.
    bool readRowForExtract(int64_t row, std::vector<uint8_t>& record);
    std::vector<uint8_t> extractWindow_;
    std::unique_ptr<uint8_t[]> copyBuffer_;
    uint64_t copyBufferBytes_ = 0;
    uint64_t extractWindowFirst_ = 0;  // record number of the window's first record
};
