// The signature editor's rules apart from its window: the texts it shows, the help
// tooltips, how the edits become one SignatureRecord and how that record is appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw/signature_record.h"

namespace raw {

inline constexpr wchar_t kNoFileText[] = L"Select valid file to save the entries.";
inline constexpr wchar_t kNoExtensionText[] = L"extention length is zero..";
inline constexpr wchar_t kNoSignatureText[] = L"signature length is zero..";
inline constexpr wchar_t kSavedText[] = L"everything initialized well.....";
inline constexpr wchar_t kCannotCreateText[] = L"File can not be created";
// A signature holds at most ten bytes, a file at most 256 records (the record's number
// is one byte): the editor refuses more instead of writing a record that cannot hold it.
inline constexpr wchar_t kSignatureTooLongText[] = L"A signature holds at most 10 bytes.";
inline constexpr wchar_t kFileFullText[] = L"This file already holds 256 entries; choose another file.";

// The help buttons and their tooltips.
struct EditorHelp {
    int buttonId;
    const wchar_t* text;
};
const std::vector<EditorHelp>& editorHelpTexts();

// The edits' texts as typed.
struct EditorFields {
    std::wstring extension;          // 1292
    std::wstring startSignature;     // 1293
    std::wstring startOffset;        // 1324
    std::wstring endSignature;       // 1294
    std::wstring sizeOffset;         // 1295
    std::wstring sizeBytes;          // 1296
    bool sizeIncludesHeader = false; // 1255
    std::wstring headerSize;         // 1297
    std::wstring skipSize;           // 1298
    std::wstring approxSize;         // 1299
    std::wstring category;           // 1300
};

// A comma-separated list of hexadecimal bytes ("0x89,0x50" or "89,50"); empty pieces
// are skipped, each piece is read up to its first non-hexadecimal character and its low
// byte kept. Returns the number of pieces; at most `maxBytes` are stored.
size_t parseSignatureText(const std::wstring& text, uint8_t* out, size_t maxBytes);
// A decimal edit: its leading digits (empty or none: 0), kept to 64 bits.
int64_t decimalValue(const std::wstring& text);
// The same with an optional leading '-' or '+' ("-4" is -4).
int64_t signedDecimalValue(const std::wstring& text);

enum class EditorResult { Saved, NoExtension, NoSignature, SignatureTooLong, FileFull };

// The record the edits describe, numbered `recordIndex`; `message` is the text the
// editor shows for the result.
EditorResult buildRecordFromFields(const EditorFields& fields, uint64_t fileLength, SignatureRecord& record,
                                   std::wstring& message);

}  // namespace raw
