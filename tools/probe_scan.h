// What the probe's file-system commands (list, extract, export) share: their volume and
// mode options, opening the image and running the scan a browser worker runs for the
// volume's file system, walking the tree below ROOT and finding an entry by its path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/scan_session.h"
#include "browser/volume_scan.h"
#include "platform/engine_sink.h"
#include "tools/probe.h"
#include "wizard/advanced_options.h"

namespace probe {

// Remembers the message boxes a scan shows (the probe has no window to show them in).
class LastMessage : public platform::MessageSink {
public:
    platform::MessageResult show(const std::wstring& text, const std::wstring&, platform::MessageIcon,
                                 platform::MessageButtons) override {
        last = text;
        return platform::MessageResult::Ok;
    }
    std::wstring last;
};

// Remembers the status line a scan sets last.
class LastStatus : public platform::StatusSink {
public:
    void setStatus(const std::wstring& text) override { last = text; }
    std::wstring last;
};

struct VolumeScanRun {
    VolumeRecord volume;
    readWriteInterface* reader = nullptr;
    // The items the parser inserted directly under the root item, in order.
    browser::TopLevelRecorder top;
    LastMessage messages;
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
// scan in the chosen mode. Returns kExitOk, the exit code of the bad input it reported
// (no such volume, no parser for its file system, a mode it does not offer), or
// kExitFailed with the scan's own message when the scan refused the volume or a step of
// it failed: a refused volume is never listed or exported as an empty one.
int scanVolume(const Options& options, const std::string& command, bool advanced, VolumeScanRun& run);

// A scan that could not read all of its volume's metadata: its text on stderr, and true.
bool reportIncompleteScan(VolumeScanRun& run);

// The tree's root text ("ROOT").
std::wstring rootText();

// Visits every entry reachable from the top level, depth first along the child chains,
// with its path below the root ("Docs/small.txt"). Each entry is visited once at most.
void walkTree(VolumeScanRun& run, const std::function<void(browser::EntryRef, const std::wstring&)>& visit);

// A path as `list` prints it: control characters (below 0x20 and 0x7F) as \xHH and a
// backslash as \\, so that every entry stays on one line whatever its name holds.
std::string printablePath(const std::wstring& path);
// Appends `count` characters of `text` to `out` as printablePath prints them.
void appendPrintable(std::string& out, const wchar_t* text, size_t count);

// One entry a path names, with the path as `list` prints it.
struct PathMatch {
    browser::EntryRef entry = browser::kNoEntry;
    bool deleted = false;
    std::string printed;
};

// The first entry at "ROOT/dir/name" (as it stands, as `list` prints it, or of the names a path typed by hand gives,
// TreeRules::pathName: FAT's short names as "BASE.EXT"); kNoEntry when none. ROOT alone is the root folder's entry, or
// kNoEntry when the file system keeps none (see exportRoot). `matches`, when given, receives every entry the path
// names, in list order.
browser::EntryRef findPath(VolumeScanRun& run, const std::wstring& path, std::vector<PathMatch>* matches = nullptr);

// Declares --path and --deleted, the options of extract and export that name an entry.
void expectPathOptions(Options& options);
// findPath for a path the user gave. Of the entries the path names, a live one beside
// deleted ones is taken (an editor leaves the old copy of a file it saves deleted
// beside the new one); --deleted D takes instead the D-th deleted one (from 1, in list
// order). A path that names two live entries, or two deleted ones and no live one
// without --deleted, is refused (exit status 2, every entry named), as is --deleted D
// where the path names fewer than D deleted entries; `found` is then kNoEntry.
// Otherwise kExitOk with the entry or kNoEntry.
int findOnePath(VolumeScanRun& run, const Options& options, const std::string& path, browser::EntryRef& found);

}  // namespace probe
