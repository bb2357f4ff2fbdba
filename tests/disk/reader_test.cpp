// The image readers against qemu-img's flat copies of real images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>

#include "disk/vdi_reader.h"
#include "disk/vhd_reader.h"
#include "disk/vmdk_reader.h"
#include "platform/bytes.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/recording_sinks.h"

using testsupport::fixture;
using testsupport::scratchDir;

namespace {

std::unique_ptr<MappedImageReader> makeReader(const std::string& path, PellicorShared& shared) {
    std::string f = disktest::qemuFormat(path);
    if (f == "vpc") return std::make_unique<FileReadSeekVHD>(shared);
    if (f == "vmdk") return std::make_unique<FileReadSeekVmdk>(shared);
    return std::make_unique<FileReadSeekVdi>(shared);
}

// One image opened twice: for the fast path and for the per-sector one.
struct BothPaths {
    PellicorShared shared;
    std::unique_ptr<MappedImageReader> fast, slow;
    bool opened;
    explicit BothPaths(const std::string& image)
        : fast(makeReader(image, shared)),
          slow(makeReader(image, shared)),
          opened(fast->open(platform::fromUtf8(image)) && slow->open(platform::fromUtf8(image))) {}
};

std::vector<uint8_t> rawBytes(platform::ImageFile& raw, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count, 0);
    raw.readAt(offset, bytes.data(), count);
    return bytes;
}

// snap-zero.vdi holds VirtualBox's zero blocks (map entry 0xFFFFFFFE); empty.vdi has no
// block allocated. Strings, which the test log prints as they read.
const std::string kImages[] = {"mbr.vdi",       "mbr.vhd",  "mbr.vmdk",      "gpt.vdi",
                               "gpt.vhd",       "gpt.vmdk", "scattered.vdi", "scattered-static.vdi",
                               "snap-zero.vdi", "empty.vdi"};

class WholeDisk : public ::testing::TestWithParam<std::string> {};

// Every byte of the virtual disk, read in chunks of 2049 sectors (so reads cross block
// boundaries and the last one ends exactly at the disk's last sector), equals
// qemu-img's flat copy; every read succeeds.
TEST_P(WholeDisk, EqualsQemuRawCopy) {
    const std::string image = fixture(std::string("disk/") + GetParam());
    const std::string dir = scratchDir(std::string("whole-") + GetParam());
    const std::string rawPath = disktest::qemuRaw(image, dir);
    platform::ImageFile raw;
    ASSERT_TRUE(raw.open(platform::fromUtf8(rawPath)));

    PellicorShared shared;
    auto reader = makeReader(image, shared);
    ASSERT_TRUE(reader->open(platform::fromUtf8(image)));
    ASSERT_EQ(static_cast<uint64_t>(shared.diskSectorCount) * 512, raw.size());
    EXPECT_EQ(reader->imageFileSize, testsupport::readFile(image).size());
    // The file lacks nothing of its disk.
    EXPECT_EQ(reader->imageShortfallBytes(), 0u);
    EXPECT_EQ(reader->parentHeldBytes(), 0u);
    EXPECT_EQ(reader->parentImageName(), L"");

    const uint64_t total = raw.size();
    const uint32_t chunk = 2049 * 512;
    std::vector<uint8_t> got(chunk);
    ASSERT_TRUE(reader->seek(0, 0));
    for (uint64_t at = 0; at < total; at += chunk) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - at));
        ASSERT_TRUE(reader->read(got.data(), n)) << "read at " << at << " of " << n;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, rawBytes(raw, at, n).begin())) << "differs at " << at;
    }
    EXPECT_EQ(reader->virtualPosition, static_cast<int64_t>(total));
    std::remove(rawPath.c_str());
}

// The fast path (one file read per run, zero-fill, cached grain tables) against the
// plain per-sector path, at random offsets and lengths, whole sectors or not, some
// running past the end of the disk; in range, both equal qemu-img's copy.
TEST_P(WholeDisk, FastPathMatchesPerSectorPath) {
    const std::string image = fixture(std::string("disk/") + GetParam());
    const std::string dir = scratchDir(std::string("random-") + GetParam());
    const std::string rawPath = disktest::qemuRaw(image, dir);
    platform::ImageFile raw;
    ASSERT_TRUE(raw.open(platform::fromUtf8(rawPath)));
    BothPaths paths(image);
    ASSERT_TRUE(paths.opened);
    auto& fast = paths.fast;
    auto& slow = paths.slow;
    const int64_t total = static_cast<int64_t>(raw.size());

    std::mt19937_64 random(20261215);
    for (int round = 0; round < 240; ++round) {
        int64_t offset;
        uint32_t length;
        switch (round % 4) {
            case 0:  // whole sectors, up to 1.5 MiB
                offset = static_cast<int64_t>(random() % (total / 512)) * 512;
                length = static_cast<uint32_t>(random() % 3072 + 1) * 512;
                break;
            case 1:  // any byte offset and length
                offset = static_cast<int64_t>(random() % total);
                length = static_cast<uint32_t>(random() % 70000);
                break;
            case 2:  // near the end of the disk, often past it
                offset = total - static_cast<int64_t>(random() % (1 << 20));
                length = static_cast<uint32_t>(random() % (2 << 20));
                break;
            default:  // around a 1 MiB block boundary
                offset = static_cast<int64_t>(random() % (total >> 20)) * (1 << 20) - 700 +
                         static_cast<int64_t>(random() % 1400);
                offset = std::max<int64_t>(offset, 0);
                length = static_cast<uint32_t>(random() % 3000 + 1);
                break;
        }
        std::vector<uint8_t> a(length, 0xA5), b(length, 0x5A);
        bool seekA = fast->seek(offset, 0), seekB = slow->seek(offset, 0);
        ASSERT_EQ(seekA, seekB);
        bool okA = fast->read(a.data(), length);
        bool okB = slow->readSectorBySector(b.data(), length);
        ASSERT_EQ(okA, okB) << "offset " << offset << " length " << length;
        ASSERT_EQ(a, b) << "offset " << offset << " length " << length;
        ASSERT_EQ(fast->virtualPosition, slow->virtualPosition);
        ASSERT_EQ(fast->blockAllocated, slow->blockAllocated);
        const bool inside = offset + static_cast<int64_t>(length) <= total;
        ASSERT_EQ(okA, inside) << "offset " << offset << " length " << length;
        size_t valid = inside ? length : offset < total ? static_cast<size_t>(total - offset) : 0;
        std::vector<uint8_t> expect = rawBytes(raw, static_cast<uint64_t>(offset), valid);
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), a.begin())) << "offset " << offset;
        ASSERT_TRUE(std::all_of(a.begin() + valid, a.end(), [](uint8_t c) { return c == 0; }));
    }
    std::remove(rawPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Images, WholeDisk, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
                             return n;
                         });

struct ScatteredVdi : ::testing::Test {
    PellicorShared shared;
    FileReadSeekVdi reader{shared};
    std::string rawPath;
    platform::ImageFile raw;
    void SetUp() override {
        std::string image = fixture("disk/scattered.vdi");
        rawPath = disktest::qemuRaw(
            image, scratchDir(std::string("scattered-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(raw.open(platform::fromUtf8(rawPath)));
        ASSERT_TRUE(reader.open(platform::fromUtf8(image)));
    }
};

// qemu-io wrote the high blocks first: the map is not in disk order, and blocks that
// were never written are unallocated.
TEST_F(ScatteredVdi, MapIsOutOfOrderWithHoles) {
    ASSERT_EQ(reader.blockSize(), 1u << 20);
    ASSERT_EQ(reader.blockMapCount, 24u);
    EXPECT_FALSE(std::is_sorted(reader.blockMap.begin(), reader.blockMap.end()));
    EXPECT_EQ(reader.blockMap[20], 0u);  // the first write went to offset 20 MiB
    EXPECT_EQ(reader.blockMap[4], FileReadSeekVdi::kUnallocatedBlock);
    EXPECT_NE(reader.blockMap[3], FileReadSeekVdi::kUnallocatedBlock);
    EXPECT_NE(reader.blockMap[3], reader.blockMap[2] + 1);
}

// A read that starts in an allocated block and ends in an unallocated one, and one
// of 700 bytes whose remainder lies past a block boundary: the remainder comes through
// the map, and the next read goes on from where the first one ended.
TEST_F(ScatteredVdi, ReadsAcrossAllocationBoundaries) {
    // Block 8 (8 MiB..9 MiB) is full of data; block 9 is unallocated.
    const int64_t start = (9 << 20) - 1024;
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(reader.seek(start, 0));
    EXPECT_EQ(reader.blockAllocated, 1);
    ASSERT_TRUE(reader.read(buffer.data(), 4096));
    EXPECT_EQ(buffer, rawBytes(raw, start, 4096));
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 1024, [](uint8_t c) { return c != 0; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + 1024, buffer.end(), [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(reader.blockAllocated, 0);

    // 700 bytes from the last sector of block 2 into block 3, which lies elsewhere in
    // the file and starts with 512 bytes of data: the 188 bytes of the remainder are
    // block 3's.
    const int64_t at = (3 << 20) - 512;
    std::vector<uint8_t> first(700), second(1000);
    ASSERT_TRUE(reader.seek(at, 0));
    ASSERT_TRUE(reader.read(first.data(), 700));
    EXPECT_EQ(first, rawBytes(raw, at, 700));
    EXPECT_TRUE(std::any_of(first.begin() + 512, first.end(), [](uint8_t c) { return c != 0; }));
    EXPECT_EQ(reader.virtualPosition, at + 700);
    ASSERT_TRUE(reader.read(second.data(), 1000));
    EXPECT_EQ(second, rawBytes(raw, at + 700, 1000));

    std::vector<uint8_t> none(16, 0xEE);
    ASSERT_TRUE(reader.seek(5000, 0));
    EXPECT_TRUE(reader.read(none.data(), 0));
    EXPECT_EQ(reader.virtualPosition, 5000);
    EXPECT_EQ(none[0], 0xEE);
}

// Each request is served by one file read per contiguous allocated run; unallocated
// blocks cost no read.
TEST_F(ScatteredVdi, OneFileReadPerRun) {
    std::vector<uint8_t> buffer(24 << 20);
    ASSERT_TRUE(reader.seek(0, 0));
    reader.fileReads = 0;
    ASSERT_TRUE(reader.read(buffer.data(), static_cast<uint32_t>(buffer.size())));
    uint64_t allocated = 0;
    for (uint32_t e : reader.blockMap) allocated += e != FileReadSeekVdi::kUnallocatedBlock;
    EXPECT_LE(reader.fileReads, allocated);
    EXPECT_GT(reader.fileReads, 0u);
    EXPECT_EQ(buffer, rawBytes(raw, 0, buffer.size()));

    FileReadSeekVdi fixed{shared};
    ASSERT_TRUE(fixed.open(platform::fromUtf8(fixture("disk/scattered-static.vdi"))));
    ASSERT_TRUE(fixed.seek(0, 0));
    ASSERT_TRUE(fixed.read(buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_EQ(fixed.fileReads, 1u);  // a static image's blocks lie in disk order
}

TEST_F(ScatteredVdi, SeekAndReadPastTheMap) {
    const int64_t end = 24 << 20;
    EXPECT_TRUE(reader.seek(end - 512, 0));
    EXPECT_FALSE(reader.seek(end, 0));
    EXPECT_EQ(reader.virtualPosition, end);
    EXPECT_FALSE(reader.seek(-512, 0));
    std::vector<uint8_t> buffer(1024, 0xCC);
    reader.seek(end - 512, 0);
    EXPECT_FALSE(reader.read(buffer.data(), 1024));  // half of it lies past the disk
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), rawBytes(raw, end - 512, 512));
    EXPECT_TRUE(std::all_of(buffer.begin() + 512, buffer.end(), [](uint8_t c) { return c == 0; }));

    reader.baseOffset = 20 << 20;  // a volume's start
    std::vector<uint8_t> a(512);
    ASSERT_TRUE(reader.seek(512, 0));
    ASSERT_TRUE(reader.read(a.data(), 512));
    EXPECT_EQ(a, rawBytes(raw, (20 << 20) + 512, 512));
    EXPECT_FALSE(reader.seek(4 << 20, 0));
}

// The user's corrections of the header replace its values.
TEST_F(ScatteredVdi, UserOverrides) {
    const std::string image = fixture("disk/scattered.vdi");
    {
        PellicorShared s;
        s.userBlockCount = 10;
        FileReadSeekVdi r{s};
        ASSERT_TRUE(r.open(platform::fromUtf8(image)));
        EXPECT_EQ(r.blockMapCount, 10u);
        EXPECT_TRUE(r.seek((10 << 20) - 512, 0));
        EXPECT_FALSE(r.seek(10 << 20, 0));
    }
    {
        PellicorShared s;
        s.userDiskSizeBytes = int64_t{1} << 30;
        FileReadSeekVdi r{s};
        ASSERT_TRUE(r.open(platform::fromUtf8(image)));
        EXPECT_EQ(s.diskSectorCount, 2097152);
    }
    {
        // A header whose block size was lost opens only with the user's block size,
        // and then reads like the intact image.
        const std::string dir = scratchDir("vdi-blocksize");
        const std::string broken =
            disktest::patchedCopy(image, dir + "/broken.vdi", {{0x178, disktest::le32Bytes(0)}});
        PellicorShared s;
        FileReadSeekVdi r{s};
        EXPECT_FALSE(r.open(platform::fromUtf8(broken)));
        s.userBlockSize = 1 << 20;
        FileReadSeekVdi fixedUp{s};
        ASSERT_TRUE(fixedUp.open(platform::fromUtf8(broken)));
        std::vector<uint8_t> all(24 << 20);
        ASSERT_TRUE(fixedUp.seek(0, 0));
        ASSERT_TRUE(fixedUp.read(all.data(), static_cast<uint32_t>(all.size())));
        EXPECT_EQ(all, rawBytes(raw, 0, all.size()));
    }
}

// Damaged headers are refused before anything is read or allocated for them, with a
// text that names the damage; a map entry or a block beyond the end of a truncated file
// reads as zeros and fails.
TEST(VdiDamage, PatchedHeaders) {
    const std::string image = fixture("disk/scattered.vdi");
    const std::string dir = scratchDir("vdi-damage");
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        const wchar_t* says;
    };
    const Case cases[] = {
        {"block count 0xFFFFFFFF", 0x180, disktest::le32Bytes(0xFFFFFFFF), L"block map it describes"},
        {"block size 0", 0x178, disktest::le32Bytes(0), L"block size"},
        {"block size not a multiple of 512", 0x178, disktest::le32Bytes(1000000), L"block size"},
        {"disk size 0", 0x170, disktest::le64Bytes(0), L"disk size"},
        {"negative disk size", 0x170, disktest::le64Bytes(~uint64_t{0}), L"disk size"},
        {"header size 0", 0x48, disktest::le32Bytes(0), L"header size"},
        {"map offset past the file", 0x154, disktest::le32Bytes(0x7FFFFFFF), L"block map it describes"},
    };
    for (const auto& c : cases) {
        const std::string path = disktest::patchedCopy(image, dir + "/patched.vdi", {{c.offset, c.bytes}});
        PellicorShared s;
        RecordingMessages messages;
        s.messages = &messages;
        FileReadSeekVdi r{s};
        auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.open(platform::fromUtf8(path))) << c.what;
        EXPECT_NE(r.openFailureText().find(L"The VDI header is damaged: "), std::wstring::npos) << c.what;
        EXPECT_NE(r.openFailureText().find(c.says), std::wstring::npos) << c.what;
        ASSERT_EQ(messages.shown.size(), 1u) << c.what;
        EXPECT_EQ(messages.shown[0].text, r.openFailureText()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << c.what;
        EXPECT_LE(r.blockMap.capacity(), 1024u) << c.what;
        EXPECT_FALSE(r.seek(0, 0)) << c.what;
    }
    // A file shorter than its header.
    std::vector<unsigned char> tiny(100, 0);
    testsupport::writeFile(dir + "/tiny.vdi", tiny);
    FileReadSeekVdi t;
    EXPECT_FALSE(t.open(platform::fromUtf8(dir + "/tiny.vdi")));
}

TEST(VdiDamage, TruncatedImageAndEntryPastTheFile) {
    const std::string image = fixture("disk/scattered.vdi");
    const std::string dir = scratchDir("vdi-truncated");
    std::vector<unsigned char> bytes = testsupport::readFile(image);
    const uint32_t dataOffset = bytes[0x158] | bytes[0x159] << 8 | bytes[0x15A] << 16 | bytes[0x15B] << 24;
    // Keep the header, the map and the first two data blocks (disk blocks 20 and 13).
    bytes.resize(dataOffset + (2 << 20));
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.vdi", bytes));
    PellicorShared s;
    FileReadSeekVdi r{s};
    ASSERT_TRUE(r.open(platform::fromUtf8(dir + "/cut.vdi")));
    std::vector<uint8_t> buffer(1 << 20, 0x77);
    ASSERT_TRUE(r.seek(20 << 20, 0));
    EXPECT_TRUE(r.read(buffer.data(), 4096));
    ASSERT_TRUE(r.seek(23 << 20, 0));  // its block lies past the end of the cut file
    EXPECT_FALSE(r.read(buffer.data(), 1 << 20));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t c) { return c == 0; }));

    // A map entry that points far beyond the file.
    const uint32_t mapOffset = bytes[0x154] | bytes[0x155] << 8 | bytes[0x156] << 16 | bytes[0x157] << 24;
    const std::string patched = disktest::patchedCopy(
        image, dir + "/entry.vdi", {{mapOffset + 20 * 4, disktest::le32Bytes(0xFFFFFFF0)}});
    FileReadSeekVdi e{s};
    ASSERT_TRUE(e.open(platform::fromUtf8(patched)));
    std::fill(buffer.begin(), buffer.end(), 0x77);
    ASSERT_TRUE(e.seek(20 << 20, 0));
    EXPECT_FALSE(e.read(buffer.data(), 8192));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8192, [](uint8_t c) { return c == 0; }));
    std::vector<uint8_t> slow(8192, 0x77);
    e.seek(20 << 20, 0);
    EXPECT_FALSE(e.readSectorBySector(slow.data(), 8192));
    EXPECT_TRUE(std::equal(slow.begin(), slow.end(), buffer.begin()));
}

TEST(ReaderMessages, OpenFailuresAreShown) {
    const std::string dir = scratchDir("reader-messages");
    RecordingMessages messages;
    PellicorShared s;
    s.messages = &messages;
    FileReadSeekVdi vdi{s};
    EXPECT_FALSE(vdi.open(platform::fromUtf8(dir + "/missing.vdi")));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, L"invalid handle ...");
    EXPECT_EQ(messages.shown[0].caption, L"Grenvale");
    EXPECT_EQ(messages.shown[0].icon, platform::MessageIcon::Information);

    FileReadSeekVHD vhd{s};
    EXPECT_FALSE(vhd.open(platform::fromUtf8(dir + "/missing.vhd")));
    EXPECT_EQ(messages.shown.back().text, L"invalid handle ...");
    // The extension decides first, without regard to case.
    testsupport::run("cp " + testsupport::shellQuote(fixture("disk/mbr.vhd")) + " " +
                     testsupport::shellQuote(dir + "/disk.img") + " && cp " +
                     testsupport::shellQuote(fixture("disk/mbr.vhd")) + " " + testsupport::shellQuote(dir + "/DISK.VHD"));
    FileReadSeekVHD wrongName{s};
    EXPECT_FALSE(wrongName.open(platform::fromUtf8(dir + "/disk.img")));
    EXPECT_EQ(messages.shown.back().text, L"not a vhd file");
    FileReadSeekVHD upper{s};
    EXPECT_TRUE(upper.open(platform::fromUtf8(dir + "/DISK.VHD")));
    // A file that is no VHD at all keeps the short text.
    size_t before = messages.shown.size();
    testsupport::writeFile(dir + "/text.vhd", std::vector<unsigned char>(4096, 'x'));
    FileReadSeekVHD text{s};
    EXPECT_FALSE(text.open(platform::fromUtf8(dir + "/text.vhd")));
    ASSERT_EQ(messages.shown.size(), before + 1);
    EXPECT_EQ(messages.shown.back().text, L"not a vhd file");
    EXPECT_EQ(text.openFailureText(), L"not a vhd file");

    // The VMDK reader too says that it cannot open a missing file.
    FileReadSeekVmdk missing{s};
    EXPECT_FALSE(missing.open(platform::fromUtf8(dir + "/missing.vmdk")));
    EXPECT_EQ(messages.shown.back().text, L"invalid handle ...");
    EXPECT_EQ(missing.openFailureText(), L"invalid handle ...");
    FileReadSeekVdi opened{s};
    EXPECT_TRUE(opened.open(platform::fromUtf8(fixture("disk/mbr.vdi"))));
    EXPECT_EQ(opened.openFailureText(), L"");

    // Without a sink nothing is shown and nothing breaks.
    PellicorShared quiet;
    FileReadSeekVdi q{quiet};
    EXPECT_FALSE(q.open(platform::fromUtf8(dir + "/missing.vdi")));
}

TEST(VhdDamage, PatchedHeaders) {
    const std::string image = fixture("disk/mbr.vhd");
    const std::string dir = scratchDir("vhd-damage");
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"footer cookie", 0, {'x'}},
        {"dynamic header cookie", 512, {'x'}},
        {"disk type fixed", 60, disktest::be32Bytes(2)},
        {"table entries past the file", 512 + 28, disktest::be32Bytes(0x40000000)},
        {"block size 0", 512 + 32, disktest::be32Bytes(0)},
        {"block size not a multiple of 512", 512 + 32, disktest::be32Bytes(1000)},
        {"table offset past the file", 512 + 16, {0x7F, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string path = disktest::patchedCopy(image, dir + "/patched.vhd", {{c.offset, c.bytes}});
        PellicorShared s;
        FileReadSeekVHD r{s};
        EXPECT_FALSE(r.open(platform::fromUtf8(path))) << c.what;
        EXPECT_LE(r.blockTable.capacity(), 1024u) << c.what;
    }
}

// The fixture's geometry as qemu-img writes it, and its descriptor values.
TEST(Vmdk, SparseGeometryAndDescriptor) {
    PellicorShared s;
    FileReadSeekVmdk r{s};
    ASSERT_TRUE(r.open(platform::fromUtf8(fixture("disk/mbr.vmdk"))));
    EXPECT_EQ(r.grainSize, 128u);
    EXPECT_EQ(r.grainTableEntries, 512u);
    EXPECT_EQ(r.grainTableCoverage, 65536u);
    EXPECT_EQ(r.createType, "monolithicSparse");
    ASSERT_EQ(r.extents.size(), 1u);
    EXPECT_EQ(r.extents[0].type, "SPARSE");
    EXPECT_EQ(r.extents[0].file, "mbr.vmdk");
    EXPECT_EQ(s.diskSectorCount, 184320);
    EXPECT_FALSE(r.adapterType.empty());
}

TEST(VmdkDamage, PatchedHeadersAndDescriptors) {
    const std::string image = fixture("disk/mbr.vmdk");
    const std::string dir = scratchDir("vmdk-damage");
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"grain size 0", 20, disktest::le64Bytes(0)},
        {"513 grain-table entries", 44, disktest::le32Bytes(513)},
        {"0 grain-table entries", 44, disktest::le32Bytes(0)},
        {"grain directory past the file", 48, disktest::le64Bytes(uint64_t{1} << 40)},
        {"capacity beyond any directory in the file", 12, disktest::le64Bytes(uint64_t{1} << 44)},
        {"compressed grains", 8, disktest::le32Bytes(0x30003)},
    };
    for (const auto& c : cases) {
        const std::string path = disktest::patchedCopy(image, dir + "/patched.vmdk", {{c.offset, c.bytes}});
        PellicorShared s;
        FileReadSeekVmdk r{s};
        EXPECT_FALSE(r.open(platform::fromUtf8(path))) << c.what;
        EXPECT_LE(r.grainDirectory.capacity(), 4096u) << c.what;
    }

    // The descriptor is searched whole: extent lines behind a long comment are found,
    // and an extent line whose quote never closes ends the parse instead of looping.
    std::vector<unsigned char> bytes = testsupport::readFile(image);
    const uint64_t descOffset = bytes[28] | bytes[29] << 8;
    const uint64_t descSectors = bytes[36] | bytes[37] << 8;
    std::string text(reinterpret_cast<const char*>(bytes.data() + descOffset * 512));
    const size_t section = text.find("# Extent description");
    ASSERT_NE(section, std::string::npos);
    std::string padded = text.substr(0, section) + "# " + std::string(900, 'x') + "\n" + text.substr(section);
    ASSERT_LT(padded.size(), descSectors * 512);
    std::vector<uint8_t> field(descSectors * 512, 0);
    std::copy(padded.begin(), padded.end(), field.begin());
    const std::string paddedPath = disktest::patchedCopy(image, dir + "/padded.vmdk", {{descOffset * 512, field}});
    PellicorShared s;
    FileReadSeekVmdk r{s};
    ASSERT_TRUE(r.open(platform::fromUtf8(paddedPath)));
    ASSERT_EQ(r.extents.size(), 1u);
    EXPECT_EQ(s.diskSectorCount, 184320);

    std::string open = text;
    const size_t quote = open.find('"', section);
    open = open.substr(0, quote) + "\"never closed";
    std::fill(field.begin(), field.end(), 0);
    std::copy(open.begin(), open.end(), field.begin());
    const std::string openPath = disktest::patchedCopy(image, dir + "/quote.vmdk", {{descOffset * 512, field}});
    FileReadSeekVmdk q{s};
    EXPECT_TRUE(q.open(platform::fromUtf8(openPath)));
    ASSERT_EQ(q.extents.size(), 1u);
    EXPECT_EQ(q.extents[0].file, "");

    // Without the create-type key the descriptor is refused.
    std::string noKey = text;
    noKey.replace(noKey.find("createType="), 11, "createKind=");
    std::fill(field.begin(), field.end(), 0);
    std::copy(noKey.begin(), noKey.end(), field.begin());
    const std::string noKeyPath = disktest::patchedCopy(image, dir + "/nokey.vmdk", {{descOffset * 512, field}});
    FileReadSeekVmdk k{s};
    EXPECT_FALSE(k.open(platform::fromUtf8(noKeyPath)));
}

// A grain-table entry of 1 marks a grain of zeros.
TEST(Vmdk, ZeroGrainReadsAsZeros) {
    const std::string image = fixture("disk/mbr.vmdk");
    const std::string dir = scratchDir("vmdk-zero-grain");
    PellicorShared s;
    FileReadSeekVmdk r{s};
    ASSERT_TRUE(r.open(platform::fromUtf8(image)));
    // The grain that holds sector 2048 (the NTFS boot sector) is allocated.
    const uint64_t tableSector = r.grainDirectory[0];
    std::vector<unsigned char> bytes = testsupport::readFile(image);
    const size_t entryAt = tableSector * 512 + (2048 / r.grainSize) * 4;
    ASSERT_GE(bytes[entryAt] | bytes[entryAt + 1] << 8, 2);
    const std::string path = disktest::patchedCopy(image, dir + "/zero.vmdk", {{entryAt, disktest::le32Bytes(1)}});
    FileReadSeekVmdk z{s};
    ASSERT_TRUE(z.open(platform::fromUtf8(path)));
    std::vector<uint8_t> a(512, 0xEE), b(512, 0xEE);
    ASSERT_TRUE(z.seek(2048 * 512, 0));
    EXPECT_EQ(z.blockAllocated, 0);
    EXPECT_TRUE(z.read(a.data(), 512));
    z.seek(2048 * 512, 0);
    EXPECT_TRUE(z.readSectorBySector(b.data(), 512));
    EXPECT_EQ(a, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(b, a);
}

// A header that claims a larger disk than its image maps: the disk is cut to the map
// (the claim is kept), so a dump or a search ends with the image's last block.
TEST(ReaderClaims, DiskSizeIsCutToWhatTheImageMaps) {
    const std::string dir = scratchDir("reader-claims");
    struct Case {
        const char* what;
        const char* image;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
        uint64_t claimed;
    };
    // The VHD footer's copy at the start is the one that counts.
    std::vector<uint8_t> maxSize(8, 0xFF);
    const Case cases[] = {
        {"VDI disk size 2^40", "disk/scattered.vdi", {{0x170, disktest::le64Bytes(uint64_t{1} << 40)}}, uint64_t{1} << 40},
        {"VHD current size 2^64 - 1", "disk/mbr.vhd", {{48, maxSize}}, ~uint64_t{0} / 512 * 512},
    };
    for (const auto& c : cases) {
        const std::string image = fixture(c.image);
        const std::string path =
            disktest::patchedCopy(image, dir + "/claim" + image.substr(image.rfind('.')), c.patches);
        PellicorShared intact, s;
        auto good = makeReader(image, intact);
        auto r = makeReader(path, s);
        ASSERT_TRUE(good->open(platform::fromUtf8(image))) << c.what;
        ASSERT_TRUE(r->open(platform::fromUtf8(path))) << c.what;
        EXPECT_EQ(s.diskSectorCount, intact.diskSectorCount) << c.what;
        EXPECT_EQ(static_cast<uint64_t>(s.diskSectorCount) * 512, r->diskBytes()) << c.what;
        EXPECT_EQ(r->claimedDiskBytes, c.claimed) << c.what;
        EXPECT_EQ(good->claimedDiskBytes, 0u) << c.what;
        EXPECT_FALSE(r->seek(s.diskSectorCount * 512, 0)) << c.what;
    }

    // VMDK extent lines whose counts are no 32-bit numbers: the disk is the capacity.
    const std::string image = fixture("disk/mbr.vmdk");
    std::vector<unsigned char> bytes = testsupport::readFile(image);
    const uint64_t descOffset = bytes[28] | bytes[29] << 8;
    const uint64_t descSectors = bytes[36] | bytes[37] << 8;
    const std::string text(reinterpret_cast<const char*>(bytes.data() + descOffset * 512));
    const std::string line = "RW 184320 SPARSE";
    ASSERT_NE(text.find(line), std::string::npos);
    for (const char* claim : {"99999999999999999999", "-131072", "4294967296"}) {
        std::string changed = text;
        changed.replace(changed.find(line), line.size(), std::string("RW ") + claim + " SPARSE");
        std::vector<uint8_t> field(descSectors * 512, 0);
        ASSERT_LT(changed.size(), field.size());
        std::copy(changed.begin(), changed.end(), field.begin());
        const std::string path = disktest::patchedCopy(image, dir + "/claim.vmdk", {{descOffset * 512, field}});
        PellicorShared s;
        FileReadSeekVmdk r{s};
        ASSERT_TRUE(r.open(platform::fromUtf8(path))) << claim;
        EXPECT_EQ(s.diskSectorCount, 184320) << claim;
        EXPECT_EQ(r.claimedDiskBytes, uint64_t{UINT32_MAX} * 512) << claim;
    }
}

// Writes a dynamic VHD of `diskBytes` with `blockSize` blocks, its data from `data`;
// block k is allocated when allocated(k), and the blocks lie in the file in reverse
// order (the table is not monotonic). Footer and header as the format describes them,
// with their checksums, so qemu-img reads the file too.
template <typename Allocated>
void writeDynamicVhd(const std::string& path, uint32_t blockSize, uint64_t diskBytes,
                     const std::vector<uint8_t>& data, Allocated allocated) {
    auto be = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    };
    auto checksum = [&](std::vector<uint8_t>& b, size_t at) {
        uint32_t sum = 0;
        for (uint8_t c : b) sum += c;
        be(b, at, ~sum, 4);
    };
    const uint64_t entries = (diskBytes + blockSize - 1) / blockSize;
    std::vector<uint8_t> footer(512, 0);
    std::memcpy(footer.data(), "conectix", 8);
    be(footer, 8, 2, 4);             // features
    be(footer, 12, 0x00010000, 4);   // version
    be(footer, 16, 512, 8);          // the dynamic header
    std::memcpy(footer.data() + 28, "qem2", 4);  // creator: the size field is the disk size
    std::memcpy(footer.data() + 36, "Wi2k", 4);
    be(footer, 40, diskBytes, 8);
    be(footer, 48, diskBytes, 8);
    be(footer, 56, (diskBytes / 512 / (16 * 63)) << 16 | 16 << 8 | 63, 4);
    be(footer, 60, 3, 4);  // dynamic
    checksum(footer, 64);
    std::vector<uint8_t> header(1024, 0);
    std::memcpy(header.data(), "cxsparse", 8);
    be(header, 8, ~uint64_t{0}, 8);
    be(header, 16, 1536, 8);
    be(header, 24, 0x00010000, 4);
    be(header, 28, entries, 4);
    be(header, 32, blockSize, 4);
    checksum(header, 36);
    const uint64_t tableBytes = (entries * 4 + 511) / 512 * 512;
    const uint64_t bitmap = ((blockSize / 512 + 7) / 8 + 511) / 512 * 512;
    std::vector<uint8_t> table(tableBytes, 0xFF);
    std::vector<uint8_t> file(footer);
    file.insert(file.end(), header.begin(), header.end());
    const size_t tableAt = file.size();
    file.insert(file.end(), table.begin(), table.end());
    for (uint64_t k = entries; k-- > 0;) {
        if (!allocated(k)) continue;
        be(file, tableAt + k * 4, file.size() / 512, 4);
        file.insert(file.end(), bitmap, 0xFF);
        const uint64_t from = k * blockSize;
        for (uint64_t i = 0; i < blockSize; ++i) file.push_back(from + i < diskBytes ? data[from + i] : 0);
    }
    file.insert(file.end(), footer.begin(), footer.end());
    ASSERT_TRUE(testsupport::writeFile(path, file));
}

// Block sizes other than 2 MiB: each block's sector bitmap takes whole sectors (one
// sector up to 4096 sectors a block), and the disk reads like the data written, on both
// paths, and like qemu-img's flat copy of the same file (qemu rounds the bitmap down to
// whole bytes, so it reads blocks below 4 KiB differently and is not asked about them).
TEST(Vhd, SmallBlocksMatchQemu) {
    const std::string dir = scratchDir("vhd-blocks");
    const uint64_t diskBytes = (3 << 20) + 12288;
    std::vector<uint8_t> data(diskBytes);
    std::mt19937 random(42);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    auto allocated = [](uint64_t k) { return k % 3 != 1; };
    for (uint32_t blockSize : {512u << 10, 4096u, 1024u}) {
        const std::string path = dir + "/b" + std::to_string(blockSize) + ".vhd";
        writeDynamicVhd(path, blockSize, diskBytes, data, allocated);
        std::vector<uint8_t> expect(data);
        for (uint64_t at = 0; at < diskBytes; ++at) {
            if (!allocated(at / blockSize)) expect[at] = 0;
        }
        if (blockSize >= 4096) {
            const std::string rawPath = disktest::qemuRaw(path, dir);
            auto raw = testsupport::readFile(rawPath);
            EXPECT_TRUE(std::equal(expect.begin(), expect.end(), raw.begin(), raw.end())) << blockSize;
            std::remove(rawPath.c_str());
        }
        PellicorShared s;
        FileReadSeekVHD fast{s}, slow{s};
        ASSERT_TRUE(fast.open(platform::fromUtf8(path))) << blockSize;
        ASSERT_TRUE(slow.open(platform::fromUtf8(path))) << blockSize;
        EXPECT_EQ(fast.blockSize(), blockSize);
        EXPECT_EQ(static_cast<uint64_t>(s.diskSectorCount) * 512, diskBytes);
        std::vector<uint8_t> a(diskBytes), b(diskBytes);
        ASSERT_TRUE(fast.seek(0, 0));
        ASSERT_TRUE(fast.read(a.data(), static_cast<uint32_t>(diskBytes))) << blockSize;
        ASSERT_TRUE(slow.seek(0, 0));
        ASSERT_TRUE(slow.readSectorBySector(b.data(), static_cast<uint32_t>(diskBytes))) << blockSize;
        EXPECT_TRUE(a == expect) << blockSize;
        EXPECT_TRUE(a == b) << blockSize;
    }
}

// The readers open an image for reading only: a file of mode 0444 opens and reads, and
// every descriptor the open leaves on the image is read-only (checked in the kernel's
// own record of the descriptor, as root ignores the mode).
TEST(ReaderAccess, ImagesAreOpenedReadOnly) {
    const std::string dir = scratchDir("reader-readonly");
    for (const char* name : {"disk/mbr.vdi", "disk/mbr.vhd", "disk/mbr.vmdk"}) {
        const std::string image = fixture(name);
        const std::string path = dir + "/ro" + image.substr(image.rfind('.'));
        chmod(path.c_str(), 0644);
        ASSERT_EQ(testsupport::run("cp " + testsupport::shellQuote(image) + " " + testsupport::shellQuote(path)), 0);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        struct stat want{};
        ASSERT_EQ(stat(path.c_str(), &want), 0);
        PellicorShared s;
        auto reader = makeReader(path, s);
        ASSERT_TRUE(reader->open(platform::fromUtf8(path))) << name;
        std::vector<uint8_t> sector(512);
        ASSERT_TRUE(reader->seek(2048 * 512, 0));
        ASSERT_TRUE(reader->read(sector.data(), 512)) << name;
        EXPECT_EQ(std::memcmp(sector.data() + 3, "NTFS", 4), 0) << name;
        int onImage = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            struct stat st{};
            if (fstat(fd, &st) != 0 || st.st_dev != want.st_dev || st.st_ino != want.st_ino) continue;
            ++onImage;
            const int flags = fcntl(fd, F_GETFL);
            EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << name << " descriptor " << fd;
        }
        EXPECT_GE(onImage, 1) << name;
    }
}

}  // namespace

// An image file cut short, as a copy or a download that stopped leaves it: each reader
// says how much of its own map the file lacks, serves every sector before the cut as
// the whole image does, fails the reads that reach past it (never reading zeros there
// as data) and counts them as reads past the image's end. Unallocated blocks still read
// as zeros, and the whole file lacks nothing.
TEST(CutImage, ReadsPastTheFilesEndFailAndAreCounted) {
    struct Case {
        const char* image;
        uint64_t trailer;  // bytes the whole file holds behind its last data (the VHD footer)
    } cases[] = {{"mbr.vdi", 0}, {"scattered.vdi", 0}, {"mbr.vhd", 512}, {"mbr.vmdk", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = fixture(std::string("disk/") + c.image);
        const std::string dir = scratchDir(std::string("cut-reader-") + c.image);
        std::vector<unsigned char> bytes = testsupport::readFile(image);
        const uint64_t wholeSize = bytes.size();
        PellicorShared shared;
        auto whole = makeReader(image, shared);
        ASSERT_TRUE(whole->open(platform::fromUtf8(image)));
        EXPECT_EQ(whole->imageShortfallBytes(), 0u);

        // Cut in the middle of a sector, 60 % into the file.
        bytes.resize(wholeSize * 6 / 10 + 100);
        const std::string cutPath = dir + "/cut" + image.substr(image.rfind('.'));
        ASSERT_TRUE(testsupport::writeFile(cutPath, bytes));
        auto cut = makeReader(cutPath, shared);
        ASSERT_TRUE(cut->open(platform::fromUtf8(cutPath)));
        EXPECT_EQ(cut->diskBytes(), whole->diskBytes());
        if (disktest::qemuFormat(image) != "vmdk") {
            EXPECT_EQ(cut->imageShortfallBytes(), wholeSize - c.trailer - bytes.size());
        } else {
            EXPECT_GT(cut->imageShortfallBytes(), 0u);
            EXPECT_LE(cut->imageShortfallBytes(), wholeSize - bytes.size());
        }

        const uint32_t chunk = 64 * 512;
        std::vector<uint8_t> expected(chunk), got(chunk);
        uint64_t failed = 0, zeroRuns = 0;
        for (uint64_t at = 0; at + chunk <= whole->diskBytes(); at += chunk) {
            ASSERT_TRUE(whole->seek(static_cast<int64_t>(at), 0));
            ASSERT_TRUE(whole->read(expected.data(), chunk));
            std::fill(got.begin(), got.end(), 0x5A);
            ASSERT_TRUE(cut->seek(static_cast<int64_t>(at), 0));
            const uint64_t before = cut->readsPastImageEnd();
            if (cut->read(got.data(), chunk)) {
                EXPECT_EQ(got, expected) << "at " << at;
                EXPECT_EQ(cut->readsPastImageEnd(), before);
                if (std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; })) ++zeroRuns;
            } else {
                ++failed;
                EXPECT_EQ(cut->readsPastImageEnd(), before + 1) << "at " << at;
                EXPECT_EQ(cut->lastReadFailure(), ReadFailure::ImageEnd) << "at " << at;
                // What the file still holds of the piece is served; the rest is zeros.
                for (uint32_t i = 0; i < chunk; ++i) {
                    if (got[i] != expected[i]) {
                        ASSERT_EQ(got[i], 0) << "at " << at + i;
                    }
                }
            }
        }
        EXPECT_GT(failed, 0u);
        EXPECT_EQ(cut->readsPastImageEnd(), failed);
        EXPECT_EQ(whole->readsPastImageEnd(), 0u);
        EXPECT_GT(zeroRuns, 0u) << "the disks' unallocated blocks read as zeros before and after the cut";
    }
}

namespace {

// The stretches [start, start + length) of a VMDK child's disk that the child itself
// holds, by qemu-img map (depth 0 is the image itself, deeper its backing chain).
std::vector<std::pair<uint64_t, uint64_t>> childHeldByQemu(const std::string& image) {
    std::string out;
    EXPECT_EQ(testsupport::run("qemu-img map --output=json " + testsupport::shellQuote(image), &out), 0);
    std::vector<std::pair<uint64_t, uint64_t>> held;
    size_t at = 0;
    for (size_t next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
        const std::string line = out.substr(at, next - at);
        unsigned long long start = 0, length = 0;
        int depth = -1;
        if (std::sscanf(line.c_str(), "%*[^0-9]%llu, \"length\": %llu, \"depth\": %d", &start, &length,
                        &depth) == 3 &&
            depth == 0) {
            held.push_back({start, length});
        }
    }
    return held;
}

// The blocks a differencing VDI holds itself: every map entry but 0xFFFFFFFF (a zero
// block, 0xFFFFFFFE, is the child's own).
std::vector<std::pair<uint64_t, uint64_t>> childHeldByMap(const std::string& image) {
    const std::vector<unsigned char> bytes = testsupport::readFile(image);
    platform::ByteView h(bytes.data(), bytes.size());
    const uint32_t mapAt = h.le32(0x154), blockSize = h.le32(0x178), count = h.le32(0x180);
    std::vector<std::pair<uint64_t, uint64_t>> held;
    for (uint32_t k = 0; k < count; ++k) {
        if (h.le32(mapAt + 4 * k) != 0xFFFFFFFF) held.push_back({uint64_t{k} * blockSize, blockSize});
    }
    return held;
}

// A VDI's UUID as VirtualBox shows it: the first three fields are little-endian.
std::wstring vdiUuid(const std::string& image, size_t at) {
    const std::vector<unsigned char> b = testsupport::readFile(image);
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[at + 3], b[at + 2], b[at + 1], b[at], b[at + 5], b[at + 4], b[at + 7], b[at + 6],
                  b[at + 8], b[at + 9], b[at + 10], b[at + 11], b[at + 12], b[at + 13], b[at + 14],
                  b[at + 15]);
    return platform::fromUtf8(text);
}

}  // namespace

// A differencing (snapshot) image holds only the blocks written since its snapshot; its
// parent holds the rest. What the child holds reads as the disk does; what only the
// parent holds fails with that cause and reads as zeros, never as data, on both paths.
// A VirtualBox zero block in the child reads as zeros. The reader measures the parent's
// part and names the parent as the image does.
TEST(Differencing, OnlyTheChildsOwnBlocksAreRead) {
    const std::string dir = scratchDir("differencing");
    struct Case {
        const char* image;
        const char* whole;  // an image of the same disk that holds all of it
        std::vector<std::pair<uint64_t, uint64_t>> held;
        std::wstring parent;
    };
    const Case cases[] = {
        {"snap-diff.vdi", "snap-zero.vdi", childHeldByMap(fixture("disk/snap-diff.vdi")),
         L"UUID " + vdiUuid(fixture("disk/snap-zero.vdi"), 0x188)},
        {"snap-child.vmdk", "snap-base.vmdk", childHeldByQemu(fixture("disk/snap-child.vmdk")),
         L"snap-base.vmdk"},
        {"snap-child-bare.vmdk", "snap-base.vmdk", childHeldByQemu(fixture("disk/snap-child-bare.vmdk")),
         L"snap-base.vmdk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = fixture(std::string("disk/") + c.image);
        const std::string rawPath = disktest::qemuRaw(fixture(std::string("disk/") + c.whole), dir);
        platform::ImageFile raw;
        ASSERT_TRUE(raw.open(platform::fromUtf8(rawPath)));
        BothPaths paths(image);
        ASSERT_TRUE(paths.opened);
        auto& fast = paths.fast;
        auto& slow = paths.slow;
        ASSERT_EQ(fast->diskBytes(), raw.size());
        EXPECT_EQ(fast->parentImageName(), c.parent);
        EXPECT_EQ(fast->imageShortfallBytes(), 0u);

        // 64 KiB pieces: VMDK grains and VDI blocks are whole multiples of them.
        const uint32_t piece = 64 << 10;
        std::vector<uint8_t> a(piece), b(piece);
        uint64_t parentHeld = 0, zeroPieces = 0;
        for (uint64_t at = 0; at < raw.size(); at += piece) {
            const bool held = std::any_of(c.held.begin(), c.held.end(), [&](const auto& r) {
                return at >= r.first && at + piece <= r.first + r.second;
            });
            std::fill(a.begin(), a.end(), 0x5A);
            std::fill(b.begin(), b.end(), 0xA5);
            ASSERT_TRUE(fast->seek(static_cast<int64_t>(at), 0));
            ASSERT_TRUE(slow->seek(static_cast<int64_t>(at), 0));
            const bool okA = fast->read(a.data(), piece);
            const bool okB = slow->readSectorBySector(b.data(), piece);
            ASSERT_EQ(okA, held) << "at " << at;
            ASSERT_EQ(okB, held) << "at " << at;
            ASSERT_EQ(a, b) << "at " << at;
            if (held) {
                ASSERT_EQ(a, rawBytes(raw, at, piece)) << "at " << at;
                zeroPieces += std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; });
            } else {
                parentHeld += piece;
                ASSERT_EQ(fast->lastReadFailure(), ReadFailure::ParentImage) << "at " << at;
                ASSERT_EQ(slow->lastReadFailure(), ReadFailure::ParentImage) << "at " << at;
                ASSERT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; })) << "at " << at;
            }
        }
        EXPECT_GT(parentHeld, 0u);
        EXPECT_EQ(fast->parentHeldBytes(), parentHeld);
        if (disktest::qemuFormat(image) == "vdi") {
            EXPECT_GT(zeroPieces, 0u) << "the child's zero blocks";
        }
        std::remove(rawPath.c_str());
    }
}

// The kinds the readers do not read, and files cut inside their own header or map, are
// refused with a text that says what the file is and why: the pages show it through the
// message sink, and the probe's refusal (exit 2) carries it.
TEST(ReaderRefusals, SayWhatTheFileIsAndWhy) {
    const std::string dir = scratchDir("reader-refusals");
    using testsupport::shellQuote;
    // VMware Workstation's default: a descriptor file and its 2 GiB sparse extents.
    ASSERT_EQ(
        testsupport::run("cd " + shellQuote(dir) +
                         " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse split.vmdk 5G"),
        0);
    auto head = [&](const char* image, size_t bytes, const char* name) {
        std::vector<unsigned char> b = testsupport::readFile(fixture(image));
        b.resize(bytes);
        EXPECT_TRUE(testsupport::writeFile(dir + "/" + name, b));
        return dir + "/" + name;
    };
    // A differencing VHD (which qemu-img does not write): the disk type 4 in the footer,
    // the parent's name (UTF-16, big-endian) in the dynamic header.
    std::vector<uint8_t> parent;
    for (char ch : std::string("base.vhd")) parent.insert(parent.end(), {0, static_cast<uint8_t>(ch)});
    const std::string child = disktest::patchedCopy(fixture("disk/mbr.vhd"), dir + "/child.vhd",
                                                    {{60, disktest::be32Bytes(4)}, {512 + 64, parent}});
    const struct Case {
        std::string path;
        const wchar_t* says;
    } cases[] = {
        {fixture("disk/fixed.vhd"), L"This is a fixed-size VHD image"},
        {dir + "/split.vmdk",
         L"This file is the descriptor of a VMDK image (createType \"twoGbMaxExtentSparse\")"},
        {dir + "/split-s001.vmdk", L"This file is one extent of a VMDK image kept in several files"},
        {fixture("disk/stream.vmdk"), L"This is a stream-optimized VMDK image"},
        {head("disk/mbr.vdi", 520, "cut520.vdi"), L"The image file ends inside its own block map"},
        {head("disk/mbr.vdi", 300, "cut300.vdi"), L"The image file ends inside its own VDI header"},
        {head("disk/mbr.vhd", 1600, "cut1600.vhd"), L"The image file ends inside its own block table"},
        {child, L"This is a differencing VHD image (a snapshot's child, whose parent is base.vhd)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingMessages messages;
        PellicorShared s;
        s.messages = &messages;
        auto reader = makeReader(c.path, s);
        EXPECT_FALSE(reader->open(platform::fromUtf8(c.path)));
        const std::wstring text = reader->openFailureText();
        EXPECT_EQ(text.find(c.says), 0u) << platform::toUtf8(text);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, text);
        std::string err;
        EXPECT_EQ(testsupport::run(shellQuote(testsupport::probePath()) + " volumes " + shellQuote(c.path) +
                                       " 2>&1 >/dev/null",
                                   &err),
                  2);
        EXPECT_EQ(err, "grenvale-probe: " + c.path + ": " + platform::toUtf8(text) + "\n");
    }
}

// A sparse VMDK of 2 TiB cut to 1 MiB lacks nearly all of its grain tables: the walk
// that measures what the file lacks steps once per table, reading each at most once,
// not once per grain, and is made once.
TEST(CutImage, VmdkShortfallWalkStepsOncePerGrainTable) {
    const std::string dir = scratchDir("cut-vmdk-walk");
    using testsupport::shellQuote;
    ASSERT_EQ(testsupport::run("cd " + shellQuote(dir) +
                               " && qemu-img create -q -f vmdk -o subformat=monolithicSparse big.vmdk 2T"
                               " && head -c 1M big.vmdk > cut.vmdk && rm big.vmdk"),
              0);
    PellicorShared s;
    FileReadSeekVmdk r{s};
    ASSERT_TRUE(r.open(platform::fromUtf8(dir + "/cut.vmdk")));
    ASSERT_EQ(r.diskBytes(), uint64_t{2} << 40);
    r.fileReads = 0;
    EXPECT_GT(r.imageShortfallBytes(), 100u << 20);  // the tables qemu-img placed up to 128 MiB in
    EXPECT_GT(r.fileReads, 0u);
    EXPECT_LE(r.fileReads, r.grainDirectoryEntries);
    const uint64_t reads = r.fileReads;
    r.imageShortfallBytes();
    EXPECT_EQ(r.parentHeldBytes(), 0u);
    EXPECT_EQ(r.fileReads, reads);
}
