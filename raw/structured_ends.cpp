#include "raw/structured_ends.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace raw {
namespace {

constexpr int64_t kSector = 512;
// Reads outside the chunk in hand, in whole sectors at offsets that are multiples of
// this: large enough that a walk over a file's sub-blocks or entropy-coded data reads
// each sector once.
constexpr int64_t kWindowBytes = 64 * 1024;
// Windows kept at most (48 MiB): more than the reach of a walk of the shipped kinds (a
// PDF's revisions, 40 MiB), so that walks crossing the same bytes read them once.
constexpr size_t kMaxWindows = 768;

// A walk keeps every kKeepEvery-th place it passes, and both ends of a step that
// examined more than kLongStep bytes: a walk that joins an earlier walk's path meets a
// kept place within kKeepEvery steps, none of them long.
constexpr int kKeepEvery = 8;
constexpr uint64_t kLongStep = 256;
// Stretches of a scan shorter than this are not kept: scanning them again costs less
// than keeping them.
constexpr int64_t kMinSpan = 32;

enum Format : int { kJpeg = 0, kGif = 1, kPdf = 2 };

// A place of a walk: an offset and the state the format's rules carry along (JPEG:
// frame and scan seen; GIF: image seen, inside a sub-block chain). What follows from a
// place depends on the bytes and the limit alone.
struct Node {
    int64_t at = 0;
    uint8_t mode = 0;
};

enum class Outcome : uint8_t { Next, Ended, OutOfLimit };

// One step from a place: the next place, or the walk's answer (Ended: whatever the
// limit; OutOfLimit: what the walk answers under this limit, where a larger one lets it
// go on from the same place).
struct Step {
    Outcome outcome = Outcome::Ended;
    Node next;
    int64_t value = -1;
};

Step nextAt(int64_t at, uint8_t mode) {
    return {Outcome::Next, {at, mode}, 0};
}
Step ended(int64_t value) {
    return {Outcome::Ended, {}, value};
}
Step outOfLimit(int64_t value) {
    return {Outcome::OutOfLimit, {}, value};
}

// The walk that passed a kept place: its answer, or where its limit stopped it. Walks
// that join it point to it.
struct Chain {
    enum class State : uint8_t { Walking, Ended, Suspended };
    State state = State::Walking;
    int64_t value = -1;
    // Suspended: the place whose step did not fit in `limit`.
    Node resume;
    int64_t limit = 0;
    std::shared_ptr<Chain> into;

    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    // A long line of joined walks is let go one by one, not by recursion.
    ~Chain() {
        std::shared_ptr<Chain> next = std::move(into);
        while (next && next.use_count() == 1) next = std::move(next->into);
    }
};

// The chain that `link` leads to, every link on the way pointed straight at it.
std::shared_ptr<Chain> rootOf(std::shared_ptr<Chain>& link) {
    std::shared_ptr<Chain> root = link;
    while (root->into) root = root->into;
    std::shared_ptr<Chain> at = link;
    while (at != root) {
        std::shared_ptr<Chain> next = at->into;
        at->into = root;
        at = next;
    }
    link = root;
    return root;
}

// Kept places of one format and kind, ordered so that those behind the search drop off.
class NodeMemo {
public:
    std::shared_ptr<Chain> find(const Node& n) {
        auto it = nodes_.find({n.at, n.mode});
        return it == nodes_.end() ? nullptr : rootOf(it->second);
    }
    void keep(const Node& n, const std::shared_ptr<Chain>& chain) { nodes_[{n.at, n.mode}] = chain; }
    void forget(int64_t offset) { nodes_.erase(nodes_.begin(), nodes_.lower_bound({offset, 0})); }

private:
    std::map<std::pair<int64_t, uint8_t>, std::shared_ptr<Chain>> nodes_;
};

// A stretch [from, to) in which a scan finds nothing: from any offset in it the scan
// first meets `to`. When `found`, `to` holds what the scan looks for (`what` tells which)
// and it counts under limits of at least `need`; else the scan goes on at `to`.
struct Span {
    int64_t to = 0;
    bool found = false;
    uint8_t what = 0;
    int64_t need = 0;
};

class ScanMemo {
public:
    // The stretch holding `at` and its first offset, or null.
    const Span* holding(int64_t at, int64_t& from) const {
        auto it = spans_.upper_bound(at);
        if (it == spans_.begin()) return nullptr;
        --it;
        if (at >= it->second.to) return nullptr;
        from = it->first;
        return &it->second;
    }
    int64_t nextAfter(int64_t at) const {
        auto it = spans_.upper_bound(at);
        return it == spans_.end() ? std::numeric_limits<int64_t>::max() : it->first;
    }
    // The stretches inside the new one are part of it.
    void keep(int64_t from, const Span& span) {
        spans_.erase(spans_.lower_bound(from), spans_.lower_bound(span.to));
        spans_[from] = span;
    }
    void forget(int64_t offset) {
        auto it = spans_.begin();
        while (it != spans_.end() && it->second.to <= offset) it = spans_.erase(it);
    }

private:
    std::map<int64_t, Span> spans_;
};

// What a scan that stops at a byte it looks for says about it: the scan goes on at
// `next`, it found what it looks for (counting under limits of at least `need`), the
// limit cut it short, or the bytes could not be read.
struct Probe {
    enum Kind : uint8_t { On, Found, Limit, Failed };
    Kind kind = On;
    int64_t next = 0;
    uint8_t what = 0;
    int64_t need = 0;
};

enum class ScanEnd : uint8_t { Found, Limit, Failed };
struct ScanResult {
    ScanEnd end = ScanEnd::Failed;
    int64_t at = 0;
    uint8_t what = 0;
};

// Scans from `from` for the first byte `needle` that `probe` accepts, before `limit`.
// Stretches scanned are kept in `memo` (when there is one), and a scan that enters a
// kept stretch goes straight to its end.
template <class ProbeFn>
ScanResult scanFor(VolumeBytes& bytes, ScanMemo* memo, int64_t from, int64_t limit, uint8_t needle,
                   ProbeFn probe, uint64_t& work) {
    int64_t spanFrom = from;
    auto keep = [&](int64_t to, bool found, uint8_t what, int64_t need) {
        if (memo != nullptr && to - spanFrom >= kMinSpan) memo->keep(spanFrom, Span{to, found, what, need});
    };
    int64_t at = from;
    for (;;) {
        if (at >= limit) {
            keep(at, false, 0, 0);
            return {ScanEnd::Limit, at, 0};
        }
        int64_t next = std::numeric_limits<int64_t>::max();
        if (memo != nullptr) {
            int64_t start = 0;
            const Span* kept = memo->holding(at, start);
            if (kept != nullptr) {
                ++work;
                spanFrom = std::min(spanFrom, start);
                const Span span = *kept;
                if (span.found) {
                    keep(span.to, true, span.what, span.need);
                    if (span.need <= limit) return {ScanEnd::Found, span.to, span.what};
                    return {ScanEnd::Limit, at, 0};
                }
                at = span.to;
                continue;
            }
            next = memo->nextAfter(at);
        }
        int64_t count = 0;
        const uint8_t* run = bytes.span(at, count);
        if (run == nullptr) {
            keep(at, false, 0, 0);
            return {ScanEnd::Failed, at, 0};
        }
        count = std::min({count, limit - at, next - at});
        const void* hit = std::memchr(run, needle, static_cast<size_t>(count));
        if (hit == nullptr) {
            work += static_cast<uint64_t>(count);
            at += count;
            continue;
        }
        const int64_t f = at + (static_cast<const uint8_t*>(hit) - run);
        work += static_cast<uint64_t>(f - at + 1);
        const Probe p = probe(f, limit);
        switch (p.kind) {
            case Probe::On:
                at = p.next;
                break;
            case Probe::Found:
                keep(f, true, p.what, p.need);
                return {ScanEnd::Found, f, p.what};
            case Probe::Limit:
                keep(f, false, 0, 0);
                return {ScanEnd::Limit, f, 0};
            case Probe::Failed:
                keep(f, false, 0, 0);
                return {ScanEnd::Failed, f, 0};
        }
    }
}

// Walks from `node` step by step to its answer. With a memo, the places passed are
// kept, and a walk that meets a kept place takes the answer of the walk that passed
// it, or goes on where that walk's smaller limit stopped it.
template <class StepFn>
int64_t walkChain(uint64_t& work, NodeMemo* memo, Node node, int64_t limit, StepFn step) {
    std::shared_ptr<Chain> chain;
    if (memo != nullptr) chain = std::make_shared<Chain>();
    int sinceKept = kKeepEvery;
    bool resumed = false;
    for (;;) {
        bool kept = false;
        if (memo != nullptr) {
            if (!resumed) {
                std::shared_ptr<Chain> met = memo->find(node);
                ++work;
                if (met && met != chain && met->state != Chain::State::Walking) {
                    if (met->state == Chain::State::Ended || met->limit == limit) {
                        chain->into = met;
                        return met->value;
                    }
                    if (met->limit < limit) {
                        chain->into = met;
                        chain = met;
                        chain->state = Chain::State::Walking;
                        node = chain->resume;
                        resumed = true;
                        continue;
                    }
                    // A walk with a larger limit came first (the search never does
                    // that): this one goes its own way.
                }
            }
            resumed = false;
            if (++sinceKept >= kKeepEvery) {
                memo->keep(node, chain);
                sinceKept = 0;
                kept = true;
            }
        }
        const uint64_t before = work;
        const Step s = step(node, limit);
        ++work;
        if (memo != nullptr && work - before > kLongStep) {
            if (!kept) memo->keep(node, chain);
            sinceKept = kKeepEvery;
        }
        if (s.outcome == Outcome::Next) {
            node = s.next;
            continue;
        }
        if (chain) {
            chain->state = s.outcome == Outcome::Ended ? Chain::State::Ended : Chain::State::Suspended;
            chain->value = s.value;
            chain->resume = node;
            chain->limit = limit;
        }
        return s.value;
    }
}

bool isPdfWhitespace(int b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f';
}

bool isPdfRegular(int b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// `word` at `at`, not followed by a letter or digit (so "trailer" but not "trailers").
bool keywordAt(VolumeBytes& bytes, int64_t at, const char* word) {
    size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i) {
        if (bytes.at(at + static_cast<int64_t>(i)) != static_cast<uint8_t>(word[i])) return false;
    }
    int next = bytes.at(at + static_cast<int64_t>(n));
    return next >= 0 && !isPdfRegular(next);
}

// Digits at `at`, at most `most`: how many, 0 when none.
int64_t digitsAt(VolumeBytes& bytes, int64_t at, int64_t most) {
    int64_t n = 0;
    while (n < most) {
        int b = bytes.at(at + n);
        if (b < '0' || b > '9') break;
        ++n;
    }
    return n;
}

// Whitespace at `at` before `limit`; `touched` is set when the limit ended it.
int64_t whitespaceAt(VolumeBytes& bytes, int64_t at, int64_t limit, bool& touched, uint64_t& work) {
    int64_t n = 0;
    while (at + n < limit && isPdfWhitespace(bytes.at(at + n))) ++n;
    if (at + n >= limit) touched = true;
    work += static_cast<uint64_t>(n);
    return n;
}

// Whether the "%%EOF" at `eof` closes a revision: "startxref", the offset of its
// cross-reference section, then the line with "%%EOF" (at most `kMaxGap` bytes between).
bool closesRevision(VolumeBytes& bytes, int64_t eof, int64_t floor) {
    constexpr int64_t kMaxGap = 64;
    int64_t at = eof - 1;
    int64_t lowest = std::max(floor, eof - kMaxGap);
    while (at >= lowest && isPdfWhitespace(bytes.at(at))) --at;
    int64_t digits = 0;
    while (at >= lowest && bytes.at(at) >= '0' && bytes.at(at) <= '9') {
        --at;
        ++digits;
    }
    if (digits == 0 || at < lowest || !isPdfWhitespace(bytes.at(at))) return false;
    while (at >= lowest && isPdfWhitespace(bytes.at(at))) --at;
    static const char kStartxref[] = "startxref";
    const int64_t n = 9;
    if (at - (n - 1) < lowest) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (bytes.at(at - (n - 1) + i) != static_cast<uint8_t>(kStartxref[i])) return false;
    }
    return true;
}

// What opens a revision appended after "%%EOF": "N G obj" (a cross-reference stream is
// such an object too), "xref", "trailer" or "startxref". `touched`: the limit ended a
// run of whitespace, so that a larger limit may give another answer than false.
bool revisionAt(VolumeBytes& bytes, int64_t at, int64_t limit, bool& touched, uint64_t& work) {
    work += 16;
    if (keywordAt(bytes, at, "xref") || keywordAt(bytes, at, "trailer") ||
        keywordAt(bytes, at, "startxref")) {
        return true;
    }
    // Object numbers have at most 10 digits, generations at most 5.
    int64_t n = digitsAt(bytes, at, 10);
    if (n == 0) return false;
    at += n;
    int64_t s = whitespaceAt(bytes, at, limit, touched, work);
    if (s == 0) return false;
    at += s;
    n = digitsAt(bytes, at, 5);
    if (n == 0) return false;
    at += n;
    s = whitespaceAt(bytes, at, limit, touched, work);
    if (s == 0) return false;
    return keywordAt(bytes, at + s, "obj");
}

constexpr uint8_t kEofMark = 0;
constexpr uint8_t kHeaderMark = 1;

// Bytes of a GIF colour table whose packed field is `packed`: 3 x 2^(size + 1) when
// the table is present.
int64_t colourTableBytes(int packed) {
    return (packed & 0x80) != 0 ? int64_t{3} << ((packed & 7) + 1) : 0;
}

// JPEG places: frame (an SOF segment) and scan (an SOS) seen.
constexpr uint8_t kFrame = 1;
constexpr uint8_t kScan = 2;

// From the marker expected at `n.at`: the next segment's marker, past a scan's
// entropy-coded data. Segments are skipped by their lengths; in the entropy-coded data
// FF 00 is a stuffed data byte, FF D0 to FF D7 are restart markers inside the scan, and
// FF bytes before a marker are fill.
Step jpegStep(VolumeBytes& bytes, ScanMemo* entropy, Node n, int64_t limit, uint64_t& work) {
    int64_t at = n.at;
    uint8_t mode = n.mode;
    if (at >= limit) return outOfLimit(-1);
    if (bytes.at(at) != 0xFF) return ended(-1);
    int code = 0xFF;
    while (code == 0xFF) {
        if (++at >= limit) return outOfLimit(-1);
        code = bytes.at(at);
        ++work;
    }
    if (code < 0) return ended(-1);
    ++at;
    if (code == 0xD9) return ended((mode & kFrame) != 0 && (mode & kScan) != 0 ? at : -1);
    if (code == 0x01) return nextAt(at, mode);  // TEM stands alone
    // A stuffed byte, a restart marker or a second SOI between segments, or a reserved
    // code: not a JPEG stream.
    if (code < 0xC0 || (code >= 0xD0 && code <= 0xD8)) return ended(-1);
    int high = bytes.at(at);
    int low = bytes.at(at + 1);
    if (high < 0 || low < 0) return ended(-1);
    // The length counts its own two bytes.
    int64_t length = high << 8 | low;
    if (length < 2) return ended(-1);
    if (length > limit - at) return outOfLimit(-1);
    // SOF0 to SOF15, apart from DHT (C4), JPG (C8) and DAC (CC).
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) mode |= kFrame;
    at += length;
    if (code == 0xDA) {
        if ((mode & kFrame) == 0) return ended(-1);
        mode |= kScan;
        auto marker = [&](int64_t f, int64_t lim) {
            int64_t c = f;
            int b = 0xFF;
            while (b == 0xFF) {
                if (++c >= lim) return Probe{Probe::Limit};
                b = bytes.at(c);
            }
            work += static_cast<uint64_t>(c - f);
            if (b < 0) return Probe{Probe::Failed};
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) return Probe{Probe::On, c + 1};
            // A marker: it counts while its code lies before the limit.
            return Probe{Probe::Found, 0, 0, c + 1};
        };
        ScanResult r = scanFor(bytes, entropy, at, limit, 0xFF, marker, work);
        if (r.end == ScanEnd::Limit) return outOfLimit(-1);
        if (r.end == ScanEnd::Failed) return ended(-1);
        at = r.at;
    }
    return nextAt(at, mode);
}

// GIF places: an image seen (inside a sub-block chain: once the chain ends), and
// whether `at` is a sub-block's count byte rather than a block's first byte.
constexpr uint8_t kImage = 1;
constexpr uint8_t kSubBlock = 2;

Step gifStep(VolumeBytes& bytes, Node n, int64_t limit) {
    const int64_t at = n.at;
    const uint8_t image = n.mode & kImage;
    if (at >= limit) return outOfLimit(-1);
    if ((n.mode & kSubBlock) != 0) {
        // A data sub-block: a count byte and that many bytes; a zero count ends the chain.
        int count = bytes.at(at);
        if (count < 0) return ended(-1);
        if (count == 0) return nextAt(at + 1, image);
        return nextAt(at + 1 + count, image | kSubBlock);
    }
    int block = bytes.at(at);
    if (block == 0x3B) return ended(image != 0 ? at + 1 : -1);
    if (block == 0x21) {
        // Extension: introducer, label, data sub-blocks.
        if (bytes.at(at + 1) < 0) return ended(-1);
        return nextAt(at + 2, image | kSubBlock);
    }
    if (block == 0x2C) {
        // Image descriptor: separator, left, top, width, height, packed field; the
        // local colour table; the LZW minimum code size (2 to 8 for 1 to 8 bits a
        // pixel; decoders take up to 11), then the data sub-blocks.
        int local = bytes.at(at + 9);
        if (local < 0) return ended(-1);
        int64_t data = at + 10 + colourTableBytes(local);
        if (data >= limit) return outOfLimit(-1);
        int lzw = bytes.at(data);
        if (lzw < 1 || lzw > 11) return ended(-1);
        return nextAt(data + 1, kImage | kSubBlock);
    }
    return ended(-1);
}

// From the end of an "%%EOF" line at `n.at`: the end of the next revision's "%%EOF"
// line, or the answer (the end reached so far) when no revision follows.
Step pdfStep(VolumeBytes& bytes, ScanMemo* bodies, Node n, int64_t limit, uint64_t& work) {
    const int64_t end = n.at;
    if (end >= limit) return outOfLimit(end);
    bool touched = false;
    const int64_t at = end + whitespaceAt(bytes, end, limit, touched, work);
    if (at >= limit) return outOfLimit(end);
    if (!revisionAt(bytes, at, limit, touched, work)) return touched ? outOfLimit(end) : ended(end);
    // The next "%%EOF", unless a "%PDF-" header (the next file, after a revision cut
    // short) comes first.
    auto mark = [&](int64_t f, int64_t lim) {
        static const char kEof[] = "%%EOF";
        static const char kHeader[] = "%PDF-";
        if (f + 5 > lim) return Probe{Probe::Limit};
        work += 5;
        int64_t i = 1;
        while (i < 5 && bytes.at(f + i) == static_cast<uint8_t>(kEof[i])) ++i;
        if (i == 5) return Probe{Probe::Found, 0, kEofMark, f + 5};
        i = 1;
        while (i < 5 && bytes.at(f + i) == static_cast<uint8_t>(kHeader[i])) ++i;
        if (i == 5) return Probe{Probe::Found, 0, kHeaderMark, f + 5};
        return Probe{Probe::On, f + 1};
    };
    ScanResult r = scanFor(bytes, bodies, at, limit, '%', mark, work);
    if (r.end == ScanEnd::Limit) return outOfLimit(end);
    if (r.end == ScanEnd::Failed || r.what == kHeaderMark) return ended(end);
    work += 64;
    if (!closesRevision(bytes, r.at, at)) return ended(end);
    const int64_t past = pastLineBreak(bytes, r.at + 5);
    if (past > limit) return outOfLimit(limit);
    return nextAt(past, 0);
}

}  // namespace

struct WalkShare::Memo {
    std::map<std::pair<int, size_t>, NodeMemo> chains;
    ScanMemo entropy;
    ScanMemo pdfBodies;
};

WalkShare::WalkShare() : memo_(std::make_unique<Memo>()) {}
WalkShare::~WalkShare() = default;

void WalkShare::forget(int64_t offset) {
    for (auto& [key, nodes] : memo_->chains) nodes.forget(offset);
    memo_->entropy.forget(offset);
    memo_->pdfBodies.forget(offset);
}

VolumeBytes::VolumeBytes(readWriteInterface* reader, int64_t volumeBytes)
    : reader_(reader), volumeBytes_(volumeBytes) {}

void VolumeBytes::setChunk(const uint8_t* data, int64_t offset, int64_t size) {
    chunk_ = data;
    chunkOffset_ = offset;
    chunkSize_ = size;
}

VolumeBytes::Window* VolumeBytes::load(int64_t first) {
    if (first == failedOffset_) return nullptr;
    // Whole sectors of the volume only: the readers serve sectors.
    int64_t size = std::min(kWindowBytes, (volumeBytes_ - first) / kSector * kSector);
    if (size <= 0 || reader_ == nullptr) return nullptr;
    // Walks move forward: the window furthest behind goes first.
    if (windows_.size() >= kMaxWindows) {
        windows_.erase(windows_.begin());
        last_ = nullptr;
    }
    Window w;
    w.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kWindowBytes)]);
    if (!w.data) return nullptr;
    if (!readBytesAt(reader_, first, w.data.get(), static_cast<uint32_t>(size))) {
        failedOffset_ = first;
        return nullptr;
    }
    w.size = size;
    return &windows_.insert_or_assign(first, std::move(w)).first->second;
}

void VolumeBytes::forget(int64_t offset) {
    auto it = windows_.begin();
    while (it != windows_.end() && it->first + it->second.size <= offset) it = windows_.erase(it);
    last_ = nullptr;
}

const uint8_t* VolumeBytes::span(int64_t offset, int64_t& count) {
    count = 0;
    if (offset < 0 || offset >= volumeBytes_) return nullptr;
    if (chunk_ != nullptr && offset >= chunkOffset_ && offset - chunkOffset_ < chunkSize_) {
        count = chunkSize_ - (offset - chunkOffset_);
        return chunk_ + (offset - chunkOffset_);
    }
    const int64_t first = offset / kWindowBytes * kWindowBytes;
    Window* w = last_ != nullptr && lastFirst_ == first ? last_ : nullptr;
    if (w == nullptr) {
        auto it = windows_.find(first);
        w = it != windows_.end() ? &it->second : load(first);
        if (w == nullptr) return nullptr;
        last_ = w;
        lastFirst_ = first;
    }
    if (offset - first >= w->size) return nullptr;
    count = w->size - (offset - first);
    return w->data.get() + (offset - first);
}

int VolumeBytes::at(int64_t offset) {
    int64_t count = 0;
    const uint8_t* p = span(offset, count);
    return p == nullptr ? -1 : *p;
}

int64_t jpegEnd(VolumeBytes& bytes, int64_t start, int64_t limit, WalkShare& share, size_t kind) {
    limit = std::min(limit, bytes.volumeBytes());
    share.work += 2;
    if (bytes.at(start) != 0xFF || bytes.at(start + 1) != 0xD8) return -1;
    WalkShare::Memo& memo = share.memo();
    NodeMemo* nodes = share.sharing ? &memo.chains[{kJpeg, kind}] : nullptr;
    ScanMemo* entropy = share.sharing ? &memo.entropy : nullptr;
    uint64_t& work = share.work;
    return walkChain(work, nodes, Node{start + 2, 0}, limit,
                     [&](Node n, int64_t lim) { return jpegStep(bytes, entropy, n, lim, work); });
}

int64_t gifEnd(VolumeBytes& bytes, int64_t start, int64_t limit, WalkShare& share, size_t kind) {
    limit = std::min(limit, bytes.volumeBytes());
    share.work += 13;
    static const uint8_t kHeader[] = {'G', 'I', 'F', '8'};
    for (int i = 0; i < 4; ++i) {
        if (bytes.at(start + i) != kHeader[i]) return -1;
    }
    int version = bytes.at(start + 4);
    if ((version != '7' && version != '9') || bytes.at(start + 5) != 'a') return -1;
    // Logical screen descriptor: width, height, packed field, background, aspect.
    int packed = bytes.at(start + 10);
    if (packed < 0) return -1;
    NodeMemo* nodes = share.sharing ? &share.memo().chains[{kGif, kind}] : nullptr;
    return walkChain(share.work, nodes, Node{start + 13 + colourTableBytes(packed), 0}, limit,
                     [&](Node n, int64_t lim) { return gifStep(bytes, n, lim); });
}

int64_t pastLineBreak(VolumeBytes& bytes, int64_t at) {
    int b = bytes.at(at);
    if (b == '\r') {
        ++at;
        if (bytes.at(at) == '\n') ++at;
    } else if (b == '\n') {
        ++at;
    }
    return at;
}

int64_t pdfLastRevisionEnd(VolumeBytes& bytes, int64_t end, int64_t limit, WalkShare& share, size_t kind) {
    limit = std::min(limit, bytes.volumeBytes());
    WalkShare::Memo& memo = share.memo();
    NodeMemo* nodes = share.sharing ? &memo.chains[{kPdf, kind}] : nullptr;
    ScanMemo* bodies = share.sharing ? &memo.pdfBodies : nullptr;
    uint64_t& work = share.work;
    return walkChain(work, nodes, Node{end, 0}, limit,
                     [&](Node n, int64_t lim) { return pdfStep(bytes, bodies, n, lim, work); });
}

}  // namespace raw
