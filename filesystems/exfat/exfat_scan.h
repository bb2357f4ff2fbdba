// The order in which a scan worker drives the exFAT parser: Standard mode, and the
// Advanced mode's two phases (the searches for FAT copies and heap starts, then the
// carving and the tree built with the copy, heap start and cluster size picked).
#pragma once

#include <vector>

#include "filesystems/exfat/exfat.h"

namespace exfatscan {

inline constexpr wchar_t kNotExFatText[] = L"Selected Drive is not in exFat Format";
inline constexpr wchar_t kDoneBoxText[] = L"done...";
inline constexpr wchar_t kRootErrorText[] = L"error...";

struct AdvancedChoice {
    int wantedCount = 3;     // FAT copies (and heap starts) to look for; 3 when below 1
    int candidate = 0;       // the FAT copy picked
    // The sectors-per-cluster shift picked from the offered ones (the page's list holds
    // shifts); 0 or below: the first one offered.
    int clusterShift = 0;
    int heap = 0;            // the cluster-heap start picked
};

// Standard mode. False when the boot sector or the root directory was refused (the
// worker then ends without its common end).
bool runStandard(Fat64Class& parser, readWriteInterface* reader);

// The advanced options page's searches: fills fatCopyOffsets and heapOffsets (the boot
// sector's heap start first when the boot sector could be read) and returns the
// cluster-size shifts offered.
std::vector<uint32_t> searchCandidates(Fat64Class& parser, readWriteInterface* reader, int wantedCount);

// The browser's Advanced worker over the searched parser. False when it found nothing
// to build a tree from (no FAT copy, no heap start, no entry set): it then showed a box
// that says so, and the scan is refused.
bool runAdvanced(Fat64Class& parser, readWriteInterface* reader, const std::vector<uint32_t>& shifts,
                 const AdvancedChoice& choice);

}  // namespace exfatscan
