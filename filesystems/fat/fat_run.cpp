#include "filesystems/fat/fat_run.h"

#include <climits>

#include "platform/product.h"
#include "platform/text.h"

namespace fatscan {

namespace {

constexpr wchar_t kAdvancedMode[] = L"Advanced";

void say(FatParser& p, const wchar_t* text) {
    if (p.statusControl != nullptr) p.statusControl->setStatus(text);
}

void box(FatParser& p, const wchar_t* text) { p.showInformation(text); }

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool runStandard(FatParser& p, readWriteInterface* reader) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    if (!p.readBootSector()) {
        if (p.bootUnreadable()) {
            // Not a volume of another kind: one whose first sector is not there to read.
            box(p, (fscommon::withCause(kBootUnreadText, p.bootReadFailure) + L".").c_str());
        } else {
            box(p, p.fat12Volume ? kFat12Text : p.fat32 ? kNotFat32Text : kNotFat16Text);
        }
        return false;
    }
    // Without its root there is nothing to list: the volume is refused, never shown as
    // an empty tree (rootPlaced names the cause of the root's failed read).
    std::wstring what;
    if (!p.rootReadable(what)) {
        box(p, fscommon::unreadableRootText(what, L"Advanced").c_str());
        return false;
    }
    p.loadFat();
    p.loadRootDirectory();
    if (!p.rootPlaced(what)) {
        box(p, fscommon::unreadableRootText(what, L"Advanced").c_str());
        return false;
    }
    say(p, p.fat32 ? L"Finding Fat32 File And Directory entries recursively...."
                   : L"Finding Fat16 File And Directory entries recursively....");
    p.scanVolume();
    say(p, L"maintaining tree Structure in vector...");
    p.linkRecords();
    say(p, L"Creating Tree Structure....");
    p.fillTree();
    say(p, L"Tree Structure Created.");
    if (!p.fat32) {
        if (p.progressWindow != nullptr) {
            p.progressWindow->setRange(100);
            p.progressWindow->setPosition(100);
        }
        // A scan that could not read everything ends with the page's incomplete text
        // instead.
        if (!p.scanIncomplete()) box(p, kFat16DoneText);
    }
    return true;
}

}  // namespace

bool runAdvancedSteps(FatParser& p, readWriteInterface* reader, const AdvancedChoice& choice) {
    p.stopRequested = 0;
    if (p.tree != nullptr) p.tree->clearTree();
    int sectors = choice.clusterSectors > 0     ? choice.clusterSectors
                  : p.bootSectorsPerCluster > 0 ? p.bootSectorsPerCluster
                                                : 8;
    if (sectors > 128) sectors = 128;
    p.freeBuffers();
    p.attachReader(reader);
    p.workingRecords.clear();
    // Without a copy of the FAT there is nothing this mode builds from: the volume is
    // refused, never shown as an empty tree.
    const size_t i = choice.candidate >= 0 ? static_cast<size_t>(choice.candidate) : SIZE_MAX;
    if (i >= p.fatCopyOffsets.size()) {
        const std::wstring what =
            p.fatCopyOffsets.empty()
                ? fscommon::withCause(L"no copy of the FAT was found", p.fatSearchRead.failure)
                : platform::formatText("the copy of the FAT chosen, number %d, is not one of the %d found "
                                       "(numbered from 0)",
                                       choice.candidate,
                                       static_cast<int>(std::min<size_t>(p.fatCopyOffsets.size(), INT_MAX)));
        box(p, fscommon::nothingFoundText(kAdvancedMode, what).c_str());
        return false;
    }
    if (p.advancedRunCount < UINT16_MAX) ++p.advancedRunCount;
    putLe16(p.bootParameters + 0x0B, 512);
    p.bootParameters[0x0D] = static_cast<uint8_t>(sectors);
    if (!p.fat32) {
        putLe16(p.bootParameters + 0x11, 512);
        p.rootDirectoryBytes = 0x4000;
    }
    p.clusterBytes = int64_t{sectors} * 512;
    p.setAdvancedGeometry(p.fatCopyOffsets[i]);
    const bool searchedAll = p.carveEntries();
    say(p, L"Maintaining directory Structure in AdvanceScanning");
    p.buildCarvedTree();
    // Nothing but the two stand-ins ("DUMMY ENTRY", "ORPHAN ENTRY"): no entry was found
    // that names a folder or a file (a search that Stop ended shows what it found).
    if (searchedAll && p.workingRecords.size() <= 2) {
        std::wstring what = L"no directory entry was found on the volume";
        if (p.scanIncomplete()) what += L" (" + p.unread().text() + L")";
        box(p, fscommon::nothingFoundText(kAdvancedMode, what).c_str());
        return false;
    }
    say(p, p.fat32 ? L"Maintaining TreeStructure for Tree Control"
                   : L"Maintaining Tree Structure for Tree Control");
    p.linkRecords();
    p.fillTree();
    return true;
}

std::vector<int64_t> searchFatCopies(FatParser& p, readWriteInterface* reader, int wantedCount) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    p.readBootSector();
    std::vector<int64_t> found;
    p.fatCopyOffsets = p.findFatCopies(found, wantedCount);
    return p.fatCopyOffsets;
}

bool run(FatParser& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice) {
    if (mode == Mode::Advanced) {
        searchFatCopies(parser, reader, choice.wantedCount);
        return runAdvancedSteps(parser, reader, choice);
    }
    return runStandard(parser, reader);
}

}  // namespace fatscan
