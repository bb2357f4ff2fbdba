/*
 * Answers the walk queries of the browser's tree rules from the NTFS parser's entry table, with
 * EntryRef as a row index, in the same way as NtfsAdapter. Two answers differ: fileName reads the
 * row's name pointer directly, giving an empty string for null, and skipWrite is a bool that
 * matches the name "$BadClus".
 */
#include "browser/ntfs_entries.h"

#include <cstring>

#include "filesystems/ntfs/ntfs.h"

namespace browser {
namespace {
// Links of 0 or below end a chain: -1 or 0 give kNoEntry, 7 gives entry 7.
EntryRef link(int64_t index) { return index > 0 ? static_cast<EntryRef>(index) : kNoEntry; }
}  // namespace

bool NtfsEntries::exists(EntryRef entry) const {
    // Bounds first, then a non-null name; a nameless row counts as absent.
    return entry < parser_.entryTable.size() && parser_.entryTable[entry].name != nullptr;
}

bool NtfsEntries::isExportableFolder(EntryRef entry) const {
    if (!exists(entry)) return false;
    const MftEntryRow& row = parser_.entryTable[entry];
    // Needs the FILE signature, an ownIndex above 0 within the table and the 'D' mark, besides
    // existing.
    return std::memcmp(row.signature, "FILE", 4) == 0 && row.ownIndex > 0 &&
           static_cast<uint64_t>(row.ownIndex) < parser_.entryTable.size() && row.directoryMark == 'D';
}

bool NtfsEntries::isFolder(EntryRef entry) const { return parser_.entryTable[entry].directoryMark == 'D'; }

bool NtfsEntries::isFile(EntryRef entry) const { return !isFolder(entry); }

// Only the root's entry for itself: any other folder, also one named "." or "..", is
// walked (and exported under a placeholder name).
bool NtfsEntries::skipDescent(EntryRef entry) const {
    return parser_.rootIndex >= 0 && entry == static_cast<EntryRef>(parser_.rootIndex);
}

EntryRef NtfsEntries::firstChild(EntryRef folder) const { return link(parser_.entryTable[folder].firstChild); }

EntryRef NtfsEntries::nextSibling(EntryRef entry) const { return link(parser_.entryTable[entry].nextSibling); }

std::wstring NtfsEntries::fileName(EntryRef entry) const {
    const wchar_t* name = parser_.entryTable[entry].name;
    // A null name becomes an empty string rather than being dereferenced.
    return name != nullptr ? std::wstring(name) : std::wstring();
}

std::wstring NtfsEntries::folderName(EntryRef entry) const { return fileName(entry); }

// Matched by exact, case-sensitive name, so a renamed bad-cluster row is written like any file.
bool NtfsEntries::skipWrite(EntryRef entry) const { return fileName(entry) == L"$BadClus"; }

std::wstring NtfsEntries::sizeText(EntryRef entry) const {
    std::wstring text;
    parser_.formatSize(static_cast<int>(entry), text);
    return text;
}

WriteResult NtfsEntries::writeFile(EntryRef entry, const std::wstring& target) {
    // On failure lastExtractTargetExists picks TargetExists over Failed; on success
    // lastExtractIncomplete picks Incomplete.
    if (!parser_.extractFileTo(static_cast<int64_t>(entry), target)) {
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool NtfsEntries::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry) || name.empty()) return false;
    // The new name is kept with the parser's other names, so it lives as long as the row.
    parser_.allocatedNames.push_back(std::make_unique<wchar_t[]>(name.size() + 1));
    wchar_t* copy = parser_.allocatedNames.back().get();
    // The null terminator is copied too, and the buffer stays owned by allocatedNames.
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    parser_.entryTable[entry].name = copy;
    return true;
}

bool NtfsEntries::readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) {
    data.clear();
    if (!exists(entry) || isFolder(entry)) return false;
    std::vector<uint8_t> record;
    if (!parser_.readRow(static_cast<int64_t>(entry), record)) return false;
    for (const ntfsrec::Attribute& a : ntfsrec::attributesOf(record.data(), record.size())) {
        // Only the unnamed $DATA (type 0x80) is taken, and only if resident and no longer than
        // maxBytes.
        if (a.type != 0x80 || a.nameLength != 0) continue;
        if (a.nonResident || a.contentLength > maxBytes) return false;
        data.assign(record.begin() + a.contentOffset, record.begin() + a.contentOffset + a.contentLength);
        return true;
    }
    return false;
}

}  // namespace browser
