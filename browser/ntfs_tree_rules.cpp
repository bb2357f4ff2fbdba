/*
 * Answers the tree's and list's questions for an NTFS volume straight from the parser's entry
 * table, where an EntryRef is a row index. Folder tests, links and names are handed to an
 * NtfsEntries over the same parser, so the walks and the tree agree on them.
 */
#include "browser/ntfs_tree_rules.h"

#include <cstring>

#include "filesystems/ntfs/ntfs.h"

namespace browser {
// A row is usable only when its index lies inside the table, it carries the FILE signature, and
// its own index is also a valid row.
bool NtfsTreeRules::usable(EntryRef entry) const {
    const auto& table = parser_.entryTable;
    if (entry >= table.size()) return false;
    const MftEntryRow& row = table[entry];
    return std::memcmp(row.signature, "FILE", 4) == 0 && row.ownIndex >= 0 &&
           static_cast<uint64_t>(row.ownIndex) < table.size();
}

bool NtfsTreeRules::isFolder(EntryRef entry) const { return entries_.isFolder(entry); }

bool NtfsTreeRules::isListFile(EntryRef entry) const { return entries_.isFile(entry); }

EntryRef NtfsTreeRules::firstChild(EntryRef folder) const { return entries_.firstChild(folder); }

EntryRef NtfsTreeRules::nextSibling(EntryRef entry) const { return entries_.nextSibling(entry); }

bool NtfsTreeRules::endsWalk(EntryRef entry) const {
    const wchar_t* name = parser_.entryTable[entry].name;
    return name == nullptr || name[0] == 0;
}

std::wstring NtfsTreeRules::text(EntryRef entry) const { return entries_.fileName(entry); }

bool NtfsTreeRules::hasChildren(EntryRef entry) const {
    return parser_.entryTable[entry].firstChild > 0;
}

// A row whose record flags have bit 0 clear is the one shown red.
bool NtfsTreeRules::redOnClick(EntryRef child, EntryRef) const {
    return (parser_.entryTable[child].recordFlags & 1) == 0;
}

FileRowTexts NtfsTreeRules::rowTexts(EntryRef entry) {
    return parser_.formatRowTimes(&parser_.entryTable[entry]);
}

std::wstring NtfsTreeRules::listSizeText(EntryRef entry) {
    std::wstring text;
    parser_.formatSize(static_cast<int>(entry), text);
    return text;
}

}  // namespace browser
