// A reader over a flat disk held in memory or in a raw file, for parser tests and
// fuzz targets: offset k of the virtual disk is byte k of the buffer or file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "platform/image_file.h"

class MemoryReader : public readWriteInterface {
public:
    MemoryReader() = default;
    explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Loads a raw image file into memory (or reads it through the file when it is
    // larger than `maxInMemory`).
    bool open(std::wstring path) override;
    bool read(void* buffer, uint32_t byteCount) override;
    bool seek(int64_t offset, uint32_t origin) override;
    uint64_t diskBytes() const override { return fromFile_ ? file_.size() : bytes_.size(); }

    std::vector<uint8_t>& bytes() { return bytes_; }
    int64_t position() const { return position_; }
    // Counts of calls, for tests that check how a parser reads.
    uint64_t readCalls = 0;
    uint64_t seekCalls = 0;

private:
    std::vector<uint8_t> bytes_;
    platform::ImageFile file_;
    bool fromFile_ = false;
    int64_t position_ = 0;
};

// A disk in memory of which chosen ranges cannot be read, each range failing with its own
// cause as the image readers fail them: bytes past the end of an image file cut short
// (ImageEnd), blocks that only a differencing image's parent holds (ParentImage), a plain
// read error (Unreadable). What cannot be read is zeros. Without ranges it reads like
// MemoryReader.
class CauseReader : public MemoryReader {
public:
    struct Range {
        uint64_t from = 0, to = 0;  // bytes [from, to) of the disk, the base offset included
        ReadFailure cause = ReadFailure::Unreadable;
        Range() = default;
        // Any integer types, as the tests compute the bounds.
        template <typename From, typename To>
        Range(From begin, To end, ReadFailure why)
            : from(static_cast<uint64_t>(begin)), to(static_cast<uint64_t>(end)), cause(why) {}
    };
    std::vector<Range> ranges;

    CauseReader() = default;
    explicit CauseReader(std::vector<uint8_t> bytes, std::vector<Range> failing = {})
        : MemoryReader(std::move(bytes)), ranges(std::move(failing)) {}
    bool read(void* buffer, uint32_t byteCount) override;
    ReadFailure lastReadFailure() const override { return last_; }

private:
    ReadFailure last_ = ReadFailure::None;
};
