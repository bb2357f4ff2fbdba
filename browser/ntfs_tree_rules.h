// The tree and list rules of an NTFS volume: rows of the parser's entry table, linked by
// row index (0 or -1 ends a chain), folders marked 'D', deleted rows (not in use) red.
#pragma once

#include "browser/ntfs_entries.h"
#include "browser/tree_rules.h"

class ntfs;

namespace browser {

class NtfsTreeRules : public TreeRules {
public:
    explicit NtfsTreeRules(ntfs& parser) : parser_(parser), entries_(parser) {}

    bool usable(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isListFile(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    bool endsWalk(EntryRef entry) const override;
    std::wstring text(EntryRef entry) const override;
    bool hasChildren(EntryRef entry) const override;
    bool redOnClick(EntryRef child, EntryRef folder) const override;
    bool childrenInheritCheck() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    ntfs& parser_;
    // Folders, links and names are the walks' own rules.
    NtfsEntries entries_;
};

}  // namespace browser
