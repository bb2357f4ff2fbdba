/*
 * Converts SignatureRecords to and from their 177-byte stored form, with each field read or
 * written at its fixed offset. The put helpers write integers little-endian, and decoding reads
 * them back signed through ByteView. utf16Units and textOf move texts between wide strings and
 * stored UTF-16 units. encodeSignatureFile numbers the records in order and writes them back to
 * back.
 */
#include "raw/signature_record.h"

#include <cstring>

#include "platform/bytes.h"

namespace raw {
namespace {

// Little-endian: for example, 0x1234 is stored as 34 12.
void put16(uint8_t* out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* out, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* out, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// UTF-16 units of a wide text (wchar_t is 32 bits on Linux: characters past the BMP
// become surrogate pairs, as Windows would store them).
std::vector<uint16_t> utf16Units(const std::wstring& text) {
    std::vector<uint16_t> units;
    for (wchar_t c : text) {
        auto cp = static_cast<uint32_t>(c);
        // Characters past the BMP become surrogate pairs. For example, U+1F600 gives 0xF600 after
        // the subtraction, so the pair is 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200). Any
        // other value keeps its low 16 bits.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    return units;
}

std::wstring textOf(const uint16_t* units, size_t count) {
    std::wstring text;
    // Reading stops at the first zero unit or after `count` units, whichever comes first.
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        uint32_t u = units[i];
        // A pair is joined only when wchar_t has 4 bytes. For example, D83D DE00 becomes U+1F600.
        // With a 2-byte wchar_t, each unit is copied as it stands.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF &&
            sizeof(wchar_t) == 4) {
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            text.push_back(static_cast<wchar_t>(cp));
            ++i;
        } else {
            text.push_back(static_cast<wchar_t>(u));
        }
    }
    return text;
}

}  // namespace

std::wstring SignatureRecord::extensionText() const { return textOf(extension, kExtensionUnits); }
std::wstring SignatureRecord::categoryText() const { return textOf(category, kCategoryUnits); }

void SignatureRecord::setExtension(const std::wstring& text) {
    std::vector<uint16_t> units = utf16Units(text);
    std::memset(extension, 0, sizeof extension);
    // Units past the fourth are dropped. The memset leaves zeros after a shorter text, but a text
    // of four units has no terminating zero.
    for (size_t i = 0; i < units.size() && i < kExtensionUnits; ++i) extension[i] = units[i];
}

void SignatureRecord::setCategory(const std::wstring& text) {
    std::vector<uint16_t> units = utf16Units(text);
    std::memset(category, 0, sizeof category);
    // A category of 50 or more units fills the field with no zero, so categoryTerminated is false
    // and the loader refuses such a record.
    for (size_t i = 0; i < units.size() && i < kCategoryUnits; ++i) category[i] = units[i];
}

bool SignatureRecord::categoryTerminated() const {
    for (uint16_t u : category) {
        if (u == 0) return true;
    }
    return false;
}

void encodeSignatureRecord(const SignatureRecord& r, uint8_t* out) {
    // Zeroing first leaves the reserved bytes at 0x08–0x09, 0x31–0x34 and 0xA9–0xB0 as zero.
    std::memset(out, 0, kSignatureRecordSize);
    for (size_t i = 0; i < kExtensionUnits; ++i) put16(out, field::kExtension + 2 * i, r.extension[i]);
    // Negative values are stored in two's complement and read back signed by the matching sle16 or
    // sle32 in decodeSignatureRecord.
    put16(out, field::kStartOffset, static_cast<uint16_t>(r.startOffset));
    out[field::kExtensionLength] = r.extensionLength;
    // All ten signature bytes are written, whatever the length field says.
    std::memcpy(out + field::kStartSignature, r.startSignature, kMaxSignatureBytes);
    std::memcpy(out + field::kEndSignature, r.endSignature, kMaxSignatureBytes);
    out[field::kStartLength] = r.startLength;
    out[field::kEndLength] = r.endLength;
    out[field::kRecordIndex] = r.recordIndex;
    put32(out, field::kSizeOffset, static_cast<uint32_t>(r.sizeOffset));
    put32(out, field::kSizeBytes, static_cast<uint32_t>(r.sizeBytes));
    put32(out, field::kHeaderSize, static_cast<uint32_t>(r.headerSize));
    out[field::kSizeIncludesHeader] = r.sizeIncludesHeader;
    put64(out, field::kApproxSize, static_cast<uint64_t>(r.approxSize));
    put64(out, field::kSkipSize, static_cast<uint64_t>(r.skipSize));
    for (size_t i = 0; i < kCategoryUnits; ++i) put16(out, field::kCategory + 2 * i, r.category[i]);
}

std::vector<uint8_t> encodeSignatureRecord(const SignatureRecord& record) {
    std::vector<uint8_t> bytes(kSignatureRecordSize);
    encodeSignatureRecord(record, bytes.data());
    return bytes;
}

SignatureRecord decodeSignatureRecord(const uint8_t* in) {
    platform::ByteView v(in, kSignatureRecordSize);
    SignatureRecord r;
    for (size_t i = 0; i < kExtensionUnits; ++i) r.extension[i] = v.le16(field::kExtension + 2 * i);
    r.startOffset = v.sle16(field::kStartOffset);
    r.extensionLength = v.u8(field::kExtensionLength);
    std::memcpy(r.startSignature, in + field::kStartSignature, kMaxSignatureBytes);
    std::memcpy(r.endSignature, in + field::kEndSignature, kMaxSignatureBytes);
    r.startLength = v.u8(field::kStartLength);
    r.endLength = v.u8(field::kEndLength);
    r.recordIndex = v.u8(field::kRecordIndex);
    r.sizeOffset = v.sle32(field::kSizeOffset);
    r.sizeBytes = v.sle32(field::kSizeBytes);
    r.headerSize = v.sle32(field::kHeaderSize);
    r.sizeIncludesHeader = v.u8(field::kSizeIncludesHeader);
    r.approxSize = v.sle64(field::kApproxSize);
    r.skipSize = v.sle64(field::kSkipSize);
    for (size_t i = 0; i < kCategoryUnits; ++i) r.category[i] = v.le16(field::kCategory + 2 * i);
    return r;
}

std::vector<uint8_t> encodeSignatureFile(std::vector<SignatureRecord> records) {
    std::vector<uint8_t> bytes(records.size() * kSignatureRecordSize);
    for (size_t i = 0; i < records.size(); ++i) {
        // The records vector is a copy, so renumbering leaves the caller's records untouched. Each
        // number is the position's low byte.
        records[i].recordIndex = static_cast<uint8_t>(i);
        encodeSignatureRecord(records[i], bytes.data() + i * kSignatureRecordSize);
    }
    return bytes;
}

}  // namespace raw
