/*
 * Tests the platform layer: converting between 100-nanosecond ticks counted from 1601, Unix
 * seconds, calendar fields and DOS and HFS stamps; decoding UTF-16, ANSI and UTF-8 text;
 * bounds-checked byte reads; output and image files on the real file system; and a stop flag with
 * a pause gate across threads. Each test stands alone, and the file tests use a scratch directory
 * and /dev/full.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/engine_sink.h"
#include "platform/filetime.h"
#include "platform/image_file.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

using namespace platform;

TEST(FileTime, KnownInstantsAgreeWithDate) {
    // Each row: Unix seconds as `date -u -d ... +%s` prints them, and the calendar fields.
    struct Row {
        int64_t unix;
        CivilTime civil;
    } rows[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0, 0}},
        {1614834367, {2021, 3, 4, 5, 6, 7, 0}},
        {-11644473600, {1601, 1, 1, 0, 0, 0, 0}},
        {4107542399, {2100, 2, 28, 23, 59, 59, 0}},
    };
    for (const auto& row : rows) {
        uint64_t ft = fileTimeFromUnix(row.unix);
        CivilTime c = civilFromFileTime(ft);
        EXPECT_EQ(c.year, row.civil.year) << row.unix;
        EXPECT_EQ(c.month, row.civil.month) << row.unix;
        EXPECT_EQ(c.day, row.civil.day) << row.unix;
        EXPECT_EQ(c.hour, row.civil.hour) << row.unix;
        EXPECT_EQ(c.minute, row.civil.minute) << row.unix;
        EXPECT_EQ(c.second, row.civil.second) << row.unix;
        uint64_t back = 0;
        ASSERT_TRUE(fileTimeFromCivil(row.civil, back));
        EXPECT_EQ(back, ft);
        EXPECT_EQ(unixFromFileTime(ft), row.unix);
    }
    EXPECT_EQ(fileTimeFromUnix(0), 116444736000000000ULL);
    // One second is 10,000,000 ticks, and 999999999 ns becomes 9999999 ticks with the last 99 ns
    // dropped, giving the added 19999999.
    EXPECT_EQ(fileTimeFromUnix(1, 999999999), 116444736000000000ULL + 19999999ULL);
    // One second before 1601 lies before the tick epoch and comes back as 0.
    EXPECT_EQ(fileTimeFromUnix(-11644473601LL), 0u);
}

TEST(FileTime, DosAndHfsEpochs) {
    uint64_t ft = 0;
    // 2021-03-04 05:06:06: date (41 << 9) | (3 << 5) | 4, time (5 << 11) | (6 << 5) | 3.
    ASSERT_TRUE(fileTimeFromDos((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3, 0, ft));
    EXPECT_EQ(unixFromFileTime(ft), 1614834366);
    // A fourth argument of 100 moves the result by exactly one second.
    ASSERT_TRUE(fileTimeFromDos((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3, 100, ft));
    EXPECT_EQ(unixFromFileTime(ft), 1614834367);
    EXPECT_FALSE(fileTimeFromDos(0, 0, 0, ft));               // month 0
    EXPECT_FALSE(fileTimeFromDos((1 << 9) | (2 << 5) | 30, 0, 0, ft));  // 30 February 1981
    EXPECT_EQ(unixFromFileTime(fileTimeFromHfs(2082844800u)), 0);  // 1970 in HFS+ seconds
}

TEST(FileTime, LocalTimeUnderUtcIsUtc) {
    uint64_t ft = fileTimeFromUnix(1614834367);
    // Expects the process to run in UTC, so the local fields equal the UTC fields of the
    // 2021-03-04 05:06:07 row.
    CivilTime local = localCivilFromFileTime(ft);
    EXPECT_EQ(local.hour, 5);
    EXPECT_EQ(local.minute, 6);
}

TEST(Text, Utf16DecodesSurrogatesAndStopsAtNul) {
    const uint8_t bytes[] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 'z', 0, 0, 0, 'x', 0};
    // Seven code units: 'A', a high and low surrogate pair, a low surrogate with no high one
    // before it, 'z', a NUL and 'x'. The plain decoder keeps the NUL and the 'x', so a 4-byte
    // wchar_t gives six characters.
    std::wstring s = decodeUtf16le(bytes, 7);
    if (sizeof(wchar_t) == 4) {
        ASSERT_EQ(s.size(), 6u);
        EXPECT_EQ(s[1], static_cast<wchar_t>(0x1F600));
        EXPECT_EQ(s[2], static_cast<wchar_t>(0xFFFD));  // lone low surrogate
        EXPECT_EQ(s[3], L'z');
    }
    EXPECT_EQ(toUtf8(decodeUtf16leUntilNul(bytes, 7)), "A\xF0\x9F\x98\x80\xEF\xBF\xBDz");
}

TEST(Text, AnsiAndFormatting) {
    const uint8_t cp[] = {'a', 0x80, 0xE9, 0x81};
    // The bytes follow the Windows-1252 table, where 0x81 has no character and becomes U+FFFD.
    std::wstring s = decodeAnsi(cp, 4);
    EXPECT_EQ(s[1], static_cast<wchar_t>(0x20AC));
    EXPECT_EQ(s[2], static_cast<wchar_t>(0xE9));
    EXPECT_EQ(s[3], static_cast<wchar_t>(0xFFFD));
    EXPECT_EQ(throughAnsi(L"x\u0416y\u00e9"), L"x?y\u00e9");
    EXPECT_EQ(formatText("%lld  MB", 300LL), L"300  MB");
    EXPECT_EQ(formatText("found NTFS %d...", 2), L"found NTFS 2...");
    std::string longText(1000, 'q');
    // A 1000-character argument comes back whole, so the result is 1001 characters including the
    // '!'.
    EXPECT_EQ(formatText("%s!", longText.c_str()).size(), 1001u);
    EXPECT_EQ(fromUtf8(toUtf8(L"\u00dcn\u00efc\u00f8d\u00e9_\u0444\u0430\u0439\u043b")),
              L"\u00dcn\u00efc\u00f8d\u00e9_\u0444\u0430\u0439\u043b");
    EXPECT_TRUE(equalsIgnoreCase(L"ntfs", L"NTFS"));
    EXPECT_FALSE(equalsIgnoreCase(L"ntfs", L"NTFS "));
}

TEST(Bytes, ReadsPastTheSpanFailInsteadOfCrashing) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteView v(data, sizeof data);
    EXPECT_EQ(v.le16(0), 0x0201);
    EXPECT_EQ(v.be32(1), 0x02030405u);
    EXPECT_TRUE(v.ok());
    // Bytes 2 to 5 run one byte past the five, so the read gives 0 and ok() stays false
    // afterwards.
    EXPECT_EQ(v.le32(2), 0u);
    EXPECT_FALSE(v.ok());
    // An offset near the top of size_t must fail rather than wrap around when the count is added.
    EXPECT_FALSE(v.has(~size_t{0}, 2));
    EXPECT_EQ(v.sub(4, 2).size(), 0u);
}

TEST(Files, CreateNewNeverTruncatesAndTimesAreSet) {
    std::string dir = testsupport::scratchDir("platform-files");
    std::wstring path = fromUtf8(dir + "/out.bin");
    {
        OutputFile f;
        ASSERT_TRUE(f.create(path, OutputFile::Mode::CreateNew));
        ASSERT_TRUE(f.write("abc", 3));
        FileTimes times;
        times.access = fileTimeFromUnix(1000000000, 500);
        // 123456700 ns is a whole number of 100 ns ticks, so stat reports it exactly; the 500 ns
        // on access is below a tick, so only its seconds are checked.
        times.modification = fileTimeFromUnix(1614834367, 123456700);
        ASSERT_TRUE(f.setTimes(times));
        ASSERT_TRUE(f.close());
    }
    OutputFile again;
    // The existing file must not be truncated; the stat below still finds 3 bytes.
    EXPECT_FALSE(again.create(path, OutputFile::Mode::CreateNew));
    EXPECT_EQ(again.lastError(), kErrorFileExists);
    struct stat st{};
    ASSERT_EQ(stat((dir + "/out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);

    ImageFile in;
    ASSERT_TRUE(in.open(path));
    EXPECT_EQ(in.size(), 3u);
    char buf[8] = {};
    // Reading 8 bytes from offset 1 of a 3-byte file yields only the 2 that exist.
    EXPECT_EQ(in.readAt(1, buf, 8), 2u);  // short read at the end is reported
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_FALSE(in.open(fromUtf8(dir)));  // a folder is no image
}

TEST(Files, DiskFullIsReportedAsError112) {
    OutputFile f;
    ASSERT_TRUE(f.create(L"/dev/full", OutputFile::Mode::CreateAlways));
    std::vector<char> data(4096, 'x');
    // On Linux, writes to /dev/full always fail for lack of space.
    EXPECT_FALSE(f.write(data.data(), data.size()));
    EXPECT_EQ(f.lastError(), kErrorDiskFull);
}

TEST(PauseGate, StopReleasesAPausedWorker) {
    StopFlag stop{0};
    PauseGate gate;
    gate.pause();
    std::thread worker([&] { EXPECT_TRUE(stopPoint(stop, &gate)); });
    // The sleep lets the worker block on the paused gate before stop is set, so the stop has to
    // wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = 1;
    worker.join();
    gate.resume();
    stop = 0;
    // With the gate resumed and the flag cleared, stopPoint returns false at once.
    EXPECT_FALSE(stopPoint(stop, &gate));
}
