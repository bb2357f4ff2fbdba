// CRC-32 of IEEE 802.3 (the reflected polynomial 0xEDB88320, zlib's crc32), the checksum
// of a GPT header and of its partition-entry array.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The CRC of `count` bytes, continuing `crc`, the CRC of the bytes before them (0 to
// begin), so that a long run may be summed piece by piece.
uint32_t crc32(const void* data, size_t count, uint32_t crc = 0);

}  // namespace platform
