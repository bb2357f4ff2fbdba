// LZNT1, the compression NTFS applies to each 4 KiB chunk of a compression unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfsrec {

// Decodes `input` into `output` (at most `capacity` bytes) and returns the number of
// bytes produced. A chunk that decodes to less than 4096 bytes and is followed by
// another chunk is padded with zeros to 4096 bytes. `damaged` is set when a chunk runs
// past the input, a back-reference points before the start of the output, or the
// output would overflow.
size_t lznt1Decompress(const uint8_t* input, size_t inputLength, uint8_t* output, size_t capacity, bool& damaged);

}  // namespace ntfsrec
