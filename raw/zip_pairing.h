// The kinds whose files end with ZIP's end of central directory record (ZIP and JAR,
// the Office Open XML and OpenDocument containers, any kind of a signature file that
// ends with PK 05 06): the record names its archive's first byte, so each record is
// paired with the start it points to, not with the oldest start waiting. A member's
// local header that happens to lie on a sector boundary is a start too; it lies inside
// the archive paired around it and is no file of its own. An archive stored in another
// (a fat jar's jars) whose first byte lies on a sector boundary is paired by its own
// record before the archive around it is, and stays listed: it is a whole archive, and
// so is a newer archive written over the middle of a deleted one whose end record
// survived.
//
// A start that no record points to (a damaged central directory, an archive whose
// offsets count data put before it) is ended by the first record after it that points
// to it, before it or nowhere (a record that points into the archive is an inner
// archive's), else as any start without an end: at the next start, at most the kind's
// size. No record at or past a start's limit (its kind's size) ends it, so a start is
// settled once the search has passed its limit and the starts before it are settled:
// the pairing keeps each start's first such record with the start and no record of its
// own, and holds no start the search has left further behind than the largest limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "raw/structured_ends.h"

namespace raw {

// What the end of central directory record at `at` says: where its archive starts, by
// the central directory's size and offset counted back from the record (or from the
// ZIP64 end record that the ZIP64 locator before it leads to), and where the record
// and its comment end.
struct ZipEndRecord {
    // -1: the record points before the volume, or could not be read.
    int64_t archiveStart = -1;
    // Past the record and its comment, at most the volume's end; past the signature
    // only when the record is cut off by the volume's end or cannot be read.
    int64_t end = 0;
};
ZipEndRecord readZipEndRecord(VolumeBytes& bytes, int64_t at);

class ZipPairing {
public:
    // A start and where its archive ends, or, when no record ended it (`paired`
    // false), the distance to the next start waiting (-1: none): the engine caps both
    // by the kind's size as it does its other finds.
    struct Find {
        size_t entry = 0;
        int64_t offset = 0;
        int64_t length = 0;
        bool paired = true;
    };

    void reset();
    bool anyPending() const { return !starts_.empty(); }
    // A start of `entry` at `offset` whose file may run as far as `limit` (a record
    // at or past it does not end it); one inside an archive paired already (its
    // comment) is no file.
    void addStart(size_t entry, int64_t offset, int64_t limit);
    // The record at `at`: the archive it ends, if any, goes to `ready`.
    void endRecord(VolumeBytes& bytes, int64_t at, std::vector<Find>& ready);
    // The search has reached `position` (records are found at it and after it only):
    // the starts settled by then go to `ready`.
    void passed(int64_t position, std::vector<Find>& ready);
    // The end of the search: every start still waiting is ended as the header says.
    void finish(std::vector<Find>& ready);
    // The most starts the pairing held at once since reset (it holds nothing else).
    size_t peakHeld() const { return peakHeld_; }

private:
    struct Start {
        size_t entry = 0;
        int64_t limit = 0;
        // The first record after the start that points to it, before it or nowhere and
        // paired nothing (-1: none yet), and where that record ends.
        int64_t recordAt = -1;
        int64_t recordEnd = 0;
    };

    // Ends the first start: by its record when that lies before its limit, else at the
    // next start.
    void settleFirst(std::vector<Find>& ready);
    // Drops the starts from `from` (inclusive) to `to` (exclusive).
    void drop(int64_t from, int64_t to);

    // Starts waiting for their record, by offset (one start a sector).
    std::map<int64_t, Start> starts_;
    // The offsets of the starts that have no record of theirs yet.
    std::set<int64_t> recordless_;
    // The end of the furthest archive paired: starts before it lie in an archive.
    int64_t pairedUntil_ = 0;
    size_t peakHeld_ = 0;
};

}  // namespace raw
