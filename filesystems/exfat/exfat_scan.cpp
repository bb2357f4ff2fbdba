#include "filesystems/exfat/exfat_scan.h"

#include "platform/product.h"
#include "platform/text.h"

namespace exfatscan {
namespace {

void say(Fat64Class& p, const wchar_t* text) {
    if (p.statusControl != nullptr) p.statusControl->setStatus(text);
}

void box(Fat64Class& p, const wchar_t* text) {
    if (p.messageSink != nullptr) p.messageSink->show(text, platform::kProductTitle, platform::MessageIcon::Information);
}

}  // namespace

bool runStandard(Fat64Class& p, readWriteInterface* reader) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    if (!p.readBootSector()) {
        // A boot sector the image file does not reach, or that only the parent image
        // holds, is no other file system.
        if (p.bootUnread == ReadFailure::ImageEnd || p.bootUnread == ReadFailure::ParentImage) {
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
    if (p.rootUnread == ReadFailure::ImageEnd || p.rootUnread == ReadFailure::ParentImage) {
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

void runAdvanced(Fat64Class& p, readWriteInterface* reader, const std::vector<uint32_t>& shifts,
                 const AdvancedChoice& choice) {
    p.stopRequested = 0;
    if (p.tree != nullptr) p.tree->clearTree();
    uint32_t shift = shifts.empty() ? 8 : shifts.front();
    if (choice.clusterShift > 0) shift = static_cast<uint32_t>(choice.clusterShift);
    p.attachReader(reader);
    p.setAdvancedGeometry(shift);
    p.workingRecords.clear();
    p.carveEntries();
    auto pick = [](const std::vector<int64_t>& list, int index) {
        return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : 0;
    };
    const int64_t f = pick(p.fatCopyOffsets, choice.candidate);
    const int64_t h = pick(p.heapOffsets, choice.heap);
    say(p, L"Maintaining TreeStructure for Tree Control");
    if (h > 0 && f > 0) {
        p.buildCarvedTree(h, f);
        p.linkRecords();
        p.fillTree();
    }
}

}  // namespace exfatscan
