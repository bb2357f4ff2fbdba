// The reader of one virtual-disk image as a flat disk of 512-byte sectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Why a read could not give every byte asked for.
enum class ReadFailure : uint8_t {
    None,         // every byte was read
    ImageEnd,     // the image file ends before the place its own map gives them (a copy cut short)
    ParentImage,  // a differencing (snapshot) image: only its parent image holds them
    Unreadable,   // outside the disk, or the file could not be read there
};

// The image file lacks the bytes (cut short, or left to the parent image) though the disk
// it was made from holds them, so what lies there is unknown rather than damaged.
constexpr bool imageLacks(ReadFailure cause) {
    return cause == ReadFailure::ImageEnd || cause == ReadFailure::ParentImage;
}

// The outcome of one read, with its cause when it failed; true when every byte was read.
// A result that is dropped is a read whose failure nobody counts: it does not compile.
struct [[nodiscard]] ReadResult {
    ReadFailure failure = ReadFailure::None;
    constexpr ReadResult() = default;
    constexpr ReadResult(ReadFailure cause) : failure(cause) {}  // NOLINT: a cause is a result
    constexpr explicit operator bool() const { return failure == ReadFailure::None; }
    constexpr bool ok() const { return failure == ReadFailure::None; }
    // The failure of two reads that make one request: a plain failure (unreadable, or
    // outside the disk) wins, as it is no lack of the image that a whole copy or the
    // parent image would mend; between the image's end and its parent, the first.
    constexpr ReadResult& operator|=(ReadResult other) {
        if (failure == ReadFailure::None || other.failure == ReadFailure::Unreadable) failure = other.failure;
        return *this;
    }
};

class readWriteInterface {
public:
    readWriteInterface() = default;
    readWriteInterface(const readWriteInterface&) = delete;
    readWriteInterface& operator=(const readWriteInterface&) = delete;

    // Entries of blockTable (the VHD reader's block allocation table).
    uint64_t blockTableCount = 0;
    std::vector<uint32_t> blockTable;
    // Byte offset of the virtual disk that every seek adds to its argument; each parser
    // points it at its volume's start.
    int64_t baseOffset = 0;
    // Length of the image file in bytes, set by open.
    uint64_t imageFileSize = 0;
    // 0 while the current position lies in a block the image never allocated.
    uint8_t blockAllocated = 1;

    virtual ~readWriteInterface() = default;
    virtual bool open(std::wstring path) = 0;
    // Why the last open failed, in the words the user is shown: what the file is and why
    // it is not read ("invalid handle ..." for a file that cannot be opened). The reader
    // shows it through the shared message sink as well. Empty after an open that
    // succeeded, and from a reader that does not say.
    virtual std::wstring openFailureText() const { return std::wstring(); }
    // Fills `buffer` with `byteCount` bytes from the current position; false when any
    // part of it could not be read (those bytes are zero, never stale).
    virtual bool read(void* buffer, uint32_t byteCount) { return true; }
    // Why the last read failed; None after one that succeeded. A reader that does not
    // know says Unreadable for every failure.
    virtual ReadFailure lastReadFailure() const { return ReadFailure::Unreadable; }
    // Positions the reader at virtual-disk byte baseOffset + offset. `origin` is the
    // file-seek origin; every caller passes 0.
    virtual bool seek(int64_t offset, uint32_t origin) { return true; }
    // Bytes of virtual disk the reader can serve (reads past them fail at once); 0 when
    // the reader does not know. Parsers end their searches there, whatever a partition
    // table or a boot sector claims.
    virtual uint64_t diskBytes() const { return 0; }
    // How many bytes of the disk the image file lacks: those its map places past the
    // file's end (a copy cut short); 0 when the file is whole. Never more than the disk.
    virtual uint64_t imageShortfallBytes() { return 0; }
    // How many bytes of the disk the image's map places where no copy of the image file
    // can hold them (damaged map entries): they read as zeros and fail as Unreadable.
    virtual uint64_t damagedMapBytes() { return 0; }
    // The last read failed only where the image lacks the bytes (its end, its parent) or
    // its map is damaged: every byte the image does hold was read.
    virtual bool lastReadLostOnlyToImage() const { return imageLacks(lastReadFailure()); }
    // A differencing (snapshot) image holds only the blocks written since its snapshot:
    // how many bytes of its disk only its parent image holds (reads of them fail with
    // ParentImage), and how the image names its parent. 0 and empty for any other image.
    virtual uint64_t parentHeldBytes() { return 0; }
    virtual std::wstring parentImageName() const { return std::wstring(); }
    virtual bool reserved() { return true; }
};

// Reads `count` bytes from the reader's current position into `out`, with the cause of
// a failure.
[[nodiscard]] inline ReadResult readHere(readWriteInterface* reader, void* out, uint32_t count) {
    if (reader == nullptr) {
        std::memset(out, 0, count);
        return ReadFailure::Unreadable;
    }
    if (reader->read(out, count)) return ReadResult();
    const ReadFailure cause = reader->lastReadFailure();
    return cause == ReadFailure::None ? ReadFailure::Unreadable : cause;
}

// Reads `count` bytes at `offset` (from the reader's base offset) into `out`; fails when
// the reader is missing, the offset is negative or any part could not be read, and then
// whatever was not read is zero.
[[nodiscard]] inline ReadResult readBytesAt(readWriteInterface* reader, int64_t offset, void* out, uint32_t count) {
    std::memset(out, 0, count);
    if (reader == nullptr || offset < 0) return ReadFailure::Unreadable;
    if (!reader->seek(offset, 0)) return ReadFailure::Unreadable;
    return readHere(reader, out, count);
}

// Bytes of virtual disk from byte `start` to the disk's end: how much of a volume that
// starts there the disk can hold. The largest value when the reader does not know its
// disk's size (nothing bounds the claim then).
inline uint64_t diskBytesFrom(const readWriteInterface& reader, uint64_t start) {
    const uint64_t disk = reader.diskBytes();
    if (disk == 0) return std::numeric_limits<uint64_t>::max();
    return start < disk ? disk - start : 0;
}
