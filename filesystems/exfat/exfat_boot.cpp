#include "filesystems/exfat/exfat_boot.h"

#include <cstring>
#include <vector>

#include "platform/bytes.h"

namespace exfat {

namespace {
// Sectors of a boot region: the boot sector, eight extended boot sectors, the OEM
// parameters, a reserved sector, then the checksum sector.
constexpr uint32_t kChecksummedSectors = 11;
constexpr uint32_t kBackupRegionSector = 12;
constexpr size_t kVolumeFlags = 106;
constexpr size_t kPercentInUse = 112;
}  // namespace

bool soundBootSector(const uint8_t* sector) {
    platform::ByteView boot(sector, 512);
    if (!boot.matches(3, "EXFAT")) return false;
    const uint8_t sectorShift = boot.u8(108);
    const uint8_t clusterShift = boot.u8(109);
    return sectorShift >= 9 && sectorShift <= 12 && sectorShift + clusterShift <= 25;
}

uint32_t bootChecksum(const uint8_t* region, uint32_t sectorBytes) {
    uint32_t sum = 0;
    const size_t length = size_t{kChecksummedSectors} * sectorBytes;
    for (size_t i = 0; i < length; ++i) {
        if (i == kVolumeFlags || i == kVolumeFlags + 1 || i == kPercentInUse) continue;
        sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    return sum;
}

BootCopy findBootSector(readWriteInterface* reader, int64_t volumeStart) {
    BootCopy copy;
    const ReadResult read = readBytesAt(reader, volumeStart, copy.sector, 512);
    copy.unread |= read;
    if (read && soundBootSector(copy.sector)) {
        copy.found = true;
        return copy;
    }
    // The backup region lies 12 sectors in, in the volume's own sector size, which the
    // damaged main boot sector no longer tells: each size is tried, and a copy counts
    // only when it names the size it was found with.
    std::vector<uint8_t> region;
    for (uint32_t shift = 9; shift <= 12; ++shift) {
        const uint32_t sectorBytes = 1u << shift;
        region.assign(size_t{kChecksummedSectors + 1} * sectorBytes, 0);
        const int64_t at = int64_t{kBackupRegionSector} << shift;
        const ReadResult regionRead =
            readBytesAt(reader, volumeStart + at, region.data(), static_cast<uint32_t>(region.size()));
        copy.unread |= regionRead;
        if (!regionRead) continue;
        if (!soundBootSector(region.data()) || region[108] != shift) continue;
        const uint32_t sum = bootChecksum(region.data(), sectorBytes);
        platform::ByteView check(region.data() + size_t{kChecksummedSectors} * sectorBytes, sectorBytes);
        bool matches = true;
        for (uint32_t i = 0; i < sectorBytes && matches; i += 4) matches = check.le32(i) == sum;
        if (!matches) continue;
        copy.found = true;
        copy.unread = ReadResult();
        copy.offset = at;
        std::memcpy(copy.sector, region.data(), 512);
        return copy;
    }
    std::memset(copy.sector, 0, sizeof copy.sector);
    return copy;
}

}  // namespace exfat
