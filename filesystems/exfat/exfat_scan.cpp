#include "filesystems/exfat/exfat_scan.h"

#include "platform/product.h"
#include "platform/text.h"

namespace exfatscan {
namespace {

void say(Fat64Class& p, const wchar_t* text) {
    if (p.statusControl != nullptr) p.statusControl->setStatus(text);
}

void box(Fat64Class& p, const wchar_t* text) { p.showInformation(text); }

// Advanced mode found none of what it builds from (`what`, and the cause when the
// search's reads failed for a reason a reader names): the scan is refused, never shown
// as an empty tree.
bool nothingFound(Fat64Class& p, const wchar_t* what, ReadResult cause) {
    box(p, fscommon::nothingFoundText(L"Advanced", fscommon::withCause(what, cause.failure)).c_str());
    return false;
}

}  // namespace

bool runStandard(Fat64Class& p, readWriteInterface* reader) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    if (!p.readBootSector()) {
        // A boot sector the image file does not reach, or that only the parent image
        // holds, is no other file system.
        if (imageLacks(p.bootUnread)) {
            const std::wstring text =
                fscommon::withCause(L"The boot sector of this exFAT volume could not be read", p.bootUnread);
            box(p, (text + L".").c_str());
        } else {
            box(p, kNotExFatText);
        }
        return false;
    }
    if (p.loadRootDirectory()) {
        say(p, L"processing file and directory entries...");
        say(p, L"Finding Fat64 File And Directory entries recursively....");
        p.scanVolume();
        p.linkRecords();
        say(p, L"creating tree Structure...");
        p.fillTree();
        // A scan that could not read everything ends with the page's incomplete text instead.
        if (!p.scanIncomplete()) box(p, kDoneBoxText);
        return true;
    }
    // Without its root there is nothing to list: the volume is refused like a bad boot
    // sector, and a root the image file does not reach, or only the parent image holds,
    // is named as such.
    if (imageLacks(p.rootUnread)) {
        const std::wstring what = fscommon::withCause(
            platform::formatText("its first cluster (cluster %u) was not read", p.rootFirstCluster), p.rootUnread);
        box(p, fscommon::unreadableRootText(what, L"Advanced").c_str());
    } else {
        box(p, kRootErrorText);
    }
    return false;
}

std::vector<uint32_t> searchCandidates(Fat64Class& p, readWriteInterface* reader, int wantedCount) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    const bool bootRead = p.readBootSector();
    say(p, L"Finding Fat64 entries....");
    const int n = wantedCount < 1 ? 3 : wantedCount;
    p.fatCopyOffsets = p.findFatCopies(n);
    // Stop ends the FAT-copy search and the heap search begins; leaving the page ends both.
    if (p.leaving()) return {};
    p.heapOffsets = p.findHeapOffsets(n);
    if (p.leaving()) return {};
    std::vector<uint32_t> shifts;
    if (bootRead) {
        // The boot sector's heap start comes first; a search that found nothing gets it
        // as its only candidate.
        if (p.heapOffsets.empty()) p.heapOffsets.push_back(p.heapOffsetBytes);
        else p.heapOffsets[0] = p.heapOffsetBytes;
        shifts.push_back(p.sectorsPerClusterShift);
    }
    for (uint32_t s : {8u, 9u, 10u, 11u}) shifts.push_back(s);
    return shifts;
}

bool runAdvanced(Fat64Class& p, readWriteInterface* reader, const std::vector<uint32_t>& shifts,
                 const AdvancedChoice& choice) {
    p.stopRequested = 0;
    if (p.tree != nullptr) p.tree->clearTree();
    uint32_t shift = shifts.empty() ? 8 : shifts.front();
    if (choice.clusterShift > 0) shift = static_cast<uint32_t>(choice.clusterShift);
    p.attachReader(reader);
    p.setAdvancedGeometry(shift);
    p.workingRecords.clear();
    auto picked = [](const std::vector<int64_t>& list, int index) {
        return index >= 0 && static_cast<size_t>(index) < list.size();
    };
    // The tree is built from a FAT copy and a heap start: without either the search for
    // entry sets would read the whole volume for nothing.
    if (!picked(p.fatCopyOffsets, choice.candidate) || p.fatCopyOffsets[static_cast<size_t>(choice.candidate)] <= 0) {
        return nothingFound(p, L"no copy of the FAT was found", p.fatSearchUnread);
    }
    if (!picked(p.heapOffsets, choice.heap)) {
        return nothingFound(p, L"no start of the cluster heap was found", p.heapSearchUnread);
    }
    const int64_t f = p.fatCopyOffsets[static_cast<size_t>(choice.candidate)];
    const int64_t h = p.heapOffsets[static_cast<size_t>(choice.heap)];
    if (h <= 0) {
        // A boot sector that gives 0 puts that at the head of the list.
        return nothingFound(p, L"the start of the cluster heap picked lies at the volume's first byte, which holds the boot sector",
                            ReadResult());
    }
    p.carveEntries();
    say(p, L"Maintaining TreeStructure for Tree Control");
    p.buildCarvedTree(h, f);
    // A search stopped by the user keeps what it found, even nothing.
    if (p.workingRecords.empty() && p.stopRequested.load() == 0 && !p.leaving()) {
        return nothingFound(p, L"no directory entry set was found", p.carveUnread);
    }
    p.linkRecords();
    p.fillTree();
    return true;
}

}  // namespace exfatscan
