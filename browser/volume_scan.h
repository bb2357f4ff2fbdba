// One file system's scan as the browser runs it: the parser, fed with the page's sinks
// and the volume, the steps its worker runs in each mode, and the adapter the tree, the
// list, the export and the search read the parsed table through. The browser's page and
// grenvale-probe drive every file system through this one interface; each file system
// supplies one maker, named in the dispatch table of scan_session.cpp.
#pragma once

#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "browser/recycle_bin.h"
#include "browser/tree_rules.h"
#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "filesystems/parser_common.h"
#include "platform/engine_sink.h"

namespace browser {

enum class ScanMode { Standard = 1, Advanced = 2, Deep = 3 };

// What Advanced mode takes from the advanced options page's lists (positions in them)
// and the user's cluster size; 0 keeps what the steps found.
struct ScanChoice {
    int wantedCount = 3;     // copies of the metadata to look for
    int candidate = 0;       // the copy the user picked
    int clusterSectors = 0;  // sectors per cluster the user gave
    int heap = 0;            // exFAT: the cluster-heap offset picked
};

// What the page hands a new parser before its worker starts; every sink may be null.
struct ScanFeed {
    VolumeRecord volume;
    readWriteInterface* reader = nullptr;
    platform::StatusSink* status = nullptr;
    platform::ProgressSink* progress = nullptr;
    platform::MessageSink* messages = nullptr;
    platform::TreeSink* tree = nullptr;
    platform::PauseGate* pauseGate = nullptr;
};

// Writes the feed into the members every parser shares.
void feedParser(fscommon::ParserBase& parser, const ScanFeed& feed);

// What the advanced options page's candidate search found, in the order its lists
// show them.
struct CandidateSearch {
    // Byte offsets in the volume: starts of MFT copies (NTFS) or FAT copies (FAT, exFAT).
    std::vector<int64_t> candidateOffsets;
    // exFAT: starts of the cluster heap.
    std::vector<int64_t> heapOffsets;
    // The boot sector was read and found sound.
    bool bootRead = false;
    // FAT: the boot sector's sectors per cluster; exFAT: its sectors-per-cluster shift.
    int bootClusterValue = 0;
    // exFAT: the boot sector's cluster-heap offset in bytes; -1 when not read.
    int64_t bootHeapOffset = -1;
};

class VolumeScan {
public:
    virtual ~VolumeScan() = default;
    virtual fscommon::ParserBase& parser() = 0;
    virtual TreeRules& adapter() = 0;
    // Every step of `mode` (the scan worker): attach, check, load, link and fill the
    // tree's top level through the tree sink.
    virtual void run(ScanMode mode, const ScanChoice& choice) = 0;
    // The folder entry that stands for the tree's root item; kNoEntry when the parser
    // keeps none (its top-level items are then the root's contents).
    virtual EntryRef rootEntry() const { return kNoEntry; }
    // Where the recycle bin keeps its information entries; none: names are not restored.
    virtual std::optional<RecycleLayout> recycleLayout() const { return std::nullopt; }
    // The volume was refused before its scan began (the scan showed its own box): the
    // page shows no done box and runs no recycle-bin pass.
    virtual bool refused() const { return false; }
    // The scan could not read all of its volume's metadata (a folder's cluster, an MFT
    // record, a catalog node): what it found is in the tree, but the volume held more.
    // The page shows incompleteText() in place of its done box, and the probe exits 1.
    bool incomplete() { return !refused() && parser().scanIncomplete(); }
    std::wstring incompleteText() { return fscommon::incompleteScanText(parser().unread()); }
    // A status text shown after the done text (null: none).
    virtual const wchar_t* doneStatus() const { return nullptr; }
    // The refusal ended the worker before the page's common end, so the progress bar,
    // Pause, Resume and Stop stay shown (FAT16, FAT32 and exFAT; a failed HFS+ scan
    // hides them in its own end).
    virtual bool refusalKeepsScanControls() const { return false; }
    // The done text is in the status line before the done box shows (ext), not after.
    virtual bool doneStatusFirst() const { return false; }

    // The advanced options page's search (its worker): looks for up to `wanted` copies
    // of the metadata Advanced mode starts from. False when the file system has no
    // Advanced mode. A later run(Advanced) starts from what it found.
    virtual bool findCandidates(int wanted, CandidateSearch& found) { return false; }
    // Points the parser at another page's sinks (a browser page borrowing the scan).
    void refeed(const ScanFeed& feed) {
        ScanFeed same = feed;
        same.volume = parser().volume;
        same.reader = parser().reader;
        feedParser(parser(), same);
    }
};

using VolumeScanMaker = std::unique_ptr<VolumeScan> (*)(const ScanFeed& feed);

// Runs every step of `mode`. A step that fails by an exception (an allocation refused,
// a container's length error) ends the scan: false, with the reason in `why`; what the
// tree holds then is no finished scan.
bool runGuarded(VolumeScan& scan, ScanMode mode, const ScanChoice& choice, std::string& why);

}  // namespace browser
