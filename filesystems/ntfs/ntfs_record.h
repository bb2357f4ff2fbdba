// The on-disk pieces of an NTFS MFT record, parsed from bytes alone: the update
// sequence, the attribute walk, run lists and the summary of one record that the
// entry table keeps. Nothing here reads the volume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ntfsrec {

constexpr uint32_t kRecordSize = 1024;
// Records the system files keep in every MFT.
constexpr int64_t kRootRecord = 5;
constexpr int64_t kBadClusterListRecord = 8;
// The update sequence protects each 512-byte stride of a record, whatever the sector size.
constexpr uint32_t kFixupStride = 512;

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDirectory = 0x0002;
constexpr uint32_t kFileNameDirectory = 0x10000000;

// $FILE_NAME namespaces.
constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint8_t kNamespaceWin32AndDos = 3;

// Which of a file's names is shown where one stands for the record: Win32 names
// first, then POSIX, DOS 8.3 names last.
int nameRank(uint8_t nameSpace);
// A DOS name beside a Win32 name in the same folder is that name's 8.3 alias, no name
// of its own.
inline bool isWin32Name(uint8_t nameSpace) {
    return nameSpace == kNamespaceWin32 || nameSpace == kNamespaceWin32AndDos;
}

// Applies the update sequence in place: the last word of every 512-byte stride is
// replaced by its saved value. Entries that would lie outside the record are not
// applied. Returns false when the header's update-sequence fields are impossible.
bool applyFixups(uint8_t* record, size_t size);

// True when the record starts with "FILE" and its header fields lie inside it.
bool looksLikeFileRecord(const uint8_t* record, size_t size);
// Checks a record read from its slot of the MFT and applies its update sequence: true
// for a FILE record, and for a record whose signature or update-sequence count alone is
// damaged, which its update sequence shows to be whole (every stride ends in the
// sequence number, and the update sequence holds a saved word for each).
bool fixRecord(uint8_t* record, size_t size);
// Whether an extension record belongs to the base record its reference names: a live
// file's extension records are in use and carry the base record's sequence number in
// that reference; a freed one is no part of it. A deleted file's were freed with it.
bool extensionBelongs(bool extensionInUse, uint16_t referencedSequence, bool baseInUse, uint16_t baseSequence);
// The record size the header claims (bytes allocated, u32 at 0x1C).
uint32_t allocatedRecordSize(const uint8_t* record, size_t size);

struct Attribute {
    uint32_t type = 0;
    uint32_t offset = 0;  // of the attribute in the record
    uint32_t length = 0;
    bool nonResident = false;
    uint8_t nameLength = 0;
    uint16_t flags = 0;
    // resident: content
    uint32_t contentOffset = 0;  // in the record
    uint32_t contentLength = 0;
    // non-resident
    uint64_t lowestVcn = 0;
    uint64_t highestVcn = 0;
    uint32_t runListOffset = 0;  // in the record
    uint32_t runListLength = 0;
    uint16_t compressionExponent = 0;
    uint64_t allocatedSize = 0;
    uint64_t realSize = 0;
    uint64_t initializedSize = 0;
    // A field contradicts the others and was read as they say: a content or run list
    // that ran past the attribute (cut at its end), a name that ran past it (its length
    // taken from where the content or run list starts), a lowest VCN past the highest (0
    // for the extent that carries the stream's sizes). Data read through it is a guess.
    bool damaged = false;
    // Damaged, and nothing places it: a lowest VCN past the highest in an extent that
    // carries no sizes.
    bool unplaced = false;
};

// The attributes of a fixed-up record in order, up to the end marker; an attribute
// whose length is too small or runs past the record ends the walk. `whole` (when given)
// tells whether the walk reached the end marker.
std::vector<Attribute> attributesOf(const uint8_t* record, size_t size, bool* whole = nullptr);

// One run of a non-resident attribute: `count` clusters from `lcn`, or `count`
// clusters of zeros when `sparse`. LCN 0 is a real cluster (the boot sector's).
struct RunPair {
    int64_t lcn = 0;
    uint64_t count = 0;
    bool sparse = false;
};

// Decodes NTFS mapping pairs in 64-bit arithmetic. The runs never cover more than
// `maxClusters` (the attribute's VCN range): a run that would reach beyond it is cut.
// A malformed pair (a field wider than 8 bytes, bytes past the list, a count of 0)
// ends the list.
std::vector<RunPair> decodeRuns(const uint8_t* bytes, size_t length, uint64_t maxClusters);

// One $FILE_NAME of a record.
struct FileName {
    const uint8_t* bytes = nullptr;  // UTF-16LE, inside the record the summary was made from
    uint8_t units = 0;
    uint8_t nameSpace = 0;
    int64_t parent = 0;     // low 48 bits of the parent reference, read signed
    bool directory = false;  // $FILE_NAME directory flag
};

// $FILE_NAME attributes of one record kept at most: a 1 KiB record holds ten.
constexpr size_t kMaxNamesPerRecord = 16;

// What the entry table keeps of one record.
struct RecordSummary {
    bool isFileRecord = false;
    uint16_t flags = 0;
    uint64_t baseRecord = 0;     // the base record's number when isExtension
    // The base reference is set (the $MFT's own extensions name record 0), and names
    // another record; a record that holds $STANDARD_INFORMATION is a base record, as that
    // attribute is never kept in an extension record.
    bool isExtension = false;
    uint16_t baseSequence = 0;   // the sequence number the base reference gives
    uint16_t sequence = 0;       // the record's own sequence number
    uint32_t recordNumber = 0;   // from the header (NTFS 3.1); valid when hasRecordNumber
    bool hasRecordNumber = false;
    bool hasName = false;
    // The chosen name: UTF-16LE bytes inside the record the summary was made from.
    const uint8_t* nameBytes = nullptr;
    uint8_t nameUnits = 0;
    uint8_t nameSpace = 0;
    int64_t parent = 0;          // low 48 bits of the parent reference
    // A folder: the $FILE_NAME's or the header's directory flag, and an index (or an
    // attribute list, which may hold it). A record without an index is a file.
    bool directory = false;
    // The flags say folder, but the record has no index and no attribute list: a file
    // whose flags are damaged.
    bool folderFlagWithoutIndex = false;
    // The attribute walk ended before the end marker: what follows the damage is lost.
    bool walkCut = false;
    int64_t allocatedSize = 0;   // from the chosen $FILE_NAME
    bool hasData = false;        // an unnamed $DATA whose first extent is here
    uint64_t dataSize = 0;       // its real size
    bool hasAttributeList = false;
    // Every name of the record that is an entry of the folder it names, in attribute
    // order: its Win32 and POSIX names (hard links), and a DOS name unless it is the 8.3
    // alias of a Win32 name in the same folder; a name given twice (same folder, same
    // text) once. The chosen name is names[chosen].
    std::array<FileName, kMaxNamesPerRecord> names{};
    uint8_t nameCount = 0;
    uint8_t chosen = 0;
};

// The name of a summary as UTF-16 code units.
std::u16string nameOf(const RecordSummary& s);
bool nameEquals(const RecordSummary& s, const char16_t* text);

// Summarises a fixed-up record. Of its names the first of the best rank (nameRank) is
// chosen; the parent comes from the same $FILE_NAME. Only the unnamed $DATA counts as
// data.
RecordSummary summarize(const uint8_t* record, size_t size);

// The 48-bit record number of a file reference.
inline uint64_t referenceNumber(uint64_t reference) { return reference & 0xFFFFFFFFFFFFULL; }

}  // namespace ntfsrec
