// The exFAT boot sector checks the parser and the volume list share, and the choice
// between the main boot region and its backup.
#pragma once

#include <cstdint>

#include "disk/read_write_interface.h"

namespace exfat {

// A boot sector the parser can place clusters with: "EXFAT" at 3, 512 to 4096 bytes a
// sector and at most 32 MiB a cluster.
bool soundBootSector(const uint8_t* sector);

// The boot sector the parser works from: the main boot sector when it is sound,
// otherwise the backup boot region's (which starts 12 sectors in), taken only when its
// checksum sector matches the region's eleven sectors.
struct BootCopy {
    bool found = false;
    int64_t offset = 0;  // byte offset of the copy within the volume
    uint8_t sector[512] = {};
    // Not found: why the main boot sector or a backup region could not be read (None
    // when every copy was read and none was sound).
    ReadResult unread;
};
// `volumeStart` is the volume's byte offset for `reader` (0 once the reader's base
// offset points at the volume).
BootCopy findBootSector(readWriteInterface* reader, int64_t volumeStart);

// The boot checksum of a boot region's first eleven sectors (`region`, 11 sectors of
// `sectorBytes` bytes), which leaves out the volume flags and the percent in use.
uint32_t bootChecksum(const uint8_t* region, uint32_t sectorBytes);

}  // namespace exfat
