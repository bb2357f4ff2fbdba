// The carving engine over volumes in memory: matching, pairing, size fields, moves,
// leftovers, the tree, stop and failed reads; the dispatch against the plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "platform/text.h"
#include "raw/default_signatures.h"
#include "tests/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using rawtest::Find;
using rawtest::put;
using rawtest::record;
using rawtest::Carve;

namespace {

constexpr size_t kMiB = 1 << 20;

raw::SignatureRecord sizeRecord(const std::wstring& ext, const char* start, int sizeOffset, int sizeBytes, int header,
                                bool includes, int64_t approx) {
    raw::SignatureRecord r = record(ext, L"Sized", start, 0, "", approx);
    r.sizeOffset = sizeOffset;
    r.sizeBytes = sizeBytes;
    r.headerSize = header;
    r.sizeIncludesHeader = includes ? 1 : 0;
    return r;
}

std::vector<uint8_t> riff(uint32_t size, const char* form) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    b.insert(b.end(), form, form + 4);
    return b;
}

TEST(CarvingEngine, MatchingRules) {
    std::vector<raw::SignatureRecord> records = {
        record(L"one", L"A", "77"),           // one byte: never
        record(L"jpg", L"A", "FF D8 * E0"),   // the wildcard matches any byte
        record(L"two", L"A", "FF D8 00 E0"),  // later slot: loses to jpg
        record(L"end", L"A", "AA BB", 0, "CC DD"),
        // At offset 508 the four bytes end on the sector's last byte; at 509 they would
        // run one byte past it; before the sector never.
        record(L"at8", L"A", "51 52 53 54", 508),
        record(L"at9", L"A", "61 62 63 64", 509),
        record(L"neg", L"A", "71 72 73 74", -4),
    };
    std::vector<uint8_t> v(16 * 512, 0);
    put(v, 0 * 512, {0x77, 0x77});
    put(v, 1 * 512, {0xFF, 0xD8, 0x00, 0xE0});
    put(v, 2 * 512, {0xFF, 0xD8, 0x7F, 0xE0});
    put(v, 3 * 512, {0xCC, 0xDD});  // an end with no start: nothing
    put(v, 4 * 512 + 508, {0x51, 0x52, 0x53, 0x54});
    put(v, 5 * 512 + 509, {0x61, 0x62, 0x63});
    put(v, 6 * 512, {0x64});
    put(v, 7 * 512, {0x73, 0x74});
    put(v, 6 * 512 + 508, {0x71, 0x72});
    Carve run(v, records);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.finds, (std::vector<Find>{}));  // approx 0: listed with length 0, so not at all

    for (raw::SignatureRecord& r : records) r.approxSize = 100;
    Carve again(v, records);
    EXPECT_EQ(again.finds, (std::vector<Find>{{512, 100, L"jpg"}, {1024, 100, L"jpg"}, {2048, 100, L"at8"}}));
    EXPECT_EQ(again.messages.shown.back().text, L"done..");
}

TEST(CarvingEngine, StartsPairWithEnds) {
    std::vector<raw::SignatureRecord> records = {record(L"png", L"Pictures", "89 50 4E 47", 0, "49 45 4E 44", 20000)};
    std::vector<uint8_t> v(64 * 512, 0);
    // A file ending inside its own first sector, then two starts before one end, a third
    // left open at the end of the volume.
    put(v, 0, {0x89, 0x50, 0x4E, 0x47});
    put(v, 100, {0x49, 0x45, 0x4E, 0x44});
    put(v, 4 * 512, {0x89, 0x50, 0x4E, 0x47});
    put(v, 6 * 512, {0x89, 0x50, 0x4E, 0x47});
    put(v, 9 * 512 + 300, {0x49, 0x45, 0x4E, 0x44});
    put(v, 20 * 512, {0x49, 0x45, 0x4E, 0x44});  // the second start's end
    put(v, 30 * 512, {0x89, 0x50, 0x4E, 0x47});
    put(v, 31 * 512, {0x89, 0x50, 0x4E, 0x47});
    Carve run(v, records);
    EXPECT_EQ(run.finds, (std::vector<Find>{
                             {0, 104, L"png"},
                             {4 * 512, 5 * 512 + 304, L"png"},
                             {6 * 512, 14 * 512 + 4, L"png"},
                             // leftovers: to the next start, the last one its approximate size
                             // clipped at the volume's end
                             {30 * 512, 512, L"png"},
                             {31 * 512, 33 * 512, L"png"},
                         }));
    records[0].approxSize = 0;
    Carve none(v, records);
    EXPECT_EQ(none.finds.size(), 3u);  // leftovers need an approximate size
}

TEST(CarvingEngine, SizeFields) {
    const int64_t approx = 1 << 20;
    std::vector<raw::SignatureRecord> records = {
        sizeRecord(L"wav", "52 49 46 46 * * * * 57 41", 4, 4, 8, false, approx),
        sizeRecord(L"two", "53 49 5A 32", 4, 2, 0, false, approx),
        sizeRecord(L"bmp", "42 4D * * * * 00 00 00 00", 2, 4, 0, true, approx),
        sizeRecord(L"off", "4F 46 46 21", 510, 4, 0, true, approx),  // field past the sector
        record(L"jpg", L"Pictures", "FF D8 FF E0", 0, "", 512),
    };
    std::vector<uint8_t> v(4 * kMiB, 0);
    put(v, 0, riff(0, "WAVE"));                 // size 0: nothing
    put(v, 512, riff(approx + 1, "WAVE"));      // above the approximate size: nothing
    put(v, 1024, {0x53, 0x49, 0x5A, 0x32, 0x10, 0x00});  // two-byte field: nothing
    put(v, 1536, {0x4F, 0x46, 0x46, 0x21});
    // A WAV of 1000 + 8 bytes, and a JPEG in the sector right after its end.
    put(v, 2048, riff(1000, "WAVE"));
    put(v, 2048 + 1024, {0xFF, 0xD8, 0xFF, 0xE0});
    // A BMP of exactly 1536 bytes: the next sector after it is searched.
    put(v, 8192, {0x42, 0x4D, 0x00, 0x06, 0x00, 0x00, 0, 0, 0, 0});
    put(v, 8192 + 1536, {0xFF, 0xD8, 0xFF, 0xE0});
    // A RIFF crossing the first MiB boundary: the search goes on right after its end,
    // in the next chunk, not at the chunk after that.
    const size_t crossing = kMiB - 4096;
    put(v, crossing, riff(8192 - 8, "WAVE"));
    put(v, crossing + 8192, {0xFF, 0xD8, 0xFF, 0xE0});
    // A size that points past the volume's end is clipped to it.
    const size_t tail = 4 * kMiB - 1024;
    put(v, tail, riff(900000, "WAVE"));
    Carve run(v, records);
    EXPECT_EQ(run.finds, (std::vector<Find>{
                             {2048, 1008, L"wav"},
                             {2048 + 1024, 512, L"jpg"},
                             {8192, 1536, L"bmp"},
                             {8192 + 1536, 512, L"jpg"},
                             {static_cast<int64_t>(crossing), 8192, L"wav"},
                             {static_cast<int64_t>(crossing + 8192), 512, L"jpg"},
                             {static_cast<int64_t>(tail), 1024, L"wav"},
                         }));
}

TEST(CarvingEngine, SkipSizesAndChunks) {
    raw::SignatureRecord mp3 = record(L"mp3", L"Audio", "49 44 33 03", 0, "", 4096);
    mp3.skipSize = 2097152;
    raw::SignatureRecord ogg = record(L"ogg", L"Audio", "4F 67 67 53", 0, "", 4096);
    std::vector<uint8_t> v(6 * kMiB, 0);
    put(v, 0, {0x49, 0x44, 0x33, 0x03});
    put(v, kMiB, {0x49, 0x44, 0x33, 0x03});       // inside the 2 MiB skipped
    put(v, 2 * kMiB, {0x49, 0x44, 0x33, 0x03});   // 4096 sectors on: found
    put(v, 3 * kMiB, {0x4F, 0x67, 0x67, 0x53});        // skipped too
    put(v, 5 * kMiB - 512, {0x4F, 0x67, 0x67, 0x53});  // a chunk's last sector
    put(v, 5 * kMiB, {0x4F, 0x67, 0x67, 0x53});        // skip 0 moves one sector
    put(v, 6 * kMiB - 512, {0x49, 0x44, 0x33, 0x03});  // the skip runs past the volume's end
    Carve run(v, {mp3, ogg});
    EXPECT_EQ(run.finds, (std::vector<Find>{{0, 4096, L"mp3"},
                                            {2 * static_cast<int64_t>(kMiB), 4096, L"mp3"},
                                            {5 * static_cast<int64_t>(kMiB) - 512, 4096, L"ogg"},
                                            {5 * static_cast<int64_t>(kMiB), 4096, L"ogg"},
                                            {6 * static_cast<int64_t>(kMiB) - 512, 512, L"mp3"}}));
    EXPECT_EQ(run.progress.ranges, (std::vector<uint64_t>{1000, 6}));
    EXPECT_EQ(run.progress.positions.back(), 6u);
}

TEST(CarvingEngine, TreeOfCategories) {
    std::vector<raw::SignatureRecord> records = {record(L"jpg", L"Pictures", "FF D8 FF E0", 0, "", 512),
                                                 record(L"png", L"Pictures", "89 50 4E 47", 0, "", 512),
                                                 record(L"zip", L"Archives", "50 4B 03 04", 0, "", 512)};
    std::vector<uint8_t> v(kMiB, 0);
    put(v, 1024, {0x89, 0x50, 0x4E, 0x47});
    put(v, 4096, {0xFF, 0xD8, 0xFF, 0xE0});
    put(v, 8192, {0x50, 0x4B, 0x03, 0x04});
    Carve run(v, records);
    auto& t = run.tree.inner;
    std::vector<platform::TreeItem> top = t.childrenOf(platform::kTreeRoot);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(t.items[top[0]].text, L"RAW RECOVERY ");
    EXPECT_TRUE(t.items[top[0]].expanded);
    std::vector<platform::TreeItem> categories = t.childrenOf(top[0]);
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(t.items[categories[0]].text, L"Pictures (2)");
    EXPECT_EQ(t.items[categories[1]].text, L"Archives (1)");
    std::vector<platform::TreeItem> pictures = t.childrenOf(categories[0]);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(t.items[pictures[0]].text, L"1024 .png");
    EXPECT_EQ(t.items[pictures[1]].text, L"4096 .jpg");
    EXPECT_EQ(t.items[pictures[1]].value, 1u);  // the find's index
    EXPECT_EQ(run.engine.categoryCounts[L"Pictures"], 2);
}

TEST(CarvingEngine, EntryIndicesBeyondOneByte) {
    // 300 kinds with end signatures: every one has its own queue and pairs its own end.
    std::vector<raw::SignatureRecord> records;
    for (int i = 0; i < 300; ++i) {
        char start[32], end[32];
        // Bytes of 0x80 and above: never the wildcard byte.
        std::snprintf(start, sizeof start, "%02X %02X 5A 5B", 0x80 | (i & 0x3F), 0x80 | (i >> 6));
        std::snprintf(end, sizeof end, "%02X %02X 5C 5D", 0x80 | (i & 0x3F), 0x80 | (i >> 6));
        records.push_back(record(platform::formatText("k%d", i % 1000), L"Many", start, 0, end, 4096));
    }
    std::vector<uint8_t> v(kMiB, 0);
    const int kinds[] = {0, 127, 128, 255, 256, 299};
    for (size_t n = 0; n < std::size(kinds); ++n) {
        int k = kinds[n];
        auto lo = static_cast<uint8_t>(0x80 | (k & 0x3F)), hi = static_cast<uint8_t>(0x80 | (k >> 6));
        put(v, n * 4096, {lo, hi, 0x5A, 0x5B});
        put(v, n * 4096 + 600, {lo, hi, 0x5C, 0x5D});
    }
    Carve run(v, records);
    ASSERT_EQ(run.finds.size(), std::size(kinds));
    for (size_t n = 0; n < std::size(kinds); ++n) {
        EXPECT_EQ(run.finds[n], (Find{static_cast<int64_t>(n * 4096), 604, platform::formatText("k%d", kinds[n]).substr(0, 4)}));
    }
    EXPECT_EQ(run.engine.pendingStarts.size(), 300u);
}

// A reader whose reads fail from one offset on.
struct FailingReader : MemoryReader {
    using MemoryReader::MemoryReader;
    int64_t failFrom = 0;
    bool read(void* buffer, uint32_t count) override {
        bool ok = MemoryReader::read(buffer, count);
        if (position() - static_cast<int64_t>(count) >= failFrom) {
            std::memset(buffer, 0xEE, count);  // whatever a failed read leaves
            return false;
        }
        return ok;
    }
};

TEST(CarvingEngine, FailedReadStopsAndIsReported) {
    std::vector<uint8_t> v(4 * kMiB, 0);
    put(v, 512, {0xFF, 0xD8, 0xFF, 0xE0});
    put(v, 2 * kMiB + 512, {0xFF, 0xD8, 0xFF, 0xE0});
    FailingReader reader(v);
    reader.failFrom = 2 * kMiB;
    raw::myJpg engine;
    raw::appendSignatures(engine, {record(L"jpg", L"Pictures", "FF D8 FF E0", 0, "", 512),
                                   record(L"png", L"Pictures", "89 50 4E 47", 0, "49 45 4E 44", 512)});
    RecordingMessages messages;
    engine.reader = &reader;
    engine.bytesToScan = 4 * kMiB;
    engine.messages = &messages;
    EXPECT_FALSE(engine.runRawRecovery(L""));
    EXPECT_EQ(engine.outcome, raw::myJpg::Outcome::ReadFailed);
    EXPECT_EQ(engine.failedOffset, 2 * static_cast<int64_t>(kMiB));
    ASSERT_EQ(engine.finds.size(), 1u);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].text, L"done..");
    EXPECT_NE(messages.shown[0].text.find(L"2097152"), std::wstring::npos);
}

TEST(CarvingEngine, StopListsLeftovers) {
    std::vector<uint8_t> v(4 * kMiB, 0);
    put(v, 512, {0x89, 0x50, 0x4E, 0x47});
    Carve run(v, {record(L"png", L"Pictures", "89 50 4E 47", 0, "49 45 4E 44", 2048)}, false);
    run.engine.stopRequested = 1;
    run.start();
    EXPECT_EQ(run.engine.outcome, raw::myJpg::Outcome::Stopped);
    EXPECT_TRUE(run.finds.empty());

    // Stopped by the progress of the second chunk: the open start is still listed.
    struct StopAt : RecordingProgress {
        raw::myJpg* engine = nullptr;
        void setPosition(uint64_t p) override {
            RecordingProgress::setPosition(p);
            if (p == 1) engine->stopRequested = 1;
        }
    } progress;
    Carve later(v, {record(L"png", L"Pictures", "89 50 4E 47", 0, "49 45 4E 44", 2048)}, false);
    progress.engine = &later.engine;
    later.engine.progressWindow = &progress;
    later.start();
    EXPECT_EQ(later.engine.outcome, raw::myJpg::Outcome::Stopped);
    EXPECT_EQ(later.finds, (std::vector<Find>{{512, 2048, L"png"}}));
    EXPECT_EQ(later.messages.shown.back().text, L"done..");
}

TEST(CarvingEngine, DispatchAgreesWithThePlainLoop) {
    // The default set, a record set of odd offsets, wildcards and one-byte signatures,
    // and sectors that hold their signatures (and near misses) at random places.
    std::mt19937 rng(15);
    std::vector<raw::SignatureRecord> records = raw::defaultSignatureRecords();
    for (int i = 0; i < 40; ++i) {
        raw::SignatureRecord r;
        r.startLength = static_cast<uint8_t>(1 + rng() % 10);
        r.endLength = static_cast<uint8_t>(rng() % 11);
        for (auto& b : r.startSignature) b = rng() % 4 == 0 ? raw::kWildcardByte : static_cast<uint8_t>(rng() % 4);
        for (auto& b : r.endSignature) b = rng() % 4 == 0 ? raw::kWildcardByte : static_cast<uint8_t>(rng() % 4);
        r.startOffset = static_cast<int16_t>(static_cast<int>(rng() % 530) - 10);
        r.setCategory(L"Random");
        records.push_back(r);
    }
    raw::myJpg engine;
    raw::appendSignatures(engine, records);
    ASSERT_TRUE(engine.buildSignatureTable());
    uint8_t sector[512];
    int matches = 0;
    for (int n = 0; n < 60000; ++n) {
        for (auto& b : sector) b = static_cast<uint8_t>(rng() % 4);
        const raw::SignaturePattern& p = engine.patterns[rng() % engine.patterns.size()];
        int at = n % 3 == 0 ? 0 : p.startOffset;
        if (at >= 0 && at + p.startLength <= 512) std::memcpy(sector + at, p.startSignature, p.startLength);
        if (n % 7 == 0) std::memcpy(sector, p.endSignature, p.endLength);
        if (n % 11 == 0) sector[rng() % 512] ^= 1;
        raw::SignatureMatch slow = engine.matchSignature(sector);
        raw::SignatureMatch fast = engine.matchSignatureFast(sector);
        ASSERT_EQ(slow, fast) << "sector " << n;
        matches += slow.kind != 0;
    }
    EXPECT_GT(matches, 20000);
}

// The shipped set ends a ZIP after its end of central directory record and comment, and
// a PDF after the line break of its "%%EOF", also where those bytes lie in the next
// chunk: the ZIP's comment length and the PDF's CR LF are read beyond the chunk in hand.
TEST(CarvingEngine, EndRecordsRunIntoTheNextChunk) {
    const std::string dir = testsupport::scratchDir("carve-end-records");
    using testsupport::shellQuote;
    // One stored member of 1962 bytes named "m": the record starts 2040 bytes in.
    std::vector<uint8_t> member(1962);
    for (size_t i = 0; i < member.size(); ++i) member[i] = static_cast<uint8_t>('a' + i % 26);
    ASSERT_TRUE(testsupport::writeFile(dir + "/m", member));
    ASSERT_EQ(testsupport::run("cd " + shellQuote(dir) +
                               " && rm -f a.zip && echo 'the comment of a.zip' | zip -q -X -0 -z a.zip m"),
              0);
    std::vector<uint8_t> zip = testsupport::readFile(dir + "/a.zip");
    const std::vector<uint8_t> eocd = {0x50, 0x4B, 0x05, 0x06};
    size_t record = std::search(zip.begin(), zip.end(), eocd.begin(), eocd.end()) - zip.begin();
    ASSERT_LT(record + 22, zip.size());
    ASSERT_GT(zip.size(), record + 22 + 8) << "zip wrote no comment";
    // The record's signature ends the first chunk's last sector; its comment length is
    // the second chunk's.
    size_t zipAt = kMiB - 8 - record;
    ASSERT_EQ(zipAt % 512, 0u) << "zip laid the archive out differently: record at " << record;

    std::vector<uint8_t> pdf = testsupport::readFile(testsupport::fixture("raw/samples/paper.pdf"));
    ASSERT_GT(pdf.size(), 6u);
    ASSERT_EQ(pdf.back(), '\n');
    pdf.back() = '\r';
    pdf.push_back('\n');
    // "%%EOF" ends the second chunk; its CR LF begin the third. A comment line after the
    // header ("%PDF-1.4\n") moves the rest of the file there.
    const size_t pdfEnd = 2 * kMiB, body = pdf.size() - 2, pdfAt = (pdfEnd - body) / 512 * 512 - 512;
    std::vector<uint8_t> laid(pdf.begin(), pdf.begin() + 9);
    laid.push_back('%');
    laid.resize(pdfEnd - pdfAt - body + 9 - 1, 'x');
    laid.push_back('\n');
    laid.insert(laid.end(), pdf.begin() + 9, pdf.end());
    ASSERT_EQ(pdfAt + laid.size(), pdfEnd + 2);
    std::vector<uint8_t> v(3 * kMiB, 0);
    put(v, zipAt, zip);
    put(v, pdfAt, laid);

    Carve run(v, raw::defaultSignatureRecords());
    std::vector<Find> want = {{static_cast<int64_t>(zipAt), static_cast<int64_t>(zip.size()), L"zip"},
                              {static_cast<int64_t>(pdfAt), static_cast<int64_t>(laid.size()), L"pdf"}};
    EXPECT_EQ(run.finds, want);
}

// The shipped set over tool-made files in memory, each in a slot of its own, whole or
// damaged: a JPEG, GIF or PDF whose structure is intact ends where it does; one whose
// structure is broken is ended as without its walk, by the first end bytes after its
// start (a camera photo then ends with its thumbnail), never lost and never longer
// than the volume.
TEST(CarvingEngine, StructuredEndsAndTheirFallbacks) {
    using Bytes = std::vector<uint8_t>;
    const Bytes camera = testsupport::readFile(testsupport::fixture("raw/samples/camera.jpg"));
    const Bytes anim = testsupport::readFile(testsupport::fixture("raw/samples/anim.gif"));
    const Bytes pdf = testsupport::readFile(testsupport::fixture("raw/samples/updated.pdf"));
    ASSERT_GT(camera.size(), 100000u);
    ASSERT_GT(anim.size(), 100000u);
    ASSERT_GT(pdf.size(), 10000u);
    auto find = [](const Bytes& b, const Bytes& what, size_t from = 0) {
        return static_cast<size_t>(
            std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), what.begin(), what.end()) -
            b.begin());
    };
    const Bytes eoi = {0xFF, 0xD9}, trailer = {0x00, 0x3B}, eof = {'%', '%', 'E', 'O', 'F'};
    // Where each would end by its first end bytes after the start signature.
    const size_t cameraFirst = find(camera, eoi, 3) + 2, animFirst = find(anim, trailer, 6) + 2;
    const size_t pdfFirst = find(pdf, eof) + 6;
    ASSERT_LT(cameraFirst, 10000u) << "the photo has no thumbnail";
    ASSERT_LT(animFirst, anim.size() - 1000);
    ASSERT_LT(pdfFirst, pdf.size() - 100) << "the PDF has no update";
    ASSERT_EQ(pdf[pdfFirst - 1], '\n');

    struct Case {
        const char* what;
        const Bytes* file;
        std::function<void(Bytes&)> damage;
        size_t length;
    };
    auto setAt = [](size_t at, Bytes bytes) {
        return [=](Bytes& b) {
            std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        };
    };
    auto cutAt = [](size_t at) {
        return [=](Bytes& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), 0); };
    };
    // APP1 (EXIF, holding the thumbnail) follows the JFIF APP0.
    const size_t app1 = find(camera, {0xFF, 0xE1});
    ASSERT_LT(app1, 100u);
    const size_t dqt = find(camera, {0xFF, 0xDB}, app1 + 2 + (camera[app1 + 2] << 8 | camera[app1 + 3]));
    const size_t firstExtension = 13 + (size_t{3} << ((anim[10] & 7) + 1));
    ASSERT_TRUE(anim[10] & 0x80);
    ASSERT_EQ(anim[firstExtension], 0x21);
    const std::vector<Case> cases = {
        {"photo", &camera, nullptr, camera.size()},
        {"APP1 length past the photo's segments", &camera, setAt(app1 + 2, {0xFF, 0xF0}), cameraFirst},
        {"DQT length 1", &camera, setAt(dqt + 2, {0x00, 0x01}), cameraFirst},
        {"photo cut in its scan", &camera, cutAt(camera.size() / 2), cameraFirst},
        {"animation", &anim, nullptr, anim.size()},
        {"unknown block after the colour table", &anim, setAt(firstExtension, {0x99}), animFirst},
        {"animation cut in its frames", &anim, cutAt(anim.size() / 2), animFirst},
        {"updated PDF", &pdf, nullptr, pdf.size()},
        {"the update's %%EOF gone", &pdf, cutAt(pdf.size() - 6), pdfFirst},
        {"no revision after the first %%EOF", &pdf, setAt(pdfFirst, {'?', '?'}), pdfFirst},
    };
    const size_t slot = 256 * 1024;
    Bytes v(cases.size() * slot + kMiB, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_LT(cases[i].file->size(), slot);
        Bytes file = *cases[i].file;
        if (cases[i].damage) cases[i].damage(file);
        put(v, i * slot, file);
    }
    Carve run(v, raw::defaultSignatureRecords());
    std::map<int64_t, int64_t> lengths;
    for (const Find& f : run.finds) lengths[f.offset] = f.length;
    for (size_t i = 0; i < cases.size(); ++i) {
        auto at = lengths.find(static_cast<int64_t>(i * slot));
        ASSERT_NE(at, lengths.end()) << cases[i].what;
        EXPECT_EQ(at->second, static_cast<int64_t>(cases[i].length)) << cases[i].what;
    }
}

}  // namespace

namespace {

// Volumes no tool makes: a start in every sector whose blocks lead over the starts of
// the sectors after it, so that every walk from a start crosses the volume's rest.
//  - JPEG: an APP0 segment whose length leads to byte 100 of the next sector, where an
//    APP0 segment leads to byte 100 of the sector after, and so on;
//  - GIF: a comment extension whose sub-blocks of 255 bytes run through every sector;
//  - PDF: "%PDF-" headers in the first half, then sectors of one revision each (an
//    object, "startxref", an offset and "%%EOF"): every "%%EOF" ends the oldest header
//    and the revisions after it are followed to the volume's end.
std::vector<uint8_t> everySector(size_t bytes, const std::function<void(std::vector<uint8_t>&, size_t)>& sector) {
    std::vector<uint8_t> v(bytes, 0);
    for (size_t at = 0; at < bytes; at += 512) sector(v, at);
    return v;
}

std::vector<uint8_t> hostileJpeg(size_t bytes) {
    return everySector(bytes, [](std::vector<uint8_t>& v, size_t at) {
        put(v, at, {0xFF, 0xD8, 0xFF, 0xE0, 0x02, 0x60});  // to byte 4 + 608 = 612
        put(v, at + 100, {0xFF, 0xE0, 0x01, 0xFE});        // to byte 102 + 510 = 612
    });
}

std::vector<uint8_t> hostileGif(size_t bytes) {
    return everySector(bytes, [](std::vector<uint8_t>& v, size_t at) {
        put(v, at, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 0xFF});
        v[at + 271] = 0xFF;
    });
}

std::vector<uint8_t> hostilePdf(size_t bytes) {
    const std::string header = "%PDF-1.4\n";
    const std::string revision = "1 0 obj\n<<>>\nendobj\nstartxref\n0\n%%EOF\n";
    return everySector(bytes, [&](std::vector<uint8_t>& v, size_t at) {
        const std::string& text = at < bytes / 2 ? header : revision;
        std::fill(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + 512), ' ');
        std::copy(text.begin(), text.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
    });
}

struct Hostile {
    const char* what;
    std::vector<uint8_t> (*make)(size_t);
};
const Hostile kHostile[] = {{"JPEG", hostileJpeg}, {"GIF", hostileGif}, {"PDF", hostilePdf}};

}  // namespace

// The walks' work on those volumes grows with the volume, not with the starts times the
// kinds' sizes: twice the volume, about twice the work (each walk that leads over later
// starts meets the path an earlier walk took and ends as that one did).
TEST(CarvingEngine, WalksStayLinearOnHostileVolumes) {
    for (const Hostile& h : kHostile) {
        Carve small(h.make(8 * kMiB), raw::defaultSignatureRecords());
        Carve large(h.make(16 * kMiB), raw::defaultSignatureRecords());
        const uint64_t a = small.engine.walkWork(), b = large.engine.walkWork();
        std::printf("%s: walk work %llu at 8 MiB, %llu at 16 MiB\n", h.what, static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b));
        EXPECT_GT(a, 8 * kMiB / 512) << h.what << ": the walks did not run";
        EXPECT_LE(b, 2 * a + a / 10) << h.what;
        EXPECT_GT(small.finds.size(), 1000u) << h.what;
    }
}

// Shared walks answer as walks from every start on their own would: on those volumes
// (small enough for the plain walks), and on the samples' camera photo, progressive
// JPEG, animation, updated and linearized PDFs laid over one another at every sector
// offset of a stretch, so that the walks from their starts cross each other's bytes.
TEST(CarvingEngine, SharedWalksAnswerAsPlainWalks) {
    std::vector<std::vector<uint8_t>> volumes;
    for (const Hostile& h : kHostile) volumes.push_back(h.make(512 * 1024));
    std::vector<uint8_t> laid(4 * kMiB, 0);
    size_t at = 0;
    for (const char* name : {"camera.jpg", "progressive.jpg", "anim.gif", "updated.pdf", "linearized.pdf"}) {
        const std::vector<uint8_t> file = testsupport::readFile(testsupport::fixture(std::string("raw/samples/") + name));
        ASSERT_GT(file.size(), 1000u) << name;
        // The file whole, then its copies each a few sectors on, each cutting the one
        // before short.
        for (int copy = 0; copy < 6 && at + file.size() <= laid.size(); ++copy) {
            put(laid, at, file);
            at += copy == 0 ? file.size() / 2 / 512 * 512 : 3 * 512;
        }
        at = (at + file.size() + 4096) / 512 * 512;
    }
    ASSERT_LT(at, laid.size());
    volumes.push_back(laid);
    for (size_t i = 0; i < volumes.size(); ++i) {
        Carve shared(volumes[i], raw::defaultSignatureRecords());
        Carve plain(volumes[i], raw::defaultSignatureRecords(), false);
        plain.engine.shareWalks = false;
        plain.start();
        EXPECT_EQ(shared.finds, plain.finds) << "volume " << i;
        EXPECT_GT(shared.finds.size(), 5u) << "volume " << i;
        EXPECT_LT(shared.engine.walkWork(), plain.engine.walkWork()) << "volume " << i;
    }
}

// ZIP end records made by zip itself: a ZIP64 archive (zip -fz: the record's offset is
// FFFFFFFF, the ZIP64 end record names the central directory) is paired by the start it
// names, also after a start that no record names (the first sectors of an archive whose
// end is gone), which keeps its leftover length and does not take the ZIP64 archive's
// record; an archive after a stub whose offsets count the stub (zip -A) is ended by its
// own record when the search ends, from its first local header on.
TEST(CarvingEngine, ZipRecordsNameTheirStart) {
    const std::string dir = testsupport::scratchDir("carve-zip-records");
    using testsupport::shellQuote;
    std::vector<uint8_t> text(5000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i * 7 % 26);
    ASSERT_TRUE(testsupport::writeFile(dir + "/t", text));
    std::vector<uint8_t> stub(512, 'S');
    ASSERT_TRUE(testsupport::writeFile(dir + "/stub", stub));
    const std::string d = "cd " + shellQuote(dir) + " && rm -f *.zip sfx && ";
    ASSERT_EQ(testsupport::run(d + "zip -q -X -fz wide.zip t && zip -q -X -0 plain.zip t && cp stub sfx && "
                                   "cat plain.zip >> sfx && zip -q -A sfx"),
              0);
    const std::vector<uint8_t> wide = testsupport::readFile(dir + "/wide.zip");
    const std::vector<uint8_t> plain = testsupport::readFile(dir + "/plain.zip");
    const std::vector<uint8_t> sfx = testsupport::readFile(dir + "/sfx");
    ASSERT_EQ(sfx.size(), plain.size() + 512);
    const std::vector<uint8_t> eocd = {0x50, 0x4B, 0x05, 0x06};
    const size_t record = std::search(wide.begin(), wide.end(), eocd.begin(), eocd.end()) - wide.begin();
    ASSERT_LT(record + 20, wide.size());
    ASSERT_EQ(wide[record + 16], 0xFF) << "zip wrote no ZIP64 record";

    // The first 1024 bytes of the plain archive (its end gone), the ZIP64 archive, the
    // stub and its archive.
    std::vector<uint8_t> v(kMiB, 0);
    put(v, 0, std::vector<uint8_t>(plain.begin(), plain.begin() + 1024));
    put(v, 64 * 1024, wide);
    put(v, 128 * 1024, sfx);
    Carve run(v, raw::defaultSignatureRecords());
    EXPECT_EQ(run.finds, (std::vector<Find>{
                             {64 * 1024, static_cast<int64_t>(wide.size()), L"zip"},
                             // the end gone: to the next start (the ZIP64 one is paired)
                             {0, 128 * 1024 + 512, L"zip"},
                             {128 * 1024 + 512, static_cast<int64_t>(plain.size()), L"zip"},
                         }));
}

// One ZIP local header, then a volume of end records (zip's own, in every sector after
// the member) whose sizes name no start: the start is ended at its kind's size once the
// search has passed it, and what the pairing holds does not grow with the volume.
TEST(CarvingEngine, EndRecordsThatPairNothingAreNotKept) {
    const std::string dir = testsupport::scratchDir("carve-zip-unpaired");
    using testsupport::shellQuote;
    ASSERT_TRUE(testsupport::writeFile(dir + "/m", std::vector<uint8_t>(1000, 'm')));
    ASSERT_EQ(testsupport::run("cd " + shellQuote(dir) + " && rm -f a.zip && zip -q -X -0 a.zip m"), 0);
    const std::vector<uint8_t> zip = testsupport::readFile(dir + "/a.zip");
    const std::vector<uint8_t> eocd = {0x50, 0x4B, 0x05, 0x06};
    const size_t record = std::search(zip.begin(), zip.end(), eocd.begin(), eocd.end()) - zip.begin();
    ASSERT_LT(record, zip.size());
    // Counted back from a sector's start, the record's sizes name a byte inside a sector.
    ASSERT_NE(record % 512, 0u);
    const std::vector<uint8_t> header(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(record));
    const std::vector<uint8_t> end(zip.begin() + static_cast<std::ptrdiff_t>(record), zip.end());
    int64_t zipSize = 0;
    for (const raw::SignatureRecord& r : raw::defaultSignatureRecords()) {
        if (r.extensionText() == L"zip") zipSize = r.approxSize;
    }
    ASSERT_GT(zipSize, 0);
    size_t peak = 0;
    for (size_t mib : {24u, 48u}) {
        SCOPED_TRACE(mib);
        std::vector<uint8_t> v(mib * kMiB, 0);
        put(v, 0, header);
        for (size_t at = 4096; at + 512 <= v.size(); at += 512) put(v, at, end);
        Carve run(v, raw::defaultSignatureRecords());
        ASSERT_LT(2 * zipSize, static_cast<int64_t>(v.size()));
        EXPECT_EQ(run.finds, (std::vector<Find>{{0, zipSize, L"zip"}}));
        const size_t held = run.engine.zipPairing().peakHeld();
        EXPECT_GE(held, 1u);
        EXPECT_LE(held, static_cast<size_t>(zipSize / 512)) << "more than the starts of one kind's size";
        if (peak != 0) {
            EXPECT_EQ(held, peak) << "the pairing holds more on a larger volume";
        }
        peak = held;
    }
}
