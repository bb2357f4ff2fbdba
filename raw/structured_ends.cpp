#include "raw/structured_ends.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace raw {
namespace {

constexpr int64_t kSector = 512;
// Reads outside the chunk in hand: large enough that a walk over a file's sub-blocks or
// entropy-coded data reads each sector once.
constexpr int64_t kWindowBytes = 64 * 1024;

bool isPdfWhitespace(int b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f';
}

bool isPdfRegular(int b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// `word` at `at`, not followed by a letter or digit (so "trailer" but not "trailers").
bool keywordAt(VolumeBytes& bytes, int64_t at, const char* word) {
    size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i) {
        if (bytes.at(at + static_cast<int64_t>(i)) != static_cast<uint8_t>(word[i])) return false;
    }
    int next = bytes.at(at + static_cast<int64_t>(n));
    return next >= 0 && !isPdfRegular(next);
}

// Digits at `at`, at most `most`: how many, 0 when none.
int64_t digitsAt(VolumeBytes& bytes, int64_t at, int64_t most) {
    int64_t n = 0;
    while (n < most) {
        int b = bytes.at(at + n);
        if (b < '0' || b > '9') break;
        ++n;
    }
    return n;
}

int64_t whitespaceAt(VolumeBytes& bytes, int64_t at, int64_t limit) {
    int64_t n = 0;
    while (at + n < limit && isPdfWhitespace(bytes.at(at + n))) ++n;
    return n;
}

// Whether the "%%EOF" at `eof` closes a revision: "startxref", the offset of its
// cross-reference section, then the line with "%%EOF" (at most `kMaxGap` bytes between).
bool closesRevision(VolumeBytes& bytes, int64_t eof, int64_t floor) {
    constexpr int64_t kMaxGap = 64;
    int64_t at = eof - 1;
    int64_t lowest = std::max(floor, eof - kMaxGap);
    while (at >= lowest && isPdfWhitespace(bytes.at(at))) --at;
    int64_t digits = 0;
    while (at >= lowest && bytes.at(at) >= '0' && bytes.at(at) <= '9') {
        --at;
        ++digits;
    }
    if (digits == 0 || at < lowest || !isPdfWhitespace(bytes.at(at))) return false;
    while (at >= lowest && isPdfWhitespace(bytes.at(at))) --at;
    static const char kStartxref[] = "startxref";
    const int64_t n = 9;
    if (at - (n - 1) < lowest) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (bytes.at(at - (n - 1) + i) != static_cast<uint8_t>(kStartxref[i])) return false;
    }
    return true;
}

// What opens a revision appended after "%%EOF": "N G obj" (a cross-reference stream is
// such an object too), "xref", "trailer" or "startxref".
bool revisionAt(VolumeBytes& bytes, int64_t at, int64_t limit) {
    if (keywordAt(bytes, at, "xref") || keywordAt(bytes, at, "trailer") ||
        keywordAt(bytes, at, "startxref")) {
        return true;
    }
    // Object numbers have at most 10 digits, generations at most 5.
    int64_t n = digitsAt(bytes, at, 10);
    if (n == 0) return false;
    at += n;
    int64_t s = whitespaceAt(bytes, at, limit);
    if (s == 0) return false;
    at += s;
    n = digitsAt(bytes, at, 5);
    if (n == 0) return false;
    at += n;
    s = whitespaceAt(bytes, at, limit);
    if (s == 0) return false;
    return keywordAt(bytes, at + s, "obj");
}

// The offset of the next "%%EOF" at or after `from` that ends before `limit`, or -1;
// also -1 when a "%PDF-" header comes first: the revision was cut short and what
// follows is another file.
int64_t findEof(VolumeBytes& bytes, int64_t from, int64_t limit) {
    static const char kEof[] = "%%EOF";
    static const char kHeader[] = "%PDF-";
    const int64_t n = 5;
    int64_t at = from;
    while (at + n <= limit) {
        int64_t count = 0;
        const uint8_t* run = bytes.span(at, count);
        if (run == nullptr) return -1;
        count = std::min(count, limit - at);
        const void* hit = std::memchr(run, '%', static_cast<size_t>(count));
        if (hit == nullptr) {
            at += count;
            continue;
        }
        at += static_cast<const uint8_t*>(hit) - run;
        if (at + n > limit) return -1;
        int64_t i = 1;
        while (i < n && bytes.at(at + i) == static_cast<uint8_t>(kEof[i])) ++i;
        if (i == n) return at;
        i = 1;
        while (i < n && bytes.at(at + i) == static_cast<uint8_t>(kHeader[i])) ++i;
        if (i == n) return -1;
        ++at;
    }
    return -1;
}

// Bytes of a GIF colour table whose packed field is `packed`: 3 x 2^(size + 1) when
// the table is present.
int64_t colourTableBytes(int packed) {
    return (packed & 0x80) != 0 ? int64_t{3} << ((packed & 7) + 1) : 0;
}

// Past a chain of data sub-blocks at `at` (a count byte, that many bytes, ..., a zero
// count), or -1 when the chain runs to `limit` or into bytes that cannot be read.
int64_t pastSubBlocks(VolumeBytes& bytes, int64_t at, int64_t limit) {
    while (at < limit) {
        int n = bytes.at(at);
        if (n < 0) return -1;
        ++at;
        if (n == 0) return at;
        at += n;
    }
    return -1;
}

// From inside a scan's entropy-coded data at `at`: the offset of the marker that ends
// it (its first FF), or -1. FF 00 is a stuffed data byte, FF D0 to FF D7 are restart
// markers inside the scan, and FF bytes before a marker are fill.
int64_t entropyDataEnd(VolumeBytes& bytes, int64_t at, int64_t limit) {
    while (at < limit) {
        int64_t count = 0;
        const uint8_t* run = bytes.span(at, count);
        if (run == nullptr) return -1;
        count = std::min(count, limit - at);
        const void* hit = std::memchr(run, 0xFF, static_cast<size_t>(count));
        if (hit == nullptr) {
            at += count;
            continue;
        }
        at += static_cast<const uint8_t*>(hit) - run;
        int64_t marker = at;
        int code = 0xFF;
        while (code == 0xFF) {
            if (++at >= limit) return -1;
            code = bytes.at(at);
        }
        if (code < 0) return -1;
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            ++at;
            continue;
        }
        return marker;
    }
    return -1;
}

}  // namespace

VolumeBytes::VolumeBytes(readWriteInterface* reader, int64_t volumeBytes)
    : reader_(reader), volumeBytes_(volumeBytes) {}

void VolumeBytes::setChunk(const uint8_t* data, int64_t offset, int64_t size) {
    chunk_ = data;
    chunkOffset_ = offset;
    chunkSize_ = size;
}

bool VolumeBytes::load(int64_t offset) {
    int64_t first = offset / kSector * kSector;
    if (first == failedOffset_) return false;
    if (!window_) {
        window_.reset(new (std::nothrow) uint8_t[kWindowBytes]);
        if (!window_) return false;
    }
    // Whole sectors of the volume only: the readers serve sectors.
    int64_t size = std::min(kWindowBytes, (volumeBytes_ - first) / kSector * kSector);
    windowSize_ = 0;
    if (size <= 0 || reader_ == nullptr) return false;
    if (!readBytesAt(reader_, first, window_.get(), static_cast<uint32_t>(size))) {
        failedOffset_ = first;
        return false;
    }
    windowOffset_ = first;
    windowSize_ = size;
    return true;
}

const uint8_t* VolumeBytes::span(int64_t offset, int64_t& count) {
    count = 0;
    if (offset < 0 || offset >= volumeBytes_) return nullptr;
    if (chunk_ != nullptr && offset >= chunkOffset_ && offset - chunkOffset_ < chunkSize_) {
        count = chunkSize_ - (offset - chunkOffset_);
        return chunk_ + (offset - chunkOffset_);
    }
    if (!(windowSize_ > 0 && offset >= windowOffset_ && offset - windowOffset_ < windowSize_) &&
        !load(offset)) {
        return nullptr;
    }
    if (offset - windowOffset_ >= windowSize_) return nullptr;
    count = windowSize_ - (offset - windowOffset_);
    return window_.get() + (offset - windowOffset_);
}

int VolumeBytes::at(int64_t offset) {
    int64_t count = 0;
    const uint8_t* p = span(offset, count);
    return p == nullptr ? -1 : *p;
}

int64_t jpegEnd(VolumeBytes& bytes, int64_t start, int64_t limit) {
    limit = std::min(limit, bytes.volumeBytes());
    if (bytes.at(start) != 0xFF || bytes.at(start + 1) != 0xD8) return -1;
    int64_t at = start + 2;
    bool frame = false;
    bool scan = false;
    while (at < limit) {
        if (bytes.at(at) != 0xFF) return -1;
        int code = 0xFF;
        while (code == 0xFF) {
            if (++at >= limit) return -1;
            code = bytes.at(at);
        }
        if (code < 0) return -1;
        ++at;
        if (code == 0xD9) return frame && scan && at <= limit ? at : -1;
        if (code == 0x01) continue;  // TEM stands alone
        // A stuffed byte, a restart marker or a second SOI between segments, or a
        // reserved code: not a JPEG stream.
        if (code < 0xC0 || (code >= 0xD0 && code <= 0xD8)) return -1;
        int high = bytes.at(at);
        int low = bytes.at(at + 1);
        if (high < 0 || low < 0) return -1;
        // The length counts its own two bytes.
        int64_t length = high << 8 | low;
        if (length < 2 || length > limit - at) return -1;
        // SOF0 to SOF15, apart from DHT (C4), JPG (C8) and DAC (CC).
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) frame = true;
        at += length;
        if (code == 0xDA) {
            if (!frame) return -1;
            scan = true;
            at = entropyDataEnd(bytes, at, limit);
            if (at < 0) return -1;
        }
    }
    return -1;
}

int64_t gifEnd(VolumeBytes& bytes, int64_t start, int64_t limit) {
    limit = std::min(limit, bytes.volumeBytes());
    static const uint8_t kHeader[] = {'G', 'I', 'F', '8'};
    for (int i = 0; i < 4; ++i) {
        if (bytes.at(start + i) != kHeader[i]) return -1;
    }
    int version = bytes.at(start + 4);
    if ((version != '7' && version != '9') || bytes.at(start + 5) != 'a') return -1;
    // Logical screen descriptor: width, height, packed field, background, aspect.
    int packed = bytes.at(start + 10);
    if (packed < 0) return -1;
    int64_t at = start + 13 + colourTableBytes(packed);
    bool image = false;
    while (at < limit) {
        int block = bytes.at(at);
        if (block == 0x3B) return image ? at + 1 : -1;
        if (block == 0x21) {
            // Extension: introducer, label, data sub-blocks.
            if (bytes.at(at + 1) < 0) return -1;
            at = pastSubBlocks(bytes, at + 2, limit);
        } else if (block == 0x2C) {
            // Image descriptor: separator, left, top, width, height, packed field; the
            // local colour table; the LZW minimum code size (2 to 8 for 1 to 8 bits a
            // pixel; decoders take up to 11), then the data sub-blocks.
            int local = bytes.at(at + 9);
            if (local < 0) return -1;
            at += 10 + colourTableBytes(local);
            if (at >= limit) return -1;
            int lzw = bytes.at(at);
            if (lzw < 1 || lzw > 11) return -1;
            at = pastSubBlocks(bytes, at + 1, limit);
            image = true;
        } else {
            return -1;
        }
        if (at < 0) return -1;
    }
    return -1;
}

int64_t pastLineBreak(VolumeBytes& bytes, int64_t at) {
    int b = bytes.at(at);
    if (b == '\r') {
        ++at;
        if (bytes.at(at) == '\n') ++at;
    } else if (b == '\n') {
        ++at;
    }
    return at;
}

int64_t pdfLastRevisionEnd(VolumeBytes& bytes, int64_t end, int64_t limit) {
    limit = std::min(limit, bytes.volumeBytes());
    // Each round moves past one more "%%EOF": the walk ends within limit.
    while (end < limit) {
        int64_t at = end + whitespaceAt(bytes, end, limit);
        if (at >= limit || !revisionAt(bytes, at, limit)) break;
        int64_t eof = findEof(bytes, at, limit);
        if (eof < 0 || !closesRevision(bytes, eof, at)) break;
        int64_t past = std::min(pastLineBreak(bytes, eof + 5), limit);
        end = past;
    }
    return end;
}

}  // namespace raw
