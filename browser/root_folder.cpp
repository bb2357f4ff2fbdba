#include "browser/root_folder.h"

#include <algorithm>

#include "browser/entry_set.h"

namespace browser {

RootFolder::RootFolder(VolumeEntries& inner, const std::vector<TopLevelItem>& topLevel) : inner_(inner) {
    // An entry the top level holds twice (a damaged folder can list one entry twice) keeps
    // its first place only: with two, the item after its first place would lead back to
    // it through its second, and the chain of siblings would never end.
    EntrySet placed(inner.denseEntryLimit());
    for (const TopLevelItem& item : topLevel) {
        if (item.entry == kNoEntry || item.entry == kRoot || !inner.exists(item.entry)) continue;
        if (!placed.insert(item.entry)) continue;
        places_.emplace_back(item.entry, top_.size());
        top_.push_back(item.entry);
    }
    std::stable_sort(places_.begin(), places_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

EntryRef RootFolder::firstChild(EntryRef folder) const {
    if (folder == kRoot) return top_.empty() ? kNoEntry : top_.front();
    return inner_.firstChild(folder);
}

EntryRef RootFolder::nextSibling(EntryRef e) const {
    // A top-level item's sibling is the next top-level item, whatever its own chain says
    // (the chain may hold entries the tree leaves out, such as a volume label).
    auto at = std::lower_bound(places_.begin(), places_.end(), e,
                               [](const std::pair<EntryRef, size_t>& p, EntryRef v) { return p.first < v; });
    if (at != places_.end() && at->first == e) {
        const size_t next = at->second + 1;
        return next < top_.size() ? top_[next] : kNoEntry;
    }
    return inner_.nextSibling(e);
}

ExportStart exportStart(VolumeEntries& entries, EntryRef selected, bool rootItem, EntryRef rootEntry,
                        const std::vector<TopLevelItem>& topLevel) {
    ExportStart start;
    start.entries = &entries;
    start.folder = selected;
    if (!rootItem || selected != kNoEntry) return start;
    if (rootEntry != kNoEntry) {
        start.folder = rootEntry;
        return start;
    }
    start.root = std::make_unique<RootFolder>(entries, topLevel);
    start.entries = start.root.get();
    start.folder = RootFolder::kRoot;
    return start;
}

std::wstring unreadFoldersOfVolume(VolumeEntries& entries, EntryRef rootEntry,
                                   const std::vector<TopLevelItem>& topLevel, const std::wstring& rootText,
                                   wchar_t separator) {
    ExportStart start = exportStart(entries, kNoEntry, true, rootEntry, topLevel);
    if (!start.entries->exists(start.folder)) return std::wstring();
    return unreadFoldersText(unreadFoldersBelow(*start.entries, start.folder, rootText, separator));
}

}  // namespace browser
