/*
 * Restores the former names of recycled files: each information record is parsed for the path it
 * kept, and the data entry beside it is renamed to that path's last component.
 * restoreRecycleBinNames finds the bins among the top-level items, restoreInFolder handles one
 * folder in two passes, and childrenOf lists a folder's entries with a cap and a guard against
 * chains that loop.
 */
#include "browser/recycle_bin.h"

#include <map>
#include <set>

#include "browser/folder_walk.h"
#include "browser/volume_entries.h"

#include "platform/bytes.h"
#include "platform/path_names.h"
#include "platform/text.h"

namespace browser {

bool parseRecycleInfo(const uint8_t* data, size_t size, std::wstring& formerName) {
    formerName.clear();
    if (data == nullptr || size > kMaxRecycleInfoBytes) return false;
    platform::ByteView record(data, size);
    uint64_t version = record.le64(0);
    std::wstring path;
    if (version == 1) {
        if (!record.has(24, 2)) return false;
        path = platform::decodeUtf16leUntilNul(data + 24, (size - 24) / 2);
    } else if (version == 2) {
        uint32_t characters = record.le32(24);
        // The count must be nonzero and fit in the bytes after 28: a 60-byte record holds
        // (60-28)/2 = 16 characters, so a count of 17 is refused.
        if (!record.ok() || characters == 0) return false;
        size_t available = (size - 28) / 2;  // has(24, 4) held, so size >= 28
        if (characters > available) return false;
        path = platform::decodeUtf16leUntilNul(data + 28, characters);
    } else {
        return false;
    }
    // Keeps the text after the last backslash, or the whole path when there is none: a path ending
    // in Docs\a.txt gives a.txt.
    std::wstring name = path.substr(path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\') + 1);
    if (!platform::isPlainFileName(name)) return false;
    formerName = name;
    return true;
}

std::wstring recycleDataName(const std::wstring& infoName) {
    if (infoName.size() < 2 || infoName.compare(0, 2, L"$I") != 0) return std::wstring();
    return L"$R" + infoName.substr(2);
}

namespace {

// The entries directly in one folder, in link order, bounded and loop-safe.
std::vector<EntryRef> childrenOf(const VolumeEntries& entries, EntryRef folder) {
    std::vector<EntryRef> out;
    // Seeding seen with the folder stops a chain that leads back to its own folder. A failed
    // insert on any repeat ends the walk.
    std::set<EntryRef> seen{folder};
    for (EntryRef e = entries.firstChild(folder); e != kNoEntry && entries.exists(e) && seen.insert(e).second;
         e = entries.nextSibling(e)) {
        if (out.size() >= kMaxWalkEntries) break;
        out.push_back(e);
    }
    return out;
}

int restoreInFolder(VolumeEntries& entries, EntryRef folder) {
    std::vector<EntryRef> children = childrenOf(entries, folder);
    std::map<std::wstring, std::wstring> formerNames;
    std::vector<uint8_t> record;
    // Every information record is read before any rename, so each info name maps to one former
    // name, and a later duplicate overwrites an earlier one.
    for (EntryRef e : children) {
        std::wstring name = entries.fileName(e);
        if (name.compare(0, 2, L"$I") != 0) continue;
        std::wstring former;
        if (entries.readSmallFile(e, kMaxRecycleInfoBytes, record) &&
            parseRecycleInfo(record.data(), record.size(), former)) {
            formerNames[name] = former;
        }
    }
    // The second pass renames every child whose name equals the data name and counts only the
    // renames that succeed.
    int renamed = 0;
    for (const auto& [infoName, former] : formerNames) {
        std::wstring dataName = recycleDataName(infoName);
        for (EntryRef e : children) {
            if (!dataName.empty() && entries.fileName(e) == dataName && entries.rename(e, former)) ++renamed;
        }
    }
    return renamed;
}

}  // namespace

int restoreRecycleBinNames(VolumeEntries& entries, const std::vector<TopLevelItem>& topLevel, RecycleLayout layout) {
    int renamed = 0;
    for (const TopLevelItem& item : topLevel) {
        if (item.text != L"$RECYCLE.BIN" && item.text != L"$RECYCLEBIN") continue;
        if (item.entry == kNoEntry || !entries.exists(item.entry) || !entries.isFolder(item.entry)) continue;
        if (layout == RecycleLayout::BinItself) {
            renamed += restoreInFolder(entries, item.entry);
            continue;
        }
        for (EntryRef sub : childrenOf(entries, item.entry)) {
            if (entries.isFolder(sub)) renamed += restoreInFolder(entries, sub);
        }
    }
    return renamed;
}

}  // namespace browser
