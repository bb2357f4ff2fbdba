#include "raw/carving_engine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include "filesystems/parser_common.h"
#include "platform/text.h"
#include "raw/structured_ends.h"

namespace raw {
namespace {

// The formats whose end is found by walking their blocks from the start.
enum class Walk { None, Jpeg, Gif };

// End signatures after which the file goes on, or that a format's own structure places:
// the record an end signature opens names where its file starts, a line break and
// further revisions follow, or the walk of the format's blocks finds the end that closes
// the file (the first end signature after the start may lie inside it). Kinds are told
// by their end signature, so a user's record with the same end bytes is ended the same
// way.
struct EndRecord {
    uint8_t signature[kMaxSignatureBytes];
    size_t signatureLength;
    // One line break (CR, LF or CR LF) after the record belongs to the file.
    bool lineBreak;
    // Revisions appended after the line (PDF's incremental updates) belong to the file.
    bool revisions;
    Walk walk;
    // ZIP's end of central directory: paired with the start it names (zip_pairing.h).
    bool zip;
};

const EndRecord kEndRecords[] = {
    // ZIP's end of central directory: 22 bytes, then the archive comment.
    {{0x50, 0x4B, 0x05, 0x06}, 4, false, false, Walk::None, true},
    // PDF: "%%EOF" and the end of its line; an incremental update appends objects, a
    // cross-reference section and a trailer with their own "%%EOF" line.
    {{0x25, 0x25, 0x45, 0x4F, 0x46}, 5, true, true, Walk::None, false},
    // JPEG's EOI: an EXIF thumbnail inside APP1 has its own, before the main image's.
    {{0xFF, 0xD9}, 2, false, false, Walk::Jpeg, false},
    // GIF's trailer after a sub-block chain's zero count: those two bytes occur inside
    // the LZW data too.
    {{0x00, 0x3B}, 2, false, false, Walk::Gif, false},
};

// The record of kEndRecords with this end signature, as its index; -1: none.
int endRecordIndex(const uint8_t* signature, size_t length) {
    for (size_t i = 0; i < std::size(kEndRecords); ++i) {
        const EndRecord& r = kEndRecords[i];
        if (r.signatureLength == length && std::memcmp(r.signature, signature, length) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The end record of an entry, from the entries' indices into kEndRecords.
const EndRecord* endRecordOf(const std::vector<int>& entryRecords, size_t entryIndex) {
    const int i = entryIndex < entryRecords.size() ? entryRecords[entryIndex] : -1;
    return i >= 0 ? &kEndRecords[i] : nullptr;
}

}  // namespace

bool slotMatches(const MatchSlot& slot, const uint8_t* sector) {
    // A signature of one byte would match nearly every sector: it never does.
    if (slot.length < 2 || slot.length > kMaxSignatureBytes) return false;
    if (slot.offset < 0 || slot.offset > kSectorBytes - slot.length) return false;
    const uint8_t* at = sector + slot.offset;
    for (size_t i = 0; i < slot.length; ++i) {
        if (slot.bytes[i] != kWildcardByte && slot.bytes[i] != at[i]) return false;
    }
    return true;
}

void FirstBytesDispatch::build(const std::vector<MatchSlot>& slots) {
    table_ = &slots;
    groups_.clear();
    anyByte_.clear();
    std::map<uint16_t, std::vector<std::vector<uint32_t>>> byPosition;
    for (size_t j = 0; j < slots.size(); ++j) {
        const MatchSlot& s = slots[j];
        if (s.length < 2 || s.length > kMaxSignatureBytes || s.offset < 0 || s.offset > kSectorBytes - s.length) {
            continue;  // never matches
        }
        size_t k = 0;
        while (k < s.length && s.bytes[k] == kWildcardByte) ++k;
        if (k == s.length) {
            anyByte_.push_back(static_cast<uint32_t>(j));
            continue;
        }
        auto position = static_cast<uint16_t>(s.offset + static_cast<int32_t>(k));
        auto& lists = byPosition[position];
        if (lists.empty()) lists.resize(256);
        lists[s.bytes[k]].push_back(static_cast<uint32_t>(j));
    }
    for (auto& [position, lists] : byPosition) {
        Group g;
        g.position = position;
        for (int b = 0; b < 256; ++b) {
            g.begin[b] = static_cast<uint32_t>(g.slots.size());
            g.slots.insert(g.slots.end(), lists[b].begin(), lists[b].end());
        }
        g.begin[256] = static_cast<uint32_t>(g.slots.size());
        groups_.push_back(std::move(g));
    }
}

int64_t FirstBytesDispatch::firstMatch(const uint8_t* sector) const {
    if (table_ == nullptr) return -1;
    const std::vector<MatchSlot>& slots = *table_;
    uint32_t best = std::numeric_limits<uint32_t>::max();
    // Each list is in slot order: its first match is the earliest it can give.
    for (uint32_t j : anyByte_) {
        if (j >= best) break;
        if (slotMatches(slots[j], sector)) {
            best = j;
            break;
        }
    }
    for (const Group& g : groups_) {
        uint8_t b = sector[g.position];
        for (uint32_t i = g.begin[b]; i < g.begin[b + 1]; ++i) {
            uint32_t j = g.slots[i];
            if (j >= best) break;
            if (slotMatches(slots[j], sector)) {
                best = j;
                break;
            }
        }
    }
    return best == std::numeric_limits<uint32_t>::max() ? -1 : static_cast<int64_t>(best);
}

bool myJpg::buildSignatureTable() {
    size_t n = patterns.size();
    patternCount = static_cast<int32_t>(n);
    try {
        matchTable.assign(2 * n, MatchSlot());
        for (size_t i = 0; i < n; ++i) {
            const SignaturePattern& p = patterns[i];
            MatchSlot& start = matchTable[i];
            start.length = p.startLength;
            start.entryIndex = p.entryIndex;
            start.offset = p.startOffset;
            std::memcpy(start.bytes, p.startSignature, std::min<size_t>(p.startLength, kMaxSignatureBytes));
            MatchSlot& end = matchTable[n + i];
            end.length = p.endLength;
            end.entryIndex = p.entryIndex;
            end.offset = 0;
            std::memcpy(end.bytes, p.endSignature, std::min<size_t>(p.endLength, kMaxSignatureBytes));
        }
        // One queue per entry: the patterns' entry indices are positions in that table.
        pendingStarts.resize(signatureEntries.size());
        entryPattern_.assign(signatureEntries.size(), -1);
        entryRecord_.assign(signatureEntries.size(), -1);
        zipEntry_ = -1;
        for (size_t i = 0; i < n; ++i) {
            size_t e = patterns[i].entryIndex;
            if (e < entryPattern_.size() && entryPattern_[e] < 0) {
                entryPattern_[e] = static_cast<int64_t>(i);
                entryRecord_[e] = endRecordIndex(patterns[i].endSignature, patterns[i].endLength);
                if (zipKind(e) && zipEntry_ < 0) zipEntry_ = static_cast<int64_t>(e);
            }
        }
    } catch (const std::bad_alloc&) {
        matchTable.clear();
        return false;
    }
    dispatch_.build(matchTable);
    return true;
}

SignatureMatch myJpg::resultOf(int64_t slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= matchTable.size()) return {};
    SignatureMatch m;
    m.entryIndex = static_cast<int64_t>(matchTable[static_cast<size_t>(slot)].entryIndex);
    m.kind = slot < patternCount ? 'S' : 'E';
    return m;
}

SignatureMatch myJpg::matchSignature(const uint8_t* sector) const {
    for (size_t j = 0; j < matchTable.size(); ++j) {
        if (slotMatches(matchTable[j], sector)) return resultOf(static_cast<int64_t>(j));
    }
    return {};
}

SignatureMatch myJpg::matchSignatureFast(const uint8_t* sector) const {
    return resultOf(dispatch_.firstMatch(sector));
}

int64_t myJpg::clipToVolume(int64_t offset, int64_t length) const {
    if (offset >= bytesToScan) return 0;
    return std::min(length, bytesToScan - offset);
}

void myJpg::listFind(size_t entryIndex, int64_t offset, int64_t length) {
    length = clipToVolume(offset, length);
    if (length <= 0 || entryIndex >= signatureEntries.size()) return;
    SignatureEntry& e = signatureEntries[entryIndex];
    std::wstring label = platform::formatText("%lld .", static_cast<long long>(offset)) + e.extension;
    int64_t count = ++categoryCounts[e.category];
    platform::TreeItem item = platform::kNoTreeItem;
    if (tree != nullptr) {
        tree->setItemText(e.categoryItem, platform::formatText("%s (%lld)", platform::toUtf8(e.category).c_str(),
                                                               static_cast<long long>(count)));
        item = tree->insertItem(e.categoryItem, label, false, finds.size());
    }
    finds.push_back({offset, length, entryIndex});
    findItems.push_back(item);
}

int64_t myJpg::findEnd(size_t entryIndex, int64_t sectorOffset, size_t from, VolumeBytes& bytes) const {
    int64_t index = entryIndex < entryPattern_.size() ? entryPattern_[entryIndex] : -1;
    if (index < 0) return -1;
    const SignaturePattern* pattern = &patterns[static_cast<size_t>(index)];
    const size_t length = pattern->endLength;
    if (length < 2 || length > kMaxSignatureBytes) return -1;
    const uint8_t* sig = pattern->endSignature;
    size_t fixed = 0;
    while (fixed < length && sig[fixed] == kWildcardByte) ++fixed;
    // The sector and what follows it in memory (the rest of the chunk); a signature that
    // runs past those bytes is compared through `bytes`, which reads the next chunk.
    int64_t held = 0;
    const uint8_t* sector = bytes.span(sectorOffset, held);
    if (sector == nullptr) return -1;
    const auto here = static_cast<size_t>(std::min<int64_t>(held, kSectorBytes + kMaxSignatureBytes));
    for (size_t at = from; at < static_cast<size_t>(kSectorBytes); ++at) {
        if (fixed < length && at + fixed < here) {
            // Jump to the next place that holds the first fixed byte (for a signature
            // starting in this sector).
            size_t stop = std::min(here, static_cast<size_t>(kSectorBytes) + fixed);
            const void* hit = std::memchr(sector + at + fixed, sig[fixed], stop - (at + fixed));
            if (hit == nullptr) {
                if (stop == static_cast<size_t>(kSectorBytes) + fixed) return -1;
                at = stop - fixed;
                if (at >= static_cast<size_t>(kSectorBytes)) return -1;
            } else {
                at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - sector) - fixed;
            }
        }
        bool all = true;
        for (size_t i = 0; i < length && all; ++i) {
            int b = at + i < here ? sector[at + i] : bytes.at(sectorOffset + static_cast<int64_t>(at + i));
            all = b >= 0 && (sig[i] == kWildcardByte || b == sig[i]);
        }
        if (all) return sectorOffset + static_cast<int64_t>(at + length);
    }
    return -1;
}

int64_t myJpg::limitOf(size_t entryIndex, int64_t start) const {
    int64_t approx = entryIndex < signatureEntries.size() ? signatureEntries[entryIndex].approxSize : 0;
    if (approx > 0 && approx < bytesToScan - start) return start + approx;
    return bytesToScan;
}

int64_t myJpg::cappedLength(size_t entryIndex, int64_t length) const {
    int64_t approx = entryIndex < signatureEntries.size() ? signatureEntries[entryIndex].approxSize : 0;
    return approx > 0 && length > approx ? approx : length;
}

int64_t myJpg::leftoverLength(size_t entryIndex, int64_t toNextStart) const {
    int64_t approx = entryIndex < signatureEntries.size() ? signatureEntries[entryIndex].approxSize : 0;
    return toNextStart >= 0 && toNextStart < approx ? toNextStart : approx;
}

bool myJpg::zipKind(size_t entryIndex) const {
    const EndRecord* record = endRecordOf(entryRecord_, entryIndex);
    return record != nullptr && record->zip;
}

int64_t myJpg::pastEndRecord(size_t entryIndex, int64_t end, int64_t limit, VolumeBytes& bytes) const {
    const EndRecord* record = endRecordOf(entryRecord_, entryIndex);
    if (record == nullptr) return end;
    int64_t past = end;
    if (record->lineBreak) past = pastLineBreak(bytes, past);
    if (record->revisions && past < limit) past = pdfLastRevisionEnd(bytes, past, limit, *walks_, entryIndex);
    return past;
}

int64_t myJpg::walkedEnd(size_t entryIndex, int64_t start, VolumeBytes& bytes) const {
    const EndRecord* record = endRecordOf(entryRecord_, entryIndex);
    if (record == nullptr) return -1;
    int64_t limit = limitOf(entryIndex, start);
    switch (record->walk) {
        case Walk::Jpeg:
            return jpegEnd(bytes, start, limit, *walks_, entryIndex);
        case Walk::Gif:
            return gifEnd(bytes, start, limit, *walks_, entryIndex);
        case Walk::None:
            break;
    }
    return -1;
}

bool myJpg::stopNow() { return platform::stopPoint(stopRequested, pauseGate); }

void myJpg::listLeftovers() {
    for (size_t e = 0; e < pendingStarts.size(); ++e) {
        std::deque<PendingStart>& queue = pendingStarts[e];
        for (size_t i = 0; i < queue.size(); ++i) {
            int64_t length = leftoverLength(e, i + 1 < queue.size() ? queue[i + 1].offset - queue[i].offset : -1);
            if (length > 0) listFind(e, queue[i].offset, length);
        }
        queue.clear();
    }
    pendingKinds_.clear();
    zip_.finish(zipReady_);
    listZipFinds();
}

void myJpg::listZipFinds() {
    for (const ZipPairing::Find& f : zipReady_) {
        int64_t length = f.paired ? cappedLength(f.entry, f.length) : leftoverLength(f.entry, f.length);
        if (length > 0) listFind(f.entry, f.offset, length);
    }
    zipReady_.clear();
}

bool myJpg::runRawRecovery(const std::wstring& folder) {
    folder_ = folder + L"\\";
    if (reader == nullptr || !buildSignatureTable()) {
        outcome = Outcome::NotInitialized;
        if (messages != nullptr) messages->show(kNotInitializedText, L"", platform::MessageIcon::None);
        return false;
    }
    if (tree != nullptr) {
        platform::TreeItem root = tree->insertItem(platform::kTreeRoot, kRootText, true, platform::kNoTreeItem);
        std::map<std::wstring, platform::TreeItem> categoryItems;
        for (SignatureEntry& e : signatureEntries) {
            categoryCounts[e.category] = 0;
            auto known = categoryItems.find(e.category);
            if (known == categoryItems.end()) {
                e.categoryItem = tree->insertItem(root, e.category, true, platform::kNoTreeItem);
                categoryItems[e.category] = e.categoryItem;
            } else {
                e.categoryItem = known->second;
            }
        }
        tree->expandItem(root);
    } else {
        for (SignatureEntry& e : signatureEntries) categoryCounts[e.category] = 0;
    }

    if (progressWindow != nullptr) progressWindow->setRange(1000);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunkBytes]);
    if (!buffer) return false;
    int64_t chunks = bytesToScan / kChunkBytes + (bytesToScan % kChunkBytes >= kSectorBytes ? 1 : 0);
    if (progressWindow != nullptr) progressWindow->setRange(static_cast<uint64_t>(chunks));

    outcome = Outcome::Done;
    walks_ = std::make_unique<WalkShare>();
    walks_->sharing = shareWalks;
    zip_.reset();
    int64_t loadedChunk = -1;
    int64_t chunkBytes = 0;
    // p moves sector by sector over the whole volume; a move past a chunk's end goes on
    // wherever it lands, in whichever chunk that is.
    int64_t p = 0;
    const int64_t lastSector = bytesToScan - kSectorBytes;
    VolumeBytes bytes(reader, bytesToScan);
    while (p <= lastSector) {
        int64_t c = p / kChunkBytes;
        if (c != loadedChunk) {
            if (progressWindow != nullptr) progressWindow->setPosition(static_cast<uint64_t>(c));
            if (stopNow()) {
                outcome = Outcome::Stopped;
                break;
            }
            int64_t chunkStart = c * kChunkBytes;
            chunkBytes = std::min(kChunkBytes, bytesToScan - chunkStart) / kSectorBytes * kSectorBytes;
            const ReadResult read = readBytesAt(reader, chunkStart, buffer.get(), static_cast<uint32_t>(chunkBytes));
            if (!read) {
                // What a failed read gives is not the volume: searching zeros would list
                // nothing and report a complete search.
                outcome = Outcome::ReadFailed;
                failedOffset = chunkStart;
                failedCause = read.failure;
                break;
            }
            loadedChunk = c;
            bytes.setChunk(buffer.get(), chunkStart, chunkBytes);
            // No walk starts before the chunk any more.
            walks_->forget(chunkStart);
            bytes.forget(chunkStart);
        }
        if (stopRequested.load() == 1) {
            outcome = Outcome::Stopped;
            break;
        }
        if (zip_.anyPending()) {
            // The archives whose starts the search has left behind their limits.
            zip_.passed(p, zipReady_);
            listZipFinds();
        }
        const uint8_t* sector = buffer.get() + (p - loadedChunk * kChunkBytes);
        int64_t move = kSectorBytes;
        int64_t startedKind = -1;
        SignatureMatch m = matchSignatureFast(sector);
        if (m.kind == 'S' && static_cast<size_t>(m.entryIndex) < signatureEntries.size()) {
            size_t e = static_cast<size_t>(m.entryIndex);
            SignatureEntry& entry = signatureEntries[e];
            const bool zip = zipKind(e);
            int64_t walked = entry.endLength != 0 && !zip ? walkedEnd(e, p, bytes) : -1;
            if (zip) {
                zip_.addStart(e, p, limitOf(e, p));
            } else if (walked > p) {
                // The format's own blocks lead to its end: listed now, and the end
                // signatures inside the file pair with no start of it.
                listFind(e, p, walked - p);
                startedKind = m.entryIndex;
            } else if (entry.endLength != 0) {
                if (pendingStarts[e].empty()) pendingKinds_.insert(std::lower_bound(pendingKinds_.begin(), pendingKinds_.end(), e), e);
                pendingStarts[e].push_back({'S', p});
                startedKind = m.entryIndex;
            } else if (entry.sizeBytes > 0) {
                int64_t size = 0;
                if (entry.sizeBytes == 4 && entry.sizeOffset >= 0 && entry.sizeOffset <= kSectorBytes - 4) {
                    const uint8_t* f = sector + entry.sizeOffset;
                    size = int64_t{f[0]} | int64_t{f[1]} << 8 | int64_t{f[2]} << 16 | int64_t{f[3]} << 24;
                    if (size > entry.approxSize) size = 0;
                }
                if (size > 0) {
                    int64_t length = size;
                    if (entry.sizeIncludesHeader == 0 && entry.headerSize > 0) length += entry.headerSize;
                    listFind(e, p, length);
                    // On at the sector after the file's end.
                    move = std::max(kSectorBytes, (length + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
                }
            } else {
                listFind(e, p, entry.approxSize);
                move = std::max<int64_t>(1, entry.skipSize / kSectorBytes) * kSectorBytes;
            }
        }
        // ZIP's end records anywhere in the sector, each paired with the start it names.
        for (size_t from = 0; zip_.anyPending() && zipEntry_ >= 0;) {
            int64_t end = findEnd(static_cast<size_t>(zipEntry_), p, from, bytes);
            if (end < 0) break;
            const int64_t record = end - 4;
            zip_.endRecord(bytes, record, zipReady_);
            listZipFinds();
            from = static_cast<size_t>(record - p + 1);
        }
        // Ends of the kinds that wait for one, anywhere in the sector (after the start
        // signature of a file that starts here).
        for (size_t k = 0; k < pendingKinds_.size();) {
            size_t e = pendingKinds_[k];
            size_t from = 0;
            if (static_cast<int64_t>(e) == startedKind && entryPattern_[e] >= 0) {
                const SignaturePattern& pat = patterns[static_cast<size_t>(entryPattern_[e])];
                from = static_cast<size_t>(
                    std::clamp<int64_t>(int64_t{pat.startOffset} + pat.startLength, 0, kSectorBytes));
            }
            int64_t end = findEnd(e, p, from, bytes);
            if (end < 0) {
                ++k;
                continue;
            }
            std::deque<PendingStart>& queue = pendingStarts[e];
            int64_t s = queue.front().offset;
            end = pastEndRecord(e, end, limitOf(e, s), bytes);
            queue.pop_front();
            listFind(e, s, cappedLength(e, end - s));
            if (queue.empty()) {
                pendingKinds_.erase(pendingKinds_.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        if (move > bytesToScan - p) break;
        p += move;
    }
    // A search that a failed read ended shows how far it came, not a full bar.
    if (progressWindow != nullptr && outcome != Outcome::ReadFailed) {
        progressWindow->setPosition(static_cast<uint64_t>(chunks));
    }
    buffer.reset();
    listLeftovers();
    matchTable.clear();
    dispatch_ = FirstBytesDispatch();
    if (outcome == Outcome::ReadFailed) {
        if (messages != nullptr) messages->show(readFailureText(), L"", platform::MessageIcon::Warning);
        return false;
    }
    if (messages != nullptr) messages->show(kDoneText, L"", platform::MessageIcon::None);
    return true;
}

std::wstring myJpg::readFailureText() const {
    if (outcome != Outcome::ReadFailed) return {};
    return fscommon::withCause(platform::formatText("The volume could not be read at byte offset %lld",
                                                    static_cast<long long>(failedOffset)),
                               failedCause) +
           L"; the search stopped there.";
}

int64_t volumeBytesFromSizeText(const std::wstring& text) {
    std::string digits;
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) digits += static_cast<char>(text[i++]);
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && digits.size() < 20) {
        digits += static_cast<char>(text[i++]);
    }
    long long n = std::strtoll(digits.c_str(), nullptr, 10);
    auto mib = static_cast<int32_t>(static_cast<uint32_t>(n));
    if (mib <= 0) return 0;
    return static_cast<int64_t>(mib) * kChunkBytes;
}

int64_t volumeBytesToSearch(const VolumeRecord& volume, const readWriteInterface* reader) {
    int64_t bytes = volumeBytesFromSizeText(volume.sizeMbText);
    if (volume.sectorCount > 0) {
        bytes = volume.sectorCount > std::numeric_limits<int64_t>::max() / kSectorBytes
                    ? std::numeric_limits<int64_t>::max() / kSectorBytes * kSectorBytes
                    : volume.sectorCount * kSectorBytes;
    }
    if (reader != nullptr) {
        // Whole sectors from the volume's first sector to the disk's end.
        const uint64_t start = volume.startSector > 0 ? static_cast<uint64_t>(volume.startSector) : 0;
        const uint64_t room =
            start <= UINT64_MAX / kSectorBytes ? diskBytesFrom(*reader, start * kSectorBytes) / kSectorBytes : 0;
        if (static_cast<uint64_t>(bytes) / kSectorBytes > room) bytes = static_cast<int64_t>(room) * kSectorBytes;
    }
    return bytes;
}

}  // namespace raw
