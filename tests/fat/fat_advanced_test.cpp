// Advanced mode over volumes made by mkfs.fat and mtools: the FAT copies found, the
// entries carved off a volume formatted again over its contents, and the carving
// tests on hand-placed entries.
#include <gtest/gtest.h>

#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using namespace fattest;

#include <cstring>

#include "filesystems/fat/fat_run.h"
#include "platform/text.h"

using testsupport::fixture;
using testsupport::shellQuote;

namespace {

TEST(FatCopies, Fat16TakesEverySignatureSectorUpToTheWantedCount) {
    Volume v(fixture("fat/fat16.img"));
    const int64_t first = static_cast<int64_t>(v.fatStart());
    const int64_t second = first + static_cast<int64_t>(v.fatSectors() * 512);
    Fat16Class parser;
    parser.volume.sizeMbText = L"30   MB";
    std::vector<int64_t> hits = fatscan::searchFatCopies(parser, &v.reader, 3);
    ASSERT_GE(hits.size(), 2u);
    EXPECT_EQ(hits[0], first);
    EXPECT_EQ(hits[1], second);
    EXPECT_LE(hits.size(), 3u);
    EXPECT_EQ(parser.bootSectorsPerCluster, 1);

    // Five copies in one chunk, three wanted: the search stops at the third.
    std::vector<uint8_t> bytes(2 << 20, 0);
    for (int k = 0; k < 5; ++k) std::memcpy(&bytes[4096 + k * 1024], "\xF8\xFF\xFF\xFF", 4);
    MemoryReader reader(bytes);
    Fat16Class small;
    small.volume.sizeMbText = L"2   MB";
    EXPECT_EQ(fatscan::searchFatCopies(small, &reader, 3), (std::vector<int64_t>{4096, 5120, 6144}));
}

TEST(FatCopies, Fat32TakesTheFirstCopyOfEachChunkWithEitherFat1Pattern) {
    for (const char* name : {"fat/fat32.img", "fat/fat32-msdos.img"}) {
        Volume v(fixture(name));
        Fat32Class parser;
        parser.volume.sizeMbText = L"70   MB";
        std::vector<int64_t> hits = fatscan::searchFatCopies(parser, &v.reader, 3);
        // Both FATs lie in the first 10 MiB: only the first is taken.
        ASSERT_EQ(hits.size(), 1u) << name;
        EXPECT_EQ(hits[0], static_cast<int64_t>(v.fatStart())) << name;
    }
}

Listing advancedList(const std::string& disk, const std::string& extra = "") {
    return parseProbeList(
        probe("list " + shellQuote(fixture(disk)) + " --volume 0 --mode advanced --candidate 0 " + extra),
        true);
}

TEST(FatCarving, AVolumeFormattedAgainGivesItsFoldersBack) {
    Listing ours = advancedList("fat/fat32-reformatted.vdi");
    ASSERT_EQ(ours.count("ORPHAN ENTRY"), 1u);
    EXPECT_EQ(ours.count("DUMMY ENTRY"), 0u);
    EXPECT_EQ(ours["ORPHAN ENTRY/Nested/Deep/deep.txt"].size, 16u);
    EXPECT_EQ(ours["ORPHAN ENTRY/big.bin"].size, 600000u);
    EXPECT_TRUE(ours["ORPHAN ENTRY/Deleted big file.bin"].deleted);
    // The new FAT links no cluster: the camera folder keeps the entries of its first
    // cluster, the others are found on their own.
    size_t inFolder = 0, photos = 0;
    for (const auto& [p, e] : ours) {
        inFolder += p.find("/100CANON   /IMG_0") != std::string::npos ? 1 : 0;
        photos += p.find("IMG_0") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(inFolder, 512u / 32 - 2);
    EXPECT_EQ(photos, 400u);
    // One cluster of a carved file comes back through the probe.
    std::string out = testsupport::scratchDir("fat-carved") + "/small.txt";
    probe("extract " + shellQuote(fixture("fat/fat32-reformatted.vdi")) +
          " --volume 0 --mode advanced --candidate 0 --cluster-sectors 1 --path 'ROOT/ORPHAN "
          "ENTRY/small.txt' --out " +
          shellQuote(out));
    auto data = testsupport::readFile(out);
    EXPECT_EQ(std::string(data.begin(), data.end()), "small file\n");
}

TEST(FatCarving, TheTopLevelOfAnIntactVolumeStaysAtTheTop) {
    Listing ours = advancedList("fat/fat32.vdi", "--cluster-sectors 1");
    EXPECT_EQ(ours["Docs/Nested/Deep/deep.txt"].size, 16u);
    EXPECT_EQ(ours["Docs/small.txt"].size, 11u);
    EXPECT_TRUE(ours["Docs"].folder);
}

TEST(FatCarving, ACycleOfCarvedFoldersEnds) {
    Volume clean(fixture("fat/fat32.img"));
    clean.run();
    uint32_t docs = clean.parser().workingRecords[clean.find(L"Docs")].firstCluster();
    uint32_t nested = clean.parser().workingRecords[clean.find(L"Docs/Nested")].firstCluster();
    Volume v(fixture("fat/fat32.img"));
    uint64_t at = v.clusterAt(nested);
    for (uint64_t e = at; e < at + v.clusterBytes(); e += 32) {
        if (std::memcmp(&v.bytes()[e], "DEEP       ", 11) == 0) {
            v.put16(e + 0x14, docs >> 16);
            v.put16(e + 0x1A, docs & 0xFFFF);
        }
    }
    browser::ScanChoice choice;
    choice.clusterSectors = 1;
    v.run(browser::ScanMode::Advanced, choice);
    auto paths = v.paths();
    EXPECT_EQ(paths.count(L"Docs/Nested/Deep"), 1u);
    EXPECT_LT(v.parser().workingRecords.size(), 4000u);
}

// Hand-placed entries in an empty volume of 1 MiB at one sector per cluster.
struct Carve {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20, 0);
    size_t next = 64 * 1024;
    std::vector<int64_t> placed;
    int64_t put(const char* name, uint8_t attributes, uint32_t cluster, uint32_t size, uint16_t date,
                uint16_t time, uint8_t tenths = 0) {
        uint8_t* e = &bytes[next];
        std::memcpy(e, name, 11);
        e[0x0B] = attributes;
        e[0x0D] = tenths;
        for (size_t at : {0x0E, 0x16}) {
            e[at] = time & 0xFF;
            e[at + 1] = time >> 8;
        }
        for (size_t at : {0x10, 0x12, 0x18}) {
            e[at] = date & 0xFF;
            e[at + 1] = date >> 8;
        }
        e[0x14] = (cluster >> 16) & 0xFF;
        e[0x15] = cluster >> 24;
        e[0x1A] = cluster & 0xFF;
        e[0x1B] = (cluster >> 8) & 0xFF;
        std::memcpy(e + 0x1C, &size, 4);
        placed.push_back(static_cast<int64_t>(next));
        next += 32;
        return placed.back();
    }
    std::vector<int64_t> carve(bool fat32) {
        MemoryReader reader(bytes);
        std::unique_ptr<FatParser> parser;
        if (fat32)
            parser = std::make_unique<Fat32Class>();
        else
            parser = std::make_unique<Fat16Class>();
        parser->attachReader(&reader);
        parser->volumeSizeBytes = 1 << 20;
        parser->bootParameters[0x0C] = 0x02;
        parser->bootParameters[0x0D] = 1;
        parser->rootDirectoryBytes = 0x4000;
        parser->setAdvancedGeometry(0);
        parser->carveEntries();
        return parser->carvedOffsets;
    }
};

TEST(FatCarving, PlausibilityTests) {
    const uint16_t date = static_cast<uint16_t>((41 << 9) | (3 << 5) | 4);  // 2021-03-04
    const uint16_t feb30 = static_cast<uint16_t>((41 << 9) | (2 << 5) | 30);
    const uint16_t month13 = static_cast<uint16_t>((41 << 9) | (13 << 5) | 4);
    const uint16_t time = static_cast<uint16_t>((5 << 11) | (6 << 5) | 4);
    const uint16_t hour24 = static_cast<uint16_t>(24 << 11);
    for (bool fat32 : {false, true}) {
        Carve c;
        std::vector<int64_t> kept;
        kept.push_back(c.put("FILE    TXT", 0x20, 10, 100, date, time, 5));
        kept.push_back(c.put("FEB30   TXT", 0x20, 11, 100, feb30, time, 5));
        c.put("MONTH13 TXT", 0x20, 12, 100, month13, time, 5);
        c.put("HOUR24  TXT", 0x20, 13, 100, date, hour24, 5);
        kept.push_back(c.put("FOLDER     ", 0x10, 20, 0, date, time, 5));
        c.put("SIZED      ", 0x10, 21, 512, date, time, 5);  // a live folder has no size
        c.put("NOCLUSTER  ", 0x10, 0, 0, date, time, 5);
        int64_t deletedFolder = c.put(
            "\xE5"
            "ELETED    ",
            0x10, 0, 4096, date, time, 5);
        // mtools and cameras write no hundredths: such entries are carved too.
        kept.push_back(c.put("MTOOLS  TXT", 0x20, 14, 100, date, time, 0));
        c.put("LABEL      ", 0x08, 0, 0, date, time, 5);
        std::vector<int64_t> got = c.carve(fat32);
        // A deleted folder needs only the dates on FAT16; FAT32 also wants its cluster.
        if (!fat32) kept.insert(kept.begin() + 3, deletedFolder);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(got, kept) << (fat32 ? "FAT32" : "FAT16");
    }
}

}  // namespace
