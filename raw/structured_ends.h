// Where a carved file ends when its format says so: JPEG and GIF by walking their
// blocks from the start to the marker that closes the file, PDF by following the
// revisions appended after an "%%EOF" line. Each walk reads through VolumeBytes and
// never past a limit the caller gives (the kind's maximum size, the volume's end);
// every length read from the data is a claim checked against that limit. A walk that
// finds the structure broken answers -1, and the search ends the file as it would
// without the walk.
//
// Walks of one search share what they learn (WalkShare): a walk is a chain of steps
// from one place of the format's structure to the next, fixed by the bytes alone, so
// a walk that reaches a place an earlier walk passed in the same state ends as that
// walk ended; and the scans over a scan's entropy-coded data or a PDF revision's body
// remember the stretches that hold no marker. No byte is walked again for every start
// that leads over it, and the walks' work stays linear in the volume whatever it holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "disk/read_write_interface.h"

namespace raw {

// Bytes of the searched volume for the walks: the chunk the search holds in memory, else
// read through the reader in whole sectors into windows kept for the walks that follow.
class VolumeBytes {
public:
    VolumeBytes(readWriteInterface* reader, int64_t volumeBytes);

    // The chunk in memory: `size` bytes of the volume from `offset` on.
    void setChunk(const uint8_t* data, int64_t offset, int64_t size);
    // The byte at `offset`, or -1 past the volume or where it cannot be read.
    int at(int64_t offset);
    // The bytes from `offset` on that are at hand in one piece (at least one), with their
    // count; null where at(offset) is -1. Valid until the next call.
    const uint8_t* span(int64_t offset, int64_t& count);
    int64_t volumeBytes() const { return volumeBytes_; }
    // Drops the windows that lie wholly before `offset`.
    void forget(int64_t offset);

private:
    struct Window {
        std::unique_ptr<uint8_t[]> data;
        int64_t size = 0;
    };
    Window* load(int64_t first);

    readWriteInterface* reader_;
    int64_t volumeBytes_;
    const uint8_t* chunk_ = nullptr;
    int64_t chunkOffset_ = 0;
    int64_t chunkSize_ = 0;
    // Windows by their first offset; the last one used is looked at first.
    std::map<int64_t, Window> windows_;
    Window* last_ = nullptr;
    int64_t lastFirst_ = -1;
    // The window that could not be read, so that a walk over it fails at once.
    int64_t failedOffset_ = -1;
};

// What the walks of one search share. Walks must come in the order of their starts (and
// PDF walks in the order of the "%%EOF" lines they start from), each kind's limits never
// smaller than those before, as the search gives them.
class WalkShare {
public:
    WalkShare();
    ~WalkShare();
    WalkShare(const WalkShare&) = delete;
    WalkShare& operator=(const WalkShare&) = delete;

    // false: every walk goes its own way from its start (what the shared walks are held
    // against in the tests).
    bool sharing = true;
    // Steps taken and bytes examined by the walks so far.
    uint64_t work = 0;
    // Drops what only bytes before `offset` concern: no walk starts there any more.
    void forget(int64_t offset);

    struct Memo;
    Memo& memo() { return *memo_; }

private:
    std::unique_ptr<Memo> memo_;
};

// The offset just past the EOI that closes a JPEG starting at `start` (SOI), or -1.
// Segments are skipped by their lengths (an APP1 segment holds the EXIF thumbnail with
// its own SOI and EOI), each scan's entropy-coded data runs to the first marker that is
// not a stuffed FF 00, a restart marker or fill; the EOI must follow a frame and a scan.
// `kind` tells apart the walks whose limits differ (the entry of the signature set).
int64_t jpegEnd(VolumeBytes& bytes, int64_t start, int64_t limit, WalkShare& share, size_t kind);

// The offset just past the trailer (0x3B) of a GIF starting at `start`, or -1: the
// header, the logical screen descriptor, the global colour table, then extensions and
// images (with their local colour tables and LZW data) as sub-block chains; at least one
// image before the trailer.
int64_t gifEnd(VolumeBytes& bytes, int64_t start, int64_t limit, WalkShare& share, size_t kind);

// The offset just past the line break after an "%%EOF" that ends just before `at`:
// CR, LF or CR LF; `at` when none follows.
int64_t pastLineBreak(VolumeBytes& bytes, int64_t at);

// A PDF whose "%%EOF" line ends at `end`: when a further revision follows (an object, an
// xref stream being one, "xref", "trailer" or "startxref"), the end of the last
// "%%EOF" line of the revisions that follow, before `limit`; else `end`. A revision
// counts when its "%%EOF" follows "startxref" and an offset, and no "%PDF-" header (the
// next file, after a revision cut short) comes before it.
int64_t pdfLastRevisionEnd(VolumeBytes& bytes, int64_t end, int64_t limit, WalkShare& share, size_t kind);

}  // namespace raw
