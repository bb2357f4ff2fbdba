/*
 * Walks a parsed volume's folder tree without recursion to count files, export a folder or a
 * single file, list unread folders and search names. Walk<Payload> keeps a stack of frames, each
 * holding the next sibling still to visit at one level and that level's payload (an output path, a
 * display path or nothing). Callers pull children with next() and push a subfolder with descend(),
 * passing the payload its children will see. FolderExport::run counts files first to set the
 * progress range, then pairs ExportPaths' enterFolder with each descend and leaveFolder with each
 * popped frame, through onLeave. NameSearch::run walks each top-level folder in turn and tests
 * file names with NameMatcher.
 */
#include "browser/folder_walk.h"

#include <algorithm>


#include "browser/entry_set.h"

#include "platform/output_file.h"
#include "platform/text.h"

namespace browser {
namespace {

// Strips spaces and tabs only, at both ends: L"  A \t" gives L"A", and an all-blank name gives an
// empty string, which the export and the search take as a folder with no name of its own.
std::wstring trimmed(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && (text[first] == L' ' || text[first] == L'\t')) ++first;
    while (last > first && (text[last - 1] == L' ' || text[last - 1] == L'\t')) --last;
    return text.substr(first, last - first);
}

// Walks the children of one folder level after level without recursion. A child seen
// before ends the chain it was met in: a sibling loop or a folder that holds itself is
// cut there, and everything met before stays.
template <typename Payload>
class Walk {
public:
    // One folder level: `next` is the sibling still to be returned, set to kNoEntry once the chain
    // is cut; `payload` belongs to the folder whose children these are.
    struct Frame {
        EntryRef next;
        Payload payload;
    };

    Walk(const VolumeEntries& entries, EntryRef folder, Payload payload)
        : entries_(entries), visited_(entries.denseEntryLimit()) {
        // The starting folder is marked visited first, so a child chain that leads back to it is
        // cut instead of walked again.
        visited_.insert(folder);
        stack_.push_back({entries.firstChild(folder), std::move(payload)});
    }

    // The next child and the payload of its folder, which stays in place until the next
    // call or descend; false when the walk is done.
    bool next(EntryRef& child, const Payload*& payload) {
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            // A frame ends when its chain runs out, reaches an entry that does not exist, or the
            // walk has checked more than kMaxWalkEntries children in all. Past the bound steps_
            // keeps rising, so every remaining frame pops in turn and onLeave still runs once for
            // each open folder.
            if (top.next == kNoEntry || !entries_.exists(top.next) || ++steps_ > kMaxWalkEntries) {
                if (left_) left_(top.payload);
                stack_.pop_back();
                continue;
            }
            child = top.next;
            // A child met before cuts the rest of this chain; the frame stays and pops on the next
            // pass, running onLeave like any other.
            if (!visited_.insert(child)) {
                top.next = kNoEntry;
                continue;
            }
            // The sibling is read before returning because the caller may descend, which pushes
            // onto stack_ and can move the frame `top` refers to.
            top.next = entries_.nextSibling(child);
            // A passed-over entry is marked visited and never returned, but its siblings after it
            // are still followed.
            if (entries_.passOver(child)) continue;
            payload = &top.payload;
            return true;
        }
        return false;
    }

    // Only the new frame is pushed; the folder itself was already marked visited when next()
    // returned it.
    void descend(EntryRef folder, Payload payload) { stack_.push_back({entries_.firstChild(folder), std::move(payload)}); }

    // Called with a folder's payload when the walk has gone through its children.
    void onLeave(std::function<void(const Payload&)> left) { left_ = std::move(left); }

private:
    const VolumeEntries& entries_;
    std::function<void(const Payload&)> left_;
    std::vector<Frame> stack_;
    // Shared by every level of one walk, so an entry reachable by two paths is returned once, at
    // the first place met.
    EntrySet visited_;
    // Counts every child checked, across all levels, against kMaxWalkEntries.
    uint64_t steps_ = 0;
};

// The payload for walks such as countFiles that need nothing per level.
struct NoPayload {};

// Writes `file` to `target`, a name ExportPaths handed out without asking the disk:
// the file is created new, so a name already taken on disk is refused, and the next
// unique name is tried, until one is free or ExportPaths has no more names. `target`
// ends as the path written.
WriteResult writeUnderFreeName(VolumeEntries& entries, EntryRef file, ExportPaths& paths, const std::wstring& dir,
                               const std::wstring& name, std::wstring& target) {
    // Only TargetExists asks for another name; any other result, including Incomplete, ends the
    // loop with that result.
    WriteResult written = entries.writeFile(file, target);
    while (written == WriteResult::TargetExists) {
        target = paths.childPath(dir, name, false);
        // ExportPaths has no name left for this file: reported as a failure, with `target` holding
        // the last name tried.
        if (target.empty()) return WriteResult::Failed;
        written = entries.writeFile(file, target);
    }
    return written;
}

// A path ExportPaths handed out, from below its root (the output folder).
std::wstring belowRoot(const ExportPaths& paths, const std::wstring& target) {
    const std::wstring& root = paths.root();
    // A path not below the root, or no longer than it, is returned unchanged. With root L"C:\out",
    // L"C:\out\a\b.txt" gives L"a\b.txt".
    if (target.size() <= root.size() || target.compare(0, root.size(), root) != 0) return target;
    size_t from = root.size();
    if (target[from] == L'/' || target[from] == L'\\') ++from;
    return target.substr(from);
}

// `heading`, then the names one a line, and how many of `total` were left out.
std::wstring namedList(const wchar_t* heading, const std::vector<std::wstring>& names, int64_t total) {
    // With no names the result is empty even when `total` is above zero. With 20 names and a total
    // of 25, the list ends with "... and 5 more.".
    if (names.empty()) return std::wstring();
    std::wstring text = std::wstring(L"\n") + heading;
    for (const std::wstring& name : names) text += L"\n" + name;
    const int64_t more = total - static_cast<int64_t>(names.size());
    if (more > 0) text += platform::formatText("\n... and %lld more.", static_cast<long long>(more));
    return text;
}

void show(platform::StatusSink* sink, const std::wstring& text) {
    if (sink != nullptr) sink->setStatus(text);
}

}  // namespace

// Folders for which skipDescent holds are not entered, and entries that are neither folder nor
// file are not counted.
int64_t countFiles(const VolumeEntries& entries, EntryRef folder) {
    int64_t files = 0;
    Walk<NoPayload> walk(entries, folder, NoPayload{});
    EntryRef child;
    const NoPayload none;
    const NoPayload* at = nullptr;
    while (walk.next(child, at)) {
        if (entries.isFolder(child)) {
            if (!entries.skipDescent(child)) walk.descend(child, none);
        } else if (entries.isFile(child)) {
            ++files;
        }
    }
    return files;
}

std::wstring exportSummary(const ExportResult& r) {
    std::wstring skippedText;
    for (const std::wstring& name : r.skippedNames) skippedText += L" " + name + L" was not written.";
    // A complete export still names the files skipped by design, after "work done.".
    if (r.complete()) return skippedText.empty() ? L"work done" : L"work done." + skippedText;
    std::wstring text = platform::formatText(
        "%s: %lld of %lld files written; %lld could not be written, %lld are incomplete, %lld were skipped",
        r.stopped ? "Export stopped" : "Export incomplete", static_cast<long long>(r.written),
        static_cast<long long>(r.files), static_cast<long long>(r.failed), static_cast<long long>(r.incomplete),
        static_cast<long long>(r.skipped));
    if (r.folderFailures > 0) {
        text += platform::formatText("; %lld folders could not be created", static_cast<long long>(r.folderFailures));
    }
    if (r.unreadFolders > 0) {
        text +=
            platform::formatText("; %lld folders could not be read", static_cast<long long>(r.unreadFolders));
    }
    text += L".";
    if (r.incomplete > 0 && !r.imageNote.empty()) text += L" " + r.imageNote;
    if (!r.scanIncomplete.empty()) text += L" " + r.scanIncomplete;
    text += skippedText;
    text +=
        namedList(L"Incomplete (zeros where their data could not be read):", r.incompleteFiles, r.incomplete);
    text += namedList(L"Folders that could not be read (not made):", r.unreadFolderNames, r.unreadFolders);
    return text;
}

// Each folder's path is its parent's path, the separator and its name. An unread folder is still
// descended into, so unread folders seen below it are counted as well.
UnreadFolders unreadFoldersBelow(const VolumeEntries& entries, EntryRef folder, const std::wstring& base,
                                 wchar_t separator) {
    UnreadFolders found;
    Walk<std::wstring> walk(entries, folder, base);
    EntryRef child;
    const std::wstring* at = nullptr;
    while (walk.next(child, at)) {
        if (!entries.isFolder(child) || entries.skipDescent(child)) continue;
        const std::wstring path = *at + separator + entries.folderName(child);
        if (entries.unreadFolder(child)) {
            // Only the first kNamedIncompleteFiles paths are kept, but count goes on rising for
            // the summary's "more".
            if (found.names.size() < kNamedIncompleteFiles) found.names.push_back(path);
            ++found.count;
        }
        walk.descend(child, path);
    }
    return found;
}

std::wstring unreadFoldersText(const UnreadFolders& folders) {
    return namedList(L"Folders that could not be read:", folders.names, folders.count);
}

bool FolderExport::run(EntryRef folder, const std::wstring& outputFolder, ExportResult& result) {
    // The result is reset and the stop flag cleared before any check, so an early false return
    // leaves only scanIncomplete filled in.
    result = ExportResult{};
    result.scanIncomplete = scanIncomplete;
    if (stopRequested != nullptr) *stopRequested = 0;
    auto existsFn = exists ? exists : [](const std::wstring& p) { return platform::pathExists(p); };
    ExportPaths paths(outputFolder, existsFn);
    if (entries == nullptr || !paths.valid() || !entries->exists(folder)) return false;
    auto mkdir = makeDirectory ? makeDirectory : [](const std::wstring& p) { return platform::createDirectory(p); };

    // The tree is walked once more before the export, only to give the progress bar its range;
    // `done` then counts the files the export walk reaches.
    result.files = countFiles(*entries, folder);
    if (progress != nullptr) progress->setRange(static_cast<uint64_t>(result.files));
    int64_t done = 0;
    // Each folder's names are given up once the walk is through it.
    paths.enterFolder(paths.root());
    Walk<std::wstring> walk(*entries, folder, paths.root());
    walk.onLeave([&paths](const std::wstring& left) { paths.leaveFolder(left); });
    // Every descend goes through here so that each enterFolder is matched by the leaveFolder of
    // the frame it pushes.
    auto descend = [&paths, &walk](EntryRef into, const std::wstring& path) {
        paths.enterFolder(path);
        walk.descend(into, path);
    };
    EntryRef child;
    const std::wstring* at = nullptr;
    while (walk.next(child, at)) {
        // Refers into the walk's current frame; it stays valid until the next call to next().
        const std::wstring& dir = *at;
        // Stop is checked once per child; the loop ends but progress is still moved to the end
        // below.
        if (stopRequested != nullptr && stopRequested->load() == 1) {
            result.stopped = true;
            break;
        }
        if (progress != nullptr) progress->setPosition(static_cast<uint64_t>(done));
        if (entries->isFolder(child)) {
            if (entries->skipDescent(child)) continue;
            std::wstring name = entries->folderName(child);
            if (entries->unreadFolder(child)) {
                // Nothing of it was read: an empty folder made in its place would pass for
                // one the volume holds empty. Whatever was seen below it is not written.
                ++result.unreadFolders;
                // The files seen below an unread folder are counted as failed, though nothing of
                // them is tried.
                result.failed += countFiles(*entries, child);
                if (result.unreadFolderNames.size() < kNamedIncompleteFiles) {
                    const std::wstring place = paths.childPath(dir, name, true);
                    result.unreadFolderNames.push_back(place.empty() ? name : belowRoot(paths, place));
                }
                continue;
            }
            // A folder with a blank name gets no output folder; its children are written straight
            // into the parent's output folder.
            if (trimmed(name).empty()) {  // no folder of its own: its files join the parent's
                descend(child, dir);
                continue;
            }
            std::wstring sub = paths.childPath(dir, name, true);
            // When no path is left or the folder cannot be made, its files are counted as failed
            // and nothing below it is walked.
            if (sub.empty() || !mkdir(sub)) {
                ++result.folderFailures;
                result.failed += countFiles(*entries, child);
                continue;
            }
            descend(child, sub);
            continue;
        }
        if (!entries->isFile(child)) continue;
        // Counted before the skip and the name checks, so progress moves for every file reached,
        // written or not.
        ++done;
        if (const wchar_t* skipped = entries->skipWrite(child)) {
            ++result.skipped;
            // Each skipped file's label is kept once: two files skipped for the same reason give
            // one name in the summary.
            if (std::find(result.skippedNames.begin(), result.skippedNames.end(), skipped) == result.skippedNames.end()) {
                result.skippedNames.push_back(skipped);
            }
            continue;
        }
        const std::wstring name = entries->fileName(child);
        std::wstring target = paths.childPath(dir, name, false);
        if (target.empty()) {
            ++result.failed;
            continue;
        }
        show(status, L"saving File  " + target);
        if (sizeLine != nullptr) sizeLine->setStatus(L"File size: " + entries->sizeText(child));
        switch (writeUnderFreeName(*entries, child, paths, dir, name, target)) {
            case WriteResult::Written: ++result.written; break;
            case WriteResult::Incomplete:
                ++result.incomplete;
                if (result.incompleteFiles.size() < kNamedIncompleteFiles) {
                    result.incompleteFiles.push_back(belowRoot(paths, target));
                }
                break;
            case WriteResult::Failed:
            case WriteResult::TargetExists: ++result.failed; break;
        }
        // The size line is cleared after each file that got as far as writing, whatever the
        // outcome.
        show(sizeLine, L"");
    }
    // Moves progress to the end even when the export was stopped or files failed.
    if (progress != nullptr) progress->setPosition(static_cast<uint64_t>(result.files));
    return true;
}

WriteResult writeSingleFile(VolumeEntries& entries, EntryRef file, const std::wstring& outputFolder,
                            std::wstring& target, const std::function<bool(const std::wstring&)>& exists) {
    // Cleared first, so `target` is empty when the file is refused before any name is handed out.
    target.clear();
    auto existsFn = exists ? exists : [](const std::wstring& p) { return platform::pathExists(p); };
    ExportPaths paths(outputFolder, existsFn);
    if (!paths.valid() || !entries.exists(file) || !entries.isFile(file)) return WriteResult::Failed;
    const std::wstring name = entries.fileName(file);
    target = paths.childPath(paths.root(), name, false);
    if (target.empty()) return WriteResult::Failed;
    WriteResult written = writeUnderFreeName(entries, file, paths, paths.root(), name, target);
    return written;
}

NameSearch::Outcome NameSearch::run(const std::wstring& pattern, const std::vector<TopLevelItem>& topLevel) {
    // An empty pattern, a missing entry source or an empty top level finishes at once with no hit.
    if (entries == nullptr || pattern.empty() || topLevel.empty()) return Outcome::Finished;
    NameMatcher matcher;
    if (!matcher.compile(pattern)) return Outcome::InvalidPattern;
    auto leaving = [this] { return leaveRequested != nullptr && leaveRequested->load() != 0; };
    // Hits are reported as paths below this root text, e.g. L"ROOT\Docs\a.txt".
    const std::wstring base = rootText + L"\\";
    // An entry the top level holds twice is searched once, at its first place.
    EntrySet searched(entries->denseEntryLimit());
    for (const TopLevelItem& item : topLevel) {
        if (leaving()) return Outcome::Left;
        if (item.entry != kNoEntry && !searched.insert(item.entry)) continue;
        // An item without child items is tested by its own file name, directly below the root
        // text.
        if (!item.hasChildItems) {
            if (item.entry != kNoEntry && entries->exists(item.entry)) {
                std::wstring name = entries->fileName(item.entry);
                if (matcher.matches(name) && onHit) onHit({base + name, item.entry});
            }
            continue;
        }
        if (folderSearch) folderSearch(true);
        // A top-level folder that does not exist or cannot be exported is not walked, but
        // folderSearch still gets both its calls.
        if (item.entry != kNoEntry && entries->exists(item.entry) && entries->isExportableFolder(item.entry)) {
            int64_t count = countFiles(*entries, item.entry);
            if (progress != nullptr) progress->setRange(static_cast<uint64_t>(count));
            // The walk's payload is the display path of the folder whose children are being
            // tested, starting from the item's text.
            Walk<std::wstring> walk(*entries, item.entry, trimmed(base + item.text));
            EntryRef child;
            const std::wstring* at = nullptr;
            while (walk.next(child, at)) {
                const std::wstring& path = *at;
                // Stop ends the search of this top-level folder only; the flag is cleared further
                // down before the next item.
                if (stopRequested != nullptr && stopRequested->load() == 1) break;
                if (leaving()) break;
                if (entries->isFolder(child)) {
                    if (entries->skipDescent(child)) continue;
                    std::wstring name = entries->folderName(child);
                    // A folder with an empty name adds nothing to the path, so its files show
                    // under the parent's path.
                    walk.descend(child, name.empty() ? path : path + L"\\" + name);
                } else if (entries->isFile(child)) {
                    std::wstring name = entries->fileName(child);
                    if (matcher.matches(name) && onHit) onHit({path + L"\\" + name, child});
                }
            }
            if (progress != nullptr) progress->setPosition(static_cast<uint64_t>(count));
        }
        if (folderSearch) folderSearch(false);
        // The page's leaving set the parser's flag as well: it stays for whoever else
        // still runs on the parser.
        if (leaving()) return Outcome::Left;
        // Cleared after every top-level folder, so one Stop affects only the folder being searched
        // when it was pressed.
        if (stopRequested != nullptr) *stopRequested = 0;
    }
    return Outcome::Finished;
}

}  // namespace browser
