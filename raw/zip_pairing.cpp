#include "raw/zip_pairing.h"

#include <algorithm>
#include <limits>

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

// First index at or after `from` whose key is at most `most`, or -1: a tree of the
// smallest key in each range, built once.
class MinTree {
public:
    explicit MinTree(const std::vector<int64_t>& keys) : n_(1) {
        while (n_ < keys.size()) n_ *= 2;
        tree_.assign(2 * n_, std::numeric_limits<int64_t>::max());
        for (size_t i = 0; i < keys.size(); ++i) tree_[n_ + i] = keys[i];
        for (size_t i = n_ - 1; i >= 1; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }
    int64_t firstAtMost(size_t from, int64_t most) const { return search(1, 0, n_, from, most); }

private:
    int64_t search(size_t node, size_t lo, size_t hi, size_t from, int64_t most) const {
        if (hi <= from || tree_[node] > most) return -1;
        if (hi - lo == 1) return static_cast<int64_t>(lo);
        size_t mid = (lo + hi) / 2;
        int64_t left = search(2 * node, lo, mid, from, most);
        return left >= 0 ? left : search(2 * node + 1, mid, hi, from, most);
    }
    size_t n_;
    std::vector<int64_t> tree_;
};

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
    unpaired_.clear();
    pairedUntil_ = 0;
}

void ZipPairing::addStart(size_t entry, int64_t offset, int64_t limit) {
    if (offset < pairedUntil_) return;
    starts_.emplace(offset, Start{entry, limit});
}

void ZipPairing::endRecord(VolumeBytes& bytes, int64_t at, std::vector<Find>& ready) {
    const ZipEndRecord r = readZipEndRecord(bytes, at);
    auto start = r.archiveStart >= 0 ? starts_.find(r.archiveStart) : starts_.end();
    if (start == starts_.end()) {
        // An archive stored inside another (its first byte no sector's), or a record
        // whose start is no start seen: it ends nothing now.
        unpaired_.push_back({at, r.end, r.archiveStart});
        return;
    }
    const int64_t offset = start->first;
    const size_t entry = start->second.entry;
    // The members' local headers are part of it.
    starts_.erase(start, starts_.lower_bound(r.end));
    pairedUntil_ = std::max(pairedUntil_, r.end);
    ready.push_back({entry, offset, r.end - offset});
}

void ZipPairing::finish(std::vector<Find>& ready) {
    // A record qualifies for a start when it points to it, before it or nowhere.
    std::vector<int64_t> keys;
    keys.reserve(unpaired_.size());
    for (const Unpaired& u : unpaired_) keys.push_back(u.archiveStart);
    const MinTree tree(keys);
    while (!starts_.empty()) {
        const int64_t offset = starts_.begin()->first;
        const Start start = starts_.begin()->second;
        starts_.erase(starts_.begin());
        auto after = std::upper_bound(unpaired_.begin(), unpaired_.end(), offset,
                                      [](int64_t o, const Unpaired& u) { return o < u.at; });
        const int64_t i = tree.firstAtMost(static_cast<size_t>(after - unpaired_.begin()), offset);
        if (i >= 0 && unpaired_[static_cast<size_t>(i)].at < start.limit) {
            // Its local headers are part of it.
            const int64_t end = unpaired_[static_cast<size_t>(i)].end;
            starts_.erase(starts_.begin(), starts_.lower_bound(end));
            ready.push_back({start.entry, offset, end - offset});
            continue;
        }
        // No record for it: it runs to the next start (as any start without an end).
        ready.push_back({start.entry, offset, starts_.empty() ? -1 : starts_.begin()->first - offset, false});
    }
    unpaired_.clear();
}

}  // namespace raw
