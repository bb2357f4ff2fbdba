/*
 * Decodes LZNT1 data chunk by chunk, each chunk being a 2-byte header followed by either stored
 * bytes or groups of a flag byte and eight literals or back-references. Output is written in
 * place, and a back-reference copies from bytes already produced by the same chunk. The function
 * returns as soon as damage stops decoding, keeping the bytes produced so far.
 */
#include "filesystems/ntfs/lznt1.h"

#include <cstring>

namespace ntfsrec {

namespace {
// The largest amount of output one chunk may give, and the width that a short chunk is padded to.
constexpr size_t kChunkSize = 4096;
}

size_t lznt1Decompress(const uint8_t* input, size_t inputLength, uint8_t* output, size_t capacity, bool& damaged) {
    damaged = false;
    size_t in = 0;
    size_t out = 0;
    while (in + 2 <= inputLength) {
        unsigned header = input[in] | (input[in + 1] << 8);
        // A zero header marks the end of the compressed data.
        if (header == 0) break;
        // The low 12 bits hold the chunk's size minus one, so a chunk carries 1 to 4096 bytes
        // after its header.
        size_t dataSize = (header & 0x0FFF) + 1;
        size_t chunkEnd = in + 2 + dataSize;
        if (chunkEnd > inputLength) {
            damaged = true;
            break;
        }
        size_t chunkStart = out;
        size_t chunkLimit = chunkStart + kChunkSize < capacity ? chunkStart + kChunkSize : capacity;
        size_t p = in + 2;
        if ((header & 0x8000) == 0) {
            // A stored chunk: its bytes as they are.
            size_t n = dataSize < chunkLimit - out ? dataSize : chunkLimit - out;
            if (n < dataSize) damaged = true;
            std::memcpy(output + out, input + p, n);
            out += n;
        } else {
            while (p < chunkEnd && !damaged) {
                uint8_t flags = input[p++];
                for (int bit = 0; bit < 8 && p < chunkEnd; ++bit) {
                    if ((flags & (1u << bit)) == 0) {
                        if (out >= chunkLimit) {
                            damaged = true;
                            break;
                        }
                        output[out++] = input[p++];
                        continue;
                    }
                    if (p + 2 > chunkEnd) {
                        damaged = true;
                        break;
                    }
                    unsigned token = input[p] | (input[p + 1] << 8);
                    p += 2;
                    size_t produced = out - chunkStart;
                    // The split between displacement and length moves one bit towards the
                    // displacement each time the chunk's output doubles past 16 bytes.
                    unsigned lengthBits = 12;
                    // For example, with 100 bytes produced, i goes 99, 49, 24 and then stops at
                    // 12, which leaves 9 length bits.
                    for (size_t i = produced - 1; produced > 0 && i >= 0x10; i >>= 1) --lengthBits;
                    size_t length = (token & ((1u << lengthBits) - 1)) + 3;
                    size_t displacement = (token >> lengthBits) + 1;
                    // A reference may only reach back into this chunk's own output.
                    if (produced == 0 || displacement > produced) {
                        damaged = true;
                        break;
                    }
                    for (size_t i = 0; i < length; ++i) {
                        if (out >= chunkLimit) {
                            damaged = true;
                            break;
                        }
                        // Copying one byte at a time lets a reference overlap its own output, so
                        // displacement 1 with length 5 repeats the last byte five times.
                        output[out] = output[out - displacement];
                        ++out;
                    }
                    if (damaged) break;
                }
            }
            if (damaged) break;
        }
        in = chunkEnd;
        // A short chunk stands for a whole 4 KiB when more chunks follow.
        if (in + 2 <= inputLength && (input[in] | input[in + 1]) != 0 && out < chunkStart + kChunkSize) {
            // Padding stops at capacity, so the last chunk that fits may stay short.
            size_t padEnd = chunkStart + kChunkSize < capacity ? chunkStart + kChunkSize : capacity;
            std::memset(output + out, 0, padEnd - out);
            out = padEnd;
        }
        // A full output buffer ends decoding even when more input remains.
        if (out >= capacity) break;
    }
    return out;
}

}  // namespace ntfsrec
