// What the probe's file-system commands (list, extract, export) share: their volume and
// mode options, opening the image and running the scan a browser worker runs for the
// volume's file system, walking the tree below ROOT and finding an entry by its path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/scan_session.h"
#include "browser/volume_scan.h"
#include "tools/probe.h"
#include "wizard/advanced_options.h"

namespace probe {

// The last status text a scan showed.
struct LastStatus : platform::StatusSink {
    std::wstring last;
    void setStatus(const std::wstring& text) override { last = text; }
};

struct VolumeScanRun {
    VolumeRecord volume;
    readWriteInterface* reader = nullptr;
    // The items the parser inserted directly under the root item, in order.
    browser::TopLevelRecorder top;
    LastStatus status;
    // Advanced mode: the advanced options page's search, which owns the scan.
    std::unique_ptr<wizard::AdvancedOptions> search;
    std::unique_ptr<browser::VolumeScan> owned;
    browser::VolumeScan* scan = nullptr;

    browser::TreeRules& adapter() { return scan->adapter(); }
    std::vector<browser::TopLevelItem> topLevel() const { return top.items(); }
};

// Declares --volume, --gpt, --mode and, with `advanced`, --candidate, --cluster-sectors,
// --heap and --max (the copies the advanced search looks for; 0 or none: 3).
void expectScanOptions(Options& options, bool advanced);

// Reads those options, opens the image, picks the volume and runs its file system's
// scan in the chosen mode. Returns kExitOk, kExitFailed when the scan refused the
// volume or was aborted (its last status text on stderr), or the exit code of the bad
// input it reported (no such volume, no parser for its file system, a mode it does not
// offer).
int scanVolume(const Options& options, const std::string& command, bool advanced, VolumeScanRun& run);

// The tree's root text ("ROOT").
std::wstring rootText();

// Visits every entry reachable from the top level, depth first along the child chains,
// with its path below the root ("Docs/small.txt"). Each entry is visited once at most.
void walkTree(VolumeScanRun& run, const std::function<void(browser::EntryRef, const std::wstring&)>& visit);

// The entry at "ROOT/dir/name"; kNoEntry when none. ROOT alone is the root folder's
// entry, or kNoEntry when the file system keeps none (see exportRoot).
browser::EntryRef findPath(VolumeScanRun& run, const std::wstring& path);

}  // namespace probe
