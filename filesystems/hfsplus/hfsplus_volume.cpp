// The volume header, the B-tree files' extents and the node walks of both modes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "filesystems/hfsplus/hfsplus.h"
#include "filesystems/hfsplus/hfsplus_header.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace hfs {

bool validBlockSize(uint64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

bool validNodeSize(uint64_t size) { return size >= 512 && size <= 32768 && (size & (size - 1)) == 0; }

bool ForkMap::append(const Extent& extent) {
    if (extent.blockCount == 0) return false;
    runs_.push_back({mappedBlocks_, extent.startBlock, extent.blockCount});
    mappedBlocks_ += extent.blockCount;
    return true;
}

bool ForkMap::locate(uint64_t fileBlock, uint64_t& volumeBlock, uint64_t& contiguous) const {
    // Runs are in file order: the last one that starts at or before the block.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), fileBlock,
                               [](uint64_t block, const Run& p) { return block < p.fileBlock; });
    if (it == runs_.begin()) return false;
    --it;
    if (fileBlock >= it->fileBlock + it->count) return false;
    volumeBlock = it->startBlock + (fileBlock - it->fileBlock);
    contiguous = it->count - (fileBlock - it->fileBlock);
    return true;
}

}  // namespace hfs

namespace {

constexpr size_t kNodeDescriptor = 14;
// Nodes are read in runs of up to this many bytes.
constexpr uint64_t kReadRun = 1 << 20;
// The Deep scan's window.
constexpr uint64_t kDeepWindow = 50ull << 20;

hfs::ForkData forkDataAt(const platform::ByteView& v, size_t at) {
    hfs::ForkData f;
    f.logicalSize = v.be64(at);
    f.clumpSize = v.be32(at + 8);
    f.totalBlocks = v.be32(at + 12);
    for (int i = 0; i < 8; ++i) {
        f.extents[i].startBlock = v.be32(at + 16 + 8 * i);
        f.extents[i].blockCount = v.be32(at + 20 + 8 * i);
    }
    return f;
}

}  // namespace

bool HFSP::attachReader(readWriteInterface* volumeReader) {
    bool ok = attachReaderCommon(volumeReader, false);
    if (reader == nullptr) reader = volumeReader;
    return ok;
}

bool HFSP::readBytes(uint64_t offset, uint8_t* out, size_t length) {
    if (reader == nullptr || offset > static_cast<uint64_t>(INT64_MAX) - length) {
        std::memset(out, 0, length);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (done < length) {
        const size_t n = std::min<size_t>(length - done, size_t{1} << 30);
        // A reader zero-fills what it cannot read; a place it cannot seek to is zeroed
        // here.
        if (!reader->seek(static_cast<int64_t>(offset + done), 0)) {
            std::memset(out + done, 0, n);
            ok = false;
        } else if (!reader->read(out + done, static_cast<uint32_t>(n))) {
            ok = false;
        }
        done += n;
    }
    return ok;
}

bool HFSP::readVolumeHeader(int64_t offset) {
    if (reader == nullptr || offset < 0) return false;
    // The volume list found the volume through the same header: the one 1024 bytes in,
    // or the alternate at the volume's end when that one is damaged. With neither, the
    // first is kept and the steps after it refuse what it says.
    const hfs::HeaderCopy copy = hfs::findVolumeHeader(reader, offset, boundedByDisk(sizeFromVolumeRecord()));
    std::memcpy(volumeHeader, copy.header, sizeof volumeHeader);
    headerFound_ = copy.found;
    platform::ByteView v(volumeHeader, sizeof volumeHeader);
    header.signature = v.be16(0);
    header.version = v.be16(2);
    header.blockSize = v.be32(40);
    header.totalBlocks = v.be32(44);
    header.extentsFile = forkDataAt(v, 192);
    header.catalogFile = forkDataAt(v, 272);
    headerRead_ = true;
    extentsWalked_ = false;
    extentsFork_.clear();
    for (const hfs::Extent& e : header.extentsFile.extents) {
        if (!extentsFork_.append(e)) break;
    }
    buildCatalogFork();
    return true;
}

void HFSP::buildCatalogFork() {
    catalogFork_.clear();
    const hfs::ForkData& f = header.catalogFile;
    for (const hfs::Extent& e : f.extents) {
        if (!catalogFork_.append(e)) break;
    }
    // The catalog file's further extents are kept in the extents-overflow file under
    // its own id (data fork), keyed by the file block at which they begin.
    std::unordered_map<uint64_t, bool> used;
    while (catalogFork_.mappedBlocks() < f.totalBlocks && catalogFork_.runs().size() < 100000) {
        const uint64_t listed = catalogFork_.mappedBlocks();
        if (listed > UINT32_MAX) break;
        auto it = extentRecords.find((listed << 32) | hfs::kCatalogFileId);
        if (it == extentRecords.end() || used[it->first]) break;
        used[it->first] = true;
        bool added = false;
        for (const hfs::Extent& e : it->second.extents) {
            if (!catalogFork_.append(e)) break;
            added = true;
        }
        if (!added) break;
    }
}

uint64_t HFSP::volumeBlocks() const {
    const uint64_t size = blockSize != 0 ? blockSize : header.blockSize;
    if (!hfs::validBlockSize(size)) return 0;
    const uint64_t claimed = uint64_t{header.totalBlocks} * size;
    return static_cast<uint64_t>(boundedByDisk(static_cast<int64_t>(claimed))) / size;
}

uint64_t HFSP::nodesOnDisk(const hfs::ForkMap& fork, uint64_t logicalSize, uint64_t nodeSize,
                           uint64_t claimedNodes) const {
    if (blockSize == 0 || nodeSize == 0) return 0;
    // The file ends where its last block on the disk ends; runs elsewhere hold nothing.
    const uint64_t blocks = volumeBlocks();
    uint64_t end = 0;
    for (const hfs::ForkMap::Run& r : fork.runs()) {
        if (r.startBlock >= blocks) continue;
        end = std::max(end, r.fileBlock + std::min(r.count, blocks - r.startBlock));
    }
    // No B-tree file is larger than its volume, whatever its extents say.
    const uint64_t fileBytes = std::min({logicalSize, end * blockSize, blocks * blockSize});
    return std::min<uint64_t>(claimedNodes, fileBytes / nodeSize);
}

bool HFSP::forkOffset(const hfs::ForkMap& fork, uint64_t fileOffset, uint64_t& volumeOffset) const {
    uint64_t block = 0, contiguous = 0;
    if (blockSize == 0 || !fork.locate(fileOffset / blockSize, block, contiguous)) return false;
    volumeOffset = block * blockSize + fileOffset % blockSize;
    return true;
}

bool HFSP::readFork(const hfs::ForkMap& fork, uint64_t fileOffset, uint8_t* out, size_t length,
                    bool* readFailed) {
    if (readFailed != nullptr) *readFailed = false;
    if (blockSize == 0) {
        std::memset(out, 0, length);
        return false;
    }
    const uint64_t blocks = volumeBlocks();
    bool ok = true;
    size_t done = 0;
    while (done < length) {
        const uint64_t at = fileOffset + done;
        uint64_t block = 0, contiguous = 0;
        if (!fork.locate(at / blockSize, block, contiguous)) {
            std::memset(out + done, 0, length - done);
            return false;
        }
        const uint64_t within = at % blockSize;
        uint64_t run = std::min<uint64_t>(contiguous * blockSize - within, length - done);
        if (block == 0 || block >= blocks) {
            // Block 0 holds the boot blocks and the volume header, never a file's data;
            // a block past the disk's end does not exist. Both stay zero.
            if (block == 0) run = std::min<uint64_t>(run, blockSize - within);
            std::memset(out + done, 0, run);
            ok = false;
        } else {
            run = std::min<uint64_t>(run, (blocks - block) * blockSize - within);
            if (!readBytes(block * blockSize + within, out + done, run)) {
                ok = false;
                if (readFailed != nullptr) *readFailed = true;
            }
        }
        done += run;
    }
    return ok;
}

HFSP::TreeHeader HFSP::readTreeHeader(const hfs::ForkMap& fork) {
    TreeHeader h;
    uint8_t node[kNodeDescriptor + 106];
    // Bytes the reader could not give are never taken for a header's zeros.
    if (!readFork(fork, 0, node, sizeof node, &h.readFailed)) return h;
    platform::ByteView v(node, sizeof node);
    h.kind = static_cast<int8_t>(v.u8(8));
    h.numRecords = v.be16(10);
    h.firstLeafNode = v.be32(kNodeDescriptor + 10);
    h.nodeSize = v.be16(kNodeDescriptor + 18);
    h.totalNodes = v.be32(kNodeDescriptor + 22);
    h.valid = h.kind == hfs::kHeaderNode && h.numRecords != 0 && hfs::validNodeSize(h.nodeSize);
    if (h.valid) {
        std::vector<uint8_t> whole(h.nodeSize);
        if (readFork(fork, 0, whole.data(), whole.size())) readNodeMap(fork, whole, h);
    }
    return h;
}

void HFSP::readNodeMap(const hfs::ForkMap& fork, const std::vector<uint8_t>& headerNode, TreeHeader& h) {
    const uint64_t nodeSize = h.nodeSize;
    // A record's bytes run from its offset to the next record's (the last offset is
    // where the node's free space begins); none reaches into the offsets at the end.
    auto record = [&](const std::vector<uint8_t>& node, uint64_t index, uint64_t count, std::vector<uint8_t>& bits) {
        platform::ByteView v(node.data(), node.size());
        if (index + 1 > count || 2 * (count + 1) + kNodeDescriptor > nodeSize) return false;
        const uint64_t start = v.be16(nodeSize - 2 * (index + 1));
        const uint64_t end = v.be16(nodeSize - 2 * (index + 2));
        if (start < kNodeDescriptor || end <= start || end > nodeSize - 2 * (count + 1)) return false;
        bits.insert(bits.end(), node.begin() + static_cast<ptrdiff_t>(start), node.begin() + static_cast<ptrdiff_t>(end));
        return true;
    };
    // The header node's third record is the map's first part.
    if (!record(headerNode, 2, h.numRecords, h.usedMap)) return;
    // Map nodes hold the rest, chained from the header node; each once, and only as far
    // as the tree has nodes. A map node that cannot be read leaves the nodes it would
    // cover counted as used.
    const uint64_t wantedBytes = (uint64_t{h.totalNodes} + 7) / 8;
    uint32_t next = platform::ByteView(headerNode.data(), headerNode.size()).be32(0);
    std::vector<uint8_t> node(nodeSize);
    for (uint64_t steps = 0; next != 0 && next < h.totalNodes && h.usedMap.size() < wantedBytes && steps < h.totalNodes;
         ++steps) {
        if (!readFork(fork, uint64_t{next} * nodeSize, node.data(), node.size())) return;
        platform::ByteView v(node.data(), node.size());
        if (static_cast<int8_t>(v.u8(8)) != hfs::kMapNode || !record(node, 0, v.be16(10), h.usedMap)) return;
        next = v.be32(0);
    }
}

void HFSP::takeNode(const uint8_t* node, uint64_t nodeSize, HfsNodeEntry& entry, bool deep) {
    platform::ByteView v(node, nodeSize);
    entry.fLink = v.be32(0);
    entry.kind = v.u8(8);
    entry.height = v.u8(9);
    entry.numRecords = v.be16(10);
    entry.recordOffsets.clear();
    // The offsets lie at the node's end, record 0's last; they cannot reach into the
    // descriptor.
    const uint64_t most = (nodeSize - kNodeDescriptor) / 2;
    const uint64_t count = std::min<uint64_t>(entry.numRecords, most);
    entry.recordOffsets.reserve(count);
    for (uint64_t i = 1; i <= count; ++i) {
        const uint16_t offset = v.be16(nodeSize - 2 * i);
        if (deep && (offset == 0 || offset > 0x7FFF)) continue;
        entry.recordOffsets.push_back(offset);
    }
}

bool HFSP::walkTree(const hfs::ForkMap& fork, const TreeHeader& header, uint64_t totalNodes,
                    std::vector<HfsNodeEntry>& kept, const fscommon::UnreadKind& unread, bool parseLeaves) {
    const uint64_t nodeSize = header.nodeSize;
    const uint64_t perRun = std::max<uint64_t>(1, kReadRun / nodeSize);
    // Every byte is written by the reads (zeros where nothing could be read).
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(perRun * nodeSize);
    sinks_.range(totalNodes);
    bool whole = true;
    for (uint64_t first = 0; first < totalNodes; first += perRun) {
        if (shouldStop()) {
            whole = false;
            break;
        }
        sinks_.position(first);
        const uint64_t count = std::min(perRun, totalNodes - first);
        // A node outside the fork or the disk reads as zeros and yields no record.
        bool runFailed = false;
        readFork(fork, first * nodeSize, buffer.get(), count * nodeSize, &runFailed);
        for (uint64_t k = 0; k < count; ++k) {
            uint8_t* node = buffer.get() + k * nodeSize;
            if (runFailed) {
                // Part of the run could not be read: each node again on its own, so a
                // node cut short is left out rather than read with zeros for its rest.
                bool nodeFailed = false;
                readFork(fork, (first + k) * nodeSize, node, nodeSize, &nodeFailed);
                if (nodeFailed) {
                    // A free node holds nothing the scan needs.
                    if (header.inUse(first + k)) noteUnread(unread);
                    continue;
                }
            }
            const auto kind = static_cast<int8_t>(node[8]);
            const uint16_t records = static_cast<uint16_t>(node[10] << 8 | node[11]);
            if (kind < hfs::kLeafNode || kind > hfs::kMapNode || records == 0) continue;
            HfsNodeEntry entry;
            entry.nodeNumber = static_cast<int64_t>(first + k);
            forkOffset(fork, (first + k) * nodeSize, entry.nodeOffset);
            takeNode(node, nodeSize, entry, false);
            if (parseLeaves && kind == hfs::kLeafNode) {
                // Parsed while its bytes are at hand; which leaves are live is known
                // only once the walk has ended (parseLeafRecords settles it).
                parseCatalogNode(node, entry, false);
                std::vector<uint16_t>().swap(entry.recordOffsets);
            }
            kept.push_back(std::move(entry));
        }
    }
    sinks_.flush();
    return whole;
}

std::wstring HFSP::catalogForkProblem() const {
    if (catalogFork_.mappedBlocks() == 0) return L"the catalog file has no extents";
    if (header.catalogFile.logicalSize == 0) return L"the catalog file's size is 0";
    uint64_t first = 0, contiguous = 0;
    if (!catalogFork_.locate(0, first, contiguous)) return L"the catalog file has no extents";
    // Block 0 holds the boot blocks and the volume header.
    if (first == 0) return L"the catalog file's first extent starts at block 0, the volume header's";
    const uint64_t blocks = volumeBlocks();
    if (first >= blocks) {
        return platform::formatText(
            "the catalog file starts at block %llu, past the %llu blocks of the volume the disk holds",
            static_cast<unsigned long long>(first), static_cast<unsigned long long>(blocks));
    }
    return {};
}

std::wstring HFSP::unreadableRoot() const {
    if (deepMode != 0 || catalogWalkStopped_) return {};
    // What the catalog's failed reads left out may be all that is missing.
    auto cause = [&](const std::wstring& what) { return catalogReadsFailed_ ? withImageEnd(what) : what; };
    if (!catalogProblem_.empty()) return cause(catalogProblem_);
    const bool leafRead = std::any_of(catalogNodes.begin(), catalogNodes.end(), [](const HfsNodeEntry& n) {
        return static_cast<int8_t>(n.kind) == hfs::kLeafNode;
    });
    if (!leafRead) return cause(L"no leaf node of the catalog could be read");
    auto root = catalogRecords.find(hfs::kRootFolderId);
    if ((root != catalogRecords.end() && root->second.recordType == 1) || rootThreadSeen_) return {};
    return cause(L"the catalog holds neither the root folder's record (CNID 2) nor its thread");
}

std::wstring HFSP::unreadableVolumeHeader() const {
    if (!headerRead_ || headerFound_ || !readPastImageEnd()) return {};
    return withImageEnd(L"the volume header could not be read");
}

bool HFSP::walkCatalogTree() {
    blockSize = header.blockSize;
    if (!hfs::validBlockSize(blockSize)) return false;
    if (!extentsWalked_) walkExtentsTree();
    buildCatalogFork();
    catalogHeader_ = readTreeHeader(catalogFork_);
    catalogNodes.clear();
    catalogWalkStopped_ = false;
    rootThreadSeen_ = false;
    catalogReadsFailed_ = false;
    catalogProblem_ = catalogForkProblem();
    if (catalogHeader_.readFailed) {
        noteUnread(fscommon::kUnreadCatalogNode);
        catalogReadsFailed_ = true;
    }
    if (!catalogHeader_.valid) {
        // A header node of its kind with records: only its node size is wrong.
        const bool sizeOnly = catalogHeader_.kind == hfs::kHeaderNode && catalogHeader_.numRecords != 0;
        if (catalogProblem_.empty() && catalogHeader_.readFailed) {
            catalogProblem_ = L"the catalog's header node could not be read";
        } else if (catalogProblem_.empty() && sizeOnly) {
            catalogProblem_ = platform::formatText("the catalog's node size (%u) is not valid",
                                                   static_cast<unsigned>(catalogHeader_.nodeSize));
        } else if (catalogProblem_.empty()) {
            catalogProblem_ = L"the catalog's header node fails its checks";
        }
        stopRequested = 0;
        return true;
    }
    catalogNodeSize = catalogHeader_.nodeSize;
    catalogBlocksPerNode = catalogNodeSize / blockSize;
    catalogFirstLeaf_ = catalogHeader_.firstLeafNode;
    // The tree cannot have more nodes than its file holds on the disk.
    const uint64_t totalNodes =
        nodesOnDisk(catalogFork_, header.catalogFile.logicalSize, catalogNodeSize, catalogHeader_.totalNodes);
    leavesParsedInWalk_ = true;
    const uint64_t unreadBefore = unread().total();
    catalogWalkStopped_ =
        !walkTree(catalogFork_, catalogHeader_, totalNodes, catalogNodes, fscommon::kUnreadCatalogNode, true);
    if (unread().total() > unreadBefore) catalogReadsFailed_ = true;
    stopRequested = 0;
    return true;
}

bool HFSP::walkExtentsTree() {
    blockSize = header.blockSize;
    if (!hfs::validBlockSize(blockSize)) return false;
    if (extentsWalked_) return true;
    extentsWalked_ = true;
    extentsNodes.clear();
    extentRecords.clear();
    // A damaged header leaves the overflow records unknown; the catalog is still read.
    const TreeHeader h = readTreeHeader(extentsFork_);
    if (h.readFailed) noteUnread(hfs::kUnreadExtentsNode);
    if (!h.valid) return true;
    extentsNodeSize = h.nodeSize;
    extentsBlocksPerNode = extentsNodeSize / blockSize;
    const uint64_t totalNodes = nodesOnDisk(extentsFork_, header.extentsFile.logicalSize, extentsNodeSize, h.totalNodes);
    walkTree(extentsFork_, h, totalNodes, extentsNodes, hfs::kUnreadExtentsNode, false);
    stopRequested = 0;

    const std::vector<bool> live = liveLeaves(extentsNodes, h.firstLeafNode);
    std::vector<size_t> order;
    for (size_t i = 0; i < extentsNodes.size(); ++i) {
        if (static_cast<int8_t>(extentsNodes[i].kind) == hfs::kLeafNode) order.push_back(i);
    }
    readNodes(extentsFork_, extentsNodeSize, order, extentsNodes, hfs::kUnreadExtentsNode,
              [&](size_t index, const uint8_t* node) { parseExtentsNode(node, extentsNodes[index], !live[index]); });
    stopRequested = 0;
    return true;
}

std::vector<bool> HFSP::liveLeaves(const std::vector<HfsNodeEntry>& nodes, uint32_t firstLeaf) const {
    std::vector<bool> live(nodes.size(), false);
    std::unordered_map<int64_t, size_t> byNumber;
    std::unordered_map<uint64_t, size_t> byOffset;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (static_cast<int8_t>(nodes[i].kind) != hfs::kLeafNode) continue;
        if (nodes[i].nodeNumber >= 0) byNumber.emplace(nodes[i].nodeNumber, i);
        else byOffset.emplace(nodes[i].nodeOffset, i);
    }
    // Along fLink from the first leaf; each node once, so a looped chain ends.
    uint32_t next = firstLeaf;
    for (size_t steps = 0; next != 0 && steps < nodes.size(); ++steps) {
        size_t index = 0;
        if (auto it = byNumber.find(next); it != byNumber.end()) {
            index = it->second;
        } else {
            uint64_t at = 0;
            if (catalogNodeSize == 0 || !forkOffset(catalogFork_, uint64_t{next} * catalogNodeSize, at)) break;
            auto found = byOffset.find(at);
            if (found == byOffset.end()) break;
            index = found->second;
        }
        if (live[index]) break;
        live[index] = true;
        next = nodes[index].fLink;
    }
    return live;
}

void HFSP::readNodes(const hfs::ForkMap& fork, uint64_t nodeSize, const std::vector<size_t>& order,
                     const std::vector<HfsNodeEntry>& nodes, const fscommon::UnreadKind& unread,
                     const std::function<void(size_t, const uint8_t*)>& visit) {
    const uint64_t perRun = std::max<uint64_t>(1, kReadRun / nodeSize);
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(perRun * nodeSize);
    size_t i = 0;
    while (i < order.size()) {
        if (shouldStop()) break;
        sinks_.position(i);
        const HfsNodeEntry& first = nodes[order[i]];
        // A run of consecutive node numbers is one read of the tree file; a node the
        // Deep scan found is read where it was found.
        size_t run = 1;
        bool failed = false;
        if (first.nodeNumber >= 0) {
            while (i + run < order.size() && run < perRun &&
                   nodes[order[i + run]].nodeNumber == first.nodeNumber + static_cast<int64_t>(run)) {
                ++run;
            }
            readFork(fork, static_cast<uint64_t>(first.nodeNumber) * nodeSize, buffer.get(), run * nodeSize, &failed);
        } else {
            failed = !readBytes(first.nodeOffset, buffer.get(), nodeSize);
        }
        for (size_t k = 0; k < run; ++k) {
            uint8_t* node = buffer.get() + k * nodeSize;
            if (failed) {
                // Each node of a run that failed again on its own: one cut short is
                // counted and left out, never parsed with zeros for its rest.
                const HfsNodeEntry& entry = nodes[order[i + k]];
                bool nodeFailed = false;
                if (entry.nodeNumber >= 0) {
                    readFork(fork, static_cast<uint64_t>(entry.nodeNumber) * nodeSize, node, nodeSize, &nodeFailed);
                } else {
                    nodeFailed = !readBytes(entry.nodeOffset, node, nodeSize);
                }
                if (nodeFailed) {
                    noteUnread(unread);
                    continue;
                }
            }
            visit(order[i + k], node);
        }
        i += run;
    }
    sinks_.flush();
}

void HFSP::parseExtentsNode(const uint8_t* node, const HfsNodeEntry& entry, bool stale) {
    platform::ByteView v(node, extentsNodeSize);
    for (uint16_t offset : entry.recordOffsets) {
        if (offset < kNodeDescriptor || !v.has(offset, 12 + 64)) continue;
        HfsExtentPlace place;
        place.keyLength = v.be16(offset);
        place.forkType = v.u8(offset + 2);
        place.pad = v.u8(offset + 3);
        const uint32_t fileId = v.be32(offset + 4);
        place.startBlock = v.be32(offset + 8);
        if (place.keyLength != 10 || place.forkType != 0) continue;  // data forks only
        place.recordOffset = offset;
        place.nodeStartBlock = blockSize != 0 ? entry.nodeOffset / blockSize : 0;
        for (int i = 0; i < 8; ++i) {
            place.extents[i].startBlock = v.be32(offset + 12 + 8 * i);
            place.extents[i].blockCount = v.be32(offset + 16 + 8 * i);
        }
        place.stale = stale;
        const uint64_t key = (uint64_t{place.startBlock} << 32) | fileId;
        auto it = extentRecords.find(key);
        if (it == extentRecords.end()) extentRecords.emplace(key, place);
        else if (it->second.stale && !stale) it->second = place;
    }
}

void HFSP::rereadWindow(uint64_t base, uint8_t* window, uint64_t length, uint64_t granule, uint64_t countBelow,
                        std::vector<bool>& unread) {
    unread.assign((length + granule - 1) / granule, false);
    uint64_t counted = UINT64_MAX;  // the last block counted
    // Large pieces first; only a piece that fails is read again granule by granule.
    for (uint64_t piece = 0; piece < length; piece += kReadRun) {
        const uint64_t pieceLength = std::min<uint64_t>(kReadRun, length - piece);
        if (readBytes(base + piece, window + piece, pieceLength)) continue;
        for (uint64_t at = piece; at < piece + pieceLength; at += granule) {
            const uint64_t n = std::min<uint64_t>(granule, piece + pieceLength - at);
            if (readBytes(base + at, window + at, n)) continue;
            unread[at / granule] = true;
            // A granule lies in one block (both are powers of two, the granule no larger).
            const uint64_t block = (base + at) / blockSize;
            if (at < countBelow && block != counted) {
                noteUnread(hfs::kUnreadVolumeBlock);
                counted = block;
            } else {
                settleFailedReads();  // a block counted already, or past the part counted
            }
        }
    }
}

bool HFSP::deepScanNodes() {
    blockSize = header.blockSize;
    if (!hfs::validBlockSize(blockSize)) return false;
    if (!extentsWalked_) walkExtentsTree();
    buildCatalogFork();
    catalogHeader_ = readTreeHeader(catalogFork_);
    if (catalogHeader_.readFailed) noteUnread(fscommon::kUnreadCatalogNode);
    deepMode = 1;
    leavesParsedInWalk_ = false;
    catalogNodes.clear();
    if (catalogHeader_.valid) {
        catalogNodeSize = catalogHeader_.nodeSize;
        catalogFirstLeaf_ = catalogHeader_.firstLeafNode;
    } else {
        // The header node is gone: the size every formatter gives a catalog's nodes.
        catalogNodeSize = 4096;
        catalogFirstLeaf_ = 0;
    }
    catalogBlocksPerNode = catalogNodeSize / blockSize;
    // The volume record gives whole MiB, rounded down: the volume may reach up to 1 MiB
    // further, as far as its header says (a size text of 0 leaves the header's size).
    const uint64_t recordBytes = static_cast<uint64_t>(std::max<int64_t>(0, sizeFromVolumeRecord()));
    const uint64_t headerBytes = uint64_t{header.totalBlocks} * blockSize;
    uint64_t volumeBytes = recordBytes;
    if (recordBytes == 0) volumeBytes = headerBytes;
    else if (headerBytes > recordBytes) volumeBytes = std::min<uint64_t>(headerBytes, recordBytes + (1u << 20));
    // Never past the disk's end, whatever the partition table or the header claim.
    volumeBytes = static_cast<uint64_t>(boundedByDisk(static_cast<int64_t>(std::min<uint64_t>(volumeBytes, INT64_MAX))));
    const uint64_t blocks = volumeBytes / blockSize;
    if (blocks == 0 || !hfs::validNodeSize(catalogNodeSize)) {
        if (statusControl != nullptr) statusControl->setStatus(L"BlockSize not valid .Aborting..");
        return false;
    }
    // Nodes start at node-size steps of the catalog file, whose extents start at
    // block boundaries: every block start, and every node-size step inside a block
    // when nodes are smaller than blocks, may start a node.
    const uint64_t step = std::min<uint64_t>(blockSize, catalogNodeSize);
    const uint64_t total = blocks * blockSize;
    const uint64_t windowBytes = std::min<uint64_t>(kDeepWindow, total);
    // Only the bytes each read fills are tested.
    const uint64_t windowSize = windowBytes + catalogNodeSize;
    auto window = std::make_unique_for_overwrite<uint8_t[]>(windowSize);
    sinks_.range(blocks);
    // Granules of the window the reader could not give (empty: it was read whole).
    std::vector<bool> unread;
    for (uint64_t base = 0; base + catalogNodeSize <= total; base += windowBytes) {
        if (shouldStop()) break;
        sinks_.position(base / blockSize);
        const uint64_t length = std::min<uint64_t>(windowSize, total - base);
        const uint64_t tested = std::min<uint64_t>(windowBytes, length);
        unread.clear();
        if (!readBytes(base, window.get(), length)) {
            // The bytes past `tested` are the next window's, unless this is the last.
            const bool last = base + windowBytes + catalogNodeSize > total;
            rereadWindow(base, window.get(), length, step, last ? length : tested, unread);
        }
        for (uint64_t at = 0; at < tested && at + catalogNodeSize <= length; at += step) {
            if (!unread.empty()) {
                // A node whose bytes were not all read is never taken for one whose rest
                // is zeros.
                bool whole = true;
                for (uint64_t g = at / step; g <= (at + catalogNodeSize - 1) / step && whole; ++g) whole = !unread[g];
                if (!whole) continue;
            }
            const uint8_t* node = window.get() + at;
            const uint16_t records = static_cast<uint16_t>(node[10] << 8 | node[11]);
            if (node[8] != 0xFF || node[9] == 0 || node[catalogNodeSize - 2] != 0 ||
                node[catalogNodeSize - 1] != kNodeDescriptor || records < 1 || records > 999 ||
                uint64_t{records} * 2 + kNodeDescriptor > catalogNodeSize) {
                continue;
            }
            HfsNodeEntry entry;
            entry.nodeOffset = base + at;
            takeNode(node, catalogNodeSize, entry, true);
            catalogNodes.push_back(std::move(entry));
        }
    }
    sinks_.flush();
    stopRequested = 0;
    return true;
}
