#include "raw/zip_pairing.h"

#include <algorithm>
#include <iterator>

namespace raw {
namespace {

// The end of central directory record: signature, disk numbers, entry counts, the
// central directory's size at 12 and offset at 16 (from the archive's first byte),
// the comment's length at 20; 22 bytes and the comment.
constexpr int64_t kEndRecordBytes = 22;
// The ZIP64 end of central directory locator, right before that record: signature,
// disk, the ZIP64 end record's offset at 8 (from the archive's first byte), disks.
constexpr int64_t kLocatorBytes = 20;
// The ZIP64 end record: signature, the size of what follows at 4 (44 when it carries
// no extensible data), ..., the central directory's size at 40 and offset at 48.
constexpr int64_t kZip64RecordBytes = 56;

// Little-endian fields read through the walks' bytes; `ok` turns false when a byte
// cannot be read.
struct Fields {
    VolumeBytes& bytes;
    bool ok = true;
    uint64_t le(int64_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) {
            int b = bytes.at(at + i);
            if (b < 0) ok = false;
            v = v << 8 | static_cast<uint64_t>(b < 0 ? 0 : b);
        }
        return v;
    }
    bool signature(int64_t at, uint8_t third, uint8_t fourth) {
        return bytes.at(at) == 0x50 && bytes.at(at + 1) == 0x4B && bytes.at(at + 2) == third &&
               bytes.at(at + 3) == fourth;
    }
};

// `record` - `size` - `offset` when the central directory (of `size` bytes, at `offset`
// from the archive's first byte) ends where `record` begins; -1 when that lies before
// the volume.
int64_t countedBack(int64_t record, uint64_t size, uint64_t offset) {
    const auto room = static_cast<uint64_t>(record);
    if (size > room || offset > room - size) return -1;
    return record - static_cast<int64_t>(size) - static_cast<int64_t>(offset);
}

}  // namespace

ZipEndRecord readZipEndRecord(VolumeBytes& bytes, int64_t at) {
    ZipEndRecord r;
    Fields f{bytes};
    const uint64_t comment = f.le(at + 20, 2);
    // A record cut off by the volume's end or an unreadable sector ends at its signature.
    if (!f.ok) {
        r.end = at + 4;
        return r;
    }
    r.end = std::min(bytes.volumeBytes(), at + kEndRecordBytes + static_cast<int64_t>(comment));
    const uint64_t size = f.le(at + 12, 4);
    const uint64_t offset = f.le(at + 16, 4);
    // ZIP64: the locator right before the record, the ZIP64 end record (without
    // extensible data) right before the locator. Both the central directory counted back
    // from it and the locator's offset of it must give the same first byte.
    const int64_t locator = at - kLocatorBytes;
    if (locator >= 0 && f.signature(locator, 0x06, 0x07)) {
        const int64_t record = locator - kZip64RecordBytes;
        if (record < 0 || !f.signature(record, 0x06, 0x06) || f.le(record + 4, 8) != kZip64RecordBytes - 12) {
            return r;
        }
        const int64_t start = countedBack(record, f.le(record + 40, 8), f.le(record + 48, 8));
        const uint64_t recordOffset = f.le(locator + 8, 8);
        if (f.ok && start >= 0 && recordOffset == static_cast<uint64_t>(record - start)) {
            r.archiveStart = start;
        }
        return r;
    }
    if (f.ok) r.archiveStart = countedBack(at, size, offset);
    return r;
}

void ZipPairing::reset() {
    starts_.clear();
    recordless_.clear();
    pairedUntil_ = 0;
    peakHeld_ = 0;
}

void ZipPairing::addStart(size_t entry, int64_t offset, int64_t limit) {
    if (offset < pairedUntil_) return;
    if (starts_.emplace(offset, Start{entry, limit}).second) recordless_.insert(offset);
    peakHeld_ = std::max(peakHeld_, starts_.size());
}

void ZipPairing::drop(int64_t from, int64_t to) {
    starts_.erase(starts_.lower_bound(from), starts_.lower_bound(to));
    recordless_.erase(recordless_.lower_bound(from), recordless_.lower_bound(to));
}

void ZipPairing::endRecord(VolumeBytes& bytes, int64_t at, std::vector<Find>& ready) {
    const ZipEndRecord r = readZipEndRecord(bytes, at);
    auto start = r.archiveStart >= 0 ? starts_.find(r.archiveStart) : starts_.end();
    if (start == starts_.end() || at >= start->second.limit) {
        // An archive stored inside another (its first byte no sector's), or a record
        // whose start is no start seen or one it cannot end: it ends nothing now. It is
        // the record of the starts after the byte it points to that have none yet.
        const int64_t from = std::max<int64_t>(r.archiveStart, 0);
        for (auto s = recordless_.lower_bound(from); s != recordless_.end() && *s < at;) {
            Start& waiting = starts_[*s];
            waiting.recordAt = at;
            waiting.recordEnd = r.end;
            s = recordless_.erase(s);
        }
        return;
    }
    const int64_t offset = start->first;
    const size_t entry = start->second.entry;
    // The members' local headers are part of it.
    drop(offset, r.end);
    pairedUntil_ = std::max(pairedUntil_, r.end);
    ready.push_back({entry, offset, r.end - offset});
}

void ZipPairing::settleFirst(std::vector<Find>& ready) {
    const int64_t offset = starts_.begin()->first;
    const Start start = starts_.begin()->second;
    drop(offset, offset + 1);
    if (start.recordAt >= 0 && start.recordAt < start.limit) {
        // Its local headers are part of it.
        drop(offset, start.recordEnd);
        ready.push_back({start.entry, offset, start.recordEnd - offset});
        return;
    }
    // No record for it: it runs to the next start (as any start without an end).
    ready.push_back({start.entry, offset, starts_.empty() ? -1 : starts_.begin()->first - offset, false});
}

void ZipPairing::passed(int64_t position, std::vector<Find>& ready) {
    // Only the first start is settled: one before another may still take it into its
    // archive.
    while (!starts_.empty()) {
        const Start& first = starts_.begin()->second;
        if (position < first.limit) return;
        if (first.recordAt < 0 || first.recordAt >= first.limit) {
            // It runs to the next start unless a record pairs that one; a start within
            // its reach is no longer paired once the search has passed its own limit.
            auto next = std::next(starts_.begin());
            if (next != starts_.end() && next->first < first.limit && position < next->second.limit) return;
        }
        settleFirst(ready);
    }
}

void ZipPairing::finish(std::vector<Find>& ready) {
    while (!starts_.empty()) settleFirst(ready);
    recordless_.clear();
}

}  // namespace raw
