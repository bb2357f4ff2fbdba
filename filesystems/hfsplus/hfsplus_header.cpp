#include "filesystems/hfsplus/hfsplus_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filesystems/hfsplus/hfsplus.h"
#include "platform/bytes.h"

namespace hfs {

namespace {
constexpr int64_t kHeaderOffset = 1024;
constexpr int64_t kHeaderBytes = 512;
// How far from the size it was given the volume's end is looked for.
constexpr int64_t kEndSearchBytes = int64_t{1} << 20;
}  // namespace

bool soundVolumeHeader(const uint8_t* header) {
    platform::ByteView v(header, kHeaderBytes);
    return v.u8(0) == 'H' && v.u8(1) == '+' && v.u8(2) == 0 && validBlockSize(v.be32(40)) && v.be32(44) != 0;
}

HeaderCopy findVolumeHeader(readWriteInterface* reader, int64_t volumeStart, int64_t volumeBytes) {
    HeaderCopy copy;
    copy.offset = kHeaderOffset;
    if (reader == nullptr || volumeStart < 0) return copy;
    copy.read = readBytesAt(reader, volumeStart + kHeaderOffset, copy.header, kHeaderBytes);
    if (soundVolumeHeader(copy.header)) {
        copy.found = true;
        return copy;
    }
    if (volumeBytes <= 0 || volumeBytes > INT64_MAX - volumeStart - 2 * kEndSearchBytes) return copy;
    // The window of sectors that may hold the alternate header, inside the disk.
    int64_t first = std::max<int64_t>(kHeaderOffset + kHeaderBytes, volumeBytes - kEndSearchBytes - kHeaderOffset);
    int64_t last = volumeBytes + kEndSearchBytes - kHeaderOffset;  // the last header start
    const uint64_t disk = reader->diskBytes();
    const int64_t absoluteStart = volumeStart + std::max<int64_t>(reader->baseOffset, 0);
    if (disk != 0) {
        if (static_cast<uint64_t>(absoluteStart) >= disk) return copy;
        last = std::min<int64_t>(last, static_cast<int64_t>(disk) - absoluteStart - kHeaderBytes);
    }
    first = (first + 511) / 512 * 512;
    if (last < first) return copy;
    std::vector<uint8_t> window(static_cast<size_t>(last - first + kHeaderBytes));
    copy.read |= readBytesAt(reader, volumeStart + first, window.data(), static_cast<uint32_t>(window.size()));
    for (int64_t at = last / 512 * 512; at >= first; at -= 512) {
        const uint8_t* h = window.data() + (at - first);
        if (!soundVolumeHeader(h)) continue;
        platform::ByteView v(h, kHeaderBytes);
        // The volume ends 1024 bytes after the alternate header; its blocks fill it up
        // to less than one block.
        const uint64_t blocksBytes = uint64_t{v.be32(44)} * v.be32(40);
        const uint64_t end = static_cast<uint64_t>(at + kHeaderOffset);
        if (end < blocksBytes || end - blocksBytes >= v.be32(40)) continue;
        copy.found = true;
        copy.offset = at;
        std::memcpy(copy.header, h, kHeaderBytes);
        return copy;
    }
    return copy;
}

}  // namespace hfs
