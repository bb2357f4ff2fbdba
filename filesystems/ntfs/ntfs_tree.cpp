// Linking the rows under their folders, the orphan folder, the top of the tree and
// the list texts of a row.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "filesystems/ntfs/ntfs.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {
const wchar_t kOrphanName[] = L"ORPHAN_ENTRY";

bool isFolder(const MftEntryRow& row) { return row.directoryMark == 'D'; }
}  // namespace

bool ntfs::freeNames() {
    for (auto& name : allocatedNames) name.reset();
    allocatedNames.clear();
    arenaUsed_ = 0;
    namesWithNul_.clear();
    listSequences_.clear();
    pendingNames_.clear();
    linkRecord_.clear();
    firstNameRow_ = SIZE_MAX;
    for (auto& row : entryTable) {
        if (row.name != kOrphanName) row.name = nullptr;
    }
    return true;
}

void ntfs::parseMftEntries(std::vector<MftEntryRow>& table) {
    bindSinks();
    (void)table;
    if (mftRunsFound != 0 && !rowsParsed_ && !shouldStop()) {
        // Rows loaded without their records (none of the loaders does that today):
        // parse each from the volume.
        std::vector<uint8_t> record;
        sinks_.range(entryTable.size());
        for (size_t i = 0; i < entryTable.size(); ++i) {
            if (shouldStop()) break;
            sinks_.status(platform::formatText("parsing MFT entry %d...", static_cast<int>(i)));
            sinks_.position(i);
            if (readRow(static_cast<int64_t>(i), record)) {
                setRowFromRecord(static_cast<int64_t>(i), static_cast<int64_t>(i), record.data(), record.size());
            }
        }
    }
    applyExtensions();
    if (recoveryMode == 3) {
        // Deep mode keeps named rows only; nothing refers to row numbers yet but the
        // further names of their records.
        size_t kept = 0;
        std::vector<int32_t> newRow(entryTable.size(), -1);
        for (size_t i = 0; i < entryTable.size(); ++i) {
            if (entryTable[i].name == nullptr) continue;
            entryTable[kept] = entryTable[i];
            entryTable[kept].ownIndex = static_cast<int32_t>(kept);
            entryTable[kept].isOrphan = 1;
            newRow[i] = static_cast<int32_t>(kept);
            ++kept;
        }
        entryTable.resize(kept);
        remapPendingNames(newRow);
    }
    makeNameRows();
    MftEntryRow orphan;
    std::memcpy(orphan.signature, "FILE", 4);
    orphan.name = kOrphanName;
    orphan.directoryMark = 'D';
    orphan.recordFlags = 1;
    orphan.recordOffset = -1;
    entryTable.push_back(orphan);
    orphanIndex = static_cast<int64_t>(entryTable.size()) - 1;
    entryTable[orphanIndex].ownIndex = orphanIndex;
    int64_t count = static_cast<int64_t>(entryTable.size());
    rootIndex = count;
    // The root folder is record 5, named "."; in Deep mode it is wherever it was found.
    if (recoveryMode != 3 && count > 6 && entryTable[5].name != nullptr && std::wcscmp(entryTable[5].name, L".") == 0) {
        rootIndex = 5;
    } else {
        for (int64_t i = 0; i < orphanIndex; ++i) {
            if (entryTable[i].name != nullptr && std::wcscmp(entryTable[i].name, L".") == 0 && isFolder(entryTable[i])) {
                rootIndex = i;
                break;
            }
        }
    }
    noteRecordDamage();
    if (recoveryMode != 3) linkStandard();
    if (0 < rootIndex && rootIndex < count) {
        MftEntryRow& o = entryTable[orphanIndex];
        o.parentIndex = rootIndex;
        o.nextSibling = 0;
        if (recoveryMode != 3) {
            int64_t last = entryTable[rootIndex].firstChild;
            if (last <= 0) {
                entryTable[rootIndex].firstChild = orphanIndex;
            } else {
                int64_t guard = count;
                while (entryTable[last].nextSibling >= 1 && guard-- > 0) last = entryTable[last].nextSibling;
                entryTable[last].nextSibling = orphanIndex;
            }
        }
    }
    attachOrphans(entryTable);
    fillTree(entryTable);
    sinks_.flush();
}

void ntfs::applyExtensions() {
    if (extensionSizes_.empty() && pendingNames_.empty()) return;
    bool fromExtensions = false;
    for (const PendingName& p : pendingNames_) fromExtensions = fromExtensions || p.fromExtension;
    std::unordered_map<uint64_t, int64_t> rowOfRecord;
    if (recoveryMode == 3 && (!extensionSizes_.empty() || fromExtensions)) {
        std::unordered_map<int64_t, uint64_t> numberAt;
        for (const auto& [number, offset] : foundRecords_) numberAt.emplace(offset, number);
        for (size_t i = 0; i < entryTable.size(); ++i) {
            auto it = numberAt.find(entryTable[i].recordOffset);
            if (it != numberAt.end()) rowOfRecord.emplace(it->second, static_cast<int64_t>(i));
        }
    }
    // The row of an extension record's base record; -1 when none holds it (a base record
    // keeps an attribute list to have extension records), or when the extension record is
    // no part of the file that row holds.
    auto baseRow = [&](uint64_t base, bool inUse, uint16_t sequence) -> int64_t {
        int64_t row = -1;
        if (recoveryMode == 3) {
            auto it = rowOfRecord.find(base);
            if (it != rowOfRecord.end()) row = it->second;
        } else if (base < entryTable.size()) {
            row = static_cast<int64_t>(base);
        }
        if (row < 0 || entryTable[row].isExtension != 0 || entryTable[row].hasAttributeList == 0) return -1;
        return extensionOfRow(row, inUse, sequence) ? row : -1;
    };
    for (const auto& e : extensionSizes_) {
        const int64_t row = baseRow(e.base, e.inUse, e.baseSequence);
        if (row >= 0 && entryTable[row].dataSize == 0) entryTable[row].dataSize = e.size;
    }
    extensionSizes_.clear();
    size_t kept = 0;
    for (PendingName& p : pendingNames_) {
        if (p.fromExtension) {
            p.key = baseRow(static_cast<uint64_t>(p.key), p.inUse, p.baseSequence);
            p.fromExtension = false;
        }
        if (p.key < 0 || static_cast<size_t>(p.key) >= entryTable.size()) continue;
        pendingNames_[kept++] = p;
    }
    pendingNames_.resize(kept);
    // Each record's names together, in the order they were met.
    std::stable_sort(pendingNames_.begin(), pendingNames_.end(),
                     [](const PendingName& a, const PendingName& b) { return a.key < b.key; });
    // A base record whose names all lie in extension records shows the best of them.
    for (size_t first = 0; first < pendingNames_.size();) {
        size_t end = first;
        int64_t best = -1;
        while (end < pendingNames_.size() && pendingNames_[end].key == pendingNames_[first].key) {
            if (best < 0 || ntfsrec::nameRank(pendingNames_[end].nameSpace) >
                                ntfsrec::nameRank(pendingNames_[static_cast<size_t>(best)].nameSpace)) {
                best = static_cast<int64_t>(end);
            }
            ++end;
        }
        MftEntryRow& r = entryTable[pendingNames_[first].key];
        if (r.name == nullptr) {
            PendingName& p = pendingNames_[static_cast<size_t>(best)];
            r.name = p.name;
            r.parentIndex = rowLink(p.parent);
            r.nameSpace = p.nameSpace & 3;
            r.directoryMark = p.directory || (r.recordFlags & ntfsrec::kRecordIsDirectory) != 0 ? 'D' : 0;
            p.key = -1;
        }
        first = end;
    }
    std::erase_if(pendingNames_, [](const PendingName& p) { return p.key < 0; });
}

bool ntfs::extensionOfRow(int64_t row, bool inUse, uint16_t sequence) const {
    auto it = listSequences_.find(entryTable[row].recordOffset);
    if (it == listSequences_.end()) return false;
    return ntfsrec::extensionBelongs(inUse, sequence, (entryTable[row].recordFlags & ntfsrec::kRecordInUse) != 0,
                                     it->second);
}

void ntfs::noteRecordDamage() {
    const size_t records = recordRows();
    for (size_t i = 0; i < records; ++i) {
        if (entryTable[i].name != nullptr && entryTable[i].folderFlagWithoutIndex != 0) {
            noteUnread(kFolderFlagWithoutIndex, ReadFailure::None);
        }
    }
    // Without its root folder the MFT shows no folder above what it lists: the volume's
    // tree is lost. The root folder is its own parent: a folder named "." elsewhere (the
    // rows read from the wrong places) is no root its children name. What Stop ended is
    // no such loss.
    const bool stopped = stopRequested.load() != 0 || leaving();
    const bool rootFound = rootIndex >= 0 && static_cast<size_t>(rootIndex) < entryTable.size() &&
                           entryTable[rootIndex].parentIndex == rootIndex;
    if (recoveryMode != 3 && !stopped && !rootFound) {
        noteUnread(kUnreadRootFolder, ReadFailure::Unreadable);
    }
}

void ntfs::makeNameRows() {
    firstNameRow_ = entryTable.size();
    linkRecord_.clear();
    // The table grows once, by the names it may take and the orphan row after them.
    entryTable.reserve(entryTable.size() + std::min<size_t>(pendingNames_.size(), static_cast<size_t>(kMaxRows)) + 1);
    std::vector<const PendingName*> taken;
    for (size_t first = 0; first < pendingNames_.size();) {
        const int64_t key = pendingNames_[first].key;
        size_t end = first;
        while (end < pendingNames_.size() && pendingNames_[end].key == key) ++end;
        const size_t group = first;
        first = end;
        if (key < 0 || static_cast<size_t>(key) >= firstNameRow_) continue;
        {
            MftEntryRow& record = entryTable[key];
            // NTFS gives a folder one name: a folder's row stands for it alone.
            if (record.name == nullptr || record.isExtension != 0 || record.directoryMark == 'D') continue;
            // The row shows the record's best name; a better one met in an extension
            // record takes its place.
            for (size_t i = group; i < end; ++i) {
                PendingName& p = pendingNames_[i];
                if (ntfsrec::nameRank(p.nameSpace) <= ntfsrec::nameRank(record.nameSpace)) continue;
                const PendingName shown{key, record.parentIndex, record.name, record.nameSpace, false, false, false, 0};
                record.name = p.name;
                record.parentIndex = rowLink(p.parent);
                record.nameSpace = p.nameSpace & 3;
                p = shown;
            }
        }
        // The row's own name (the table grows below: no reference into it is kept).
        const wchar_t* shownName = entryTable[key].name;
        const int32_t shownParent = entryTable[key].parentIndex;
        const uint8_t shownSpace = entryTable[key].nameSpace;
        auto aliasOf = [&](const PendingName& p) {
            if (p.nameSpace != ntfsrec::kNamespaceDos) return false;
            if (ntfsrec::isWin32Name(shownSpace) && shownParent == rowLink(p.parent)) return true;
            for (size_t i = group; i < end; ++i) {
                const PendingName& q = pendingNames_[i];
                if (ntfsrec::isWin32Name(q.nameSpace) && q.parent == p.parent) return true;
            }
            return false;
        };
        taken.clear();
        for (size_t i = group; i < end; ++i) {
            const PendingName& p = pendingNames_[i];
            if (aliasOf(p)) continue;
            // The same name in the same folder twice (a base record and an extension
            // record that both hold it) is one entry.
            bool twice = shownParent == rowLink(p.parent) && std::wcscmp(shownName, p.name) == 0;
            for (const PendingName* q : taken) twice = twice || (q->parent == p.parent && std::wcscmp(q->name, p.name) == 0);
            if (twice) continue;
            // Every row keeps a 32-bit index, and one is left for the orphan folder.
            if (entryTable.size() >= static_cast<size_t>(kMaxRows - 1)) break;
            taken.push_back(&p);
            MftEntryRow row = entryTable[key];
            row.name = p.name;
            row.parentIndex = rowLink(p.parent);
            row.nameSpace = p.nameSpace & 3;
            row.ownIndex = static_cast<int32_t>(entryTable.size());
            row.firstChild = 0;
            row.nextSibling = 0;
            row.isOrphan = 0;
            entryTable.push_back(row);
            linkRecord_.push_back(static_cast<int32_t>(key));
        }
    }
    pendingNames_.clear();
    pendingNames_.shrink_to_fit();
}

// Parent links for Standard and Advanced mode, after every row is parsed. A row is
// linked under its parent only when the parent is another named folder row and the
// chain of parents reaches the root; anything else (missing parent, a parent that is
// a file, a cycle) goes under the orphan folder, so nothing is lost and nothing loops.
void ntfs::linkStandard() {
    int64_t n = orphanIndex;  // rows before the orphan row
    auto linkable = [&](int64_t i) {
        const MftEntryRow& r = entryTable[i];
        return r.name != nullptr && r.isExtension == 0 && i != rootIndex;
    };
    // A parent reference is a record number: the rows of further names are no parents.
    const int64_t records = static_cast<int64_t>(std::min(recordRows(), static_cast<size_t>(n)));
    auto parentOk = [&](int64_t i) {
        int64_t p = entryTable[i].parentIndex;
        return p >= 0 && p < records && p != i && entryTable[p].name != nullptr && entryTable[p].isExtension == 0 &&
               isFolder(entryTable[p]);
    };
    enum : uint8_t { kUnknown, kWalking, kLinked, kOrphan };
    std::vector<uint8_t> state(static_cast<size_t>(n), kUnknown);
    std::vector<int64_t> stack;
    for (int64_t i = 0; i < n; ++i) {
        entryTable[i].firstChild = 0;
        entryTable[i].nextSibling = 0;
        entryTable[i].isOrphan = 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (!linkable(i) || state[i] != kUnknown) continue;
        stack.clear();
        int64_t cur = i;
        while (true) {
            if (cur == rootIndex || state[cur] == kLinked || state[cur] == kOrphan) break;
            if (state[cur] == kWalking) {
                // A cycle: cut it at the row that closed it.
                int64_t cut = stack.back();
                stack.pop_back();
                state[cut] = kOrphan;
                entryTable[cut].isOrphan = 1;
                break;
            }
            state[cur] = kWalking;
            stack.push_back(cur);
            if (!parentOk(cur)) {
                stack.pop_back();
                state[cur] = kOrphan;
                entryTable[cur].isOrphan = 1;
                break;
            }
            cur = entryTable[cur].parentIndex;
        }
        for (int64_t s : stack) state[s] = kLinked;
    }
    // Children hang in row order: each is put in front of its parent's chain, the
    // last row first, which needs no tail per parent.
    for (int64_t i = n - 1; i >= 1; --i) {
        if (state[i] != kLinked) continue;
        MftEntryRow& p = entryTable[entryTable[i].parentIndex];
        entryTable[i].nextSibling = p.firstChild;
        p.firstChild = static_cast<int32_t>(i);
    }
}

bool ntfs::attachOrphans(std::vector<MftEntryRow>& table) {
    (void)table;
    sinks_.range(entryTable.size());
    if (orphanIndex < 0) return true;
    if (recoveryMode == 3) {
        attachOrphansDeep();
        return true;
    }
    MftEntryRow& o = entryTable[orphanIndex];
    bool first = true;
    // Row 0 cannot be a child: a link of 0 means "none".
    for (int64_t i = 1; i < orphanIndex; ++i) {
        MftEntryRow& r = entryTable[i];
        if (r.isOrphan != 1) continue;
        if (first) {
            r.parentIndex = orphanIndex;
            r.nextSibling = -1;
            first = false;
        } else {
            r.nextSibling = o.firstChild;
        }
        o.firstChild = i;
    }
    return true;
}

// Deep mode: rows are in the order the records were found, so a parent reference (a
// record number) is first turned into the row of the record that carries that number.
// A row goes under its parent's row when that record was found and is a folder whose
// chain of parents ends without a loop; every other row (its parent is the root, was
// not found, is a file, or the chain loops) is listed under the orphan folder. Children
// hang in row order.
void ntfs::attachOrphansDeep() {
    const int64_t n = orphanIndex;
    MftEntryRow& o = entryTable[orphanIndex];
    o.firstChild = 0;
    std::unordered_map<int64_t, uint64_t> numberAt;
    for (const auto& [number, offset] : foundRecords_) numberAt.emplace(offset, number);
    std::unordered_map<uint64_t, int64_t> rowOfNumber;
    // The rows of further names share their records' places: only records' rows are parents.
    const int64_t records = static_cast<int64_t>(std::min(recordRows(), static_cast<size_t>(n)));
    for (int64_t i = 0; i < records; ++i) {
        auto it = numberAt.find(entryTable[i].recordOffset);
        if (it != numberAt.end()) rowOfNumber.emplace(it->second, i);
    }
    // The parent's row, or -1 for the orphan folder.
    std::vector<int32_t> parent(static_cast<size_t>(n), -1);
    for (int64_t i = 1; i < n; ++i) {
        MftEntryRow& r = entryTable[i];
        r.firstChild = 0;
        r.nextSibling = 0;
        if (i == rootIndex || r.name == nullptr) continue;
        auto it = rowOfNumber.find(static_cast<uint64_t>(r.parentIndex));
        if (it == rowOfNumber.end()) continue;
        int64_t p = it->second;
        if (p <= 0 || p == i || p == rootIndex || entryTable[p].name == nullptr || !isFolder(entryTable[p])) continue;
        parent[static_cast<size_t>(i)] = static_cast<int32_t>(p);
    }
    // A chain of parents that loops is cut at the row that closes it.
    enum : uint8_t { kUnknown, kWalking, kDone };
    std::vector<uint8_t> state(static_cast<size_t>(n), kUnknown);
    std::vector<int64_t> path;
    for (int64_t i = 1; i < n; ++i) {
        path.clear();
        int64_t cur = i;
        while (cur > 0 && state[static_cast<size_t>(cur)] == kUnknown) {
            state[static_cast<size_t>(cur)] = kWalking;
            path.push_back(cur);
            cur = parent[static_cast<size_t>(cur)];
        }
        if (cur > 0 && state[static_cast<size_t>(cur)] == kWalking) parent[static_cast<size_t>(path.back())] = -1;
        for (int64_t r : path) state[static_cast<size_t>(r)] = kDone;
    }
    // Children hang in row order: each goes in front of its parent's chain, the last
    // row first.
    for (int64_t i = n - 1; i >= 1; --i) {
        MftEntryRow& r = entryTable[i];
        if (i == rootIndex || r.name == nullptr) {
            r.parentIndex = 0;
            continue;
        }
        int64_t p = parent[static_cast<size_t>(i)] > 0 ? parent[static_cast<size_t>(i)] : orphanIndex;
        r.parentIndex = static_cast<int32_t>(p);
        r.nextSibling = entryTable[p].firstChild;
        entryTable[p].firstChild = static_cast<int32_t>(i);
    }
}

bool ntfs::fillTree(std::vector<MftEntryRow>& table) {
    (void)table;
    int64_t count = static_cast<int64_t>(entryTable.size());
    bool rootFound = rootIndex >= 0 && rootIndex < count;
    bool orphanShown = false;
    if (rootFound && recoveryMode != 3) {
        int64_t i = entryTable[rootIndex].firstChild;
        int64_t guard = count;
        while (i >= 1 && i < count && guard-- > 0) {
            const MftEntryRow& r = entryTable[i];
            insertTopLevel(rowName(i), isFolder(r), static_cast<uint64_t>(i),
                           (r.recordFlags & ntfsrec::kRecordInUse) == 0);
            if (i == orphanIndex) orphanShown = true;
            i = r.nextSibling;
        }
    }
    if (!orphanShown && orphanIndex >= 0) {
        insertTopLevel(kOrphanName, true, static_cast<uint64_t>(orphanIndex), false);
    }
    if (tree != nullptr && rootItem != platform::kNoTreeItem) tree->expandItem(rootItem);
    if (!rootFound) {
        sinks_.status(L"Root folder not found.Entries are listed under ORPHAN_ENTRY.", true);
        return false;
    }
    return true;
}

uint64_t ntfs::sizeOf(int64_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= entryTable.size()) return 0;
    return entryTable[row].dataSize;
}

void ntfs::formatSize(int row, std::wstring& out) { out = fscommon::formatSize(sizeOf(row)); }

NtfsTimes ntfs::readTimesAndFlags(int64_t row) {
    NtfsTimes t;
    std::vector<uint8_t> record;
    if (!readRow(row, record)) return t;
    platform::ByteView v(record.data(), record.size());
    for (const auto& a : ntfsrec::attributesOf(record.data(), record.size())) {
        if (a.nonResident) continue;
        if (a.type == ntfsrec::kAttrStandardInformation && a.contentLength >= 0x20) {
            t.creation = v.le64(a.contentOffset);
            t.modification = v.le64(a.contentOffset + 8);
            t.lastAccess = v.le64(a.contentOffset + 0x18);
        } else if (a.type == ntfsrec::kAttrFileName && a.contentLength >= 0x3C) {
            uint32_t flags = v.le16(a.contentOffset + 0x38);
            static const struct {
                uint32_t bit;
                const wchar_t* letters;
            } kLetters[] = {{0x0001, L"-R"}, {0x0002, L"-H"}, {0x0200, L"-S"},
                            {0x0020, L"-A"}, {0x0800, L"-C"}, {0x4000, L"-E"}};
            t.attributeLetters.clear();
            for (const auto& l : kLetters) {
                if ((flags & l.bit) != 0) t.attributeLetters += l.letters;
            }
        }
    }
    return t;
}

FileRowTexts ntfs::formatRowTimes(const MftEntryRow* row) {
    FileRowTexts texts;
    if (row == nullptr) return texts;
    NtfsTimes t = readTimesAndFlags(row->ownIndex);
    texts.creationTimeText = fscommon::formatLocalFileTime(t.creation);
    texts.accessTimeText = fscommon::formatLocalFileTime(t.lastAccess);
    texts.modificationTimeText = fscommon::formatLocalFileTime(t.modification);
    texts.attributeText = t.attributeLetters;
    return texts;
}
