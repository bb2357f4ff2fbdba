#include "filesystems/fat/fat_boot.h"

#include "platform/bytes.h"

namespace fatfs {

namespace {
bool powerOfTwoIn(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}
}  // namespace

uint64_t BootParameters::clusterCount() const {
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
    p.totalSectors = b.le16(0x13) != 0 ? b.le16(0x13) : b.le32(0x20);
    p.fatSize16 = b.le16(0x16);
    p.fatSize32 = b.le32(0x24);
    p.rootCluster = b.le32(0x2C);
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
