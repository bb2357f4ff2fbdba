// The partition table scan (MBR and GPT) and the sector-by-sector search over a disk
// made of the input bytes.
#include <cstdint>
#include <vector>

#include "disk/volumes/partition.h"
#include "tests/support/memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    for (uint8_t gpt : {0, 1}) {
        PellicorShared shared;
        PartitionOwner owner;
        Partition p(shared);
        p.ownerDialog = &owner;
        p.useGpt = gpt;
        p.scanPartitionTable(&reader);
    }
    // The search: a disk a little longer than the input (reads past it fail), a range
    // and the skip taken from the input's last bytes.
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    PellicorShared shared;
    shared.diskSectorCount = static_cast<int64_t>(size / 512) + (last & 3) * 1000;
    PartitionOwner owner;
    Partition p(shared);
    p.ownerDialog = &owner;
    p.skipVolumeSize = last >> 7;
    p.startSector = (last & 0x40) ? static_cast<int64_t>(size % 4096) - 2048 : 0;
    p.endSector = (last & 0x20) ? static_cast<int64_t>(size % 8192) : 0;
    p.advancedScan(&reader);
    return 0;
}
