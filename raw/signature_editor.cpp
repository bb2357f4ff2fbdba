/*
 * Turns the signature editor's text fields into a SignatureRecord and holds the help text for each
 * field. parseSignatureText splits comma-separated hex bytes, and decimalValue and
 * signedDecimalValue read leading decimal digits. buildRecordFromFields uses them after checking
 * the extension, the room left in the file and the start signature, and it returns which check
 * failed along with the message to show.
 */
#include "raw/signature_editor.h"

namespace raw {

// Built once on the first call and returned by reference after that.
const std::vector<EditorHelp>& editorHelpTexts() {
    static const std::vector<EditorHelp> texts = {
        {1306, L"Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e .mp3)"},
        {1307, L"here enter the file signature that happens to be in the starting of the file.\n example "
               L"0x89,0x50,0x4E,0x47  for png File"},
        {1308, L"here enter the file signature that happens to be in the end of the file.\n Example "
               L"0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave it if you "
               L"dont know ."},
        {1309, L"if  the size of file is given in the header and you know its offset please enter that offset here.\n "
               L"its optional Field .you can leave it if you don't know."},
        {1310, L"if  you know how many bytes represents size please enter that number of bytes  here.\n its optional "
               L"Field .you can leave it ifyou  don't know."},
        {1311, L"check this checkbox if the size alkso includes the header size else leave it.\n its optional Field "
               L".you can leave it if you don't know."},
        {1312, L"please enter the header size in bytes here.\n its optional Field .you can leave it if you don't "
               L"know."},
        {1313, L"when we find the file signature you mentioned  above we can skip further file scanning by an amount "
               L"you enter here.\n For example mp3 are generally greater then 2 mb .so you can enter 2097152 bytes "
               L"here.\n its optional Field .you can leave it ."},
        {1314, L"Enter approx file size here.\n its optional Field .you can leave it if you don't know."},
        {1315, L"Enter the name of category you want to put these files under"},
        {1327, L"Here enter offset of starting signature in File.Value should be less than 512.By default its zero."},
    };
    return texts;
}

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character.
int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

// Each comma-separated piece gives one byte: blanks and an optional "0x" are skipped, then hex
// digits are read up to the first other character. Only the low byte is kept, so "0x1FF" gives FF,
// and a piece with no digits gives 0. For example, "0x89, 0x50,,4e" gives 89 50 4E and returns 3.
// Pieces past maxBytes are counted but not stored, so the caller can see a signature that is too
// long.
size_t parseSignatureText(const std::wstring& text, uint8_t* out, size_t maxBytes) {
    size_t pieces = 0;
    size_t start = 0;
    // The `<=` reads the piece after the last comma; a trailing comma leaves an empty piece, which
    // is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(L',', start);
        if (comma == std::wstring::npos) comma = text.size();
        std::wstring piece = text.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        size_t i = 0;
        while (i < piece.size() && (piece[i] == L' ' || piece[i] == L'\t')) ++i;
        if (i + 1 < piece.size() && piece[i] == L'0' && (piece[i + 1] == L'x' || piece[i + 1] == L'X')) i += 2;
        uint64_t value = 0;
        for (; i < piece.size(); ++i) {
            int d = hexDigit(piece[i]);
            if (d < 0) break;
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        if (pieces < maxBytes) out[pieces] = static_cast<uint8_t>(value);
        ++pieces;
    }
    return pieces;
}

// Skips leading blanks, then reads digits up to the first non-digit: "12kb" gives 12, while "",
// "abc" and "-5" give 0.
int64_t decimalValue(const std::wstring& text) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
    return static_cast<int64_t>(value);
}

int64_t signedDecimalValue(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = i < text.size() && text[i] == L'-';
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
    uint64_t magnitude = static_cast<uint64_t>(decimalValue(text.substr(i)));
    // The magnitude is negated as unsigned, so "-4" gives -4 and "+7" gives 7.
    return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

EditorResult buildRecordFromFields(const EditorFields& f, uint64_t fileLength, SignatureRecord& record,
                                   std::wstring& message) {
    // The reset means a refused build leaves no fields from an earlier record.
    record = SignatureRecord();
    // The new record's index is the number of whole records already in the file: a file of 3
    // records gives index 3. Index 256 and above would not fit the byte field.
    uint64_t index = fileLength / kSignatureRecordSize;
    if (f.extension.empty()) {
        message = kNoExtensionText;
        return EditorResult::NoExtension;
    }
    if (index > 255) {
        message = kFileFullText;
        return EditorResult::FileFull;
    }
    record.recordIndex = static_cast<uint8_t>(index);
    record.setExtension(f.extension);
    record.extensionLength = static_cast<uint8_t>(f.extension.size() > 255 ? 255 : f.extension.size());
    size_t starts = parseSignatureText(f.startSignature, record.startSignature, kMaxSignatureBytes);
    if (starts == 0) {
        message = kNoSignatureText;
        return EditorResult::NoSignature;
    }
    // An empty end field gives 0 bytes, which is allowed because the end signature is optional.
    size_t ends = parseSignatureText(f.endSignature, record.endSignature, kMaxSignatureBytes);
    if (starts > kMaxSignatureBytes || ends > kMaxSignatureBytes) {
        message = kSignatureTooLongText;
        return EditorResult::SignatureTooLong;
    }
    record.startLength = static_cast<uint8_t>(starts);
    record.endLength = static_cast<uint8_t>(ends);
    int64_t sizeOffset = decimalValue(f.sizeOffset);
    // A blank or 0 offset is stored as -1 (no size field), so offset 0 cannot be entered.
    record.sizeOffset = sizeOffset != 0 ? static_cast<int32_t>(sizeOffset) : -1;
    // The offset edit takes a sign: a start signature may lie before the sector's start
    // ("-4"), which the search then never matches, but the record keeps what was typed.
    record.startOffset = static_cast<int16_t>(static_cast<uint16_t>(signedDecimalValue(f.startOffset)));
    record.skipSize = decimalValue(f.skipSize);
    record.sizeBytes = static_cast<int32_t>(decimalValue(f.sizeBytes));
    record.sizeIncludesHeader = f.sizeIncludesHeader ? 1 : 0;
    record.headerSize = static_cast<int32_t>(decimalValue(f.headerSize));
    record.approxSize = decimalValue(f.approxSize);
    // The loaders take a category only when a zero ends it inside its 50 units.
    if (!f.category.empty()) record.setCategory(f.category.substr(0, kCategoryUnits - 1));
    message = kSavedText;
    return EditorResult::Saved;
}

}  // namespace raw
