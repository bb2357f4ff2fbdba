// One checked byte reader for every on-disk structure. A read past the span returns 0
// and marks the view failed, so a parse stays one line per field and a corrupt image
// yields "corrupt" instead of a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    bool ok() const { return !failed_; }
    // True when [offset, offset + length) lies inside the span (no overflow).
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    uint8_t u8(size_t offset) const { return static_cast<uint8_t>(get(offset, 1, false)); }
    uint16_t le16(size_t offset) const { return static_cast<uint16_t>(get(offset, 2, false)); }
    uint32_t le32(size_t offset) const { return static_cast<uint32_t>(get(offset, 4, false)); }
    uint64_t le64(size_t offset) const { return get(offset, 8, false); }
    uint16_t be16(size_t offset) const { return static_cast<uint16_t>(get(offset, 2, true)); }
    uint32_t be32(size_t offset) const { return static_cast<uint32_t>(get(offset, 4, true)); }
    uint64_t be64(size_t offset) const { return get(offset, 8, true); }
    int16_t sle16(size_t offset) const { return static_cast<int16_t>(le16(offset)); }
    int32_t sle32(size_t offset) const { return static_cast<int32_t>(le32(offset)); }
    int64_t sle64(size_t offset) const { return static_cast<int64_t>(le64(offset)); }

    // True when the bytes at `offset` equal `text` (no terminator compared).
    bool matches(size_t offset, const char* text) const {
        size_t length = std::strlen(text);
        return has(offset, length) && std::memcmp(data_ + offset, text, length) == 0;
    }

    // A sub-span; an out-of-range request gives an empty, failed view.
    ByteView sub(size_t offset, size_t length) const {
        if (!has(offset, length)) {
            ByteView empty;
            empty.failed_ = true;
            failed_ = true;
            return empty;
        }
        return ByteView(data_ + offset, length);
    }

private:
    uint64_t get(size_t offset, size_t width, bool bigEndian) const {
        if (!has(offset, width)) {
            failed_ = true;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            uint64_t byte = data_[offset + i];
            value |= bigEndian ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
        }
        return value;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    mutable bool failed_ = false;
};

}  // namespace platform
