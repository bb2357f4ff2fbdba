/*
 * Checks the shared helpers that turn byte counts, times and names into display or disk-safe text,
 * the sinks that thin out status and progress updates, and the writer that puts file contents on
 * disk. The text tests each run a table of inputs against expected strings. The writer tests
 * create files in scratch folders, then inspect them with stat and by reading them back. The time
 * tests depend on the process running with TZ=UTC.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/path_names.h"

#include "filesystems/parser_common.h"
#include "platform/filetime.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

namespace {

TEST(SizeText, UnitBoundaries) {
    struct Case {
        uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0 Bytes"},
        {300, L"300 Bytes"},
        {1023, L"1023 Bytes"},
        {1024, L"1.00 KB"},
        {1048575, L"1024.00 KB"},
        {1048576, L"1.00 MB"},
        {(1ULL << 30) - 1, L"1024.00 MB"},
        {1ULL << 30, L"1.00 GB"},
        {5ULL << 40, L"5120.00 GB"},
    };
    // The streamed byte count names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(fscommon::formatSize(c.bytes), c.text) << c.bytes;
}

// Hours 0 through 12 keep their 24-hour value and read AM. Only 13 onward drop 12 and read PM, so
// 13:30 becomes 01:30 PM. The date is month/day/year with two spaces before the time.
TEST(TimeText, HoursUpToTwelveReadAm) {
    struct Case {
        int hour, minute;
        const wchar_t* text;
    } cases[] = {
        {0, 0, L"03/04/2021  00:00 AM"},  {0, 5, L"03/04/2021  00:05 AM"},  {11, 59, L"03/04/2021  11:59 AM"},
        {12, 0, L"03/04/2021  12:00 AM"}, {12, 30, L"03/04/2021  12:30 AM"}, {13, 30, L"03/04/2021  01:30 PM"},
        {23, 59, L"03/04/2021  11:59 PM"},
    };
    for (const auto& c : cases) {
        platform::CivilTime t;
        t.year = 2021;
        t.month = 3;
        t.day = 4;
        t.hour = c.hour;
        t.minute = c.minute;
        EXPECT_EQ(fscommon::formatTime(t), c.text);
    }
}

// 1614834367 seconds after the Unix epoch is the UTC instant named below. The sub-second part
// never shows in the text.
TEST(TimeText, LocalTimeOfFileTimeUnderUtc) {
    // 2021-03-04 05:06:07.1234567 UTC; the tests run with TZ=UTC.
    uint64_t ft = platform::fileTimeFromUnix(1614834367, 123456700);
    EXPECT_EQ(fscommon::formatLocalFileTime(ft), L"03/04/2021  05:06 AM");
    // A stored time of zero prints as midnight on 01/01/1601.
    EXPECT_EQ(fscommon::formatStoredFileTime(0), L"01/01/1601  00:00 AM");
}

// Separators, colons, wildcards, control characters, ".", ".." and the empty name all turn into
// underscores. No result can then name a parent, a subfolder or a stream. "..\\x" keeps its dots
// because once the backslash is replaced, the name is no longer "..".
TEST(SafeFileName, NothingLeavesTheOutputFolder) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"plain.txt", L"plain.txt"}, {L"..", L"_"},           {L".", L"_"},           {L"", L"_"},
        {L"a/b", L"a_b"},             {L"..\\x", L".._x"},     {L"c:stream", L"c_stream"},
        {L"we*rd?.t<x>t|", L"we_rd_.t_x_t_"}, {L"tab\there", L"tab_here"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::sanitizeFileName(c.in), c.out);
}

TEST(Trim, BothEnds) {
    EXPECT_EQ(fscommon::trimmed(L"  name.txt \t"), L"name.txt");
    // Only trailing whitespace goes, newline included; the leading space stays.
    EXPECT_EQ(fscommon::trimmedRight(L" out/ \n"), L" out/");
}

// Ten thousand back-to-back updates reach the status sink fewer than 100 times, yet flush still
// delivers the latest text and position. Passing true pushes a status through at once, without a
// flush.
TEST(ThrottledSinks, LastTextAlwaysArrives) {
    RecordingStatus status;
    RecordingProgress progress;
    fscommon::ThrottledSinks sinks;
    sinks.bind(&status, &progress);
    for (int i = 0; i < 10000; ++i) {
        sinks.status(L"step " + std::to_wstring(i));
        sinks.position(i);
    }
    sinks.flush();
    ASSERT_FALSE(status.texts.empty());
    EXPECT_LT(status.texts.size(), 100u);
    EXPECT_EQ(status.last(), L"step 9999");
    EXPECT_EQ(progress.positions.back(), 9999u);
    sinks.status(L"forced", true);
    EXPECT_EQ(status.last(), L"forced");
}

// open refuses a path that already exists and leaves its three bytes untouched. finish after a
// failed open also reports failure.
TEST(FileWriteOut, NeverTruncatesAnExistingFile) {
    std::string dir = testsupport::scratchDir("writeout");
    std::string path = dir + "/keep.txt";
    ASSERT_TRUE(testsupport::writeFile(path, {'o', 'l', 'd'}));
    fscommon::FileWriteOut out;
    EXPECT_FALSE(out.open(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(testsupport::readFile(path).size(), 3u);
    EXPECT_FALSE(out.finish({}));
}

// Two data bytes plus 100000 zeros make 100002 bytes. 1600000000 seconds is 2020-09-13 12:26:40
// UTC, and stat must show the 100-ns fraction .1234567 kept in the modification time.
TEST(FileWriteOut, WritesDataZerosAndTimes) {
    std::string dir = testsupport::scratchDir("writeout2");
    std::string path = dir + "/new.bin";
    fscommon::FileWriteOut out;
    ASSERT_TRUE(out.open(std::wstring(path.begin(), path.end())));
    EXPECT_TRUE(out.write("ab", 2));
    EXPECT_TRUE(out.writeZeros(100000));
    uint64_t mtime = platform::fileTimeFromUnix(1600000000, 123456700);
    EXPECT_TRUE(out.finish({mtime, mtime, mtime}));
    auto bytes = testsupport::readFile(path);
    ASSERT_EQ(bytes.size(), 100002u);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[100001], 0);
    std::string stamp;
    testsupport::run("stat -c %y " + testsupport::shellQuote(path), &stamp);
    EXPECT_NE(stamp.find("2020-09-13 12:26:40.1234567"), std::string::npos) << stamp;
}

// A long run of zeros is passed over, not written: a claimed size far past the data
// (a damaged inode says a terabyte) costs no disk space, and the file keeps its length
// and its bytes after the run.
TEST(FileWriteOut, LongZeroRunsBecomeHoles) {
    std::string dir = testsupport::scratchDir("writeout3");
    std::string path = dir + "/holes.bin";
    fscommon::FileWriteOut out;
    ASSERT_TRUE(out.open(std::wstring(path.begin(), path.end())));
    // Each run is 64 MiB, so the file must be 4 + 128 MiB long. Fewer than 8 MiB of allocated
    // blocks (blocks times block size) shows the zeros were skipped rather than written.
    const uint64_t run = uint64_t{64} << 20;
    EXPECT_TRUE(out.write("ab", 2));
    EXPECT_TRUE(out.writeZeros(run));
    EXPECT_TRUE(out.write("cd", 2));
    EXPECT_TRUE(out.writeZeros(run));
    EXPECT_EQ(out.written(), 4 + 2 * run);
    EXPECT_TRUE(out.finish({}));
    std::string stat;
    testsupport::run("stat -c '%s %b %B' " + testsupport::shellQuote(path), &stat);
    unsigned long long size = 0, blocks = 0, blockSize = 0;
    ASSERT_EQ(std::sscanf(stat.c_str(), "%llu %llu %llu", &size, &blocks, &blockSize), 3) << stat;
    EXPECT_EQ(size, 4 + 2 * run);
    EXPECT_LT(blocks * blockSize, uint64_t{8} << 20) << "the zeros were written out";
    auto bytes = testsupport::readFile(path);
    ASSERT_EQ(bytes.size(), 4 + 2 * run);
    EXPECT_EQ(bytes[1], 'b');
    EXPECT_EQ(bytes[2 + run], 'c');
    EXPECT_EQ(bytes[3 + run], 'd');
    // A byte in the middle of the first run and the file's last byte read as zero, so a trailing
    // run still sets the full length.
    EXPECT_EQ(bytes[2 + run / 2], 0);
    EXPECT_EQ(bytes.back(), 0);
}

}  // namespace
