// The raw page's session: the loaders, the steps of Parse, and Save.
#include "raw/raw_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disk/vdi_reader.h"
#include "filesystems/parser_common.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "raw/raw_save.h"
#include "tests/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using rawtest::put;
using rawtest::record;

namespace {

constexpr size_t kMiB = 1 << 20;

struct Page {
    RecordingStatus status;
    RecordingMessages messages;
    rawtest::RawRecordingTree tree;
    raw::RawSession session;
    MemoryReader reader;
    VolumeRecord volume;
    Page(std::vector<uint8_t> disk, const std::wstring& defaultPath) : reader(std::move(disk)) {
        session.status = &status;
        session.messages = &messages;
        session.tree = &tree;
        session.signaturePath = defaultPath;
        volume.sizeMbText = L"2   MB";
        volume.startSector = 2048;
    }
    std::vector<std::wstring> texts() const {
        std::vector<std::wstring> out;
        for (const auto& m : messages.shown) out.push_back(m.text);
        return out;
    }
};

std::string writeSignatures(const std::string& dir, const std::string& name,
                            const std::vector<raw::SignatureRecord>& records) {
    std::string path = dir + "/" + name;
    testsupport::writeFile(path, raw::encodeSignatureFile(records));
    return path;
}

// A disk of 4 MiB whose volume starts at 1 MiB and holds three kinds of file.
std::vector<uint8_t> disk() {
    std::vector<uint8_t> d(4 * kMiB, 0);
    put(d, kMiB + 512, {0xFF, 0xD8, 0xFF, 0xE0});
    put(d, kMiB + 4096, {0x50, 0x4B, 0x03, 0x04});
    put(d, kMiB + 8192, {0x89, 0x50, 0x4E, 0x47});
    put(d, kMiB + 9000, {0x49, 0x45, 0x4E, 0x44});
    return d;
}

TEST(RawSession, DefaultAndUserFilesOneSearch) {
    const std::string dir = testsupport::scratchDir("raw-session");
    std::wstring defaults = platform::fromUtf8(writeSignatures(
        dir, "FileSetting.txt",
        {record(L"jpg", L"Pictures", "FF D8 FF E0", 0, "", 1024), record(L"gif", L"Pictures", "47 49 46 38"),
         record(L"bmp", L"Pictures", "42 4D 00 00 00 00")}));
    std::wstring user = platform::fromUtf8(writeSignatures(
        dir, "mine.txt",
        {record(L"zip", L"Mine", "50 4B 03 04", 0, "", 2048), record(L"png", L"Other", "89 50 4E 47", 0, "49 45 4E 44", 4096)}));
    Page page(disk(), defaults);
    page.volume.startSector = 2048;
    ASSERT_EQ(page.session.parse(true, user, page.volume, &page.reader, L""), raw::RawSession::ParseStep::Search);
    raw::myJpg* engine = page.session.engine();
    ASSERT_EQ(engine->patterns.size(), 5u);
    EXPECT_EQ(engine->patterns[3].entryIndex, 3u);
    EXPECT_EQ(engine->patterns[4].entryIndex, 4u);
    EXPECT_EQ(page.session.recordsLoaded, 5);
    EXPECT_EQ(page.reader.baseOffset, static_cast<int64_t>(kMiB));
    EXPECT_EQ(engine->bytesToScan, 2 * static_cast<int64_t>(kMiB));
    EXPECT_TRUE(page.session.searching());
    EXPECT_TRUE(page.session.runSearch());
    EXPECT_FALSE(page.session.searching());
    ASSERT_EQ(engine->finds.size(), 3u);
    EXPECT_EQ(engine->finds[0].offset, 512);
    EXPECT_EQ(engine->finds[1].offset, 4096);
    EXPECT_EQ(engine->finds[1].entryIndex, 3u);
    EXPECT_EQ(engine->finds[2].offset, 8192);
    EXPECT_EQ(engine->finds[2].length, 9000 + 4 - 8192);
    EXPECT_EQ(engine->signatureEntries[engine->finds[2].entryIndex].category, L"Other");
    EXPECT_EQ(page.status.last(), L"Scanning processing done.Select save button to save the data");
    EXPECT_EQ(page.texts(), (std::vector<std::wstring>{L"done.."}));

    // A page runs one search: the next Parse has no default file and says so.
    EXPECT_EQ(page.session.parse(true, L"", page.volume, &page.reader, L""), raw::RawSession::ParseStep::NoInfoFile);
    EXPECT_EQ(page.texts().back(), L"Enter the info file first..");
    EXPECT_EQ(page.status.last(), L"Scanning processing done.Select save button to save the data.");
}

TEST(RawSession, RefusalsLeaveThePageReady) {
    const std::string dir = testsupport::scratchDir("raw-session-refusals");
    std::wstring good = platform::fromUtf8(writeSignatures(dir, "good.txt", {record(L"jpg", L"Pictures", "FF D8 FF E0", 0, "", 512)}));
    std::vector<uint8_t> bytes = raw::encodeSignatureFile({record(L"zip", L"A", "50 4B 03 04")});
    bytes.resize(176);
    testsupport::writeFile(dir + "/short.txt", bytes);
    std::wstring shortFile = platform::fromUtf8(dir + "/short.txt");

    Page page(disk(), L"");
    // Nothing loaded at all: no engine, the "Enter the info file first.." road.
    EXPECT_EQ(page.session.parse(false, L"", page.volume, &page.reader, L""), raw::RawSession::ParseStep::NoInfoFile);
    EXPECT_EQ(page.session.engine(), nullptr);

    page.session.signaturePath = good;
    EXPECT_EQ(page.session.parse(false, platform::fromUtf8(dir + "/missing.txt"), page.volume, &page.reader, L""),
              raw::RawSession::ParseStep::UserRefused);
    EXPECT_EQ(page.texts().back(), L"Cannot open the selected file");
    EXPECT_EQ(page.session.parse(false, shortFile, page.volume, &page.reader, L""),
              raw::RawSession::ParseStep::UserRefused);
    EXPECT_EQ(page.texts().back(), L"Please select a valid file..");
    ASSERT_NE(page.session.engine(), nullptr);
    EXPECT_TRUE(page.session.engine()->signatureEntries.empty());

    page.volume.sizeMbText = L"0";
    EXPECT_EQ(page.session.parse(false, good, page.volume, &page.reader, L""), raw::RawSession::ParseStep::ZeroSize);
    EXPECT_EQ(page.messages.shown.back().text, L"zero size volume..");
    EXPECT_EQ(page.messages.shown.back().caption, L"");

    // After the refusals a good file loads at the next free entry and searches.
    page.volume.sizeMbText = L"2   MB";
    ASSERT_EQ(page.session.parse(false, good, page.volume, &page.reader, L""), raw::RawSession::ParseStep::Search);
    raw::myJpg* engine = page.session.engine();
    for (const raw::SignaturePattern& p : engine->patterns) EXPECT_LT(p.entryIndex, engine->signatureEntries.size());
    EXPECT_EQ(page.session.parse(false, good, page.volume, &page.reader, L""), raw::RawSession::ParseStep::Busy);
    EXPECT_TRUE(page.session.runSearch());
    // The good file was loaded twice (the first time Parse stopped at the size); the
    // second copy's slots never win over the first's.
    EXPECT_EQ(engine->signatureEntries.size(), 2u);
    EXPECT_EQ(engine->finds.size(), 1u);
}

// What the search reads of the chosen volume: the sectors its record spans (its size
// text gives whole MiB only), else its size text; never past the disk's end.
TEST(RawSession, VolumeSearchedToItsLastSector) {
    const std::string dir = testsupport::scratchDir("raw-session-sizes");
    std::wstring good =
        platform::fromUtf8(writeSignatures(dir, "good.txt", {record(L"png", L"Pictures", "89 50 4E 47", 0, "", 512)}));
    struct Case {
        const char* what;
        const wchar_t* sizeText;
        int64_t sectorCount;
        int64_t startSector;
        int64_t bytes;  // 0: "zero size volume.."
    };
    const int64_t mib = static_cast<int64_t>(kMiB);
    const Case cases[] = {
        {"size text alone", L"2   MB", 0, 2048, 2 * mib},
        {"sectors past the whole MiB", L"2   MB", 4096 + 7, 2048, (4096 + 7) * 512},
        {"under one MiB", L"0", 1000, 2048, 1000 * 512},
        {"sectors past the disk's end", L"8   MB", 16384, 2048, 3 * mib},
        {"size text past the disk's end", L"8   MB", 0, 2048, 3 * mib},
        {"starting at the disk's end", L"2   MB", 4096, 8192, 0},
        {"nothing known", L"0", 0, 2048, 0},
    };
    for (const Case& c : cases) {
        Page page(disk(), good);
        page.volume.sizeMbText = c.sizeText;
        page.volume.sectorCount = c.sectorCount;
        page.volume.startSector = c.startSector;
        raw::RawSession::ParseStep step = page.session.parse(true, L"", page.volume, &page.reader, L"");
        if (c.bytes == 0) {
            EXPECT_EQ(step, raw::RawSession::ParseStep::ZeroSize) << c.what;
            continue;
        }
        ASSERT_EQ(step, raw::RawSession::ParseStep::Search) << c.what;
        EXPECT_EQ(page.session.engine()->bytesToScan, c.bytes) << c.what;
        EXPECT_TRUE(page.session.runSearch()) << c.what;
        // The PNG start 8 KiB into the volume.
        EXPECT_EQ(page.session.engine()->finds.size(), 1u) << c.what;
    }
}

// A VDI whose image file was cut short (qemu-img's, cut after its third block): the
// search stops at the first chunk the file lacks, its bar shows the chunks searched,
// and the status line says where and why it stopped in place of the end text.
TEST(RawSession, SearchOfACutImageSaysWhereItStopped) {
    const std::string dir = testsupport::scratchDir("raw-session-cut");
    using testsupport::shellQuote;
    const std::string raw = dir + "/disk.raw", vdi = dir + "/disk.vdi", cut = dir + "/cut.vdi";
    ASSERT_EQ(testsupport::run("head -c 6M /dev/urandom > " + shellQuote(raw) + " && qemu-img convert -f raw -O vdi " +
                               shellQuote(raw) + " " + shellQuote(vdi)),
              0);
    std::vector<uint8_t> image = testsupport::readFile(vdi);
    ASSERT_GT(image.size(), 6 * kMiB);
    // The header and map, and the first three 1 MiB blocks (written in disk order).
    image.resize(image.size() - 3 * kMiB);
    ASSERT_TRUE(testsupport::writeFile(cut, image));
    std::wstring good =
        platform::fromUtf8(writeSignatures(dir, "good.txt", {record(L"png", L"Pictures", "89 50 4E 47", 0, "", 512)}));

    PellicorShared shared;
    FileReadSeekVdi reader(shared);
    ASSERT_TRUE(reader.open(platform::fromUtf8(cut)));
    Page page({}, good);
    RecordingProgress progress;
    page.session.progress = &progress;
    page.volume.startSector = 0;
    page.volume.sectorCount = 6 * kMiB / 512;
    ASSERT_EQ(page.session.parse(true, L"", page.volume, &reader, L""), raw::RawSession::ParseStep::Search);
    EXPECT_FALSE(page.session.runSearch());
    EXPECT_TRUE(page.session.readFailed());
    const raw::myJpg* engine = page.session.engine();
    EXPECT_EQ(engine->failedOffset, 3 * static_cast<int64_t>(kMiB));
    ASSERT_FALSE(progress.ranges.empty());
    EXPECT_EQ(progress.ranges.back(), 6u);
    ASSERT_FALSE(progress.positions.empty());
    EXPECT_EQ(progress.positions.back(), 3u) << "the bar shows more than was searched";
    const std::wstring said = page.status.last();
    EXPECT_NE(said.find(L"3145728"), std::wstring::npos) << platform::toUtf8(said);
    EXPECT_NE(said.find(fscommon::kImageEndsEarly), std::wstring::npos) << platform::toUtf8(said);
    EXPECT_EQ(page.texts().back(), said);
}

TEST(RawSave, NamesLengthsAndFailures) {
    const std::string dir = testsupport::scratchDir("raw-save");
    std::vector<uint8_t> volume(8192);
    for (size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<uint8_t>(i * 7);
    MemoryReader reader(volume);
    std::vector<raw::SignatureEntry> entries(3);
    entries[0].extension = L"jpg";
    entries[1].extension = L"../x";
    entries[2].extension = L"";
    std::vector<raw::RawFind> finds = {{512, 1000, 0}, {1024, 100000, 1}, {2048, 10, 2}, {512, 1000, 0}, {9000, 10, 0}};
    testsupport::writeFile(dir + "/2048", {'k', 'e', 'e', 'p'});
    raw::SaveResult r = raw::saveFinds(reader, 8192, finds, entries, {0, 1, 2, 3}, platform::fromUtf8(dir));
    EXPECT_EQ(r.saved, 4);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(raw::saveSummary(r), L"4 file(s) saved.");
    auto same = [&](const std::string& name, size_t offset, size_t length) {
        std::vector<uint8_t> got = testsupport::readFile(dir + "/" + name);
        EXPECT_EQ(got, std::vector<uint8_t>(volume.begin() + offset, volume.begin() + offset + length)) << name;
    };
    same("512.jpg", 512, 1000);
    same("512 (1).jpg", 512, 1000);
    same("1024.x", 1024, 8192 - 1024);  // clipped at the volume's end; "../" is no part of a name
    same("2048 (1)", 2048, 10);
    EXPECT_EQ(testsupport::readFile(dir + "/2048"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    // A find past the volume and a folder that cannot be written: counted, never "saved".
    raw::SaveResult past = raw::saveFinds(reader, 8192, finds, entries, {4}, platform::fromUtf8(dir));
    EXPECT_EQ(past.failed, 1);
    raw::SaveResult nowhere = raw::saveFinds(reader, 8192, finds, entries, {0, 2}, platform::fromUtf8(dir + "/2048"));
    EXPECT_EQ(nowhere.failed, 2);
    EXPECT_FALSE(nowhere.complete());
    EXPECT_EQ(raw::saveSummary(nowhere).find(L"saved."), std::wstring::npos);
    EXPECT_NE(raw::saveSummary(nowhere).find(L"2 could not be written"), std::wstring::npos);
}

// A find that a volume's claimed size lets run past the disk's end: the pieces the disk
// cannot serve are zeros (a seek past the end reads nothing and must not leave the
// piece before in their place), and the file is counted as written with zeros.
TEST(RawSave, PiecesPastTheDiskEndAreZeros) {
    const std::string dir = testsupport::scratchDir("raw-save-past-end");
    std::vector<uint8_t> disk(2 * kMiB);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_TRUE(testsupport::writeFile(dir + "/disk.raw", disk));
    ASSERT_EQ(
        testsupport::run("qemu-img convert -f raw -O vdi " + testsupport::shellQuote(dir + "/disk.raw") +
                         " " + testsupport::shellQuote(dir + "/disk.vdi")),
        0);
    PellicorShared shared;
    FileReadSeekVdi reader(shared);
    ASSERT_TRUE(reader.open(platform::fromUtf8(dir + "/disk.vdi")));
    ASSERT_EQ(reader.diskBytes(), disk.size());
    ASSERT_TRUE(platform::createDirectory(platform::fromUtf8(dir + "/out")));
    std::vector<raw::SignatureEntry> entries(1);
    entries[0].extension = L"bin";
    std::vector<raw::RawFind> finds = {{512, 4 * static_cast<int64_t>(kMiB), 0}};
    raw::SaveResult r =
        raw::saveFinds(reader, 5 * kMiB, finds, entries, {0}, platform::fromUtf8(dir + "/out"));
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_EQ(r.saved, 0);
    EXPECT_FALSE(r.complete());
    EXPECT_NE(raw::saveSummary(r).find(L"1 were written with zeros"), std::wstring::npos);
    std::vector<uint8_t> want(disk.begin() + 512, disk.end());
    want.resize(4 * kMiB, 0);
    std::vector<uint8_t> got = testsupport::readFile(dir + "/out/512.bin");
    ASSERT_EQ(got.size(), want.size());
    size_t firstDifference = 0;
    while (firstDifference < got.size() && got[firstDifference] == want[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, got.size()) << "the saved file differs from the disk and its zeros there";
}

}  // namespace
