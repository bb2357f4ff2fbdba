/*
 * Computes the reflected, table-driven CRC-32. The 256-entry table is built once, on the first
 * call. Each byte then folds into the running value, which is inverted on entry and on exit.
 */
#include "platform/crc32.h"

#include <array>

namespace platform {

uint32_t crc32(const void* data, size_t count, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Undoing the previous call's final inversion lets crc32(b, n, crc32(a, m)) equal the CRC of a
    // followed by b.
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace platform
