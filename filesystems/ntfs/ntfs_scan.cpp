#include "filesystems/ntfs/ntfs_scan.h"

namespace ntfsscan {

bool run(ntfs& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice) {
    parser.attachReader(reader);
    parser.readBootSector();
    if (mode == Mode::Advanced) {
        parser.findMftStarts(choice.wantedCount);
        // The browser's worker then rebuilds the table from the copy the user picked.
        parser.stopRequested = 0;
        if (parser.tree != nullptr) {
            parser.tree->clearTree();
            parser.insertRootItem();
        }
        parser.freeNames();
        parser.entryTable.clear();
        parser.selectMftStart(choice.candidate);
        if (choice.clusterSectors > 0) parser.bytesPerCluster = int64_t{choice.clusterSectors} * 512;
    } else {
        parser.recoveryMode = static_cast<int32_t>(mode);
        if (parser.statusControl != nullptr) {
            parser.statusControl->setStatus(mode == Mode::Standard ? L" ParsingBasedOnMFT is going on...."
                                                                   : L" scanning for mft entries in deep mode ....");
        }
        if (mode == Mode::Standard) parser.locateMft();
        else parser.deepScanMft();
    }
    parser.loadMftEntries();
    parser.parseMftEntries(parser.entryTable);
    return parser.rootIndex >= 0 && static_cast<size_t>(parser.rootIndex) < parser.entryTable.size();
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
