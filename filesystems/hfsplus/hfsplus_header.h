// The HFS+ volume header checks the parser and the volume list share, and the choice
// between the volume header and the alternate one at the volume's end.
#pragma once

#include <cstdint>

#include "disk/read_write_interface.h"

namespace hfs {

// A volume header the parser can work from: the signature "H+" of a version below 256,
// a block size it accepts and at least one block.
bool soundVolumeHeader(const uint8_t* header);

// The volume header the parser works from: the one 1024 bytes into the volume when it
// is sound, otherwise the alternate header, which lies 1024 bytes before the volume's
// end. That end is known only roughly (a table's size in whole MiB, a partition longer
// than its volume), so the alternate is looked for at every sector within 1 MiB of
// `volumeBytes` and taken only where the header itself places the volume's end.
struct HeaderCopy {
    bool found = false;
    int64_t offset = 0;  // byte offset of the header within the volume
    uint8_t header[512] = {};
    // Why the reads of the header and of the window searched for the alternate failed.
    ReadResult read;
};
// `volumeStart` is the volume's byte offset for `reader` (0 once the reader's base
// offset points at the volume); `volumeBytes` 0 or less looks at the first header only.
HeaderCopy findVolumeHeader(readWriteInterface* reader, int64_t volumeStart, int64_t volumeBytes);

}  // namespace hfs
