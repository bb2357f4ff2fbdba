// How every parser reads its volume and counts what it could not read: one read of any
// length in reader calls of one size, one way of reading a run again unit by unit when
// it fails, and one record of the parts already counted unread, so that each unread
// byte is counted once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "disk/read_write_interface.h"
#include "filesystems/parser_common.h"

namespace fscommon {

// One reader call moves at most this much; a longer read is made of such calls.
inline constexpr size_t kMaxReadBytes = size_t{16} << 20;

// Reads `length` bytes at byte `offset` of the volume (from the reader's base offset)
// into `out`, in reader calls of at most kMaxReadBytes. A call that fails keeps what
// the reader could read and zero-fills the rest (the bytes before the end of an image
// cut short are the image's own), and the calls after it are still made; the result is
// the most telling cause among the calls that failed.
[[nodiscard]] ReadResult readVolume(readWriteInterface* reader, int64_t offset, void* out, size_t length);

// Reads the `length` bytes at `out` again, unit by unit (`unitBytes` each; the run
// begins `phase` bytes into its first unit, and its last unit may end early), each unit
// on its own: a unit read whole stands, and `failed(unit, at, n, result)` is called for
// each one whose own read failed (its index in the run, where it lies in the run and
// how long it is there), with that read's cause. `read(at, to, n)` reads the n bytes that
// lie `at` bytes into the run into `to`.
template <typename Read, typename Failed>
void readUnitsAgain(uint8_t* out, size_t length, size_t unitBytes, Read&& read, Failed&& failed, size_t phase = 0) {
    if (unitBytes == 0) return;
    for (size_t at = 0, unit = 0; at < length; ++unit) {
        const size_t n = std::min(unitBytes - (at == 0 ? phase % unitBytes : 0), length - at);
        const ReadResult one = read(at, out + at, n);
        if (!one) failed(unit, at, n, one);
        at += n;
    }
}

// Reads a run of `length` bytes in one read; when that read fails, reads it again unit
// by unit (readUnitsAgain), so that what can be read stands and each unit that cannot
// is known with the cause of its own read. Returns the run's one read.
template <typename Read, typename Failed>
[[nodiscard]] ReadResult readRunByUnits(uint8_t* out, size_t length, size_t unitBytes, Read&& read, Failed&& failed,
                                        size_t phase = 0) {
    const ReadResult run = read(size_t{0}, out, length);
    if (!run) readUnitsAgain(out, length, unitBytes, read, failed, phase);
    return run;
}

// The parts of a volume (byte ranges) that a scan has counted unread, so that a part met
// again, or one that lies in a part a search counted, is not counted twice. A part may
// also wait to be counted until the search that may count it has run (`defer`, then
// `flush`).
class CountedParts {
public:
    struct Span {
        uint64_t first = 0;
        uint64_t end = 0;
    };
    // [first, end) is counted: parts that lie in it are not counted again.
    void add(uint64_t first, uint64_t end);
    // Whether [first, end) lies wholly in the parts counted.
    bool covers(uint64_t first, uint64_t end) const;
    // How many bytes of [first, end) lie in the parts counted.
    uint64_t overlap(uint64_t first, uint64_t end) const;
    bool empty() const { return counted_.empty(); }
    // Counts one `kind` for the part [first, end), with the cause of its read, unless the
    // part lies in the parts counted; it is counted then. True when it was counted now.
    bool countOnce(ParserBase& parser, const UnreadKind& kind, ReadFailure cause, uint64_t first, uint64_t end);
    // One `kind` whose read failed over `spans` (none known: it counts whatever is
    // counted meanwhile) waits until flush, which counts it unless every span lies in
    // the parts counted by then.
    void defer(const UnreadKind& kind, ReadFailure cause, const std::vector<Span>& spans);
    void flush(ParserBase& parser);
    // Forgets the parts counted and the ones waiting.
    void clear();
    // Forgets the parts counted; the ones waiting still wait.
    void clearCounted() { counted_.clear(); }

private:
    // Counted parts by first byte, none touching another.
    std::map<uint64_t, uint64_t> counted_;
    struct Waiting {
        const UnreadKind* kind;
        ReadFailure cause;
        size_t spansBegin;
        size_t spansEnd;
    };
    std::vector<Waiting> waiting_;
    std::vector<Span> waitingSpans_;
};

}  // namespace fscommon
