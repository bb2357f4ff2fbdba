#include "browser/ntfs_tree_rules.h"

#include <cstring>

#include "filesystems/ntfs/ntfs.h"

namespace browser {
namespace {
EntryRef link(int64_t index) {
    return index > 0 ? static_cast<EntryRef>(index) : kNoEntry;
}
}  // namespace

bool NtfsTreeRules::usable(EntryRef entry) const {
    const auto& table = parser_.entryTable;
    if (entry >= table.size()) return false;
    const MftEntryRow& row = table[entry];
    return std::memcmp(row.signature, "FILE", 4) == 0 && row.ownIndex >= 0 &&
           static_cast<uint64_t>(row.ownIndex) < table.size();
}

bool NtfsTreeRules::isFolder(EntryRef entry) const {
    return parser_.entryTable[entry].directoryMark == 'D';
}

bool NtfsTreeRules::isListFile(EntryRef entry) const {
    return !isFolder(entry);
}

EntryRef NtfsTreeRules::firstChild(EntryRef folder) const {
    return link(parser_.entryTable[folder].firstChild);
}

EntryRef NtfsTreeRules::nextSibling(EntryRef entry) const {
    return link(parser_.entryTable[entry].nextSibling);
}

bool NtfsTreeRules::endsWalk(EntryRef entry) const {
    const wchar_t* name = parser_.entryTable[entry].name;
    return name == nullptr || name[0] == 0;
}

std::wstring NtfsTreeRules::text(EntryRef entry) const {
    const wchar_t* name = parser_.entryTable[entry].name;
    return name != nullptr ? std::wstring(name) : std::wstring();
}

bool NtfsTreeRules::hasChildren(EntryRef entry) const {
    return parser_.entryTable[entry].firstChild > 0;
}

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
