// myJpg, the raw search: reads a volume in 1 MiB chunks, tests every 512-byte sector
// against the start and end signatures of the loaded kinds, pairs each kind's starts
// with its ends, reads a file's own size field where its kind names one, and lists
// every find under its category. It writes no file; raw_save.h saves chosen finds.
//
// Threads: runRawRecovery runs on the page's worker; the page sets stopRequested and
// the pause gate from the user-interface thread and never loads signatures into an
// engine whose search runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"
#include "raw/signature_record.h"
#include "raw/structured_ends.h"
#include "raw/zip_pairing.h"

namespace raw {

constexpr int64_t kSectorBytes = 512;
// One read of the search; the readers serve it with one file read per contiguous run.
constexpr int64_t kChunkBytes = int64_t{1} << 20;

inline constexpr wchar_t kDoneText[] = L"done..";
inline constexpr wchar_t kNotInitializedText[] = L"not properly initialized";
inline constexpr wchar_t kRootText[] = L"RAW RECOVERY ";

// What the matcher needs of one signature record.
struct SignaturePattern {
    uint16_t extension[kExtensionUnits + 1] = {};
    uint8_t extensionLength = 0;
    uint8_t startSignature[kMaxSignatureBytes] = {};
    uint8_t endSignature[kMaxSignatureBytes] = {};
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    // Position of the record's entry in signatureEntries.
    size_t entryIndex = 0;
    int32_t startOffset = 0;
};

// What the listing needs of one signature record.
struct SignatureEntry {
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    std::wstring extension;
    int32_t sizeOffset = -1;
    int32_t sizeBytes = 0;
    int32_t headerSize = 0;
    uint8_t sizeIncludesHeader = 0;
    int64_t approxSize = 0;
    int64_t skipSize = 0;
    std::wstring category;
    platform::TreeItem categoryItem = platform::kNoTreeItem;
};

// One row of the match table.
struct MatchSlot {
    uint8_t length = 0;
    size_t entryIndex = 0;
    int32_t offset = 0;
    uint8_t bytes[kMaxSignatureBytes] = {};
};

struct PendingStart {
    uint8_t kind = 'S';
    int64_t offset = 0;
};

struct RawFind {
    int64_t offset = 0;
    int64_t length = 0;
    size_t entryIndex = 0;
};

// kind 'S' (start), 'E' (end) or 0 (no match, entryIndex -1).
struct SignatureMatch {
    int64_t entryIndex = -1;
    char kind = 0;
    bool operator==(const SignatureMatch& o) const { return entryIndex == o.entryIndex && kind == o.kind; }
};

// The tree the finds are listed in: a TreeSink that can also rename an item.
class RawTree : public platform::TreeSink {
public:
    virtual void setItemText(platform::TreeItem item, const std::wstring& text) = 0;
};

// Whether `slot` matches the sector: every byte inside the sector and equal, '*' any.
bool slotMatches(const MatchSlot& slot, const uint8_t* sector);

// The match table indexed by the first byte of each slot that is not a wildcard, at
// that byte's place in the sector: a sector is tested only against the slots whose
// first fixed byte it holds. Gives the same answer as testing every slot in order.
class FirstBytesDispatch {
public:
    void build(const std::vector<MatchSlot>& slots);
    // Index of the first slot that matches, or -1.
    int64_t firstMatch(const uint8_t* sector) const;

private:
    struct Group {
        uint16_t position = 0;
        // Slot indices for each byte value: slots[begin[b]] .. slots[begin[b + 1]].
        uint32_t begin[257] = {};
        std::vector<uint32_t> slots;
    };
    const std::vector<MatchSlot>* table_ = nullptr;
    std::vector<Group> groups_;
    std::vector<uint32_t> anyByte_;
};

class myJpg {
public:
    myJpg() = default;
    myJpg(const myJpg&) = delete;
    myJpg& operator=(const myJpg&) = delete;

    // One queue per entry of signatureEntries.
    std::vector<std::deque<PendingStart>> pendingStarts;
    std::vector<SignatureEntry> signatureEntries;
    int32_t patternCount = 0;
    // Start slots 0..N-1, end slots N..2N-1.
    std::vector<MatchSlot> matchTable;
    readWriteInterface* reader = nullptr;
    int64_t bytesToScan = 0;
    std::vector<SignaturePattern> patterns;
    int64_t sectorStep = kSectorBytes;
    platform::ProgressSink* progressWindow = nullptr;
    platform::StopFlag stopRequested{0};
    RawTree* tree = nullptr;
    std::vector<RawFind> finds;
    std::map<std::wstring, int64_t> categoryCounts;

    // The message boxes ("done..", a failed read); null: none shown.
    platform::MessageSink* messages = nullptr;
    platform::PauseGate* pauseGate = nullptr;
    // The tree item of each find, by its index in finds.
    std::vector<platform::TreeItem> findItems;

    enum class Outcome { NotRun, Done, Stopped, ReadFailed, NotInitialized };
    Outcome outcome = Outcome::NotRun;
    // Volume offset of the chunk whose read failed (Outcome::ReadFailed), and why the
    // reader could not read it.
    int64_t failedOffset = -1;
    ReadFailure failedCause = ReadFailure::None;
    // What the search says when a failed read ended it (empty when none did): where,
    // and why when the image file's end or its parent image was the cause.
    std::wstring readFailureText() const;
    // false: every walk of a format's blocks goes its own way from its start, as the
    // tests that hold the shared walks against the plain ones ask.
    bool shareWalks = true;
    // Steps taken and bytes examined by the walks of the last search.
    uint64_t walkWork() const { return walks_ ? walks_->work : 0; }
    // The pairing of the ZIP-based kinds of the last search (what it held at most).
    const ZipPairing& zipPairing() const { return zip_; }

    bool buildSignatureTable();
    // The plain test of every slot in order.
    SignatureMatch matchSignature(const uint8_t* sector) const;
    // The same answer through the first-bytes dispatch (after buildSignatureTable).
    SignatureMatch matchSignatureFast(const uint8_t* sector) const;
    // The whole search; false when it could not start or a read failed.
    bool runRawRecovery(const std::wstring& folder);

    const std::wstring& folderText() const { return folder_; }

private:
    SignatureMatch resultOf(int64_t slot) const;
    void listFind(size_t entryIndex, int64_t offset, int64_t length);
    // Searches for the end signature of `entry` starting in the sector at `sectorOffset`
    // from byte `from` on (its last bytes may lie in the sectors after it); the volume
    // offset just past it, or -1.
    int64_t findEnd(size_t entryIndex, int64_t sectorOffset, size_t from, VolumeBytes& bytes) const;
    // Where a file whose end signature ends just before `end` ends: past the line break
    // after it and the revisions appended after that (PDF's "%%EOF"), never past
    // `limit`; `end` for other signatures.
    int64_t pastEndRecord(size_t entryIndex, int64_t end, int64_t limit, VolumeBytes& bytes) const;
    // The end of a file of `entryIndex` starting at `start` by the walk of its format's
    // blocks (JPEG, GIF), or -1: no walk for the kind, or the structure is broken.
    int64_t walkedEnd(size_t entryIndex, int64_t start, VolumeBytes& bytes) const;
    // How far a file of `entryIndex` that starts at `start` may run: its kind's
    // approximate size (when set) and the volume.
    int64_t limitOf(size_t entryIndex, int64_t start) const;
    // A find's length at most its kind's approximate size (when set).
    int64_t cappedLength(size_t entryIndex, int64_t length) const;
    // The length of a start that no end closed: to the next start of its kind
    // (`toNextStart`, -1: none), at most its kind's approximate size; 0: not listed.
    int64_t leftoverLength(size_t entryIndex, int64_t toNextStart) const;
    // Whether the entry's files end with ZIP's end of central directory record.
    bool zipKind(size_t entryIndex) const;
    int64_t clipToVolume(int64_t offset, int64_t length) const;
    void listLeftovers();
    void listZipFinds();
    bool stopNow();

    FirstBytesDispatch dispatch_;
    std::wstring folder_;
    // Entries with at least one pending start, in entry order.
    std::vector<size_t> pendingKinds_;
    // The pattern of each entry (-1: none).
    std::vector<int64_t> entryPattern_;
    // The end record each entry's end signature opens (an index into the engine's
    // table of them; -1: none). The kinds whose files end with ZIP's end of central
    // directory record are paired by the start that record names (zip_pairing.h)
    // instead of in the queues; zipEntry_ is one of them.
    std::vector<int> entryRecord_;
    int64_t zipEntry_ = -1;
    ZipPairing zip_;
    std::vector<ZipPairing::Find> zipReady_;
    std::unique_ptr<WalkShare> walks_;
};

// A text's leading number (the volume list's size text: "8   MB" is 8) as MiB, in
// bytes; 0 when there is none.
int64_t volumeBytesFromSizeText(const std::wstring& sizeMbText);

// The bytes of `volume` that the raw search reads: the sectors the volume spans where
// its record knows them (its size text gives whole MiB only), else its size text; never
// past the disk's end where `reader` knows it. Whole sectors; 0 when nothing is left.
int64_t volumeBytesToSearch(const VolumeRecord& volume, const readWriteInterface* reader);

}  // namespace raw
