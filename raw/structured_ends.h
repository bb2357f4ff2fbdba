// Where a carved file ends when its format says so: JPEG and GIF by walking their
// blocks from the start to the marker that closes the file, PDF by following the
// revisions appended after an "%%EOF" line. Each walk reads through VolumeBytes and
// never past a limit the caller gives (the kind's maximum size, the volume's end);
// every length read from the data is a claim checked against that limit. A walk that
// finds the structure broken answers -1, and the search ends the file as it would
// without the walk.
#pragma once

#include <cstdint>
#include <memory>

#include "disk/read_write_interface.h"

namespace raw {

// Bytes of the searched volume for the walks: the chunk the search holds in memory, else
// read through the reader in whole sectors into a window of its own.
class VolumeBytes {
public:
    VolumeBytes(readWriteInterface* reader, int64_t volumeBytes);

    // The chunk in memory: `size` bytes of the volume from `offset` on.
    void setChunk(const uint8_t* data, int64_t offset, int64_t size);
    // The byte at `offset`, or -1 past the volume or where it cannot be read.
    int at(int64_t offset);
    // The bytes from `offset` on that are at hand in one piece (at least one), with their
    // count; null where at(offset) is -1.
    const uint8_t* span(int64_t offset, int64_t& count);
    int64_t volumeBytes() const { return volumeBytes_; }

private:
    bool load(int64_t offset);

    readWriteInterface* reader_;
    int64_t volumeBytes_;
    const uint8_t* chunk_ = nullptr;
    int64_t chunkOffset_ = 0;
    int64_t chunkSize_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    int64_t windowOffset_ = 0;
    int64_t windowSize_ = 0;
    // The window that could not be read, so that a walk over it fails at once.
    int64_t failedOffset_ = -1;
};

// The offset just past the EOI that closes a JPEG starting at `start` (SOI), or -1.
// Segments are skipped by their lengths (an APP1 segment holds the EXIF thumbnail with
// its own SOI and EOI), each scan's entropy-coded data runs to the first marker that is
// not a stuffed FF 00, a restart marker or fill; the EOI must follow a frame and a scan.
int64_t jpegEnd(VolumeBytes& bytes, int64_t start, int64_t limit);

// The offset just past the trailer (0x3B) of a GIF starting at `start`, or -1: the
// header, the logical screen descriptor, the global colour table, then extensions and
// images (with their local colour tables and LZW data) as sub-block chains; at least one
// image before the trailer.
int64_t gifEnd(VolumeBytes& bytes, int64_t start, int64_t limit);

// The offset just past the line break after an "%%EOF" that ends just before `at`:
// CR, LF or CR LF; `at` when none follows.
int64_t pastLineBreak(VolumeBytes& bytes, int64_t at);

// A PDF whose "%%EOF" line ends at `end`: when a further revision follows (an object, an
// xref stream being one, "xref", "trailer" or "startxref"), the end of the last
// "%%EOF" line of the revisions that follow, before `limit`; else `end`. A revision
// counts when its "%%EOF" follows "startxref" and an offset, and no "%PDF-" header (the
// next file, after a revision cut short) comes before it.
int64_t pdfLastRevisionEnd(VolumeBytes& bytes, int64_t end, int64_t limit);

}  // namespace raw
