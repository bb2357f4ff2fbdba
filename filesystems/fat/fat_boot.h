// The FAT boot sector's parameter block, parsed from bytes and checked by its values
// (whatever OEM name the formatter wrote: "MSDOS5.0", "MSWIN4.1", "mkfs.fat", "BSD  4.4",
// a camera's own).
#pragma once

#include <cstdint>

#include "disk/read_write_interface.h"

namespace fatfs {

// A volume with fewer data clusters than this has a FAT of 12-bit entries (FAT12):
// the count of clusters, not the FAT size field, tells FAT12 from FAT16. Formatters
// size their FATs by this count and the FAT drivers of Windows and Linux read the
// entries' width from it, so the parsers decide by it too.
constexpr uint64_t kFat16MinClusters = 4085;

struct BootParameters {
    uint32_t bytesPerSector = 0;     // 0x0B
    uint32_t sectorsPerCluster = 0;  // 0x0D
    uint32_t reservedSectors = 0;    // 0x0E
    uint32_t numberOfFats = 0;       // 0x10
    uint32_t rootEntryCount = 0;     // 0x11
    uint64_t totalSectors = 0;       // 0x13, or 0x20 when that is 0
    uint32_t fatSize16 = 0;          // 0x16
    uint32_t fatSize32 = 0;          // 0x24
    uint32_t rootCluster = 0;        // 0x2C (FAT32)
    uint32_t backupBootSector = 0;   // 0x32 (FAT32)

    // FATSz16 decides: not 0 is FAT16, 0 is FAT32.
    bool isFat32() const { return fatSize16 == 0; }
    // A FAT16-style parameter block (FATSz16 not 0) over fewer than 4,085 clusters.
    bool isFat12() const { return !isFat32() && clusterCount() < kFat16MinClusters; }
    uint64_t fatSectors() const { return isFat32() ? fatSize32 : fatSize16; }
    uint64_t clusterBytes() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
    uint64_t rootDirectorySectors() const {
        return bytesPerSector == 0 ? 0
                                   : (uint64_t{rootEntryCount} * 32 + bytesPerSector - 1) / bytesPerSector;
    }
    // First sector of cluster 2.
    uint64_t dataStartSector() const {
        return uint64_t{reservedSectors} + uint64_t{numberOfFats} * fatSectors() + rootDirectorySectors();
    }
    // Number of data clusters (cluster numbers 2 .. count + 1).
    uint64_t clusterCount() const;
};

// The parameter block of a 512-byte boot sector.
BootParameters parseBootSector(const uint8_t* sector);

// A sound parameter block: bytes per sector a power of two from 512 to 4096, sectors
// per cluster a power of two from 1 to 128, at least one reserved sector and one FAT,
// a FAT size that is not 0 and a volume that holds the reserved area, the FATs and the
// root directory.
bool plausible(const BootParameters& b);

// The FAT width of a sound parameter block, decided as the FAT drivers of Windows and
// Linux decide it: FATSz16 0 is FAT32, otherwise fewer than 4085 clusters is FAT12.
enum class Width { None, Fat12, Fat16, Fat32 };
Width widthOf(const BootParameters& b);

// The boot sector a FAT parser works from. The first sector when its parameter block
// is sound; otherwise, for FAT32, the backup copy: at the sector a damaged first
// sector still names, or at sector 6 where every formatter puts it, in units of the
// copy's own sector size. A copy counts only when it is a sound FAT32 parameter block
// that names its own place, so a stray sector is not taken for one.
struct BootCopy {
    bool found = false;
    // The read of the first sector; a copy is looked for only when it was read whole.
    ReadResult firstRead;
    int64_t offset = 0;  // byte offset of the copy within the volume
    uint8_t sector[512] = {};
    BootParameters params;
};
// `volumeStart` is the volume's byte offset for `reader` (0 once the reader's base
// offset points at the volume).
BootCopy findBootSector(readWriteInterface* reader, int64_t volumeStart);

}  // namespace fatfs
