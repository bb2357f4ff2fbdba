// The signature record's bytes, the editor's rules and the loaders' checks.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "platform/text.h"
#include "raw/default_signatures.h"
#include "tests/raw/raw_test_util.h"

namespace {

// Turns whitespace-separated hex tokens into bytes; the loop also visits the terminating zero so
// the last token is flushed, e.g. "6A 00" gives {0x6A, 0x00}.
std::vector<uint8_t> hexBytes(const char* text) {
    std::vector<uint8_t> out;
    std::string token;
    for (const char* p = text;; ++p) {
        if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) {
            token += *p;
            continue;
        }
        if (!token.empty()) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        token.clear();
        if (*p == '\0') break;
    }
    return out;
}

// Pins the 177-byte record layout: numbers are little-endian and texts are UTF-16 units, so
// startOffset -2 is FE FF and headerSize 0x01020304 is 04 03 02 01.
TEST(SignatureRecord, GoldenBytes) {
    raw::SignatureRecord r;
    r.setExtension(L"jpg");
    r.startOffset = -2;
    r.extensionLength = 3;
    r.startSignature[0] = 0xFF, r.startSignature[1] = 0xD8, r.startSignature[2] = 0xFF;
    r.endSignature[0] = 0xFF, r.endSignature[1] = 0xD9;
    r.startLength = 3;
    r.endLength = 2;
    r.recordIndex = 7;
    r.sizeOffset = -1;
    r.sizeBytes = 0;
    r.headerSize = 0x01020304;
    r.sizeIncludesHeader = 1;
    r.approxSize = 0x0102030405060708;
    r.skipSize = 4096;
    r.setCategory(L"Pictures");
    std::vector<uint8_t> expected = hexBytes(
        /* 0x00 extension */ "6A 00 70 00 67 00 00 00"
        /* 0x08 reserved  */ " 00 00"
        /* 0x0A startOff  */ " FE FF"
        /* 0x0C extLength */ " 03"
        /* 0x0D start     */ " FF D8 FF 00 00 00 00 00 00 00"
        /* 0x17 end       */ " FF D9 00 00 00 00 00 00 00 00"
        /* 0x21 lengths, index */ " 03 02 07"
        /* 0x24 sizeOff   */ " FF FF FF FF"
        /* 0x28 sizeBytes */ " 00 00 00 00"
        /* 0x2C header    */ " 04 03 02 01"
        /* 0x30 includes  */ " 01"
        /* 0x31 reserved  */ " 00 00 00 00"
        /* 0x35 approx    */ " 08 07 06 05 04 03 02 01"
        /* 0x3D skip      */ " 00 10 00 00 00 00 00 00"
        /* 0x45 category  */ " 50 00 69 00 63 00 74 00 75 00 72 00 65 00 73 00");
    // The bytes past the category text are zero up to the full record size.
    expected.resize(raw::kSignatureRecordSize, 0);
    std::vector<uint8_t> bytes = raw::encodeSignatureRecord(r);
    ASSERT_EQ(bytes.size(), 177u);
    EXPECT_EQ(bytes, expected);

    // Decoding then re-encoding must give the same bytes, and the signed and 64-bit fields survive
    // the trip.
    raw::SignatureRecord back = raw::decodeSignatureRecord(bytes.data());
    EXPECT_EQ(raw::encodeSignatureRecord(back), bytes);
    EXPECT_EQ(back.extensionText(), L"jpg");
    EXPECT_EQ(back.categoryText(), L"Pictures");
    EXPECT_EQ(back.startOffset, -2);
    EXPECT_EQ(back.sizeOffset, -1);
    EXPECT_EQ(back.approxSize, 0x0102030405060708);
}

TEST(SignatureEditor, SignatureTexts) {
    struct Case {
        std::wstring text;
        size_t pieces;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {L"0x89,0x50,0x4E,0x47", 4, {0x89, 0x50, 0x4E, 0x47}},
        {L"89,50,4E,47", 4, {0x89, 0x50, 0x4E, 0x47}},
        {L",,89,,50,", 2, {0x89, 0x50}},
        {L"1FF,0x2a,zz", 3, {0xFF, 0x2A, 0x00}},
        {L"", 0, {}},
    };
    // Each case gives the piece count and the leading bytes: a 0x prefix is optional, empty pieces
    // between commas are skipped, "1FF" keeps its low byte FF, and "zz" still counts as a piece
    // that yields 0.
    for (const Case& c : cases) {
        // Zeroed so any byte the parser does not write compares as 0.
        uint8_t out[raw::kMaxSignatureBytes] = {};
        EXPECT_EQ(raw::parseSignatureText(c.text, out, raw::kMaxSignatureBytes), c.pieces);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
    }
}

TEST(SignatureEditor, RecordsFromFields) {
    raw::EditorFields f;
    f.extension = L"jpeg";
    f.startSignature = L"FF,D8,FF";
    raw::SignatureRecord r;
    std::wstring message;
    // Three records into a new file: indices 0, 1, 2 and 531 bytes.
    std::vector<uint8_t> file;
    // The current file size is passed as the file length; at 0, 177 and 354 bytes the records get
    // indices 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(raw::buildRecordFromFields(f, file.size(), r, message), raw::EditorResult::Saved);
        EXPECT_EQ(message, L"everything initialized well.....");
        std::vector<uint8_t> bytes = raw::encodeSignatureRecord(r);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(file.size(), 531u);
    // Each record's index byte sits at the same field offset within its 177-byte slot.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(file[i * 177 + raw::field::kRecordIndex], i);
    // A four-character extension is kept whole, a longer one cut with its length kept.
    raw::buildRecordFromFields(f, 0, r, message);
    EXPECT_EQ(r.extensionText(), L"jpeg");
    EXPECT_EQ(r.extensionLength, 4);
    f.extension = L"mpeg4";
    raw::buildRecordFromFields(f, 0, r, message);
    // Five characters keep only four in the text, but the length field still says 5.
    EXPECT_EQ(r.extensionText(), L"mpeg");
    EXPECT_EQ(r.extensionLength, 5);
    // An empty or zero size offset is -1; an empty end signature is accepted.
    EXPECT_EQ(r.sizeOffset, -1);
    EXPECT_EQ(r.endLength, 0);
    f.sizeOffset = L"0";
    raw::buildRecordFromFields(f, 0, r, message);
    // A typed zero is treated like an empty field.
    EXPECT_EQ(r.sizeOffset, -1);
    f.sizeOffset = L"4";
    f.sizeBytes = L"4";
    f.headerSize = L"8";
    f.approxSize = L"1048576";
    f.skipSize = L"2097152";
    f.startOffset = L"65534";
    f.sizeIncludesHeader = true;
    f.category = std::wstring(60, L'c');
    raw::buildRecordFromFields(f, 0, r, message);
    EXPECT_EQ(r.sizeOffset, 4);
    EXPECT_EQ(r.sizeBytes, 4);
    EXPECT_EQ(r.headerSize, 8);
    EXPECT_EQ(r.approxSize, 1048576);
    EXPECT_EQ(r.skipSize, 2097152);
    // "65534" does not fit int16_t and comes out as -2, that is 65534 minus 65536.
    EXPECT_EQ(r.startOffset, -2);
    // A typed sign is kept, also through the codec.
    const std::vector<std::pair<std::wstring, int16_t>> signedOffsets = {
        {L"-4", -4}, {L" -511", -511}, {L"+12", 12}, {L"-0", 0}};
    for (const auto& [text, value] : signedOffsets) {
        f.startOffset = text;
        raw::buildRecordFromFields(f, 0, r, message);
        EXPECT_EQ(r.startOffset, value);
        std::vector<uint8_t> bytes = raw::encodeSignatureRecord(r);
        // Encoding and decoding keep the same signed value.
        EXPECT_EQ(raw::decodeSignatureRecord(bytes.data()).startOffset, value);
    }
    f.startOffset = L"65534";
    raw::buildRecordFromFields(f, 0, r, message);
    // The start offset is set back before this check; the sizeIncludesHeader flag set above is
    // stored as 1.
    EXPECT_EQ(r.sizeIncludesHeader, 1);
    // A category stays loadable: cut so that a zero still ends it.
    EXPECT_EQ(r.categoryText(), std::wstring(49, L'c'));
    EXPECT_TRUE(r.categoryTerminated());

    // Each refusal pairs a result with its exact message; a fileLength of 256 * 177 is a file that
    // already holds 256 records.
    struct Refusal {
        std::wstring extension, start, end;
        uint64_t fileLength;
        raw::EditorResult result;
        std::wstring text;
    } refusals[] = {
        {L"", L"FF,D8", L"", 0, raw::EditorResult::NoExtension, L"extention length is zero.."},
        {L"jpg", L"", L"", 0, raw::EditorResult::NoSignature, L"signature length is zero.."},
        {L"jpg", L",,", L"", 0, raw::EditorResult::NoSignature, L"signature length is zero.."},
        {L"jpg", L"1,2,3,4,5,6,7,8,9,10,11", L"", 0, raw::EditorResult::SignatureTooLong, raw::kSignatureTooLongText},
        {L"jpg", L"FF,D8", L"1,2,3,4,5,6,7,8,9,10,11", 0, raw::EditorResult::SignatureTooLong,
         raw::kSignatureTooLongText},
        {L"jpg", L"FF,D8", L"", 256 * 177, raw::EditorResult::FileFull, raw::kFileFullText},
    };
    for (const Refusal& c : refusals) {
        // A fresh field set per case, so values from earlier cases do not carry over.
        raw::EditorFields g;
        g.extension = c.extension;
        g.startSignature = c.start;
        g.endSignature = c.end;
        EXPECT_EQ(raw::buildRecordFromFields(g, c.fileLength, r, message), c.result);
        EXPECT_EQ(message, c.text);
    }

}

TEST(SignatureEditor, HelpTexts) {
    const auto& help = raw::editorHelpTexts();
    // Eleven help entries; the first and last button ids and the second entry's text are pinned as
    // shown.
    ASSERT_EQ(help.size(), 11u);
    EXPECT_EQ(help.front().buttonId, 1306);
    EXPECT_EQ(help.back().buttonId, 1327);
    EXPECT_EQ(std::wstring(help[1].text),
              L"here enter the file signature that happens to be in the starting of the file.\n example "
              L"0x89,0x50,0x4E,0x47  for png File");
}

TEST(SignatureLoader, RecordCountAndChecks) {
    std::vector<raw::SignatureRecord> three = {rawtest::record(L"a", L"A", "01 02"), rawtest::record(L"b", L"B", "03 04"),
                                               rawtest::record(L"c", L"C", "05 06")};
    std::vector<uint8_t> file = raw::encodeSignatureFile(three);
    std::vector<raw::SignatureRecord> records;
    uint8_t last = 0;
    // Three encoded records read back as three, and last is the final record's index, 2.
    ASSERT_TRUE(raw::readSignatureFile(file.data(), file.size(), records, last));
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(last, 2);

    // Each case edits a copy of the three-record file; the results show that the count follows the
    // last record's index plus one, bounded by the records the file holds, and that bad lengths, a
    // missing terminator or an oversized file reject the whole file.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool valid;
        size_t count;
    } cases[] = {
        {"exactly one record", [](std::vector<uint8_t>& f) { f.resize(177); f[raw::field::kRecordIndex] = 0; }, true, 1},
        {"176 bytes", [](std::vector<uint8_t>& f) { f.resize(176); }, false, 0},
        {"last index claims more than the file holds",
         [](std::vector<uint8_t>& f) { f[2 * 177 + raw::field::kRecordIndex] = 200; }, true, 3},
        {"last index 0 takes the first record only",
         [](std::vector<uint8_t>& f) { f[2 * 177 + raw::field::kRecordIndex] = 0; }, true, 1},
        {"a trailing partial record: the last 177 bytes are read as the last record",
         [](std::vector<uint8_t>& f) { f.resize(3 * 177 + 10, 0); }, true, 1},
        {"start signature of 11 bytes", [](std::vector<uint8_t>& f) { f[177 + raw::field::kStartLength] = 11; }, false, 0},
        {"end signature of 255 bytes", [](std::vector<uint8_t>& f) { f[raw::field::kEndLength] = 255; }, false, 0},
        {"category without its zero",
         [](std::vector<uint8_t>& f) {
             // Writes 'x' into the low byte of all 50 UTF-16 units of the second record's
             // category, so no zero unit is left to end it.
             for (size_t i = 0; i < 100; i += 2) f[177 + raw::field::kCategory + i] = 'x';
         },
         false, 0},
        {"size field of 9 bytes", [](std::vector<uint8_t>& f) { f[2 * 177 + raw::field::kSizeBytes] = 9; }, false, 0},
        {"larger than 1 MiB", [](std::vector<uint8_t>& f) { f.resize(0x100001, 0); }, false, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps changes from piling up.
        std::vector<uint8_t> f = file;
        c.change(f);
        // Cleared so the count reflects this case alone.
        records.clear();
        EXPECT_EQ(raw::readSignatureFile(f.data(), f.size(), records, last), c.valid) << c.what;
        EXPECT_EQ(records.size(), c.count) << c.what;
    }
}

TEST(DefaultSignatures, ShippedFileIsTheTableThroughTheCodec) {
    // GRENVALE_SIGNATURE_FILE names the shipped signature file, which must match the built-in
    // table's encoding byte for byte.
    std::ifstream in(GRENVALE_SIGNATURE_FILE, std::ios::binary);
    ASSERT_TRUE(in.good()) << GRENVALE_SIGNATURE_FILE;
    std::vector<uint8_t> shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<raw::SignatureRecord> table = raw::defaultSignatureRecords();
    EXPECT_EQ(shipped, raw::encodeSignatureFile(table));

    std::vector<raw::SignatureRecord> records;
    uint8_t last = 0;
    // Reading the shipped file must give back every table entry.
    ASSERT_TRUE(raw::readSignatureFile(shipped.data(), shipped.size(), records, last));
    ASSERT_EQ(records.size(), table.size());
    std::set<std::wstring> categories, extensions;
    for (const raw::SignatureRecord& r : records) {
        categories.insert(r.categoryText());
        extensions.insert(r.extensionText());
        // No weak starts: at least three bytes that are not the wildcard.
        int fixed = 0;
        // Counts start bytes that are not the wildcard byte; fewer than three fixed bytes fails.
        for (int i = 0; i < r.startLength; ++i) fixed += r.startSignature[i] != raw::kWildcardByte;
        EXPECT_GE(fixed, 3) << platform::toUtf8(r.extensionText());
        EXPECT_GT(r.approxSize, 0);
        // Records that use a size field read 4 bytes from a positive offset.
        if (r.sizeBytes > 0) {
            EXPECT_EQ(r.sizeBytes, 4);
            EXPECT_GT(r.sizeOffset, 0);
        }
    }
    // Exactly these seven categories appear, no more.
    EXPECT_EQ(categories, (std::set<std::wstring>{L"Pictures", L"Documents", L"Archives", L"Audio", L"Video",
                                                   L"Executables", L"Databases"}));
    // Each of these extensions must be present in the file.
    for (const wchar_t* e : {L"jpg", L"png", L"gif", L"bmp", L"tif", L"webp", L"pdf", L"docx", L"odt", L"doc", L"rtf",
                             L"zip", L"rar", L"7z", L"gz", L"xz", L"bz2", L"mp3", L"wav", L"flac", L"ogg", L"avi",
                             L"mp4", L"mov", L"mkv", L"exe", L"db"}) {
        EXPECT_EQ(extensions.count(e), 1u) << platform::toUtf8(e);
    }
}

}  // namespace
