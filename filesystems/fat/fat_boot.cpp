/*
 * Reads a FAT boot sector's parameter block from fixed little-endian offsets, checks its values
 * for plausibility and decides the FAT width from them. findBootSector reads the volume's first
 * 512 bytes. If that block is not plausible, it tries FAT32 backup copies at each sector size from
 * 512 to 4096.
 */
#include "filesystems/fat/fat_boot.h"

#include <cstring>

#include "platform/bytes.h"

namespace fatfs {

namespace {
// Sector numbers a FAT32 backup boot sector may have: inside the reserved area, which
// formatters make 32 sectors long.
constexpr uint32_t kMaxBackupSector = 31;
constexpr uint32_t kDefaultBackupSector = 6;

bool powerOfTwoIn(uint32_t value, uint32_t low, uint32_t high) {
    // value & (value - 1) clears the lowest set bit, so only a power of two gives 0: 4096 & 4095
    // is 0, but 768 & 767 is 512.
    return value >= low && value <= high && (value & (value - 1)) == 0;
}
}  // namespace

uint64_t BootParameters::clusterCount() const {
    // Guards against unsigned underflow and division by zero; a volume no larger than its metadata
    // has no clusters.
    if (sectorsPerCluster == 0 || totalSectors <= dataStartSector()) return 0;
    return (totalSectors - dataStartSector()) / sectorsPerCluster;
}

BootParameters parseBootSector(const uint8_t* sector) {
    platform::ByteView b(sector, 512);
    BootParameters p;
    p.bytesPerSector = b.le16(0x0B);
    p.sectorsPerCluster = b.u8(0x0D);
    p.reservedSectors = b.le16(0x0E);
    p.numberOfFats = b.u8(0x10);
    p.rootEntryCount = b.le16(0x11);
    // The 16-bit total at 0x13 wins whenever it is not 0.
    p.totalSectors = b.le16(0x13) != 0 ? b.le16(0x13) : b.le32(0x20);
    p.fatSize16 = b.le16(0x16);
    p.fatSize32 = b.le32(0x24);
    p.rootCluster = b.le32(0x2C);
    p.backupBootSector = b.le16(0x32);
    return p;
}

bool plausible(const BootParameters& b) {
    if (!powerOfTwoIn(b.bytesPerSector, 512, 4096)) return false;
    if (!powerOfTwoIn(b.sectorsPerCluster, 1, 128)) return false;
    if (b.reservedSectors < 1 || b.numberOfFats < 1) return false;
    if (b.fatSectors() == 0) return false;
    return b.totalSectors >= b.dataStartSector();
}

}  // namespace fatfs

namespace fatfs {

Width widthOf(const BootParameters& b) {
    if (!plausible(b)) return Width::None;
    if (b.isFat32()) return Width::Fat32;
    return b.isFat12() ? Width::Fat12 : Width::Fat16;
}


BootCopy findBootSector(readWriteInterface* reader, int64_t volumeStart) {
    BootCopy copy;
    copy.firstRead = readBytesAt(reader, volumeStart, copy.sector, 512);
    if (!copy.firstRead) return copy;
    copy.params = parseBootSector(copy.sector);
    if (plausible(copy.params)) {
        copy.found = true;
        return copy;
    }
    uint32_t candidates[2] = {kDefaultBackupSector, 0};
    const uint32_t named = platform::ByteView(copy.sector, 512).le16(0x32);
    // A named sector equal to 6 or outside 1 to 31 leaves the slot at 0, which the loop skips, so
    // no place is tried twice.
    if (named != kDefaultBackupSector && named >= 1 && named <= kMaxBackupSector) candidates[1] = named;
    for (uint32_t at : candidates) {
        if (at == 0) continue;
        for (uint32_t sectorBytes = 512; sectorBytes <= 4096; sectorBytes *= 2) {
            uint8_t sector[512];
            // The copy's offset scales with the tried sector size: sector 6 at 4096 bytes is byte
            // 24576.
            if (!readBytesAt(reader, volumeStart + int64_t{at} * sectorBytes, sector, 512)) continue;
            const BootParameters b = parseBootSector(sector);
            if (sector[510] != 0x55 || sector[511] != 0xAA) continue;
            if (widthOf(b) != Width::Fat32 || b.bytesPerSector != sectorBytes || b.backupBootSector != at) continue;
            // The copy must lie inside the reserved area it describes.
            if (b.reservedSectors <= at) continue;
            copy.found = true;
            copy.offset = int64_t{at} * sectorBytes;
            std::memcpy(copy.sector, sector, 512);
            copy.params = b;
            return copy;
        }
    }
    // found stays false, while sector and params still hold the first sector and its parse.
    return copy;
}

}  // namespace fatfs
