// Which recovery modes the recovery-mode page offers for a volume.
#pragma once

#include <string>

namespace wizard {

struct OfferedModes {
    bool standard = true;
    bool advanced = true;
    bool deep = true;
    // Advanced mode also asks "Is Drive Formated..?" (names beginning "fat", which
    // covers "FAT64", the scans' name for exFAT).
    bool formattedCheck = false;
};

// The first three characters of the name after leading white space.
std::wstring fileSystemPrefix(const std::wstring& fileSystemName);

// By the prefix, without regard to case: "fat" and "exf" offer Standard and Advanced,
// "ext" Standard only, "HFS" Standard and Deep, "ntf" all three. Advanced exists only
// for NTFS and the FAT family, so any other name (a GPT entry's name, "CUSTOM ")
// offers Standard and Deep, never a mode no parser has.
OfferedModes offeredModes(const std::wstring& fileSystemName);

}  // namespace wizard
