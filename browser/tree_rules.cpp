/*
 * Builds one folder level for the tree and caches list-row texts, asking the TreeRules adapter for
 * every fact. folderChildren follows firstChild and nextSibling, stopping at a repeated entry, at
 * kMaxFolderChildren or at an endsWalk child, and calls folderHasChildren for each child that is a
 * folder to decide whether it gets a placeholder. RowTextCache asks rowTexts and listSizeText once
 * per entry and keeps the answer.
 */
#include "browser/tree_rules.h"

#include "browser/entry_set.h"

namespace browser {

bool isPlaceholderText(const std::wstring& text) {
    return text == kPlaceholderText;
}

std::vector<TreeChild> folderChildren(const TreeRules& rules, EntryRef folder, bool forClick) {
    std::vector<TreeChild> children;
    if (!rules.usable(folder) || !rules.isFolder(folder)) return children;
    EntrySet seen(rules.denseEntryLimit());
    // The folder goes in first, so a child that links back to its own folder ends the walk.
    seen.insert(folder);
    for (EntryRef e = rules.firstChild(folder); e != kNoEntry && rules.usable(e); e = rules.nextSibling(e)) {
        if (!seen.insert(e) || children.size() >= kMaxFolderChildren) break;
        if (rules.endsWalk(e)) break;
        TreeChild child;
        child.entry = e;
        child.text = rules.text(e);
        child.isFolder = rules.isFolder(e);
        child.hasChildren = child.isFolder && folderHasChildren(rules, e);
        child.red = forClick && rules.redOnClick(e, folder);
        children.push_back(std::move(child));
    }
    return children;
}

bool folderHasChildren(const TreeRules& rules, EntryRef folder) {
    if (!rules.hasChildren(folder)) return false;
    EntryRef first = rules.firstChild(folder);
    // A first child equal to the folder is a self-link, so such a folder shows no placeholder.
    return first != kNoEntry && first != folder && rules.usable(first) && !rules.endsWalk(first);
}

const RowTextCache::Row& RowTextCache::row(EntryRef entry) {
    auto found = rows_.find(entry);
    if (found != rows_.end()) return found->second;
    // empty_ is returned without being stored, so a later call can still fill the row.
    if (rules_ == nullptr || !rules_->usable(entry)) return empty_;
    Row r{rules_->rowTexts(entry), rules_->listSizeText(entry)};
    // Elements of an unordered_map keep their address across rehashes, so the returned reference
    // lasts until clear or setRules.
    return rows_.emplace(entry, std::move(r)).first->second;
}

}  // namespace browser
