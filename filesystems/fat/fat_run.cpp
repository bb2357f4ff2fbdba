#include "filesystems/fat/fat_run.h"

#include "platform/product.h"

namespace fatscan {

namespace {

void say(FatParser& p, const wchar_t* text) {
    if (p.statusControl != nullptr) p.statusControl->setStatus(text);
}

void box(FatParser& p, const wchar_t* text) {
    if (p.messageSink != nullptr) {
        p.messageSink->show(text, platform::kProductTitle, platform::MessageIcon::Information);
    }
}

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool runStandard(FatParser& p, readWriteInterface* reader) {
    p.attachReader(reader);
    p.volumeSizeBytes = p.boundedByDisk(p.sizeFromVolumeRecord());
    if (!p.readBootSector()) {
        if (p.bootUnreadable) {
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
        box(p, kFat16DoneText);
    }
    return true;
}

}  // namespace

void runAdvancedSteps(FatParser& p, readWriteInterface* reader, const AdvancedChoice& choice) {
    p.stopRequested = 0;
    if (p.tree != nullptr) p.tree->clearTree();
    int sectors = choice.clusterSectors > 0     ? choice.clusterSectors
                  : p.bootSectorsPerCluster > 0 ? p.bootSectorsPerCluster
                                                : 8;
    if (sectors > 128) sectors = 128;
    p.freeBuffers();
    p.attachReader(reader);
    if (p.advancedRunCount < UINT16_MAX) ++p.advancedRunCount;
    putLe16(p.bootParameters + 0x0B, 512);
    p.bootParameters[0x0D] = static_cast<uint8_t>(sectors);
    if (!p.fat32) {
        putLe16(p.bootParameters + 0x11, 512);
        p.rootDirectoryBytes = 0x4000;
    }
    p.clusterBytes = int64_t{sectors} * 512;
    p.workingRecords.clear();
    const size_t i = choice.candidate >= 0 ? static_cast<size_t>(choice.candidate) : SIZE_MAX;
    const int64_t chosen = i < p.fatCopyOffsets.size() ? p.fatCopyOffsets[i] : 0;
    p.setAdvancedGeometry(chosen);
    p.carveEntries();
    say(p, L"Maintaining directory Structure in AdvanceScanning");
    p.buildCarvedTree();
    say(p, p.fat32 ? L"Maintaining TreeStructure for Tree Control"
                   : L"Maintaining Tree Structure for Tree Control");
    p.linkRecords();
    p.fillTree();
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
        runAdvancedSteps(parser, reader, choice);
        return true;
    }
    return runStandard(parser, reader);
}

}  // namespace fatscan
