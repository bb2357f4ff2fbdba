#include "filesystems/ntfs/ntfs_scan.h"

#include "platform/product.h"

namespace ntfsscan {

namespace {

bool stopped(const ntfs& parser) { return parser.stopRequested.load() != 0 || parser.leaving(); }

Result refuse(ntfs& parser, const std::wstring& text) {
    parser.showInformation(text);
    if (parser.statusControl != nullptr) parser.statusControl->setStatus(fscommon::kAbortedStatus);
    return Result::Refused;
}

// `what` the mode did not find, and what the scan could not read of the volume, where
// the missing metadata may lie.
std::wstring nothingFound(const ntfs& parser, const wchar_t* mode, std::wstring what) {
    if (parser.unread().any()) what += L"; " + parser.unread().text();
    return fscommon::nothingFoundText(mode, what);
}

Result loadAndLink(ntfs& parser, const wchar_t* mode) {
    parser.loadMftEntries();
    // Nothing to list is no tree: the volume is refused, never shown as an empty one.
    if (!stopped(parser) && !parser.foundEntries()) {
        const std::wstring size = parser.recordSizeRefusal();
        return refuse(parser, !size.empty() ? size
                                            : nothingFound(parser, mode, L"no MFT record that names a file or folder was found"));
    }
    parser.parseMftEntries(parser.entryTable);
    return parser.rootIndex >= 0 && static_cast<size_t>(parser.rootIndex) < parser.entryTable.size() ? Result::Done
                                                                                                      : Result::RootNotFound;
}

}  // namespace

uint32_t searchMftStarts(ntfs& parser, readWriteInterface* reader, int wantedCount) {
    parser.attachReader(reader);
    parser.readBootSector();
    return parser.findMftStarts(wantedCount < 1 ? 3 : wantedCount);
}

Result runAdvanced(ntfs& parser, const AdvancedChoice& choice) {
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
    if (parser.mftCandidates.empty()) {
        return refuse(parser, nothingFound(parser, L"Advanced", L"no copy of the MFT's start was found"));
    }
    if (choice.candidate < 0 || static_cast<size_t>(choice.candidate) >= parser.mftCandidates.size()) {
        return refuse(parser, fscommon::nothingFoundText(L"Advanced", L"no copy of the MFT's start was picked"));
    }
    if (!parser.selectMftStart(choice.candidate)) {
        const ReadResult read = parser.pickedCopyRead();
        return refuse(parser, fscommon::nothingFoundText(
                                  L"Advanced", read ? std::wstring(L"the picked copy of the MFT's start names no runs of the MFT")
                                                    : fscommon::withCause(L"the picked copy of the MFT's start could not be read",
                                                                          read.failure)));
    }
    // Only a real cluster size is taken: a power of two from 1 to 128 sectors.
    int s = choice.clusterSectors;
    if (s >= 1 && s <= 128 && (s & (s - 1)) == 0) parser.bytesPerCluster = int64_t{s} * 512;
    return loadAndLink(parser, L"Advanced");
}

Result run(ntfs& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice) {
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
    return loadAndLink(parser, mode == Mode::Standard ? L"Standard" : L"Deep");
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
