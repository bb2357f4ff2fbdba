// The signature file: SignatureRecords of 177 bytes back to back, no header, integers
// little-endian, no alignment. Every field is read and written at its byte offset
// (a packed struct would not do: its UTF-16 text would be wchar_t, 4 bytes on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace raw {

constexpr size_t kSignatureRecordSize = 177;
// The loaders refuse larger files.
constexpr uint64_t kMaxSignatureFileSize = 0x100000;
constexpr size_t kMaxSignatureBytes = 10;
constexpr size_t kExtensionUnits = 4;
constexpr size_t kCategoryUnits = 50;
// The wildcard byte of a signature: '*' matches any byte.
constexpr uint8_t kWildcardByte = 0x2A;

// Byte offsets of the fields inside one record.
namespace field {
constexpr size_t kExtension = 0x00;         // 4 UTF-16LE units
constexpr size_t kStartOffset = 0x0A;       // i16
constexpr size_t kExtensionLength = 0x0C;   // u8
constexpr size_t kStartSignature = 0x0D;    // 10 bytes
constexpr size_t kEndSignature = 0x17;      // 10 bytes
constexpr size_t kStartLength = 0x21;       // u8
constexpr size_t kEndLength = 0x22;         // u8
constexpr size_t kRecordIndex = 0x23;       // u8
constexpr size_t kSizeOffset = 0x24;        // i32
constexpr size_t kSizeBytes = 0x28;         // i32
constexpr size_t kHeaderSize = 0x2C;        // i32
constexpr size_t kSizeIncludesHeader = 0x30;  // u8
constexpr size_t kApproxSize = 0x35;        // i64
constexpr size_t kSkipSize = 0x3D;          // i64
constexpr size_t kCategory = 0x45;          // 50 UTF-16LE units
}  // namespace field

// One record in host form. Texts hold UTF-16 code units as they are stored.
struct SignatureRecord {
    uint16_t extension[kExtensionUnits] = {};
    int16_t startOffset = 0;
    uint8_t extensionLength = 0;
    uint8_t startSignature[kMaxSignatureBytes] = {};
    uint8_t endSignature[kMaxSignatureBytes] = {};
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    uint8_t recordIndex = 0;
    int32_t sizeOffset = -1;
    int32_t sizeBytes = 0;
    int32_t headerSize = 0;
    uint8_t sizeIncludesHeader = 0;
    int64_t approxSize = 0;
    int64_t skipSize = 0;
    uint16_t category[kCategoryUnits] = {};

    // The extension's stored characters up to the first zero.
    std::wstring extensionText() const;
    // The category up to its first zero (all 50 units when it has none).
    std::wstring categoryText() const;
    void setExtension(const std::wstring& text);
    // Keeps the first 50 units.
    void setCategory(const std::wstring& text);
    // True when the category holds a zero unit (it is terminated inside its field).
    bool categoryTerminated() const;
};

// Writes the record's 177 bytes; reserved bytes are zero.
void encodeSignatureRecord(const SignatureRecord& record, uint8_t* out);
std::vector<uint8_t> encodeSignatureRecord(const SignatureRecord& record);
// Reads one record from 177 bytes.
SignatureRecord decodeSignatureRecord(const uint8_t* in);

// A whole file: the records back to back, each given its number in file order.
std::vector<uint8_t> encodeSignatureFile(std::vector<SignatureRecord> records);

}  // namespace raw
