/*
 * Drives DiskImageCopy::run against an in-memory reader and a scripted writer, then checks the
 * bytes written, the chunk and write sizes, the progress range and positions, the status texts,
 * the message boxes and the outcome. FixedReader can fail every read from a set offset with a
 * chosen cause, and it counts reads under a mutex so a test can wait on the copy's reading side.
 * ScriptedWriter records each write and can fail one of them, wholly or in part. Harness wires
 * both, recording sinks and a stop flag into one DiskImageCopy before run is called. The last
 * tests cover diskImageFileName and a run with no writer set, which writes a real scratch file.
 */
#include "wizard/disk_image_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"
#include "core/shared_state.h"

using namespace wizard;

namespace {

// A reader over memory whose open() keeps the bytes it was built with.
class FixedReader : public MemoryReader {
public:
    explicit FixedReader(std::vector<uint8_t> bytes) : MemoryReader(std::move(bytes)) {
        // Sets imageFileSize to the whole buffer. The copy takes its length from this when
        // diskSectorCount is 0, as in the test with 3 MiB + 512 bytes.
        imageFileSize = this->bytes().size();
    }
    // Reports openResult without looking at the path.
    bool open(std::wstring) override { return openResult; }
    // Every call is counted and its size recorded, failed reads included. This lets
    // TwelveMegabytesInThreeChunks see the copy's chunk sizes and lets the overlap test wait on
    // the read count.
    bool read(void* buffer, uint32_t count) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++reads;
            readSizes.push_back(count);
        }
        // The notify comes after the lock is released, so the waiter in beforeWrite can take the
        // mutex as soon as it wakes.
        changed.notify_all();
        // Once the position reaches failReadAt, the read fails but still zero-fills the buffer and
        // moves the position past it. A copy that carries on therefore gets zeros and the next
        // offset. For example, failReadAt at 5 MiB fails both the second 5 MiB chunk and the
        // third.
        if (failReadAt >= 0 && position() >= failReadAt) {
            std::memset(buffer, 0, count);
            seek(position() + count, 0);
            return false;
        }
        return MemoryReader::read(buffer, count);
    }
    ReadFailure lastReadFailure() const override { return failure; }
    // Each count is non-zero only for its own cause, so each partial text names one reason. With
    // the default Unreadable cause, both counts are 0.
    uint64_t imageShortfallBytes() override { return failure == ReadFailure::ImageEnd ? lacking : 0; }
    uint64_t parentHeldBytes() override { return failure == ReadFailure::ParentImage ? lacking : 0; }
    std::wstring parentImageName() const override {
        return failure == ReadFailure::ParentImage ? L"base.vmdk" : L"";
    }
    // The defaults, true and -1, leave the reader working. failReadAt counts bytes from the start
    // of the image.
    bool openResult = true;
    int64_t failReadAt = -1;
    // Why reads from failReadAt on fail, and how much of the disk the image lacks.
    ReadFailure failure = ReadFailure::Unreadable;
    uint64_t lacking = 0;
    // Guards reads and readSizes, which read updates while beforeWrite may be waiting on changed.
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    std::vector<uint32_t> readSizes;
};

// A writer kept in memory that can fail the way a full or broken disk does.
class ScriptedWriter : public ImageWriter {
public:
    // When createResult is false, run ends as CreateFailed before any write.
    bool create(const std::wstring&) override { return createResult; }
    // writes is 1-based by the time beforeWrite and failAtWrite see it. With 1 MiB writes, write 6
    // is the first write of the second 5 MiB chunk.
    bool write(const void* data, size_t count) override {
        ++writes;
        sizes.push_back(count);
        // The hook runs before the failure check, so it sees every write, including the one that
        // fails.
        if (beforeWrite) beforeWrite(writes);
        // A failAtWrite of 0 never fails. Otherwise only that one write fails, and lastError then
        // reports error.
        if (failAtWrite > 0 && writes == failAtWrite) {
            if (shortBy > 0) {  // part of the chunk lands, then the disk refuses the rest
                auto* p = static_cast<const uint8_t*>(data);
                // Lands count - shortBy bytes. For a 1 MiB write with shortBy 4096, that is
                // 1044480 bytes, yet run must still end as WriteFailed.
                bytes->insert(bytes->end(), p, p + count - shortBy);
            }
            return false;
        }
        auto* p = static_cast<const uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + count);
        return true;
    }
    bool close() override { return true; }
    uint32_t lastError() const override { return error; }

    // Held through a shared_ptr so a test can keep the bytes after the writer itself has been
    // moved into DiskImageCopy as a unique_ptr.
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    bool createResult = true;
    int writes = 0;
    std::vector<size_t> sizes;
    std::function<void(int write)> beforeWrite;
    int failAtWrite = 0;
    size_t shortBy = 0;
    // Defaults to the disk-full code, which the copy words as a lack of space in the saving
    // location.
    uint32_t error = platform::kErrorDiskFull;
};

// Each byte is i*7 plus i>>12, truncated to 8 bits. Byte 1 is 7, and byte 4097 is 28679 mod 256
// plus 1, which is 8. The data is therefore not all zeros, and the partial tests rely on this to
// tell copied bytes from zero fill.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    return bytes;
}

// Uses sectors as diskSectorCount. A value of 0 there makes the copy size the output from the
// reader's file.
struct Harness {
    PellicorShared state;
    RecordingStatus status;
    RecordingProgress progress;
    RecordingMessages messages;
    platform::StopFlag stop{0};
    DiskImageCopy copy;
    ScriptedWriter* writer = nullptr;

    Harness(FixedReader* reader, int64_t sectors) {
        state.diskSectorCount = sectors;
        copy.reader = reader;
        copy.state = &state;
        copy.status = &status;
        copy.progress = &progress;
        copy.messages = &messages;
        copy.stopRequested = &stop;
        // A name only: ScriptedWriter::create ignores the path it is given.
        copy.outputPath = L"/nowhere/disk.vdi.img";
        // Reports all ones as free space, so the space check passes unless a test replaces
        // freeSpace.
        copy.freeSpace = [](const std::wstring&, uint64_t& free) {
            free = ~uint64_t{0};
            return true;
        };
        auto w = std::make_unique<ScriptedWriter>();
        // The pointer is taken before the move, so tests can set failure hooks and read counters
        // through it.
        writer = w.get();
        copy.writer = std::move(w);
    }
};

}  // namespace

TEST(DiskImageCopy, TwelveMegabytesInThreeChunks) {
    FixedReader reader(pattern(12 << 20));
    Harness h(&reader, (12 << 20) / 512);
    auto bytes = h.writer->bytes;
    ASSERT_EQ(h.copy.run(), CopyOutcome::Saved);
    EXPECT_EQ(*bytes, reader.bytes());
    // Reads come in 5 MiB chunks, the last cut to what is left: 12 MiB gives 5, 5 and 2.
    EXPECT_EQ(reader.readSizes, (std::vector<uint32_t>{5 << 20, 5 << 20, 2 << 20}));
    EXPECT_EQ(h.writer->sizes, std::vector<size_t>(12, 1 << 20));  // written a MiB at a time
    // The range is the sector count, (12 << 20) / 512 = 24576. The position 20480 is 10 MiB in
    // sectors, the end of the second chunk.
    EXPECT_EQ(h.progress.ranges, (std::vector<uint64_t>{24576}));
    EXPECT_EQ(h.progress.positions, (std::vector<uint64_t>{0, 20480}));  // moved once, at 10 MiB
    ASSERT_GE(h.status.texts.size(), 2u);
    // This status gives both MB and GB: 12 / 1024 = 0.011719 GB, to six places.
    EXPECT_EQ(h.status.texts[h.status.texts.size() - 2], L"12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved");
    EXPECT_EQ(h.status.last(), L"Image Saved,Choose any one of the mode and click next.");
}

TEST(DiskImageCopy, TheNextChunkIsReadWhileTheLastIsWritten) {
    FixedReader reader(pattern(12 << 20));
    Harness h(&reader, (12 << 20) / 512);
    bool overlapped = true;
    // The first chunk's first write waits until the second chunk is being read: a copy
    // that reads only after writing would never get there.
    h.writer->beforeWrite = [&](int write) {
        // Only the first write waits; later writes go straight through.
        if (write != 1) return;
        std::unique_lock<std::mutex> lock(reader.mutex);
        // wait_for returns the predicate's value, so overlapped turns false only if 30 seconds
        // pass with fewer than two reads.
        overlapped = reader.changed.wait_for(lock, std::chrono::seconds(30), [&] { return reader.reads >= 2; });
    };
    auto bytes = h.writer->bytes;
    ASSERT_EQ(h.copy.run(), CopyOutcome::Saved);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(*bytes, reader.bytes());
}

TEST(DiskImageCopy, FailuresAreNeverReportedAsSaved) {
    const std::wstring saved = L"Image Saved,Choose any one of the mode and click next.";
    {  // the disk fills up on the second chunk
        FixedReader reader(pattern(12 << 20));
        Harness h(&reader, (12 << 20) / 512);
        // Five 1 MiB writes make up the first chunk, so write 6 opens the second. bytesWritten
        // stays at 5 MiB, and the default disk-full error gives the space message.
        h.writer->failAtWrite = 6;
        EXPECT_EQ(h.copy.run(), CopyOutcome::WriteFailed);
        ASSERT_EQ(h.messages.shown.size(), 1u);
        EXPECT_EQ(h.messages.shown[0].text, L"Insufficient Disk Space in saving Location");
        EXPECT_EQ(h.messages.shown[0].caption, L"Grenvale");
        EXPECT_NE(h.status.last(), saved);
        EXPECT_EQ(h.copy.bytesWritten, 5u << 20);
    }
    {  // a write that lands only part of the chunk is a failure with its error number
        FixedReader reader(pattern(6 << 20));
        Harness h(&reader, (6 << 20) / 512);
        // The first write lands 1 MiB less 4096 bytes and reports failure. The message then
        // carries the writer's lastError as a number instead of the disk-space text.
        h.writer->failAtWrite = 1;
        h.writer->shortBy = 4096;
        h.writer->error = platform::kErrorAccessDenied;
        EXPECT_EQ(h.copy.run(), CopyOutcome::WriteFailed);
        ASSERT_EQ(h.messages.shown.size(), 1u);
        EXPECT_EQ(h.messages.shown[0].text, L"Error 5 while writing in File");
        EXPECT_NE(h.status.last(), saved);
    }
    {  // a read that fails at 5 MiB keeps its own text
        FixedReader reader(pattern(12 << 20));
        // failure stays Unreadable, so the run ends as ReadFailed with a status text of its own,
        // not as a partial copy.
        reader.failReadAt = 5 << 20;
        Harness h(&reader, (12 << 20) / 512);
        EXPECT_EQ(h.copy.run(), CopyOutcome::ReadFailed);
        EXPECT_EQ(h.status.last(), L"Exit with error number 38");
    }
    {  // the user stops after the first chunk
        FixedReader reader(pattern(12 << 20));
        Harness h(&reader, (12 << 20) / 512);
        // Raises the stop flag on the first status text. run must then end as Stopped with five
        // writes done and put the flag back to 0.
        struct StopAfterFirst : RecordingStatus {
            platform::StopFlag* stop;
            void setStatus(const std::wstring& t) override {
                if (texts.empty()) *stop = 1;
                RecordingStatus::setStatus(t);
            }
        } stopper;
        stopper.stop = &h.stop;
        h.copy.status = &stopper;
        EXPECT_EQ(h.copy.run(), CopyOutcome::Stopped);
        EXPECT_EQ(h.writer->writes, 5);  // the first chunk only
        EXPECT_EQ(h.copy.bytesWritten, 5u << 20);
        EXPECT_NE(stopper.last(), saved);
        EXPECT_EQ(h.stop.load(), 0);
    }
    {  // too little room: nothing is created
        FixedReader reader(pattern(1 << 20));
        Harness h(&reader, 2048);
        // 1000 free bytes is less than the 1 MiB (2048 sectors) to be written, so run ends before
        // any write.
        h.copy.freeSpace = [](const std::wstring&, uint64_t& free) {
            free = 1000;
            return true;
        };
        EXPECT_EQ(h.copy.run(), CopyOutcome::NoSpace);
        EXPECT_EQ(h.writer->writes, 0);
        EXPECT_EQ(h.messages.shown.at(0).text, L"Insufficient Disk Space in saving Location");
    }
    {  // the output cannot be created
        FixedReader reader(pattern(1 << 20));
        Harness h(&reader, 2048);
        h.writer->createResult = false;
        EXPECT_EQ(h.copy.run(), CopyOutcome::CreateFailed);
        EXPECT_EQ(h.messages.shown.at(0).text, L"Disk Image file cannot be created");
    }
}

// An image that lacks part of its disk (its file cut short, a differencing image's parent's
// blocks) is known to before the copy begins: the copy is named as partial, every chunk
// is written with zeros where the image lacks data, and it ends as partial, saying why
// and how much, never as saved.
TEST(DiskImageCopy, WhatTheImageLacksMakesAPartialCopy) {
    for (const ReadFailure cause : {ReadFailure::ImageEnd, ReadFailure::ParentImage}) {
        SCOPED_TRACE(static_cast<int>(cause));
        FixedReader reader(pattern(12 << 20));
        reader.failReadAt = 5 << 20;
        reader.failure = cause;
        // 7 MiB is the 12 MiB disk less the 5 MiB before failReadAt, the figure the message states
        // as 7.00 MB.
        reader.lacking = 7 << 20;
        Harness h(&reader, (12 << 20) / 512);
        auto bytes = h.writer->bytes;
        // run takes the partial name from this function and leaves it in outputPath.
        h.copy.partialOutputPath = [] { return std::wstring(L"/nowhere/disk.vdi.partial.img"); };
        EXPECT_EQ(h.copy.run(), CopyOutcome::Partial);
        EXPECT_EQ(h.copy.outputPath, L"/nowhere/disk.vdi.partial.img");
        // All 12 MiB are still written: the first 5 MiB from the image, and the remaining 7 MiB as
        // the zeros FixedReader::read leaves in the buffer.
        ASSERT_EQ(bytes->size(), 12u << 20);
        EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + (5 << 20), reader.bytes().begin()));
        EXPECT_TRUE(std::all_of(bytes->begin() + (5 << 20), bytes->end(), [](uint8_t b) { return b == 0; }));
        ASSERT_EQ(h.messages.shown.size(), 1u);
        const std::wstring said = h.messages.shown[0].text;
        // The box must equal partialCopyText fed with the reader's own counts, so those counts
        // reach the text unchanged.
        EXPECT_EQ(said,
                  partialCopyText(reader.imageShortfallBytes(), reader.parentHeldBytes(),
                                  reader.parentImageName(), 12 << 20, L"/nowhere/disk.vdi.partial.img"));
        EXPECT_NE(
            said.find(cause == ReadFailure::ImageEnd
                          ? L"the image file ends early (it was copied or downloaded only in part), and the "
                            L"7.00 MB of the disk it lacks could not be written"
                          : L"the 7.00 MB of the disk that only its parent image (base.vmdk) holds could not "
                            L"be written"),
            std::wstring::npos)
            << platform::toUtf8(said);
        EXPECT_NE(said.find(L"/nowhere/disk.vdi.partial.img holds the other 5.00 MB of the disk's 12.00 MB"),
                  std::wstring::npos)
            << platform::toUtf8(said);
        EXPECT_EQ(h.status.last(), L"Image saved in part: the disk image file is a partial copy.");
    }
    // A file that shrank while it was copied lacks what the map's measures did not count.
    FixedReader reader(pattern(12 << 20));
    // A failure at 10 MiB with lacking left at 0 and no partialOutputPath still ends as Partial.
    // Its text must start with the general partial sentence.
    reader.failReadAt = 10 << 20;
    reader.failure = ReadFailure::ImageEnd;
    Harness h(&reader, (12 << 20) / 512);
    EXPECT_EQ(h.copy.run(), CopyOutcome::Partial);
    ASSERT_EQ(h.messages.shown.size(), 1u);
    EXPECT_EQ(h.messages.shown[0].text.find(L"The copy is partial: the image file lacks part of its disk, which "
                                            L"could not be written. "),
              0u)
        << platform::toUtf8(h.messages.shown[0].text);
}

TEST(DiskImageCopy, SizeFromTheImageFileWhenTheSectorCountIsUnknown) {
    FixedReader reader(pattern((3 << 20) + 512));
    // With 0 sectors, the length comes from imageFileSize: 3 MiB + 512 bytes, which is not a whole
    // number of 5 MiB chunks.
    Harness h(&reader, 0);
    auto bytes = h.writer->bytes;
    ASSERT_EQ(h.copy.run(), CopyOutcome::Saved);
    EXPECT_EQ(bytes->size(), (3u << 20) + 512);
}

TEST(DiskImageCopy, ProgressRangeFitsTheBarForHugeDisks) {
    // 4 TiB of sectors: the range is scaled so it stays within a signed 32-bit value.
    FixedReader reader(pattern(512));
    // 2^33 sectors of 512 bytes is 4 TiB, which is far more than a 32-bit range can count.
    Harness h(&reader, int64_t{1} << 33);
    h.copy.freeSpace = [](const std::wstring&, uint64_t& free) {
        free = 0;
        return true;
    };
    // With 0 free bytes, this first run ends as NoSpace.
    EXPECT_EQ(h.copy.run(), CopyOutcome::NoSpace);
    uint64_t sectors = uint64_t{1} << 33;
    EXPECT_LE(sectors >> 3, 0x7FFFFFFFull + 1);
    FixedReader small(pattern(1 << 20));
    Harness h2(&small, int64_t{1} << 33);
    h2.copy.run();  // reads fail past the 1 MiB of data; the range was set first
    ASSERT_FALSE(h2.progress.ranges.empty());
    // The 2^33 sectors must be scaled to a range above 2^30 - 1 and no higher than 2^31 - 1. Such
    // a range fits a signed 32-bit bar and still keeps a fine scale.
    EXPECT_LE(h2.progress.ranges[0], 0x7FFFFFFFull);
    EXPECT_GT(h2.progress.ranges[0], 0x3FFFFFFFull);
}

TEST(DiskImageNaming, NumbersGoInFrontOfTheName) {
    std::set<std::wstring> taken;
    auto exists = [&](const std::wstring& p) { return taken.count(p) != 0; };
    std::wstring first = diskImageFileName(L"D:\\out", L"C:\\vms\\disk.vdi", exists);
    EXPECT_EQ(first, L"D:\\out\\disk.vdi.img");
    taken.insert(first);
    // A trailing separator on the folder is not doubled. A taken name gets 1 put in front of it,
    // then 2.
    std::wstring second = diskImageFileName(L"D:\\out\\", L"C:\\vms\\disk.vdi", exists);
    EXPECT_EQ(second, L"D:\\out\\1disk.vdi.img");
    taken.insert(second);
    EXPECT_EQ(diskImageFileName(L"D:\\out", L"C:\\vms\\disk.vdi", exists), L"D:\\out\\2disk.vdi.img");
    // Forward slashes in both paths give a forward-slash result.
    EXPECT_EQ(diskImageFileName(L"/tmp/out", L"/home/u/disk.vdi", exists), L"/tmp/out/disk.vdi.img");
}

TEST(DiskImageNaming, APartialCopyIsNamedSo) {
    std::set<std::wstring> taken;
    auto exists = [&](const std::wstring& p) { return taken.count(p) != 0; };
    EXPECT_EQ(diskImageFileName(L"D:\\out", L"C:\\vms\\disk.vdi", exists, true),
              L"D:\\out\\disk.vdi.partial.img");
    taken.insert(L"D:\\out\\disk.vdi.partial.img");
    EXPECT_EQ(diskImageFileName(L"D:\\out", L"C:\\vms\\disk.vdi", exists, true),
              L"D:\\out\\1disk.vdi.partial.img");
    // A path with no separator falls back to Recovered_diskimg, with .partial.img in place of
    // .img.
    EXPECT_EQ(diskImageFileName(L"D:\\out", L"disk.vdi", exists, true),
              L"D:\\out\\Recovered_diskimg.partial.img");
}

TEST(DiskImageNaming, OnlyOnePlainComponentBecomesTheName) {
    auto none = [](const std::wstring&) { return false; };
    struct Row {
        const wchar_t* imagePath;
        const wchar_t* expected;
    } rows[] = {
        {L"disk.vdi", L"D:\\o\\Recovered_diskimg.img"},       // no separator at all
        {L"C:\\vms\\..", L"D:\\o\\Recovered_diskimg.img"},    // no ".."
        {L"C:\\vms\\a:b.vdi", L"D:\\o\\Recovered_diskimg.img"},  // no alternate stream
        {L"C:\\vms\\CON", L"D:\\o\\Recovered_diskimg.img"},   // no device name
        {L"C:\\vms\\nul.vdi", L"D:\\o\\Recovered_diskimg.img"},
        {L"C:\\vms\\", L"D:\\o\\Recovered_diskimg.img"},
        {L"C:\\vms/sub\\x.vdi", L"D:\\o\\x.vdi.img"},
        {L"/srv/vm/evil\\..\\..\\x.vdi", L"D:\\o\\x.vdi.img"},
    };
    // The part after the last separator of either kind is used only when it is a plain name. A
    // "..", a colon, a device name or an empty last part each fall back to Recovered_diskimg.
    for (const auto& row : rows) EXPECT_EQ(diskImageFileName(L"D:\\o", row.imagePath, none), row.expected) << row.imagePath;
    std::set<std::wstring> taken = {L"D:\\o\\Recovered_diskimg.img"};
    // The fallback name takes a number in front like any other name.
    EXPECT_EQ(diskImageFileName(L"D:\\o", L"disk.vdi", [&](const std::wstring& p) { return taken.count(p) != 0; }),
              L"D:\\o\\1Recovered_diskimg.img");
}

TEST(DiskImageCopy, RealFileIsCreatedNewAndNeverTruncated) {
    std::string dir = testsupport::scratchDir("disk-image-copy");
    FixedReader reader(pattern(1 << 20));
    PellicorShared state;
    state.diskSectorCount = 2048;
    RecordingMessages messages;
    // No writer is set, so run writes a real file at outputPath.
    DiskImageCopy copy;
    copy.reader = &reader;
    copy.state = &state;
    copy.messages = &messages;
    copy.outputPath = platform::fromUtf8(dir + "/disk.vdi.img");
    ASSERT_EQ(copy.run(), CopyOutcome::Saved);
    EXPECT_EQ(testsupport::readFile(dir + "/disk.vdi.img"), std::vector<unsigned char>(reader.bytes().begin(), reader.bytes().end()));

    DiskImageCopy again;
    again.reader = &reader;
    again.state = &state;
    again.messages = &messages;
    again.outputPath = copy.outputPath;
    // A second run to the same path fails to create the file and leaves the first 1 MiB file as it
    // was, so the output is only ever opened as a new file.
    EXPECT_EQ(again.run(), CopyOutcome::CreateFailed);
    EXPECT_EQ(testsupport::readFile(dir + "/disk.vdi.img").size(), 1u << 20);
}
