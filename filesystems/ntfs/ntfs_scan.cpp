#include "filesystems/ntfs/ntfs_scan.h"

namespace ntfsscan {

namespace {

bool loadAndLink(ntfs& parser) {
    parser.loadMftEntries();
    parser.parseMftEntries(parser.entryTable);
    return parser.rootIndex >= 0 && static_cast<size_t>(parser.rootIndex) < parser.entryTable.size();
}

}  // namespace

uint32_t searchMftStarts(ntfs& parser, readWriteInterface* reader, int wantedCount) {
    parser.attachReader(reader);
    parser.readBootSector();
    return parser.findMftStarts(wantedCount < 1 ? 3 : wantedCount);
}

bool runAdvanced(ntfs& parser, const AdvancedChoice& choice) {
    parser.stopRequested = 0;
    if (parser.tree != nullptr) {
        parser.tree->clearTree();
        parser.insertRootItem();
    }
    parser.freeNames();
    parser.entryTable.clear();
    // The copies to pick from are what the search could read: what it could not read
    // may have held others, so this scan is as incomplete as that search.
    parser.addUnread(parser.searchUnread());
    parser.selectMftStart(choice.candidate);
    // Only a real cluster size is taken: a power of two from 1 to 128 sectors.
    int s = choice.clusterSectors;
    if (s >= 1 && s <= 128 && (s & (s - 1)) == 0) parser.bytesPerCluster = int64_t{s} * 512;
    return loadAndLink(parser);
}

bool run(ntfs& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice) {
    if (mode == Mode::Advanced) {
        searchMftStarts(parser, reader, choice.wantedCount);
        return runAdvanced(parser, choice);
    }
    parser.attachReader(reader);
    parser.readBootSector();
    parser.recoveryMode = static_cast<int32_t>(mode);
    if (parser.statusControl != nullptr) {
        parser.statusControl->setStatus(mode == Mode::Standard ? L" ParsingBasedOnMFT is going on...."
                                                               : L" scanning for mft entries in deep mode ....");
    }
    if (mode == Mode::Standard) parser.locateMft();
    else parser.deepScanMft();
    return loadAndLink(parser);
}

}  // namespace ntfsscan

namespace ntfsscan {

platform::TreeItem TopLevelCollector::insertItem(platform::TreeItem parent, const std::wstring&, bool,
                                                 uint64_t itemValue) {
    platform::TreeItem id = next_++;
    if (parent == platform::kTreeRoot && root_ == platform::kNoTreeItem) {
        root_ = id;
    } else if (parent == root_) {
        rows.push_back(static_cast<int64_t>(itemValue));
        red.push_back(false);
    }
    return id;
}

void TopLevelCollector::setItemRed(platform::TreeItem item) {
    // Items after the root are numbered in insertion order: item k + 2 is rows[k].
    if (item >= 2 && item - 2 < red.size()) red[item - 2] = true;
}

void TopLevelCollector::clearTree() {
    rows.clear();
    red.clear();
    root_ = platform::kNoTreeItem;
}

}  // namespace ntfsscan
