// The kinds whose files end with ZIP's end of central directory record (ZIP and JAR,
// the Office Open XML and OpenDocument containers, any kind of a signature file that
// ends with PK 05 06): the record names its archive's first byte, so each record is
// paired with the start it points to, not with the oldest start waiting. A member's
// local header that happens to lie on a sector boundary is a start too, and so is an
// archive stored in another (a fat jar's jars); those lie inside the archive that is
// paired around them and are not files of their own.
//
// A start that no record points to (a damaged central directory, an archive whose
// offsets count data put before it) is ended when the search ends, by the first record
// after it that points to it, before it or nowhere (a record that points into the
// archive is an inner archive's), else as any start without an end: at the next start,
// at most the kind's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
    struct Find {
        size_t entry = 0;
        int64_t offset = 0;
        int64_t length = 0;
    };

    // The approximate size of each entry (0: none), the cap of its files' lengths and
    // how far an archive of it may reach.
    void reset(const std::vector<int64_t>& approxSizes, const std::vector<bool>& zipKinds, int64_t volumeBytes);
    bool anyPending() const { return !starts_.empty(); }
    size_t pendingCount() const { return starts_.size(); }
    // A start of `entry` at `offset`; one inside an archive paired already (its
    // comment) is no file.
    void addStart(size_t entry, int64_t offset);
    // The record at `at`: the finds that may be listed now go to `ready`, in order. An
    // archive that an older start still waiting may hold is held back until that start
    // is paired (and the archive dropped as part of it) or no longer can be.
    void endRecord(VolumeBytes& bytes, int64_t at, std::vector<Find>& ready);
    // The end of the search: every start still waiting is ended as the header says, and
    // everything held back is listed.
    void finish(std::vector<Find>& ready);

private:
    struct Held {
        size_t entry = 0;
        int64_t length = 0;
    };
    struct Unpaired {
        int64_t at = 0;
        int64_t end = 0;
        int64_t archiveStart = -1;
    };

    int64_t limitOf(size_t entry, int64_t start) const;
    int64_t capped(size_t entry, int64_t length) const;
    // Whether a start still waiting lies close enough before `offset` to hold it.
    bool mayBeHeld(int64_t offset) const;
    void list(size_t entry, int64_t offset, int64_t length, std::vector<Find>& ready);
    void release(std::vector<Find>& ready);

    std::vector<int64_t> approx_;
    int64_t volumeBytes_ = 0;
    // The furthest an archive of any of the kinds reaches from its start.
    int64_t reach_ = 0;
    // Starts waiting for their record, by offset (one start a sector).
    std::map<int64_t, size_t> starts_;
    // Archives paired but held back, by offset.
    std::map<int64_t, Held> held_;
    // Records that paired nothing, in the order found.
    std::vector<Unpaired> unpaired_;
    // The end of the furthest archive paired: starts before it lie in an archive.
    int64_t pairedUntil_ = 0;
};

}  // namespace raw
