// The walks of the browser over a parsed volume: counting the files below a folder,
// exporting a folder or one file, and searching names. Every walk is iterative with a
// visited set and a bound, so a cyclic or self-linked image can neither hang nor
// overflow the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/export_paths.h"
#include "browser/name_matcher.h"
#include "browser/volume_entries.h"
#include "platform/engine_sink.h"

namespace browser {

// Entries one walk visits at the most; far above any real volume's table.
constexpr uint64_t kMaxWalkEntries = 50'000'000;
// The incomplete files an export's summary names (a screenful); the rest are counted.
constexpr size_t kNamedIncompleteFiles = 20;

// The number of files below `folder`, all levels (the folder itself not counted).
int64_t countFiles(const VolumeEntries& entries, EntryRef folder);

struct ExportResult {
    int64_t files = 0;        // files found below the folder
    int64_t written = 0;      // written whole
    int64_t incomplete = 0;   // written with zeros where data could not be read
    int64_t failed = 0;       // not written (target not creatable, write failed)
    // Counted but never written, by design (NTFS's $BadClus): no loss of the user's.
    int64_t skipped = 0;
    // What those files are, each once, for the summary to name.
    std::vector<std::wstring> skippedNames;
    int64_t folderFailures = 0;
    // Folders the scan could not read: not made (nothing of them was seen), and where
    // the first kNamedIncompleteFiles would have been made, below the output folder.
    int64_t unreadFolders = 0;
    std::vector<std::wstring> unreadFolderNames;
    bool stopped = false;
    // The scan the export wrote from could not read all of its volume's metadata (its
    // text, empty when it could): folders and files it did not see were not written.
    std::wstring scanIncomplete;
    // What the image lacks of its disk (a differencing image's parent, an image file
    // cut short), filled by the caller from the reader; the summary carries it when
    // files are incomplete.
    std::wstring imageNote;
    // Where the first kNamedIncompleteFiles incomplete files were written, below the
    // output folder, in the order written.
    std::vector<std::wstring> incompleteFiles;
    // True only when every file was written whole (but those skipped by design):
    // nothing failed or was stopped, and the scan saw the whole volume.
    bool complete() const {
        return !stopped && failed == 0 && incomplete == 0 && folderFailures == 0 && unreadFolders == 0 &&
               scanIncomplete.empty();
    }
};

// The text shown when an export ends: "work done" only when it is complete, and
// otherwise the counts of what was written, failed, incomplete and skipped, the image's
// note when files are incomplete, the incomplete scan's text, the files skipped by design
// by name, and the incomplete files and the folders that could not be read by name, one a
// line (the first kNamedIncompleteFiles of each, then how many more).
std::wstring exportSummary(const ExportResult& result);

// The folders below `folder` that could not be read (VolumeEntries::unreadFolder), by
// path: `base`, then the names of the folders above them and their own, each after
// `separator`; the first kNamedIncompleteFiles in walk order, and how many in all.
struct UnreadFolders {
    std::vector<std::wstring> names;
    int64_t count = 0;
};
UnreadFolders unreadFoldersBelow(const VolumeEntries& entries, EntryRef folder, const std::wstring& base,
                                 wchar_t separator);
// Their names as the scan's box adds them to its text, one a line; empty when none.
std::wstring unreadFoldersText(const UnreadFolders& folders);

struct FolderExport {
    VolumeEntries* entries = nullptr;
    platform::StatusSink* status = nullptr;    // "saving File  " + target
    platform::StatusSink* sizeLine = nullptr;  // "File size: " + size, cleared after each file
    platform::ProgressSink* progress = nullptr;
    platform::StopFlag* stopRequested = nullptr;
    // The text of the scan's incompleteness (ScanSession::incompleteText), empty when
    // the scan read the whole volume; the result carries it.
    std::wstring scanIncomplete;
    // Test seams; platform::createDirectory and platform::pathExists when null.
    // `exists` is asked for folders only: files are created new, which refuses a
    // taken name, and then get the next unique name.
    std::function<bool(const std::wstring&)> makeDirectory;
    std::function<bool(const std::wstring&)> exists;

    // Writes every file below `folder` into `outputFolder`: the files directly in the
    // folder land in the output folder itself, each subfolder is recreated below it.
    // Clears the stop flag first. False (nothing done) when the output folder is not
    // usable.
    bool run(EntryRef folder, const std::wstring& outputFolder, ExportResult& result);
};

// Writes one file into `outputFolder` under a fresh name; the target path used is
// returned in `target`.
WriteResult writeSingleFile(VolumeEntries& entries, EntryRef file, const std::wstring& outputFolder,
                            std::wstring& target,
                            const std::function<bool(const std::wstring&)>& exists = nullptr);

// One top-level item of the tree as the name search sees it.
struct TopLevelItem {
    std::wstring text;        // the item's text
    EntryRef entry = kNoEntry;
    bool hasChildItems = false;  // a folder with contents (or its expansion placeholder)
};

struct SearchHit {
    std::wstring path;  // "ROOT\folder\...\name"
    EntryRef entry;
};

struct NameSearch {
    VolumeEntries* entries = nullptr;
    platform::StopFlag* stopRequested = nullptr;  // the parser's flag
    // Set when the page goes away (Back, EXIT, the close question): ends the whole
    // search at once, whatever folder it is in. Never cleared here, unlike Stop's flag.
    const platform::StopFlag* leaveRequested = nullptr;
    platform::ProgressSink* progress = nullptr;
    std::wstring rootText = L"ROOT";
    // Called for each top-level folder before and after it is searched (the page greys
    // and disables the tree, Search and Save around it).
    std::function<void(bool searching)> folderSearch;
    std::function<void(const SearchHit&)> onHit;

    enum class Outcome { Finished, InvalidPattern, Left };
    // Searches every top-level item (an entry listed twice once): folders with contents
    // are walked and their file names tested; other items are tested by their own name. Stop ends the search of
    // the current top-level folder only, and the flag is cleared after each folder.
    // Leaving ends it all (Left), with no further hit.
    Outcome run(const std::wstring& pattern, const std::vector<TopLevelItem>& topLevel);
};

}  // namespace browser
