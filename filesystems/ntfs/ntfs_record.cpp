#include "filesystems/ntfs/ntfs_record.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ntfsrec {

namespace {
// Replaces the last word of each stride with its saved value, for the strides the
// `entries` - 1 saved words protect; entries that would lie outside the record are not
// applied.
void applyEntries(uint8_t* record, size_t size, uint32_t usaOffset, uint32_t entries) {
    for (uint32_t k = 1; k < entries; ++k) {
        size_t end = static_cast<size_t>(k) * kFixupStride;
        size_t saved = usaOffset + 2 * static_cast<size_t>(k);
        if (end > size || saved + 2 > size) break;
        record[end - 2] = record[saved];
        record[end - 1] = record[saved + 1];
    }
}
}  // namespace

bool applyFixups(uint8_t* record, size_t size) {
    platform::ByteView v(record, size);
    uint32_t usaOffset = v.le16(4);
    uint32_t usaCount = v.le16(6);
    if (!v.ok() || usaCount < 2 || usaOffset < 0x28 || (usaOffset & 1) != 0) return false;
    applyEntries(record, size, usaOffset, usaCount);
    return true;
}

bool looksLikeFileRecord(const uint8_t* record, size_t size) {
    platform::ByteView v(record, size);
    if (!v.matches(0, "FILE")) return false;
    uint32_t usaOffset = v.le16(4);
    uint32_t usaCount = v.le16(6);
    uint32_t firstAttribute = v.le16(0x14);
    return v.ok() && usaOffset < size && usaCount > 0 && usaOffset + 2ULL * usaCount <= size &&
           firstAttribute >= 0x18 && firstAttribute < size;
}

bool fixRecord(uint8_t* record, size_t size) {
    if (looksLikeFileRecord(record, size)) return applyFixups(record, size);
    platform::ByteView v(record, size);
    const uint32_t usaOffset = v.le16(4);
    const uint32_t firstAttribute = v.le16(0x14);
    const size_t strides = size / kFixupStride;
    const size_t usaEnd = usaOffset + 2 * (strides + 1);
    if (!v.ok() || strides == 0 || usaOffset < 0x28 || (usaOffset & 1) != 0 || usaEnd > size ||
        firstAttribute < usaEnd || firstAttribute >= size) {
        return false;
    }
    const uint16_t sequence = v.le16(usaOffset);
    if (sequence == 0) return false;
    for (size_t k = 1; k <= strides; ++k) {
        if (v.le16(k * kFixupStride - 2) != sequence) return false;
    }
    applyEntries(record, size, usaOffset, static_cast<uint32_t>(strides + 1));
    return true;
}

bool extensionBelongs(bool extensionInUse, uint16_t referencedSequence, bool baseInUse, uint16_t baseSequence) {
    if (baseInUse) return extensionInUse && referencedSequence == baseSequence;
    // Freeing a record steps its sequence number (past 0): a deleted file's base record
    // may carry the number after the one its extension records name.
    const uint16_t next = referencedSequence == 0xFFFF ? 1 : static_cast<uint16_t>(referencedSequence + 1);
    return !extensionInUse && (referencedSequence == baseSequence || next == baseSequence);
}

uint32_t allocatedRecordSize(const uint8_t* record, size_t size) { return platform::ByteView(record, size).le32(0x1C); }

std::vector<Attribute> attributesOf(const uint8_t* record, size_t size, bool* whole) {
    std::vector<Attribute> out;
    out.reserve(12);
    if (whole != nullptr) *whole = false;
    platform::ByteView v(record, size);
    size_t pos = v.le16(0x14);
    // A record holds at most a few dozen attributes; the cap bounds a corrupt walk.
    constexpr size_t kMaxAttributes = 256;
    // The end marker may lie in the record's last 8 bytes, where no attribute fits.
    while (v.has(pos, 4) && out.size() < kMaxAttributes) {
        Attribute a;
        a.type = v.le32(pos);
        if (a.type == kAttrEnd) {
            if (whole != nullptr) *whole = true;
            break;
        }
        if (!v.has(pos, 16)) break;
        a.length = v.le32(pos + 4);
        // Every attribute header is at least 24 bytes and 8-byte aligned in length.
        if (a.length < 24 || !v.has(pos, a.length)) break;
        a.offset = static_cast<uint32_t>(pos);
        a.nonResident = v.u8(pos + 8) != 0;
        a.nameLength = v.u8(pos + 9);
        a.flags = v.le16(pos + 0x0C);
        // Where the content or the run list begins, in the attribute: a name lies before it.
        uint32_t dataStart = 0;
        if (!a.nonResident) {
            uint32_t contentOffset = v.le16(pos + 0x14);
            a.contentLength = v.le32(pos + 0x10);
            // The attribute's length places the next one: a content that runs past it is
            // cut at its end, and the walk goes on.
            if (contentOffset > a.length) {
                contentOffset = a.length;
                a.contentLength = 0;
                a.damaged = true;
            } else if (a.contentLength > a.length - contentOffset) {
                a.contentLength = a.length - contentOffset;
                a.damaged = true;
            }
            a.contentOffset = static_cast<uint32_t>(pos) + contentOffset;
            dataStart = contentOffset;
        } else {
            if (a.length < 0x40) break;
            a.lowestVcn = v.le64(pos + 0x10);
            a.highestVcn = v.le64(pos + 0x18);
            uint32_t runs = v.le16(pos + 0x20);
            if (runs > a.length) {
                runs = a.length;
                a.damaged = true;
            }
            a.runListOffset = static_cast<uint32_t>(pos) + runs;
            a.runListLength = a.length - runs;
            a.compressionExponent = v.le16(pos + 0x22);
            a.allocatedSize = v.le64(pos + 0x28);
            a.realSize = v.le64(pos + 0x30);
            a.initializedSize = v.le64(pos + 0x38);
            dataStart = runs;
            if (a.lowestVcn > a.highestVcn) {
                // Only a stream's first extent carries its sizes (later ones hold zeros
                // there): such an extent starts at VCN 0. Any other is placed nowhere,
                // and covers no clusters.
                a.damaged = true;
                if (a.allocatedSize != 0 || a.realSize != 0) {
                    a.lowestVcn = 0;
                } else {
                    a.unplaced = true;
                    a.lowestVcn = a.highestVcn + 1;
                }
            }
        }
        const uint32_t nameOffset = v.le16(pos + 0x0A);
        if (a.nameLength > 0 && nameOffset + 2ULL * a.nameLength > a.length) {
            // A name that runs past its attribute ends where the content or the run list
            // begins. There is none when they begin at the name, or when the name would
            // start inside the header (an unnamed attribute's name offset is often 0).
            const uint32_t header = a.nonResident ? 0x40 : 0x18;
            a.damaged = true;
            a.nameLength = nameOffset >= header && dataStart > nameOffset
                               ? static_cast<uint8_t>(std::min<uint32_t>(255, (dataStart - nameOffset) / 2))
                               : 0;
        }
        out.push_back(a);
        pos += a.length;
    }
    return out;
}

std::vector<RunPair> decodeRuns(const uint8_t* bytes, size_t length, uint64_t maxClusters) {
    std::vector<RunPair> runs;
    size_t pos = 0;
    int64_t lcn = 0;
    uint64_t covered = 0;
    while (pos < length && covered < maxClusters) {
        uint8_t header = bytes[pos];
        unsigned countBytes = header & 0x0F;
        unsigned offsetBytes = header >> 4;
        if (countBytes == 0) break;
        if (countBytes > 8 || offsetBytes > 8 || 1 + countBytes + offsetBytes > length - pos) break;
        uint64_t count = 0;
        for (unsigned i = 0; i < countBytes; ++i) count |= uint64_t{bytes[pos + 1 + i]} << (8 * i);
        uint64_t delta = 0;
        for (unsigned i = 0; i < offsetBytes; ++i) delta |= uint64_t{bytes[pos + 1 + countBytes + i]} << (8 * i);
        if (offsetBytes > 0 && offsetBytes < 8 && (bytes[pos + countBytes + offsetBytes] & 0x80) != 0) {
            delta |= ~uint64_t{0} << (8 * offsetBytes);
        }
        pos += 1 + countBytes + offsetBytes;
        // A pair of no clusters is malformed: its delta cannot be trusted either, and
        // skipping it would shift every later run. The list ends before it; what it
        // does not cover is unmapped.
        if (count == 0) break;
        if (count > maxClusters - covered) count = maxClusters - covered;
        RunPair run;
        run.count = count;
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            lcn = static_cast<int64_t>(static_cast<uint64_t>(lcn) + delta);
            run.lcn = lcn;
        }
        runs.push_back(run);
        covered += count;
    }
    return runs;
}

std::u16string nameOf(const RecordSummary& s) {
    std::u16string out(s.nameUnits, u'\0');
    for (unsigned i = 0; i < s.nameUnits; ++i) {
        out[i] = static_cast<char16_t>(s.nameBytes[2 * i] | (s.nameBytes[2 * i + 1] << 8));
    }
    return out;
}

bool nameEquals(const RecordSummary& s, const char16_t* text) {
    for (unsigned i = 0; i < s.nameUnits; ++i) {
        if (text[i] == 0 || static_cast<char16_t>(s.nameBytes[2 * i] | (s.nameBytes[2 * i + 1] << 8)) != text[i]) {
            return false;
        }
    }
    return text[s.nameUnits] == 0;
}

int nameRank(uint8_t nameSpace) {
    switch (nameSpace) {
        case kNamespaceWin32:
        case kNamespaceWin32AndDos: return 3;
        case kNamespacePosix: return 2;
        default: return 1;
    }
}

namespace {
bool sameName(const FileName& a, const FileName& b) {
    return a.parent == b.parent && a.units == b.units && std::memcmp(a.bytes, b.bytes, 2 * size_t{a.units}) == 0;
}
}  // namespace

RecordSummary summarize(const uint8_t* record, size_t size) {
    RecordSummary s;
    platform::ByteView v(record, size);
    // The record was checked (fixRecord) before: its signature may be the damaged one.
    const uint32_t firstAttribute = v.le16(0x14);
    if (!v.ok() || firstAttribute < 0x18 || firstAttribute >= size) return s;
    s.isFileRecord = true;
    s.flags = v.le16(0x16);
    s.sequence = v.le16(0x10);
    uint64_t base = v.le64(0x20);
    s.baseRecord = referenceNumber(base);
    s.baseSequence = static_cast<uint16_t>(base >> 48);
    if (v.le16(4) >= 0x30) {
        s.recordNumber = v.le32(0x2C);
        s.hasRecordNumber = true;
    }
    // Every $FILE_NAME first: which DOS names are aliases shows only once all are known.
    std::array<FileName, kMaxNamesPerRecord> all{};
    std::array<int64_t, kMaxNamesPerRecord> allocated{};
    size_t count = 0;
    bool standardInformation = false;
    bool index = false;
    bool whole = false;
    for (const Attribute& a : attributesOf(record, size, &whole)) {
        if (a.type == kAttrFileName && !a.nonResident && a.contentLength >= 0x42) {
            size_t f = a.contentOffset;
            unsigned length = v.u8(f + 0x40);
            if (length == 0 || 0x42 + 2ULL * length > a.contentLength || count == all.size()) continue;
            FileName& n = all[count];
            allocated[count] = v.sle64(f + 0x28);
            ++count;
            n.bytes = record + f + 0x42;
            n.units = static_cast<uint8_t>(length);
            n.nameSpace = v.u8(f + 0x41);
            uint64_t parent = referenceNumber(v.le64(f));
            // The low 48 bits as a signed number, as the entry table stores it.
            n.parent = (parent & 0x800000000000ULL) != 0 ? static_cast<int64_t>(parent | 0xFFFF000000000000ULL)
                                                          : static_cast<int64_t>(parent);
            n.directory = (v.le32(f + 0x38) & kFileNameDirectory) != 0;
        } else if (a.type == kAttrStandardInformation) {
            standardInformation = true;
        } else if (a.type == kAttrIndexRoot) {
            index = true;
        } else if (a.type == kAttrAttributeList) {
            s.hasAttributeList = true;
        } else if (a.type == kAttrData && a.nameLength == 0 && !s.hasData) {
            if (!a.nonResident) {
                s.hasData = true;
                s.dataSize = a.contentLength;
            } else if (a.lowestVcn == 0) {
                s.hasData = true;
                s.dataSize = a.realSize;
            }
        }
    }
    s.walkCut = !whole;
    // An extension record never holds $STANDARD_INFORMATION, nor names itself.
    s.isExtension = base != 0 && !standardInformation && !(s.hasRecordNumber && s.baseRecord == s.recordNumber);
    int bestRank = 0;
    for (size_t i = 0; i < count; ++i) {
        const FileName& n = all[i];
        bool entry = true;
        for (size_t j = 0; j < count && entry; ++j) {
            if (n.nameSpace == kNamespaceDos && isWin32Name(all[j].nameSpace) && all[j].parent == n.parent) entry = false;
        }
        for (size_t j = 0; j < s.nameCount && entry; ++j) entry = !sameName(s.names[j], n);
        if (!entry) continue;
        const int rank = nameRank(n.nameSpace);
        if (rank > bestRank) {
            bestRank = rank;
            s.chosen = s.nameCount;
            s.allocatedSize = allocated[i];
        }
        s.names[s.nameCount++] = n;
    }
    if (s.nameCount > 0) {
        const FileName& n = s.names[s.chosen];
        s.hasName = true;
        s.nameSpace = n.nameSpace;
        s.nameBytes = n.bytes;
        s.nameUnits = n.units;
        s.parent = n.parent;
        s.directory = n.directory;
    }
    if ((s.flags & kRecordIsDirectory) != 0 && s.hasName) s.directory = true;
    // A folder keeps its index in $INDEX_ROOT, in its base record unless an attribute
    // list may have moved it; a walk cut short may have lost it.
    if (s.directory && !s.isExtension && !index && !s.hasAttributeList && !s.walkCut) {
        s.directory = false;
        s.folderFlagWithoutIndex = true;
    }
    return s;
}

}  // namespace ntfsrec
