// The FAT parsers' rules on plain bytes: short and long names, directory attributes,
// row texts, the boot sector's parameter block and the links.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/fat/fat.h"
#include "filesystems/fat/fat_boot.h"
#include "filesystems/fat/fat_entry.h"

namespace {

// Builds one 32-byte short directory entry: 11 name bytes, attribute byte 0x0B, NT case byte 0x0C,
// and zeros everywhere else.
std::vector<uint8_t> entry(const char* name11, uint8_t attributes = 0x20, uint8_t caseFlags = 0) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[0x0B] = attributes;
    e[0x0C] = caseFlags;
    return e;
}

// Each raw 11-byte name is checked in three forms. "README     " becomes "README  .   " in FAT16's
// text (8 base characters, dot, 3 for the extension), "README  " in FAT32's (dot and empty
// extension trimmed) and "README" as the plain name.
TEST(FatNames, ShortNamesAsTheListShowsThem) {
    // The list's texts, and the plain name (fls's, Windows's) that the export writes
    // and a typed path gives, of a file and of a folder.
    struct Case {
        const char* raw;
        const wchar_t* fat16;
        const wchar_t* fat32;
        const wchar_t* plain;
    } cases[] = {
        {"FOO     TXT", L"FOO.TXT", L"FOO.TXT", L"FOO.TXT"},
        {"README     ", L"README  .   ", L"README  ", L"README"},
        {"A       B  ", L"A.B  ", L"A.B", L"A.B"},
        {"NOEXT   X  ", L"NOEXT.X  ", L"NOEXT.X", L"NOEXT.X"},
        {"100CANON   ", L"100CANON.   ", L"100CANON", L"100CANON"},
    };
    for (const Case& c : cases) {
        std::wstring raw = fatfs::rawShortName(entry(c.raw).data());
        EXPECT_EQ(fatfs::formatShortName(raw, false), c.fat16) << c.raw;
        EXPECT_EQ(fatfs::formatShortName(raw, true), c.fat32) << c.raw;
        EXPECT_EQ(fatfs::plainShortName(raw, true), c.plain) << c.raw;
        for (bool fat32 : {false, true}) {
            // The plain name must come back from either list text too, so a path typed from the
            // list resolves.
            EXPECT_EQ(fatfs::plainShortName(fatfs::formatShortName(raw, fat32), false), c.plain) << c.raw;
        }
    }
    // A deleted entry's first byte is widened as a signed byte.
    auto deleted = entry("\xE5OO     TXT");
    std::wstring raw = fatfs::rawShortName(deleted.data());
    EXPECT_EQ(raw[0], static_cast<wchar_t>(0xFFE5));
    EXPECT_EQ(fatfs::formatShortName(raw, true), std::wstring(1, wchar_t(0xFFE5)) + L"OO.TXT");
    // NT case flags: lower-case base (0x08) and extension (0x10), as Windows shows them.
    EXPECT_EQ(fatfs::formatShortName(fatfs::rawShortName(entry("LOWER   TXT", 0x20, 0x18).data()), true),
              L"lower.txt");
    // Only flag 0x08 is set, so the base is lower-cased and the extension stays upper case.
    EXPECT_EQ(fatfs::formatShortName(fatfs::rawShortName(entry("MIXED   TXT", 0x20, 0x08).data()), true),
              L"mixed.TXT");
    // A folder keeps its 11 characters.
    EXPECT_EQ(fatfs::rawShortName(entry("DOCS       ", 0x10).data()), L"DOCS       ");
}

TEST(FatNames, LongNamePiecesJoinFromTheLastOnDisk) {
    // Builds a long-name entry (attribute 0x0F), filled with 0xFF, with the 13 UTF-16 characters
    // at their standard offsets.
    auto piece = [](const char16_t* text) {
        std::vector<uint8_t> e(32, 0xFF);
        e[0x0B] = 0x0F;
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        size_t n = std::char_traits<char16_t>::length(text);
        for (size_t i = 0; i < 13; ++i) {
            // A name shorter than 13 gets a 0 terminator and then 0xFFFF padding. For "ee.txt" (n
            // = 6), slot 6 is 0 and slots 7–12 are 0xFFFF. Full 13-character pieces have no
            // terminator.
            char16_t c = i < n ? text[i] : (i == n ? 0 : 0xFFFF);
            e[offsets[i]] = c & 0xFF;
            e[offsets[i] + 1] = c >> 8;
        }
        return fatfs::longNamePiece(e.data());
    };
    // Pieces are given in disk order, last piece first; joining reverses them.
    std::vector<std::u16string> pieces{piece(u"ee.txt"), piece(u"BBBBBBBBBBBBB"), piece(u"AAAAAAAAAAAAA")};
    EXPECT_EQ(fatfs::joinLongName(pieces), L"AAAAAAAAAAAAABBBBBBBBBBBBBee.txt");
    // The first piece reads only up to its terminator, and joining leaves the input vector as it
    // was.
    EXPECT_EQ(pieces[0], u"ee.txt");
}

TEST(FatNames, FolderAttributes) {
    // The directory bit counts with any of read-only, hidden, system or archive.
    for (int a : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x30, 0x32}) {
        EXPECT_TRUE(fatfs::isFolderAttributes(static_cast<uint8_t>(a))) << a;
    }
    // It does not count together with the volume-label bit (0x18) or either of the two top bits
    // (0x50, 0x90). The 0x0F long-name attribute is not a folder.
    for (int a : {0x00, 0x01, 0x08, 0x0F, 0x18, 0x20, 0x26, 0x50, 0x90}) {
        EXPECT_FALSE(fatfs::isFolderAttributes(static_cast<uint8_t>(a))) << a;
    }
    EXPECT_TRUE(fatfs::isVolumeLabel(0x08));
    EXPECT_TRUE(fatfs::isVolumeLabel(0x28));
    EXPECT_FALSE(fatfs::isVolumeLabel(0x0F));
}

TEST(FatRowTexts, TimesDatesAttributesAndSizes) {
    Fat32Class parser;
    FatDirRecord r;
    // DOS date: year − 1980 in bits 9 and up, month in bits 5–8, day in bits 0–4.
    const uint16_t march7 = static_cast<uint16_t>(((2009 - 1980) << 9) | (3 << 5) | 7);
    r.createDate = r.writeDate = r.accessDate = march7;
    struct TimeCase {
        int hour, minute;
        const wchar_t* text;
    } times[] = {{12, 30, L"03/07/2009  12:30 AM"},
                 {13, 5, L"03/07/2009  01:05 PM"},
                 {0, 10, L"03/07/2009  00:10 AM"},
                 {23, 59, L"03/07/2009  11:59 PM"}};
    for (const TimeCase& t : times) {
        // DOS time: hour from bit 11, minute from bit 5, and two-second units in the low 5 bits.
        r.createTime = r.writeTime = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | 7);
        // Per these cases, hours 0 to 12 are shown as stored with AM, and 13 and later are shown
        // less 12 with PM. The access time shows the date alone.
        FileRowTexts texts = parser.formatRowTimes(&r);
        EXPECT_EQ(texts.creationTimeText, t.text);
        EXPECT_EQ(texts.modificationTimeText, t.text);
        EXPECT_EQ(texts.accessTimeText, L"03/07/2009 ");
    }
    struct AttributeCase {
        uint8_t attributes;
        const wchar_t* text;
    } attributes[] = {{0x21, L"-R-A"}, {0x27, L"-R-H-S-A"}, {0x10, L""}, {0x02, L"-H"}};
    for (const AttributeCase& a : attributes) {
        r.attributes = a.attributes;
        EXPECT_EQ(parser.formatRowTimes(&r).attributeText, a.text);
    }
    struct SizeCase {
        uint32_t size;
        const wchar_t* text;
    } sizes[] = {{0, L"0 Bytes"},
                 {1023, L"1023 Bytes"},
                 {1024, L"1.00 KB"},
                 {1048576, L"1.00 MB"},
                 {1073741824, L"1.00 GB"}};
    for (const SizeCase& s : sizes) {
        r.fileSize = s.size;
        EXPECT_EQ(parser.formatSize(&r), s.text);
    }
}

TEST(FatBoot, ParameterBlockChecks) {
    std::vector<uint8_t> sector(512, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        sector[at] = v & 0xFF;
        sector[at + 1] = v >> 8;
    };
    put16(0x0B, 512);
    sector[0x0D] = 4;
    put16(0x0E, 4);
    sector[0x10] = 2;
    put16(0x11, 512);
    put16(0x13, 16384);  // 8 MiB
    put16(0x16, 16);
    fatfs::BootParameters b = fatfs::parseBootSector(sector.data());
    EXPECT_TRUE(fatfs::plausible(b));
    EXPECT_FALSE(b.isFat32());
    // 4 reserved sectors, 2 FATs of 16 sectors and 32 root sectors (512 entries × 32 bytes / 512).
    EXPECT_EQ(b.dataStartSector(), 4u + 32u + 32u);
    // Sectors after the data start, divided by 4 sectors per cluster.
    EXPECT_EQ(b.clusterCount(), (16384u - 68u) / 4u);
    for (int bps : {256, 1000, 8192}) {
        fatfs::BootParameters c = b;
        c.bytesPerSector = static_cast<uint32_t>(bps);
        EXPECT_FALSE(fatfs::plausible(c)) << bps;
    }
    for (int spc : {0, 3, 256}) {
        fatfs::BootParameters c = b;
        c.sectorsPerCluster = static_cast<uint32_t>(spc);
        EXPECT_FALSE(fatfs::plausible(c)) << spc;
    }
    fatfs::BootParameters small = b;
    small.totalSectors = 60;
    EXPECT_FALSE(fatfs::plausible(small));
    // 60 total sectors is below the data start of 68, and the count is 0 rather than a wrapped
    // value.
    EXPECT_EQ(small.clusterCount(), 0u);
    // The cluster count tells FAT12 from FAT16; a FAT32 parameter block is never FAT12.
    for (uint64_t clusters : {4084u, 4085u}) {
        fatfs::BootParameters c = b;
        // Sizes the volume to exactly 4084 or 4085 clusters, either side of the FAT12/FAT16 limit.
        c.totalSectors = c.dataStartSector() + clusters * c.sectorsPerCluster;
        EXPECT_EQ(c.isFat12(), clusters < 4085) << clusters;
        // Moving the FAT size to the 32-bit field makes the block a FAT32 one, which is then never
        // FAT12 whatever the cluster count.
        c.fatSize32 = c.fatSize16;
        c.fatSize16 = 0;
        EXPECT_FALSE(c.isFat12()) << clusters;
    }
}

TEST(FatAdvanced, Fat16LayoutFormula) {
    struct Case {
        int64_t volumeBytes;
        int sectorsPerCluster;
        int64_t fatBytes;
        int64_t rootOffset;
    } cases[] = {
        {8 << 20, 4, 8192, 21504},      // 4096 clusters: (8192 + 512) x 2 + 4096
        {4095 * 2048, 4, 8190, 20480},  // u = 8190: (8190 - 510 + 512) x 2 + 4096
    };
    for (const Case& c : cases) {
        Fat16Class parser;
        parser.volumeSizeBytes = c.volumeBytes;
        parser.bootParameters[0x0B] = 0x00;
        // Bytes 0x0B and 0x0C hold the sector size little-endian: 0x0200.
        parser.bootParameters[0x0C] = 0x02;  // 512
        parser.bootParameters[0x0D] = static_cast<uint8_t>(c.sectorsPerCluster);
        parser.rootDirectoryBytes = 0x4000;
        parser.setAdvancedGeometry(0);
        EXPECT_EQ(parser.fatBytes, c.fatBytes);
        EXPECT_EQ(parser.rootDirectoryOffset, c.rootOffset);
        // The first data cluster, 2, starts right after the 0x4000-byte root directory.
        EXPECT_EQ(parser.clusterOffset(2), c.rootOffset + 0x4000);
    }
}

TEST(FatLinks, ChildrenInTableOrderUnderTheirParents) {
    Fat32Class parser;
    // 0 root stand-in, 1 folder, 2 file in 1, 3 file at the top, 4 file in 1, 5 a parent outside the table
    uint32_t parents[] = {0, 0, 1, 0, 1, 99};
    for (uint32_t p : parents) {
        FatDirRecord r;
        r.parentIndex = p;
        // Each record's own index is its position in the table.
        r.ownIndex = static_cast<uint32_t>(parser.workingRecords.size());
        parser.workingRecords.push_back(r);
    }
    parser.linkRecords();
    const auto& t = parser.workingRecords;
    // Children are chained in table order under their parent: 0 → 1 → 3, and 1 → 2 → 4.
    EXPECT_EQ(t[0].firstChild, 1u);
    EXPECT_EQ(t[1].nextSibling, 3u);
    EXPECT_EQ(t[3].nextSibling, kNoRecord);
    EXPECT_EQ(t[1].firstChild, 2u);
    EXPECT_EQ(t[2].nextSibling, 4u);
    EXPECT_EQ(t[4].nextSibling, kNoRecord);
    // Record 5's parent index 99 is outside the table, so it is linked under no parent and has no
    // sibling.
    EXPECT_EQ(t[5].nextSibling, kNoRecord);
}

}  // namespace
