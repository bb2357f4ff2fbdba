// Which copy of a boot sector or volume header the volume list and the parsers take:
// the first when it is sound, the backup only when it is a copy of this volume's in the
// place the format keeps it. Byte edits of tool-made volumes (mkfs.fat, mkfs.exfat,
// xorriso), each edit with the copy it should give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "filesystems/exfat/exfat_boot.h"
#include "filesystems/fat/fat_boot.h"
#include "filesystems/hfsplus/hfsplus_header.h"
#include "tests/support/memory_reader.h"
#include "tests/support/test_support.h"

using testsupport::fixture;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes image(const std::string& name) {
    auto bytes = testsupport::readFile(fixture(name));
    return Bytes(bytes.begin(), bytes.end());
}

void zero(Bytes& b, size_t at, size_t count) { std::fill(b.begin() + at, b.begin() + at + count, 0); }

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    bool found;
    int64_t offset;
};

TEST(BootCopy, Fat32TakesTheBackupThatNamesItsOwnPlace) {
    // Each case edits a fresh copy of this mkfs.fat image and states whether a boot sector is
    // found and, if so, its byte offset.
    const Bytes base = image("fat/fat32.img");  // mkfs.fat: backup at sector 6
    // Byte 0x32 of the first sector holds the backup's sector number. The expected offsets 6 * 512
    // below hold only if that number is 6.
    ASSERT_EQ(base[0x32], 6);
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true, 0},
        {"first sector zeroed", [](Bytes& b) { zero(b, 0, 512); }, true, 6 * 512},
        {"first sector's parameter block damaged", [](Bytes& b) { put16(b, 0x0B, 0); }, true, 6 * 512},
        {"backup names sector 7",
         [](Bytes& b) {
             // With the first sector gone, the backup is the only candidate. Its own field then
             // names sector 7 while it sits at sector 6, so it is not taken.
             zero(b, 0, 512);
             put16(b, 6 * 512 + 0x32, 7);
         },
         false, 0},
        {"backup moved to the sector 7 the damaged first sector names",
         [](Bytes& b) {
             // A bytes-per-sector of 0 at 0x0B spoils the first sector, but it still names sector
             // 7. The backup is copied there with its field set to 7, and sector 6 is cleared so
             // that only the moved copy can match, giving 7 * 512 = 3584.
             put16(b, 0x0B, 0);
             put16(b, 0x32, 7);
             std::copy(b.begin() + 6 * 512, b.begin() + 7 * 512, b.begin() + 7 * 512);
             put16(b, 7 * 512 + 0x32, 7);
             zero(b, 6 * 512, 512);
         },
         true, 7 * 512},
        {"backup without its 55 AA",
         [](Bytes& b) {
             zero(b, 0, 512);
             // Bytes 510 and 511 hold the 55 AA signature, and this clears the first of them.
             b[6 * 512 + 510] = 0;
         },
         false, 0},
        {"backup that reads as FAT16",
         [](Bytes& b) {
             zero(b, 0, 512);
             // The 16-bit sectors-per-FAT field at 0x16 is zero on FAT32. A nonzero value there
             // makes the backup read as FAT16.
             put16(b, 6 * 512 + 0x16, 200);
         },
         false, 0},
    };
    for (const Case& c : cases) {
        Bytes b = base;
        c.edit(b);
        MemoryReader reader(b);
        const fatfs::BootCopy copy = fatfs::findBootSector(&reader, 0);
        EXPECT_EQ(copy.found, c.found) << c.what;
        // A mismatch in found is already reported, so offset and parameter checks run only when
        // both sides say found.
        if (!c.found || !copy.found) continue;
        EXPECT_EQ(copy.offset, c.offset) << c.what;
        EXPECT_EQ(fatfs::widthOf(copy.params), fatfs::Width::Fat32) << c.what;
        // The chosen copy is compared with the intact first sector of the unedited image, so a
        // backup must describe the same volume.
        EXPECT_EQ(copy.params.totalSectors, fatfs::parseBootSector(base.data()).totalSectors) << c.what;
    }
}

TEST(BootCopy, ExFatTakesTheBackupRegionWhoseChecksumMatches) {
    const Bytes base = image("exfat/main.img");  // 512-byte sectors: the backup region at 6144
    // Byte 108 is the exFAT bytes-per-sector shift. A value of 9 means 512-byte sectors, which
    // puts the backup region at sector 12, byte 6144.
    ASSERT_EQ(base[108], 9);
    const size_t backup = 12 * 512;
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true, 0},
        {"main boot sector zeroed", [&](Bytes& b) { zero(b, 0, 512); }, true, backup},
        {"main boot sector's sector shift out of range", [&](Bytes& b) { b[108] = 13; }, true, backup},
        {"volume flags of the backup changed (outside the checksum)",
         [&](Bytes& b) {
             zero(b, 0, 512);
             // Byte 106 belongs to the volume flags, which the exFAT boot checksum skips, so this
             // backup still matches its checksum.
             b[backup + 106] ^= 0x02;
         },
         true, backup},
        {"an extended boot sector of the backup changed",
         [&](Bytes& b) {
             zero(b, 0, 512);
             // The extended boot sectors are covered by the checksum. A changed byte there makes
             // the computed sum differ from the stored one.
             b[backup + 512 + 100] ^= 0x5A;
         },
         false, 0},
        {"the backup's checksum sector changed",
         [&](Bytes& b) {
             zero(b, 0, 512);
             // Sector 11 of the region holds the repeated checksum, so the stored values no longer
             // agree with the sum.
             b[backup + 11 * 512 + 300] ^= 0x01;
         },
         false, 0},
        {"the backup names 4096-byte sectors",
         [&](Bytes& b) {
             zero(b, 0, 512);
             // A shift of 12 means 4096-byte sectors. Under that size a backup region would not
             // start at 6144, and byte 108 also lies inside the checksum.
             b[backup + 108] = 12;
         },
         false, 0},
    };
    for (const Case& c : cases) {
        Bytes b = base;
        c.edit(b);
        MemoryReader reader(b);
        const exfat::BootCopy copy = exfat::findBootSector(&reader, 0);
        EXPECT_EQ(copy.found, c.found) << c.what;
        if (c.found && copy.found) {
            EXPECT_EQ(copy.offset, c.offset) << c.what;
            // The same boot sector but for the volume flags and the percent in use.
            EXPECT_TRUE(std::equal(copy.sector, copy.sector + 106, base.begin())) << c.what;
            EXPECT_TRUE(std::equal(copy.sector + 113, copy.sector + 512, base.begin() + 113)) << c.what;
        }
    }
}

TEST(HfsCopy, TheAlternateHeaderIsTakenWhereItPlacesTheVolumesEnd) {
    const Bytes base = image("hfsplus/default.img");
    const int64_t size = static_cast<int64_t>(base.size());
    // The HFS+ alternate volume header sits 1024 bytes before the end of the volume. Here the
    // volume fills the whole image.
    const int64_t alternate = size - 1024;
    // This guard keeps the alternate cases meaningful: the fixture's alternate must equal its
    // primary header.
    ASSERT_EQ(std::memcmp(&base[1024], &base[alternate], 512), 0);
    struct HeaderCase {
        const char* what;
        std::function<void(Bytes&)> edit;
        int64_t volumeStart;  // where the volume lies in the disk
        // This is the size the caller claims for the volume. A value of 0 stands for no known
        // size, and with it no alternate is found.
        int64_t claimedBytes;
        bool found;
        int64_t offset;
    };
    // This zeroes the 512-byte primary header that lies 1024 bytes past the volume's start.
    const auto wipe = [](Bytes& b, int64_t start) { zero(b, static_cast<size_t>(start) + 1024, 512); };
    // Claimed sizes are rounded down or padded here, yet the alternate is still expected at size -
    // 1024. The header must therefore be placed by the volume end it describes, not by the claim
    // alone.
    const HeaderCase cases[] = {
        {"intact", [](Bytes&) {}, 0, 0, true, 1024},
        {"header zeroed, the exact size", [&](Bytes& b) { wipe(b, 0); }, 0, size, true, alternate},
        {"header zeroed, the size in whole MiB", [&](Bytes& b) { wipe(b, 0); }, 0, size >> 20 << 20, true, alternate},
        {"header zeroed, a partition 700 KiB longer than the volume",
         [&](Bytes& b) {
             wipe(b, 0);
             // The trailing zeros make the claimed end lie 700 KiB past the real one.
             b.resize(b.size() + 700 * 1024, 0);
         },
         0, size + 700 * 1024, true, alternate},
        {"header zeroed, the volume 1 MiB into the disk",
         [&](Bytes& b) {
             // Expected offsets remain alternate and 1024 with the volume moved, so offsets are
             // measured from volumeStart.
             b.insert(b.begin(), 1 << 20, 0);
             wipe(b, 1 << 20);
         },
         1 << 20, size, true, alternate},
        {"header zeroed, no size known", [&](Bytes& b) { wipe(b, 0); }, 0, 0, false, 0},
        {"header zeroed, the alternate names one more block",
         [&](Bytes& b) {
             wipe(b, 0);
             // Byte 47 is the low byte of the big-endian totalBlocks field at 44, so the alternate
             // now places the volume's end one block later.
             b[static_cast<size_t>(alternate) + 47] += 1;
         },
         0, size, false, 0},
        {"header zeroed, the alternate's block size not a power of two",
         [&](Bytes& b) {
             wipe(b, 0);
             // Byte 42 lies inside the big-endian blockSize field at bytes 40 to 43.
             b[static_cast<size_t>(alternate) + 42] = 0x03;
         },
         0, size, false, 0},
    };
    for (const HeaderCase& c : cases) {
        Bytes b = base;
        c.edit(b);
        MemoryReader reader(b);
        const hfs::HeaderCopy copy = hfs::findVolumeHeader(&reader, c.volumeStart, c.claimedBytes);
        EXPECT_EQ(copy.found, c.found) << c.what;
        if (c.found && copy.found) {
            EXPECT_EQ(copy.offset, c.offset) << c.what;
            // The returned header must match the unedited primary byte for byte.
            EXPECT_EQ(std::memcmp(copy.header, &base[1024], 512), 0) << c.what;
        }
    }
}

}  // namespace
