// The part every image reader shares: a virtual-disk position, the image file (read
// only) and the read that serves a request through the image's map.
#pragma once

#include <cstdint>
#include <string>

#include "disk/read_write_interface.h"
#include "platform/image_file.h"

struct PellicorShared;

class MappedImageReader : public readWriteInterface {
public:
    explicit MappedImageReader(PellicorShared& shared) : shared_(shared) {}

    // The offset last given to seek, moved on by every read (without baseOffset).
    int64_t virtualPosition = 0;
    // The image file, opened for reading only; the readers never write to an image.
    platform::ImageFile imageFile;

    // Positions the reader at baseOffset + offset. False when that lies before the
    // disk or past the end of the image's map; the position is recorded all the same.
    bool seek(int64_t offset, uint32_t origin) override;
    // Serves byteCount bytes from the current position: one file read per contiguous
    // allocated run, zeros for unallocated blocks without reading. Bytes that cannot
    // be read (past the map, past the end of the file, a read error) are zeros and
    // make the result false. The reader then stands byteCount bytes further on.
    bool read(void* buffer, uint32_t byteCount) override;

    // The same request served sector by sector, each sector mapped on its own by the
    // reader's plain lookup (no run merging, no cached tables) and read by its own file
    // read. Results are byte-identical to read(); the tests hold the two side by side.
    bool readSectorBySector(void* buffer, uint32_t byteCount);

    // The bytes of virtual disk the image maps.
    uint64_t diskBytes() const override { return mappedSize(); }
    // Reads so far that failed, wholly or in part, because the image file ends before
    // the place its own map gives the bytes.
    uint64_t readsPastImageEnd() const { return readsPastImageEnd_; }
    ReadFailure lastReadFailure() const override { return lastFailure_.failure; }
    bool lastReadLostOnlyToImage() const override { return !lastFailure_.ok() && !plainFailureInRequest_; }
    std::wstring openFailureText() const override { return openFailure_; }
    // The three walk the whole map once, on the first call of any after an open, and
    // keep the answers.
    uint64_t imageShortfallBytes() override;
    uint64_t parentHeldBytes() override;
    uint64_t damagedMapBytes() override;

    // File reads issued so far (for tests and benchmarks of the read pattern).
    uint64_t fileReads = 0;
    // The disk size the header or descriptor claimed, in bytes, when it was more than
    // the image can address; the shared diskSectorCount was cut to diskBytes(). 0 when
    // the claim fitted.
    uint64_t claimedDiskBytes = 0;

protected:
    // Zero: unallocated, or a block the image marks as all zeros. Missing: the map's own
    // table for the run lies past the end of the file, so the bytes are unreadable
    // because the file was cut short. Parent: a differencing image does not hold the
    // run; only its parent image does. Damaged: the map places the run past the end of
    // the file and past where the whole image file could end (a damaged entry, not a
    // file cut short); it reads as zeros and fails as Unreadable.
    enum class Span { Data, Zero, Unreadable, Missing, Parent, Damaged };
    struct Extent {
        Span kind = Span::Unreadable;
        // Data: where the run starts in the file; Missing: where the table the file
        // lacks ends in it.
        uint64_t fileOffset = 0;
        uint64_t length = 0;  // bytes from the position, at least 1
    };

    // Bytes of virtual disk the image maps (the first byte past its map).
    virtual uint64_t mappedSize() const = 0;
    // The run that starts at `position` (below mappedSize()), at most `maxLength` bytes
    // long, of one kind and, for Data, contiguous in the file.
    virtual Extent mapRun(uint64_t position, uint64_t maxLength) = 0;
    // The plain lookup of one position; the extent ends at the end of its sector.
    virtual Extent locate(uint64_t position) = 0;

    // Every open starts here: the last refusal and the map's measures are forgotten.
    void beginOpen();
    // An open that fails for the reason `text` gives: kept for openFailureText, shown
    // through the shared message sink; returns false.
    bool refuse(const std::wstring& text);
    // The refusal of a file that ends inside its own `what` ("block map"): a copy or a
    // download cut short, which holds none of the disk's data.
    bool refuseCutInside(const wchar_t* what);

    // Reads `count` bytes at `fileOffset`; the bytes the file does not give are zeros.
    // A read that the end of the file cuts short is counted in readsPastImageEnd.
    bool readFile(uint64_t fileOffset, uint8_t* out, uint64_t count);
    // A read failed because the file ends before what the map places (counted once per
    // request, however many runs of it fail).
    void notePastImageEnd() {
        pastEndInRequest_ = true;
        lastFailure_ |= ReadFailure::ImageEnd;
    }
    // The disk's sector count from a claim of `claimedSectors`, cut to what the map
    // addresses (a header may claim a disk far larger than its image; reads past the
    // map fail, so a copy or a search would otherwise run on over nothing).
    int64_t boundedSectorCount(uint64_t claimedSectors);

    PellicorShared& shared_;

private:
    template <typename Mapper>
    bool serve(void* buffer, uint32_t byteCount, Mapper mapper);
    // baseOffset + virtualPosition, false on overflow or below 0.
    bool absolutePosition(uint64_t& position) const;
    void updateAllocated();
    // The one walk of the map behind imageShortfallBytes, parentHeldBytes and
    // damagedMapBytes.
    void measureMap();

    uint64_t readsPastImageEnd_ = 0;
    bool pastEndInRequest_ = false;
    // A failure of the last request that is neither a lack of the image nor its
    // damaged map (a read error, a place outside the disk).
    bool plainFailureInRequest_ = false;
    ReadResult lastFailure_;
    std::wstring openFailure_;
    bool mapMeasured_ = false;
    uint64_t shortfall_ = 0;
    uint64_t parentHeld_ = 0;
    uint64_t damaged_ = 0;
};

// Shows an open failure through the shared message sink, when one is set.
void showReaderMessage(PellicorShared& shared, const std::wstring& text);
