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

ReadResult HFSP::readBytes(uint64_t offset, uint8_t* out, size_t length) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        std::memset(out, 0, length);
        return ReadFailure::Unreadable;
    }
    return fscommon::readVolume(reader, static_cast<int64_t>(offset), out, length);
}

bool HFSP::readVolumeHeader(int64_t offset) {
    if (reader == nullptr || offset < 0) return false;
    // The volume list found the volume through the same header: the one 1024 bytes in,
    // or the alternate at the volume's end when that one is damaged. With neither, the
    // first is kept and the steps after it refuse what it says.
    const hfs::HeaderCopy copy = hfs::findVolumeHeader(reader, offset, boundedByDisk(sizeFromVolumeRecord()));
    std::memcpy(volumeHeader, copy.header, sizeof volumeHeader);
    headerFound_ = copy.found;
    headerReads_ = copy.read;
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

HFSP::ForkRead HFSP::readFork(const hfs::ForkMap& fork, uint64_t fileOffset, uint8_t* out, size_t length,
                               std::vector<hfs::BlockSpan>* failedBlocks) {
    ForkRead result;
    if (blockSize == 0) {
        std::memset(out, 0, length);
        result.mapped = false;
        return result;
    }
    const uint64_t blocks = volumeBlocks();
    size_t done = 0;
    while (done < length) {
        const uint64_t at = fileOffset + done;
        uint64_t block = 0, contiguous = 0;
        if (!fork.locate(at / blockSize, block, contiguous)) {
            std::memset(out + done, 0, length - done);
            result.mapped = false;
            return result;
        }
        const uint64_t within = at % blockSize;
        uint64_t run = std::min<uint64_t>(contiguous * blockSize - within, length - done);
        if (block == 0 || block >= blocks) {
            // Block 0 holds the boot blocks and the volume header, never a file's data;
            // a block past the disk's end does not exist. Both stay zero.
            if (block == 0) run = std::min<uint64_t>(run, blockSize - within);
            std::memset(out + done, 0, run);
            result.mapped = false;
        } else {
            run = std::min<uint64_t>(run, (blocks - block) * blockSize - within);
            const ReadResult piece = readBytes(block * blockSize + within, out + done, run);
            if (!piece) {
                result.read |= piece;
                if (failedBlocks != nullptr) {
                    failedBlocks->push_back({block, block + (within + run + blockSize - 1) / blockSize});
                }
            }
        }
        done += run;
    }
    return result;
}

HFSP::TreeHeader HFSP::readTreeHeader(const hfs::ForkMap& fork, const fscommon::UnreadKind& unread) {
    TreeHeader h;
    uint8_t node[kNodeDescriptor + 106];
    std::vector<hfs::BlockSpan> failed;
    const ForkRead got = readFork(fork, 0, node, sizeof node, &failed);
    h.readFailure = got.read.failure;
    if (!got.read) noteUnreadNode(unread, got.read.failure, failed);
    // Bytes the reader could not give are never taken for a header's zeros.
    if (!got.whole()) return h;
    platform::ByteView v(node, sizeof node);
    h.kind = static_cast<int8_t>(v.u8(8));
    h.numRecords = v.be16(10);
    h.rootNode = v.be32(kNodeDescriptor + 2);
    h.firstLeafNode = v.be32(kNodeDescriptor + 10);
    h.nodeSize = v.be16(kNodeDescriptor + 18);
    h.totalNodes = v.be32(kNodeDescriptor + 22);
    h.valid = h.kind == hfs::kHeaderNode && h.numRecords != 0 && hfs::validNodeSize(h.nodeSize);
    return h;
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
    if (static_cast<int8_t>(entry.kind) != hfs::kIndexNode) return;
    // An index record is a key (its length first) and the child's node number.
    for (uint16_t offset : entry.recordOffsets) {
        if (offset < kNodeDescriptor || !v.has(offset, 2)) continue;
        const size_t pointer = size_t{offset} + 2 + v.be16(offset);
        if (v.has(pointer, 4)) entry.children.push_back(v.be32(pointer));
    }
}

bool HFSP::walkTree(const hfs::ForkMap& fork, uint64_t nodeSize, uint64_t totalNodes, std::vector<HfsNodeEntry>& kept,
                    const fscommon::UnreadKind& unread, bool parseLeaves, ReadResult& failures) {
    const uint64_t perRun = std::max<uint64_t>(1, kReadRun / nodeSize);
    // Every byte is written by the reads (zeros where nothing could be read).
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(perRun * nodeSize);
    sinks_.range(totalNodes);
    bool whole = true;
    std::vector<hfs::BlockSpan> failed;
    for (uint64_t first = 0; first < totalNodes; first += perRun) {
        if (shouldStop()) {
            whole = false;
            break;
        }
        sinks_.position(first);
        const uint64_t count = std::min(perRun, totalNodes - first);
        // A node outside the fork or the disk reads as zeros and yields no record. Where
        // part of the run could not be read, each node is read again on its own, so a
        // node cut short is left out rather than read with zeros for its rest.
        std::vector<uint8_t> lost(static_cast<size_t>(count), 0);
        static_cast<void>(fscommon::readRunByUnits(
            buffer.get(), static_cast<size_t>(count * nodeSize), static_cast<size_t>(nodeSize),
            [&](size_t at, uint8_t* to, size_t n) {
                failed.clear();
                return readFork(fork, first * nodeSize + at, to, n, &failed).read;
            },
            [&](size_t k, size_t, size_t, ReadResult one) {
                lost[k] = 1;
                noteUnreadNode(unread, one.failure, failed);
                failures |= one;
            }));
        for (uint64_t k = 0; k < count; ++k) {
            uint8_t* node = buffer.get() + k * nodeSize;
            if (lost[static_cast<size_t>(k)] != 0) continue;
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

void HFSP::noteUnreadNode(const fscommon::UnreadKind& kind, ReadFailure cause,
                          const std::vector<hfs::BlockSpan>& blocks) {
    std::vector<fscommon::CountedParts::Span> spans;
    for (const hfs::BlockSpan& b : blocks) spans.push_back({b.first * blockSize, b.end * blockSize});
    countedParts_.defer(kind, cause, spans);
}

void HFSP::flushUnreadNodes() { countedParts_.flush(*this); }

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
    // What the catalog's failed reads left out may be all that is missing: the text
    // names why they failed.
    auto cause = [&](const std::wstring& what) { return fscommon::withCause(what, catalogReads_.failure); };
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
    const ReadFailure cause = headerReads_.failure;
    if (!headerRead_ || headerFound_) return {};
    if (!imageLacks(cause)) return {};
    return fscommon::withCause(L"the volume header could not be read", cause);
}

std::wstring HFSP::deepFoundNothing() const {
    if (deepMode == 0 || deepStopped_ || !catalogRecords.empty()) return {};
    return fscommon::withCause(L"no catalog leaf node with a folder or file record was found", deepReads_.failure);
}

bool HFSP::walkCatalogTree() {
    blockSize = header.blockSize;
    if (!hfs::validBlockSize(blockSize)) return false;
    if (!extentsWalked_) walkExtentsTree();
    buildCatalogFork();
    catalogHeader_ = readTreeHeader(catalogFork_, fscommon::kUnreadCatalogNode);
    catalogNodes.clear();
    catalogWalkStopped_ = false;
    rootThreadSeen_ = false;
    clearFileThreads();
    catalogReads_ = catalogHeader_.readFailure;
    countedParts_.clearCounted();
    catalogProblem_ = catalogForkProblem();
    if (!catalogHeader_.valid) {
        flushUnreadNodes();
        // A header node of its kind with records: only its node size is wrong.
        const bool sizeOnly = catalogHeader_.kind == hfs::kHeaderNode && catalogHeader_.numRecords != 0;
        if (catalogProblem_.empty() && !catalogReads_.ok()) {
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
    catalogWalkStopped_ = !walkTree(catalogFork_, catalogNodeSize, totalNodes, catalogNodes,
                                    fscommon::kUnreadCatalogNode, true, catalogReads_);
    flushUnreadNodes();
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
    const TreeHeader h = readTreeHeader(extentsFork_, hfs::kUnreadExtentsNode);
    if (!h.valid) return true;
    extentsNodeSize = h.nodeSize;
    extentsBlocksPerNode = extentsNodeSize / blockSize;
    const uint64_t totalNodes = nodesOnDisk(extentsFork_, header.extentsFile.logicalSize, extentsNodeSize, h.totalNodes);
    ReadResult failures;
    walkTree(extentsFork_, extentsNodeSize, totalNodes, extentsNodes, hfs::kUnreadExtentsNode, false, failures);
    stopRequested = 0;

    uint64_t offChain = 0;
    const std::vector<bool> live = liveLeaves(extentsNodes, h.firstLeafNode, h.rootNode, &offChain);
    noteUnread(hfs::kExtentsLeafOffChain, ReadFailure::None, offChain);
    std::vector<size_t> order;
    for (size_t i = 0; i < extentsNodes.size(); ++i) {
        if (static_cast<int8_t>(extentsNodes[i].kind) == hfs::kLeafNode) order.push_back(i);
    }
    readNodes(extentsFork_, extentsNodeSize, order, extentsNodes, hfs::kUnreadExtentsNode,
              [&](size_t index, const uint8_t* node) { parseExtentsNode(node, extentsNodes[index], !live[index]); },
              failures);
    stopRequested = 0;
    return true;
}

std::vector<bool> HFSP::liveLeaves(const std::vector<HfsNodeEntry>& nodes, uint32_t firstLeaf, uint32_t rootNode,
                                   uint64_t* offChain) const {
    std::vector<bool> live(nodes.size(), false);
    // The leaf and index nodes by number (the walk's) or by place (the Deep scan's).
    std::unordered_map<int64_t, size_t> byNumber;
    std::unordered_map<uint64_t, size_t> byOffset;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto kind = static_cast<int8_t>(nodes[i].kind);
        if (kind != hfs::kLeafNode && kind != hfs::kIndexNode) continue;
        if (nodes[i].nodeNumber >= 0) byNumber.emplace(nodes[i].nodeNumber, i);
        else byOffset.emplace(nodes[i].nodeOffset, i);
    }
    // The kept leaf or index node that node number `number` names: false when none is.
    auto locate = [&](uint32_t number, size_t& index) {
        if (auto it = byNumber.find(number); it != byNumber.end()) {
            index = it->second;
            return true;
        }
        uint64_t at = 0;
        if (byOffset.empty() || catalogNodeSize == 0 || !forkOffset(catalogFork_, uint64_t{number} * catalogNodeSize, at)) {
            return false;
        }
        auto found = byOffset.find(at);
        if (found == byOffset.end()) return false;
        index = found->second;
        return true;
    };
    // Along fLink from the first leaf; each node once, so a looped chain ends. A link to a
    // leaf that was not kept (one the reader could not give, counted as such) ends the walk
    // without showing where the chain goes on.
    uint32_t next = firstLeaf;
    bool lostTrack = false;
    for (size_t steps = 0; next != 0 && steps < nodes.size(); ++steps) {
        size_t index = 0;
        if (!locate(next, index) || static_cast<int8_t>(nodes[index].kind) != hfs::kLeafNode) {
            lostTrack = true;
            break;
        }
        if (live[index]) break;
        live[index] = true;
        next = nodes[index].fLink;
    }
    // Down the index from the root node, each node once (a looped index ends): a leaf it
    // reaches is live whatever the chain says, and one the chain missed is counted where
    // the chain itself ended (a link of 0, or back to a leaf already passed).
    std::vector<bool> reached(nodes.size(), false);
    std::vector<uint32_t> pending;
    if (rootNode != 0) pending.push_back(rootNode);
    uint64_t missed = 0;
    while (!pending.empty()) {
        size_t index = 0;
        const bool kept = locate(pending.back(), index);
        pending.pop_back();
        if (!kept || reached[index]) continue;
        reached[index] = true;
        if (static_cast<int8_t>(nodes[index].kind) == hfs::kIndexNode) {
            pending.insert(pending.end(), nodes[index].children.rbegin(), nodes[index].children.rend());
        } else if (!live[index]) {
            live[index] = true;
            ++missed;
        }
    }
    if (offChain != nullptr) *offChain = lostTrack ? 0 : missed;
    return live;
}

bool HFSP::readNodes(const hfs::ForkMap& fork, uint64_t nodeSize, const std::vector<size_t>& order,
                     const std::vector<HfsNodeEntry>& nodes, const fscommon::UnreadKind& unread,
                     const std::function<void(size_t, const uint8_t*)>& visit, ReadResult& failures) {
    const uint64_t perRun = std::max<uint64_t>(1, kReadRun / nodeSize);
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(perRun * nodeSize);
    // One node's read: through the tree file, or where the Deep scan found it.
    std::vector<hfs::BlockSpan> failed;
    auto readOne = [&](const HfsNodeEntry& entry, uint8_t* node) {
        failed.clear();
        if (entry.nodeNumber >= 0) {
            return readFork(fork, static_cast<uint64_t>(entry.nodeNumber) * nodeSize, node, nodeSize, &failed).read;
        }
        const ReadResult got = readBytes(entry.nodeOffset, node, nodeSize);
        if (!got && blockSize != 0) {
            failed.push_back({entry.nodeOffset / blockSize, (entry.nodeOffset + nodeSize + blockSize - 1) / blockSize});
        }
        return got;
    };
    size_t i = 0;
    while (i < order.size()) {
        if (shouldStop()) break;
        sinks_.position(i);
        const HfsNodeEntry& first = nodes[order[i]];
        // A run of consecutive node numbers is one read of the tree file.
        size_t run = 1;
        if (first.nodeNumber >= 0) {
            while (i + run < order.size() && run < perRun &&
                   nodes[order[i + run]].nodeNumber == first.nodeNumber + static_cast<int64_t>(run)) {
                ++run;
            }
        }
        // A run is one read of the tree file; each node of a run that failed is read
        // again on its own (a node alone only so): one cut short is noted and left out,
        // never parsed with zeros for its rest.
        auto readPart = [&](size_t at, uint8_t* to, size_t n) {
            if (n == nodeSize) return readOne(nodes[order[i + at / nodeSize]], to);
            return readFork(fork, static_cast<uint64_t>(first.nodeNumber) * nodeSize + at, to, n).read;
        };
        std::vector<uint8_t> lost(run, 0);
        auto noteLost = [&](size_t k, size_t, size_t, ReadResult one) {
            lost[k] = 1;
            noteUnreadNode(unread, one.failure, failed);
            failures |= one;
        };
        if (run > 1) {
            static_cast<void>(fscommon::readRunByUnits(buffer.get(), run * nodeSize, nodeSize, readPart, noteLost));
        } else {
            fscommon::readUnitsAgain(buffer.get(), nodeSize, nodeSize, readPart, noteLost);
        }
        for (size_t k = 0; k < run; ++k) {
            if (lost[k] == 0) visit(order[i + k], buffer.get() + k * nodeSize);
        }
        i += run;
    }
    sinks_.flush();
    return i >= order.size();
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
    auto readAt = [&](uint64_t from) {
        return [this, from](size_t at, uint8_t* to, size_t n) { return readBytes(from + at, to, n); };
    };
    // Large pieces first; only a piece that fails is read again granule by granule.
    fscommon::readUnitsAgain(window, static_cast<size_t>(length), static_cast<size_t>(kReadRun), readAt(base),
                             [&](size_t, size_t piece, size_t pieceLength, ReadResult) {
        fscommon::readUnitsAgain(window + piece, pieceLength, static_cast<size_t>(granule), readAt(base + piece),
                                 [&](size_t, size_t within, size_t, ReadResult got) {
            const uint64_t at = piece + within;
            unread[at / granule] = true;
            // A granule lies in one block (both are powers of two, the granule no larger).
            // A block is counted once, by the window that tests it.
            const uint64_t block = (base + at) / blockSize;
            if (at >= countBelow || block == counted) return;
            noteUnread(hfs::kUnreadVolumeBlock, got.failure);
            deepReads_ |= got;
            counted = block;
            countedParts_.add(block * blockSize, (block + 1) * blockSize);
        });
    });
}

uint64_t HFSP::deepScanBlocks() const {
    if (!hfs::validBlockSize(header.blockSize)) return 0;
    // The volume record gives whole MiB, rounded down: the volume may reach up to 1 MiB
    // further, as far as its header says (a size text of 0 leaves the header's size).
    const uint64_t recordBytes = static_cast<uint64_t>(std::max<int64_t>(0, sizeFromVolumeRecord()));
    const uint64_t headerBytes = uint64_t{header.totalBlocks} * header.blockSize;
    uint64_t volumeBytes = recordBytes;
    if (recordBytes == 0) volumeBytes = headerBytes;
    else if (headerBytes > recordBytes) volumeBytes = std::min<uint64_t>(headerBytes, recordBytes + (1u << 20));
    // Never past the disk's end, whatever the partition table or the header claim.
    volumeBytes = static_cast<uint64_t>(boundedByDisk(static_cast<int64_t>(std::min<uint64_t>(volumeBytes, INT64_MAX))));
    return volumeBytes / header.blockSize;
}

bool HFSP::deepScanCanRead() const {
    // The node size the Deep scan tests with: the catalog header's, or the common 4096.
    const uint64_t nodeSize = catalogHeader_.valid ? catalogHeader_.nodeSize : 4096;
    const uint64_t blocks = deepScanBlocks();
    return blocks != 0 && blocks * header.blockSize >= nodeSize;
}

std::wstring HFSP::deepNoBlocks() const {
    if (!deepNoBlocks_) return {};
    return platform::formatText(
        "the volume, as its partition entry, its header (%llu blocks of %llu bytes) and the disk give it, holds no "
        "whole block to search",
        static_cast<unsigned long long>(header.totalBlocks), static_cast<unsigned long long>(header.blockSize));
}

bool HFSP::deepScanNodes() {
    deepNoBlocks_ = false;
    blockSize = header.blockSize;
    if (!hfs::validBlockSize(blockSize)) return false;
    if (!extentsWalked_) walkExtentsTree();
    buildCatalogFork();
    catalogHeader_ = readTreeHeader(catalogFork_, fscommon::kUnreadCatalogNode);
    deepMode = 1;
    clearFileThreads();
    deepStopped_ = false;
    deepReads_ = ReadResult();
    countedParts_.clearCounted();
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
    const uint64_t blocks = deepScanBlocks();
    if (blocks == 0 || !hfs::validNodeSize(catalogNodeSize)) {
        flushUnreadNodes();
        deepNoBlocks_ = true;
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
        if (shouldStop()) {
            deepStopped_ = true;
            break;
        }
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
            // A leaf (height 1 and up), or an index node (height 2 and up), which leads to
            // the leaves the index names where their chain is broken.
            const bool leaf = node[8] == 0xFF && node[9] != 0, index = node[8] == 0 && node[9] >= 2;
            if ((!leaf && !index) || node[catalogNodeSize - 2] != 0 || node[catalogNodeSize - 1] != kNodeDescriptor ||
                records < 1 || records > 999 || uint64_t{records} * 2 + kNodeDescriptor > catalogNodeSize) {
                continue;
            }
            HfsNodeEntry entry;
            entry.nodeOffset = base + at;
            takeNode(node, catalogNodeSize, entry, true);
            catalogNodes.push_back(std::move(entry));
        }
    }
    sinks_.flush();
    // The B-trees' nodes that lie in the blocks counted unread are counted there.
    flushUnreadNodes();
    stopRequested = 0;
    return true;
}
