// The order in which a scan worker drives the FAT16 and FAT32 parsers in each mode.
#pragma once

#include "filesystems/fat/fat.h"

namespace fatscan {

enum class Mode { Standard = 1, Advanced = 2 };

struct AdvancedChoice {
    int wantedCount = 3;     // FAT copies to look for
    int candidate = 0;       // the copy the user picked
    int clusterSectors = 0;  // sectors per cluster; 0 takes the boot sector's (else 8)
};

inline constexpr wchar_t kNotFat16Text[] = L"Selected Drive is not in Fat16 Format";
inline constexpr wchar_t kNotFat32Text[] = L"Selected Drive is not in Fat32 Format";
inline constexpr wchar_t kFat12Text[] =
    L"Selected Drive is in Fat12 Format: only Fat16 and Fat32 volumes can be read";
inline constexpr wchar_t kFat16DoneText[] = L"done...";
inline constexpr wchar_t kBootUnreadText[] = L"The boot sector of this volume could not be read";

// Runs every step of the chosen mode; false when it refused the volume (the worker's box
// has been shown): Standard mode for its boot sector or a root folder that cannot be
// read, Advanced mode for finding nothing to build from (no copy of the FAT chosen, no
// directory entry anywhere on the volume).
bool run(FatParser& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice = {});

// The advanced options page's part of Advanced mode: the search for FAT copies.
std::vector<int64_t> searchFatCopies(FatParser& parser, readWriteInterface* reader, int wantedCount);
// The browser's part of Advanced mode, on a parser that searched before; false when it
// refused the volume, as run says.
bool runAdvancedSteps(FatParser& parser, readWriteInterface* reader, const AdvancedChoice& choice);

}  // namespace fatscan
