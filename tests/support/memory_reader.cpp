/*
 * Reads a disk image as a seekable source, holding it whole in memory up to 256 MiB and reading
 * larger ones from the file on each call. open must come first; seek sets the position from
 * baseOffset, and read copies from there, zero-fills what lies past the end and moves on.
 * CauseReader reads the same way, then blanks chosen byte ranges and reports each range's cause.
 */
#include "tests/support/memory_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t kMaxInMemory = 256ULL << 20;
}

bool MemoryReader::open(std::wstring path) {
    if (!file_.open(path)) return false;
    imageFileSize = file_.size();
    if (file_.size() <= kMaxInMemory) {
        bytes_.resize(file_.size());
        bool ok = file_.readAt(0, bytes_.data(), bytes_.size()) == bytes_.size();
        // Small images are read once here, so later reads never touch the file.
        file_.close();
        return ok;
    }
    fromFile_ = true;
    return true;
}

bool MemoryReader::seek(int64_t offset, uint32_t) {
    ++seekCalls;
    // A sum past the offsets' range stands as a position before the disk (every read fails).
    if (__builtin_add_overflow(baseOffset, offset, &position_)) position_ = -1;
    return position_ >= 0;
}

bool MemoryReader::read(void* buffer, uint32_t byteCount) {
    ++readCalls;
    auto* out = static_cast<uint8_t*>(buffer);
    // Zeroing first leaves zeros wherever a short read stops.
    std::memset(out, 0, byteCount);
    if (position_ < 0) return false;
    uint64_t size = fromFile_ ? file_.size() : bytes_.size();
    uint64_t at = static_cast<uint64_t>(position_);
    uint64_t available = at < size ? size - at : 0;
    // With size 1000, position 990 and byteCount 16, n is 10 and read returns false.
    uint32_t n = available < byteCount ? static_cast<uint32_t>(available) : byteCount;
    if (fromFile_) {
        n = static_cast<uint32_t>(file_.readAt(at, out, n));
    } else if (n > 0) {
        std::memcpy(out, bytes_.data() + at, n);
    }
    // The position moves on unless that would pass the offsets' range (as the readers do).
    int64_t next = 0;
    if (!__builtin_add_overflow(position_, static_cast<int64_t>(byteCount), &next)) position_ = next;
    return n == byteCount;
}

bool CauseReader::read(void* buffer, uint32_t byteCount) {
    const int64_t at = position();
    ReadResult result;
    if (!MemoryReader::read(buffer, byteCount)) result |= ReadFailure::Unreadable;
    if (at >= 0) {
        const uint64_t begin = static_cast<uint64_t>(at), end = begin + byteCount;
        for (const Range& r : ranges) {
            // Reading 100..116 against a range 110..200 blanks bytes 110..116, from buffer offset
            // 10.
            const uint64_t from = std::max(begin, r.from), to = std::min(end, r.to);
            if (from >= to) continue;
            std::memset(static_cast<uint8_t*>(buffer) + (from - begin), 0, static_cast<size_t>(to - from));
            result |= r.cause;
        }
    }
    last_ = result.failure;
    return result.ok();
}
