// Leaf records into catalogRecords, the parent-child links of both modes and the
// tree's top level.
#include <algorithm>
#include <unordered_map>

#include "filesystems/hfsplus/hfsplus.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {

constexpr size_t kNodeDescriptor = 14;
constexpr size_t kFolderRecordSize = 88;
constexpr size_t kFileDataForkEnd = 168;

// A node name: UTF-16 big-endian units, kept as they are. The catalog keeps a colon of
// the name as a slash; it is shown as the colon it stands for, so no name holds a path
// separator.
void decodeName(const uint8_t* units, size_t count, std::pmr::u16string& name) {
    name.resize(count);
    for (size_t i = 0; i < count; ++i) {
        auto unit = static_cast<char16_t>(units[2 * i] << 8 | units[2 * i + 1]);
        name[i] = unit == u'/' ? u':' : unit;
    }
}

}  // namespace

std::wstring HfsCatalogRecord::wideName() const {
    std::wstring out(name.size(), L'\0');
    size_t n = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t unit = name[i];
        if (sizeof(wchar_t) != 2 && unit >= 0xD800 && unit <= 0xDFFF) {
            const uint32_t next = i + 1 < name.size() ? name[i + 1] : 0;
            if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                unit = 0xFFFD;
            }
        }
        out[n++] = static_cast<wchar_t>(unit);
    }
    out.resize(n);
    return out;
}

void HFSP::parseCatalogNode(const uint8_t* node, const HfsNodeEntry& entry, bool stale) {
    platform::ByteView v(node, catalogNodeSize);
    for (uint16_t offset : entry.recordOffsets) {
        if (offset < kNodeDescriptor || !v.has(offset, 8)) continue;
        const uint16_t keyLength = v.be16(offset);
        const uint32_t parentId = v.be32(offset + 2);
        const uint16_t nameLength = v.be16(offset + 6);
        if (nameLength == 0 && keyLength >= 6) {
            // A thread record (3 a folder's, 4 a file's): the key is the id of the folder
            // or file it stands for, with an empty name. It names no folder or file of its
            // own; the root folder's, and which ids are files', are kept.
            const size_t threadAt = size_t{offset} + keyLength + 2;
            const uint16_t threadType = v.has(threadAt, 2) ? v.be16(threadAt) : 0;
            if (threadType == 3 && parentId == hfs::kRootFolderId) rootThreadSeen_ = true;
            if (threadType == 4) noteFileThread(parentId);
            continue;
        }
        // The key holds the parent id, the name's length and the name.
        if (nameLength < 1 || nameLength > 255 || keyLength < 6 + 2 * size_t{nameLength}) continue;
        if (!v.has(offset + 8, 2 * size_t{nameLength})) continue;
        const size_t dataAt = size_t{offset} + keyLength + 2;
        if (!v.has(dataAt, 2)) continue;
        const auto type = static_cast<int16_t>(v.be16(dataAt));
        // Built in the map's arena, so moving it in copies no name.
        HfsCatalogRecord r(catalogRecords.get_allocator());
        if (type == 1) {
            if (!v.has(dataAt, kFolderRecordSize)) continue;
            r.catalogNodeId = v.be32(dataAt + 8);
        } else if (type == 2) {
            if (!v.has(dataAt, kFileDataForkEnd)) continue;
            r.catalogNodeId = v.be32(dataAt + 8);
            r.logicalSize = v.be64(dataAt + 88);
            r.totalBlocks = v.be32(dataAt + 100);
        } else {
            continue;
        }
        // Ids are links of 31 bits: 0 and the upper half cannot be linked.
        if (static_cast<int32_t>(r.catalogNodeId) <= 0) continue;
        r.recordType = static_cast<uint16_t>(type);
        r.parentId = parentId;
        decodeName(node + offset + 8, nameLength, r.name);
        r.nodeOffset = entry.nodeOffset;
        r.nodeStartBlock = blockSize != 0 ? static_cast<uint32_t>(entry.nodeOffset / blockSize) : 0;
        r.nodeNumber = entry.nodeNumber;
        r.recordOffset = offset;
        r.stale = stale;
        const uint32_t id = r.catalogNodeId;
        auto [it, inserted] = catalogRecords.try_emplace(id, std::move(r));
        if (inserted) parsedRecords_.emplace_back(id, &it->second);
        else if (leavesParsedInWalk_) laterCopies_.push_back(std::move(r));
        else if (it->second.stale && !stale) it->second = std::move(r);
    }
}

void HFSP::settleStaleCopies(const std::vector<bool>& live) {
    // The live leaves by node number.
    std::vector<bool> liveNode;
    for (size_t i = 0; i < catalogNodes.size(); ++i) {
        const int64_t n = catalogNodes[i].nodeNumber;
        if (!live[i] || n < 0) continue;
        if (static_cast<uint64_t>(n) >= liveNode.size()) liveNode.resize(static_cast<size_t>(n) + 1, false);
        liveNode[static_cast<size_t>(n)] = true;
    }
    auto staleAt = [&](const HfsCatalogRecord& r) {
        return r.nodeNumber < 0 || static_cast<uint64_t>(r.nodeNumber) >= liveNode.size() ||
               !liveNode[static_cast<size_t>(r.nodeNumber)];
    };
    if (parsedRecords_.size() == catalogRecords.size()) {
        for (auto& [id, r] : parsedRecords_) r->stale = staleAt(*r);
    } else {
        for (auto& [id, r] : catalogRecords) r.stale = staleAt(r);
    }
    // As if parsed one by one knowing the chain: a live copy replaces a stale one.
    for (HfsCatalogRecord& copy : laterCopies_) {
        copy.stale = staleAt(copy);
        HfsCatalogRecord& kept = catalogRecords.at(copy.catalogNodeId);
        if (kept.stale && !copy.stale) kept = std::move(copy);
    }
    std::vector<HfsCatalogRecord>().swap(laterCopies_);
}

bool HFSP::parseLeafRecords() {
    if (!hfs::validNodeSize(catalogNodeSize)) {
        stopRequested = 0;
        return true;
    }
    uint64_t offChain = 0;
    std::vector<bool> live = liveLeaves(catalogNodes, catalogFirstLeaf_, catalogHeader_.valid ? catalogHeader_.rootNode : 0,
                                        &offChain);
    noteUnread(hfs::kCatalogLeafOffChain, ReadFailure::None, offChain);
    // Without a readable leaf chain no node can be told stale.
    if (std::find(live.begin(), live.end(), true) == live.end()) live.assign(live.size(), true);
    if (leavesParsedInWalk_) {
        // The Standard walk parsed every leaf it kept.
        leavesParsedInWalk_ = false;
        settleStaleCopies(live);
        stopRequested = 0;
        return true;
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < catalogNodes.size(); ++i) {
        if (static_cast<int8_t>(catalogNodes[i].kind) == hfs::kLeafNode) order.push_back(i);
    }
    sinks_.range(order.size());
    ReadResult failures;
    auto parse = [&](size_t index, const uint8_t* node) { parseCatalogNode(node, catalogNodes[index], !live[index]); };
    const bool whole =
        readNodes(catalogFork_, catalogNodeSize, order, catalogNodes, fscommon::kUnreadCatalogNode, parse, failures);
    if (deepMode != 0) {
        deepReads_ |= failures;
        if (!whole) deepStopped_ = true;
    }
    flushUnreadNodes();
    // The records are parsed: their offsets are not needed again.
    for (HfsNodeEntry& n : catalogNodes) std::vector<uint16_t>().swap(n.recordOffsets);
    stopRequested = 0;
    return true;
}

void HFSP::indexRecords() {
    byId_.clear();
    indexed_ = false;
    if (catalogRecords.empty()) return;
    // A table of pointers by id while the ids are dense enough (a damaged catalog may
    // hold a few ids near 2^31): its size stays within a few pointers per record.
    const uint64_t largest = catalogRecords.rbegin()->first;
    if (largest > 4 * uint64_t{catalogRecords.size()} + 65536) return;
    byId_.assign(static_cast<size_t>(largest) + 2, nullptr);  // room for the orphan folder
    // The records as parsed, when they are all the map holds: no walk over its nodes.
    if (parsedRecords_.size() == catalogRecords.size()) {
        for (const auto& [id, r] : parsedRecords_) byId_[id] = r;
    } else {
        for (auto& [id, r] : catalogRecords) byId_[id] = &r;
    }
    std::vector<std::pair<uint32_t, HfsCatalogRecord*>>().swap(parsedRecords_);
    indexed_ = true;
}

HfsCatalogRecord* HFSP::findRecord(uint64_t id) {
    if (id < byId_.size() && byId_[id] != nullptr) return byId_[id];
    if (indexed_ || id > UINT32_MAX) return nullptr;
    auto it = catalogRecords.find(static_cast<uint32_t>(id));
    return it != catalogRecords.end() ? &it->second : nullptr;
}

const HfsCatalogRecord* HFSP::findRecord(uint64_t id) const { return const_cast<HFSP*>(this)->findRecord(id); }

void HFSP::noteFileThread(uint32_t id) {
    if (id >= kDenseThreadIds) {
        sparseFileThreads_.push_back(id);
        return;
    }
    if (id >= fileThreadIds_.size()) fileThreadIds_.resize(std::max<size_t>(size_t{id} + 1, 2 * fileThreadIds_.size()));
    fileThreadIds_[id] = true;
}

bool HFSP::fileThreadNames(uint32_t id) const {
    if (id < fileThreadIds_.size()) return fileThreadIds_[id];
    return std::binary_search(sparseFileThreads_.begin(), sparseFileThreads_.end(), id);
}

void HFSP::clearFileThreads() {
    std::vector<bool>().swap(fileThreadIds_);
    std::vector<uint32_t>().swap(sparseFileThreads_);
}

void HFSP::mendFolderTypes() {
    std::sort(sparseFileThreads_.begin(), sparseFileThreads_.end());
    // A file has no children: a live record that names a file record as its parent
    // shows one of the two damaged. Where a file's thread names that id, the child's
    // parent field is (it is not linked, and counted); otherwise the record's type field
    // is: it is a folder record (which holds its own id at the same place, and is read
    // as a file's with the next record's bytes for its data fork). Stale records do not
    // count: an id may have been given again since.
    forEachRecord([&](uint32_t, HfsCatalogRecord& r) {
        if (r.stale || static_cast<int32_t>(r.parentId) <= 0) return true;
        HfsCatalogRecord* p = findRecord(r.parentId);
        if (p == nullptr || p == &r || p->recordType != 2) return true;
        if (!fileThreadNames(p->catalogNodeId)) {
            // Its dates are not read again: the node holds a file record there.
            p->recordType = 1;
            p->logicalSize = 0;
            p->totalBlocks = 0;
        }
        noteUnread(hfs::kDamagedCatalogRecord, ReadFailure::Unreadable);
        return true;
    });
    clearFileThreads();
}

bool HFSP::linkRecords() {
    indexRecords();
    mendFolderTypes();
    sinks_.status(L"Maintaining Parent Child....", true);
    sinks_.range(catalogRecords.size());
    if (deepMode == 0 || catalogRecords.empty()) linkStandard();
    else linkDeep();
    sinks_.flush();
    stopRequested = 0;
    return true;
}

void HFSP::linkStandard() {
    const int count = static_cast<int>(std::min<size_t>(catalogRecords.size(), INT32_MAX));
    int position = 0;
    forEachRecord([&](uint32_t id, HfsCatalogRecord& r) {
        if (shouldStop()) return false;
        if (statusControl != nullptr) {
            sinks_.status(platform::formatText("Maintaining Parent Child for record %d of %d....", position, count));
        }
        sinks_.position(static_cast<uint64_t>(position) + 1);
        ++position;
        if (static_cast<int32_t>(r.parentId) <= 0) return true;
        HfsCatalogRecord* p = findRecord(r.parentId);
        if (p == nullptr || p->recordType != 1 || p == &r) return true;
        HfsCatalogRecord& parent = *p;
        // A folder listed under its own child would loop.
        if (r.catalogNodeId == parent.parentId) return true;
        // Each child goes first: a folder lists its children in descending id order.
        r.nextSibling = parent.firstChild;
        parent.firstChild = static_cast<int32_t>(r.catalogNodeId);
        return true;
    });
}

void HFSP::linkDeep() {
    const uint32_t largest = catalogRecords.rbegin()->first;
    orphanId = int64_t{largest} + 1;
    HfsCatalogRecord* orphan = nullptr;
    if (largest > 1) {
        HfsCatalogRecord o(catalogRecords.get_allocator());
        o.recordType = 1;
        o.parentId = hfs::kRootFolderId;
        o.catalogNodeId = static_cast<uint32_t>(orphanId);
        o.name = u"ORPHAN_ENTRY";
        o.placeOnDisk = false;
        orphan = &catalogRecords.emplace(o.catalogNodeId, std::move(o)).first->second;
        if (indexed_) byId_[orphan->catalogNodeId] = orphan;
    }
    // Where each record goes: under its parent folder when that folder was found and
    // the chain of parents above it ends (at the root or at a folder not found);
    // records in a loop of parents, and those whose parent is missing, go under the
    // orphan folder.
    enum State : uint8_t { Unknown, Visiting, Attached, Looped };
    std::unordered_map<uint32_t, State> state;
    auto parentOf = [&](const HfsCatalogRecord& r) -> HfsCatalogRecord* {
        if (r.parentId <= hfs::kRootFolderId) return nullptr;
        auto p = catalogRecords.find(r.parentId);
        if (p == catalogRecords.end() || p->second.recordType != 1 || &p->second == &r || &p->second == orphan) {
            return nullptr;
        }
        return &p->second;
    };
    auto resolve = [&](HfsCatalogRecord& start) {
        std::vector<HfsCatalogRecord*> path;
        HfsCatalogRecord* at = &start;
        State end = Attached;
        while (at != nullptr) {
            State& s = state[at->catalogNodeId];
            if (s == Attached || s == Looped) {
                end = Attached;
                break;
            }
            if (s == Visiting) {
                // `at` closes a loop: it and the folders above it up to itself.
                for (auto it = path.rbegin(); it != path.rend(); ++it) {
                    state[(*it)->catalogNodeId] = Looped;
                    if (*it == at) break;
                }
                end = Attached;
                break;
            }
            s = Visiting;
            path.push_back(at);
            at = parentOf(*at);
        }
        for (HfsCatalogRecord* r : path) {
            if (state[r->catalogNodeId] == Visiting) state[r->catalogNodeId] = end;
        }
    };
    for (auto& [id, r] : catalogRecords) {
        if (&r != orphan) resolve(r);
    }
    for (auto& [id, r] : catalogRecords) {
        if (&r == orphan) continue;
        // The root folder's own record (its parent is 1) is the tree's root item.
        if (r.parentId == 1 || r.catalogNodeId == hfs::kRootFolderId) continue;
        HfsCatalogRecord* parent = nullptr;
        if (state[id] != Looped) {
            if (r.parentId == hfs::kRootFolderId) {
                auto p = catalogRecords.find(hfs::kRootFolderId);
                if (p != catalogRecords.end() && p->second.recordType == 1) parent = &p->second;
                if (parent == nullptr) continue;  // top level all the same
            } else {
                parent = parentOf(r);
            }
        }
        if (parent == nullptr) {
            if (orphan == nullptr) continue;
            parent = orphan;
            r.parentId = orphan->catalogNodeId;
        }
        r.nextSibling = parent->firstChild;
        parent->firstChild = static_cast<int32_t>(r.catalogNodeId);
    }
}

bool HFSP::fillTree() {
    long long position = 0;
    forEachRecord([&](uint32_t id, HfsCatalogRecord& r) {
        if (shouldStop()) return false;
        if (r.parentId == hfs::kRootFolderId) {
            if (statusControl != nullptr) {
                sinks_.status(platform::formatText(
                    r.recordType == 1 ? "found folder at Node %lld" : "found file at Node %lld", position));
            }
            insertTopLevel(r.wideName(), r.recordType == 1, id, false);
        }
        ++position;
        return true;
    });
    sinks_.flush();
    if (tree != nullptr && rootItem != platform::kNoTreeItem) tree->expandItem(rootItem);
    stopRequested = 0;
    return true;
}
