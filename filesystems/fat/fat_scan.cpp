// Standard mode: the root directory, the depth-first walk of every directory along its
// FAT chain, the links and the top of the tree.
#include <algorithm>

#include "filesystems/fat/fat.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace {
// FAT32 reads a directory again when another entry names its first cluster; such
// repeated reads stop after this many entries, so that entries naming each other's
// folders cannot multiply the table.
constexpr uint64_t kMaxRereadEntries = uint64_t{1} << 20;
}  // namespace

// One directory being read: its own chain and cursor, its pending long name and the
// first clusters its folder entries named.
struct FatParser::Frame {
    uint32_t record = 0;
    bool isRoot = false;
    bool expectDot = false;
    bool reread = false;
    std::vector<uint32_t> clusters;
    size_t nextClusterIndex = 0;
    std::vector<uint8_t> buffer;
    // The sectors of `buffer` that could not be read (one flag per 512 bytes).
    std::vector<uint8_t> unread;
    size_t position = 0;
    std::vector<std::u16string> pieces;
    fatfs::LongNameRun run;
    bool inRun = false;
    bool namePending = false;
    std::unordered_map<uint32_t, uint32_t> firstClusters;
};

void FatParser::releaseClusters(const std::vector<uint32_t>& clusters, size_t from) {
    for (size_t i = from; i < clusters.size(); ++i) {
        auto it = activeClusters_.find(clusters[i]);
        if (it != activeClusters_.end() && --it->second == 0) activeClusters_.erase(it);
    }
}

std::vector<uint32_t> FatParser::directoryChain(uint32_t first) {
    std::vector<uint32_t> chain;
    if (first < 2 || first > maxCluster_ || clusterBytes <= 0) return chain;
    const uint64_t limit =
        std::max<uint64_t>(1, fatfs::kMaxDirectoryBytes / static_cast<uint64_t>(clusterBytes));
    std::unordered_map<uint32_t, uint8_t> own;
    uint32_t c = first;
    while (chain.size() < limit) {
        if (own.count(c) != 0 || activeClusters_.count(c) != 0) break;
        // FAT16 refuses a directory cluster that was read before.
        if (!fat32 && chain.size() > 0 && visitedDirectoryClusters_.count(c) != 0) break;
        own.emplace(c, 1);
        chain.push_back(c);
        uint32_t next = nextCluster(c);
        if (next == kChainEnd) break;
        c = next;
    }
    return chain;
}

void FatParser::loadRootDirectory() {
    rootBuffer_.clear();
    rootUnread_.clear();
    rootRead_ = ReadResult();
    unreadDirectoryClusters_.clear();
    if (!fat32) {
        rootDirectoryBytes = int64_t{boot.rootEntryCount} * 32;
        if (rootDirectoryBytes > 0) {
            rootBuffer_.resize(static_cast<size_t>(rootDirectoryBytes));
            // A root read in part is walked for what was read (rootPlaced refuses one
            // of which nothing could be read).
            rootRead_ = readKnown(rootDirectoryOffset, rootBuffer_.data(), rootBuffer_.size(), &rootUnread_);
            if (!rootRead_) noteUnread(fscommon::kUnreadFolderPart, rootRead_.failure);
        }
        return;
    }
    // The root folder starts at the boot sector's root cluster (rootReadable checked it)
    // and follows its chain.
    std::vector<uint32_t> chain = directoryChain(boot.rootCluster);
    rootDirectoryBytes = static_cast<int64_t>(chain.size()) * clusterBytes;
    if (rootDirectoryBytes <= 0) return;
    rootBuffer_.resize(static_cast<size_t>(rootDirectoryBytes));
    // As for FAT16: the clusters are walked for what was read of them.
    std::vector<uint8_t> unread;
    for (size_t i = 0; i < chain.size(); ++i) {
        const ReadResult read = readKnown(clusterOffset(chain[i]),
                                          rootBuffer_.data() + i * static_cast<size_t>(clusterBytes),
                                          static_cast<size_t>(clusterBytes), &unread);
        if (!read) {
            noteUnread(fscommon::kUnreadFolderPart, read.failure);
            unreadDirectoryClusters_.insert(chain[i]);
        }
        rootRead_ |= read;
        rootUnread_.insert(rootUnread_.end(), unread.begin(), unread.end());
    }
    for (uint32_t c : chain) ++activeClusters_[c];
    rootClusters_ = chain;
}

bool FatParser::readDirectoryCluster(uint32_t cluster, bool first, std::vector<uint8_t>& buffer,
                                     std::vector<uint8_t>& unread) {
    buffer.resize(static_cast<size_t>(clusterBytes));
    const ReadResult read = readKnown(clusterOffset(cluster), buffer.data(), buffer.size(), &unread);
    if (read) return true;
    // Without its "." entry a first cluster cannot be told from one another file took:
    // the folder is lost whole. Any other cluster read in part is walked for what was
    // read. A cluster read again (FAT32 reads a folder again for every entry that
    // names it) was counted the first time.
    const bool lost = first && !unread.empty() && unread[0] != 0;
    if (unreadDirectoryClusters_.insert(cluster).second) {
        noteUnread(lost ? fscommon::kUnreadFolder : fscommon::kUnreadFolderPart, read.failure);
    }
    return !lost;
}

FatDirRecord FatParser::recordFromEntry(const uint8_t* entry) const {
    platform::ByteView e(entry, fatfs::kEntryBytes);
    FatDirRecord r;
    r.attributes = e.u8(0x0B);
    r.createTimeTenths = e.u8(0x0D);
    r.createTime = e.le16(0x0E);
    r.createDate = e.le16(0x10);
    r.accessDate = e.le16(0x12);
    r.firstClusterHigh = e.le16(0x14);
    r.writeTime = e.le16(0x16);
    r.writeDate = e.le16(0x18);
    r.firstClusterLow = e.le16(0x1A);
    r.fileSize = e.le32(0x1C);
    return r;
}

void FatParser::takeName(Frame& frame, const uint8_t* entry, bool folder, FatDirRecord& record) {
    std::wstring name;
    record.isDeleted = entry[0] == fatfs::kDeletedMark ? 1 : 0;
    if (frame.namePending && fatfs::longNameBelongs(frame.run, entry)) {
        name = fatfs::joinLongName(frame.pieces);
        if (frame.run.deleted) record.isDeleted = 1;
    }
    frame.namePending = false;
    frame.pieces.clear();
    nameRecord(record, entry, folder, std::move(name));
}

void FatParser::nameRecord(FatDirRecord& record, const uint8_t* entry, bool folder,
                           std::wstring longName) const {
    record.shortName = longName.empty() ? 1 : 0;
    if (!longName.empty()) {
        record.name = std::move(longName);
        return;
    }
    std::wstring raw = fatfs::rawShortName(entry);
    record.name = folder ? std::move(raw) : fatfs::formatShortName(raw, fat32);
}

bool FatParser::appendRecord(FatDirRecord&& record) {
    if (workingRecords.size() >= kNoRecord - 1) return false;
    record.ownIndex = static_cast<uint32_t>(workingRecords.size());
    workingRecords.push_back(std::move(record));
    return true;
}

bool FatParser::enterDirectory(uint32_t recordIndex, uint32_t cluster, std::vector<Frame>& stack) {
    if (cluster < 2 || cluster > maxCluster_) return false;
    // A folder whose cluster is being read above it is a cycle.
    if (activeClusters_.count(cluster) != 0) return false;
    bool readBefore = visitedDirectoryClusters_.count(cluster) != 0;
    if (readBefore && !fat32) return false;
    if (readBefore && rereadEntries_ >= kMaxRereadEntries) return false;
    Frame frame;
    frame.record = recordIndex;
    frame.expectDot = true;
    frame.reread = readBefore;
    frame.clusters = directoryChain(cluster);
    if (frame.clusters.empty()) return false;
    for (uint32_t c : frame.clusters) ++activeClusters_[c];
    stack.push_back(std::move(frame));
    return true;
}

void FatParser::scanVolume() {
    workingRecords.clear();
    visitedDirectoryClusters_.clear();
    contentsMovedTo_.clear();
    rereadEntries_ = 0;
    if (rootDirectoryBytes > 0 && !rootBuffer_.empty()) scanDirectories();
    // The children read under a deleted folder whose cluster a live one now holds.
    if (!contentsMovedTo_.empty()) {
        for (FatDirRecord& r : workingRecords) {
            auto moved = contentsMovedTo_.find(r.parentIndex);
            if (moved != contentsMovedTo_.end()) r.parentIndex = moved->second;
        }
        contentsMovedTo_.clear();
    }
    releaseClusters(rootClusters_, 0);
    rootClusters_.clear();
    rootBuffer_.clear();
    rootBuffer_.shrink_to_fit();
    rootUnread_.clear();
    // What is read from here on (a file's data and its chain) is the file's.
    scanReads_ = false;
}

void FatParser::scanDirectories() {
    // Record 0 stands for the root: the fields of its first entry, named "DUMMY ENTRY".
    FatDirRecord dummy = recordFromEntry(rootBuffer_.data());
    dummy.name = kDummyEntryName;
    appendRecord(std::move(dummy));
    for (uint32_t c : rootClusters_) visitedDirectoryClusters_[c] = 1;

    std::vector<Frame> stack;
    Frame root;
    root.isRoot = true;
    root.buffer = std::move(rootBuffer_);
    root.unread = rootUnread_;
    stack.push_back(std::move(root));
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.position + fatfs::kEntryBytes > f.buffer.size()) {
            if (!f.isRoot && f.nextClusterIndex < f.clusters.size()) {
                const bool first = f.nextClusterIndex == 0;
                uint32_t c = f.clusters[f.nextClusterIndex++];
                visitedDirectoryClusters_[c] = 1;
                f.position = 0;
                if (!readDirectoryCluster(c, first, f.buffer, f.unread)) {
                    nameUnreadFolder(f.record);
                    releaseClusters(f.clusters, f.nextClusterIndex);
                    f.clusters.resize(f.nextClusterIndex);
                    f.position = f.buffer.size();
                }
                continue;
            }
            releaseClusters(f.clusters, 0);
            stack.pop_back();
            continue;
        }
        const uint8_t* e = f.buffer.data() + f.position;
        const size_t sector = f.position / 512;
        f.position += fatfs::kEntryBytes;
        if (f.reread) ++rereadEntries_;
        if (sector < f.unread.size() && f.unread[sector] != 0) {
            // Not read: neither an entry nor the end of the folder; a long name does not
            // run across it.
            f.inRun = false;
            f.namePending = false;
            f.pieces.clear();
            continue;
        }
        const uint8_t b0 = e[0];
        const uint8_t attributes = e[0x0B];
        if (!f.isRoot && fat32 && b0 == 0x00) {
            // FAT32: the end mark ends the reading of this cluster.
            f.position = f.buffer.size();
            continue;
        }
        if (f.expectDot) {
            f.expectDot = false;
            if (b0 != '.') {
                // Not a directory's first cluster (its cluster was reused): no children.
                releaseClusters(f.clusters, f.nextClusterIndex);
                f.clusters.resize(f.nextClusterIndex);
                f.position = f.buffer.size();
                continue;
            }
        }
        if (b0 == '.') continue;
        if (b0 == 0x00) {
            // FAT16 and the roots: skipped, the walk goes on.
            f.inRun = false;
            continue;
        }
        if (fatfs::isLongNameEntry(attributes)) {
            if (!f.inRun) f.pieces.clear();
            f.run.add(e, !f.inRun);
            f.inRun = true;
            f.namePending = true;
            // The pieces next to the short entry are kept when a run is longer than a
            // name can be.
            if (f.pieces.size() == fatfs::kMaxLongNamePieces) f.pieces.erase(f.pieces.begin());
            f.pieces.push_back(fatfs::longNamePiece(e));
            continue;
        }
        f.inRun = false;
        const bool folder = fatfs::isFolderAttributes(attributes);
        FatDirRecord r = recordFromEntry(e);
        takeName(f, e, folder, r);
        r.parentIndex = f.record;
        if (!folder) {
            appendRecord(std::move(r));
            continue;
        }
        const uint32_t cluster = r.firstCluster();
        if (cluster >= 2) {
            auto seen = f.firstClusters.find(cluster);
            if (seen != f.firstClusters.end()) {
                // Two entries of one folder name the same cluster, as when a folder was
                // deleted and a newer one took its cluster: each keeps its own record
                // and deleted mark, and the cluster is read once. What it holds is the
                // live folder's: a deleted earlier record hands its children to it.
                const uint32_t earlier = seen->second;
                const bool takesContents = workingRecords[earlier].isDeleted != 0 && r.isDeleted == 0;
                if (!appendRecord(std::move(r))) continue;
                if (takesContents) {
                    const uint32_t index = static_cast<uint32_t>(workingRecords.size() - 1);
                    contentsMovedTo_[earlier] = index;
                    seen->second = index;
                }
                continue;
            }
        }
        if (!appendRecord(std::move(r))) continue;
        const uint32_t index = static_cast<uint32_t>(workingRecords.size() - 1);
        if (cluster >= 2) f.firstClusters.emplace(cluster, index);
        // f may move once the child's frame is pushed.
        enterDirectory(index, cluster, stack);
    }
}

void FatParser::linkRecords() {
    if (!fat32) sinks_.range(1000);
    const size_t n = workingRecords.size();
    std::vector<uint32_t> last(n, kNoRecord);
    for (size_t i = 0; i < n; ++i) {
        FatDirRecord& r = workingRecords[i];
        r.firstChild = kNoRecord;
        r.nextSibling = kNoRecord;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = workingRecords[i].parentIndex;
        if (p >= n || p == i) continue;
        FatDirRecord& parent = workingRecords[p];
        if (parent.firstChild == kNoRecord)
            parent.firstChild = static_cast<uint32_t>(i);
        else
            workingRecords[last[p]].nextSibling = static_cast<uint32_t>(i);
        last[p] = static_cast<uint32_t>(i);
        if (!fat32) sinks_.position(static_cast<uint64_t>(i) * 1000 / n);
    }
    if (!fat32) sinks_.position(1000, true);
}

void FatParser::fillTree() {
    for (size_t i = 0; i < workingRecords.size(); ++i) {
        const FatDirRecord& r = workingRecords[i];
        sinks_.status(platform::formatText("filling entry =%d in tree ", static_cast<int>(i)));
        // Record 0 stands for the root (it carries the first root entry's fields, not an
        // entry of its own): the top level is what hangs under it, never itself.
        if (i == 0 || r.parentIndex != 0) continue;
        if (fatfs::isLongNameEntry(r.attributes) || fatfs::isVolumeLabel(r.attributes)) continue;
        const bool folder = fatfs::isFolderAttributes(r.attributes);
        platform::TreeItem item = insertTopLevel(r.name, folder, i, r.isDeleted != 0);
        if (folder && item != platform::kNoTreeItem) tree->expandItem(item);
    }
    sinks_.flush();
    if (tree != nullptr && rootItem != platform::kNoTreeItem) tree->expandItem(rootItem);
}
