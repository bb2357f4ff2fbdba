// One row of the volume list: written by the partition scans, copied by the pages,
// the browser and every parser.
#pragma once

#include <cstdint>
#include <string>

struct VolumeRecord {
    // "NTFS", "FAT12", "FAT16", "FAT32", "FAT64" (exFAT), "extX", "HFS+", "UNKNOWN",
    // "Unknown" or a GPT entry's name; compared without regard to case.
    std::wstring fileSystemName;
    // Shown by the browser in place of the volume number when not empty.
    std::wstring displayText;
    std::wstring volumeNumberText;
    // "<MiB>   MB", "<MiB>  MB" or a bare number; the leading number times 2^20 is the
    // volume's size in bytes.
    std::wstring sizeMbText;
    // First sector of the volume on the virtual disk (512-byte sectors).
    int64_t startSector = 0;
    // Sectors the volume spans, from the table entry (or, in the sector search, the
    // boot sector) that gave its size; 0 when not known. A claim: bound it by the disk.
    int64_t sectorCount = 0;
};
