// The partition table scan and the sector-by-sector search on real disks, with mmls
// and sigfind as the oracles.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "disk/vdi_reader.h"
#include "disk/vmdk_reader.h"
#include "disk/volumes/partition.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"

using testsupport::fixture;

namespace {

struct MmlsRow {
    std::string slot;
    int64_t start;
    int64_t length;
    std::string description;
};

// The partitions mmls lists (no meta entries, no unallocated space), by start.
std::vector<MmlsRow> mmlsPartitions(const std::string& path) {
    std::ifstream in(path);
    std::vector<MmlsRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string index, slot;
        int64_t start, end, length;
        if (!(s >> index >> slot >> start >> end >> length)) continue;
        if (slot == "Meta" || slot.find("---") == 0) continue;
        std::string description;
        std::getline(s, description);
        description.erase(0, description.find_first_not_of(' '));
        rows.push_back({slot, start, length, description});
    }
    return rows;
}

struct RecordingOwner : PartitionOwner {
    std::vector<VolumeRecord> rowsOnTop;  // in insertion order
    std::vector<bool> buttonStates;
    void insertVolumeRowAtTop(const VolumeRecord& r) override { rowsOnTop.push_back(r); }
    void enableFilterButton(bool enable) override { buttonStates.push_back(enable); }
};

struct Disk {
    PellicorShared shared;
    FileReadSeekVdi reader{shared};
    explicit Disk(const std::string& name) { EXPECT_TRUE(reader.open(platform::fromUtf8(fixture("disk/" + name)))); }
};

std::string utf8(const std::wstring& w) { return platform::toUtf8(w); }

std::vector<VolumeRecord> scan(readWriteInterface* reader, bool gpt, RecordingStatus* status = nullptr,
                               PellicorShared* shared = nullptr) {
    PellicorShared local;
    RecordingOwner owner;
    Partition p(shared != nullptr ? *shared : local);
    p.ownerDialog = &owner;
    p.useGpt = gpt ? 1 : 0;
    p.statusControl = status;
    p.scanPartitionTable(reader);
    return owner.volumes;
}

// A GPT scan of `reader`, with the scanner (its counts and texts), its status texts and
// its rows kept.
struct GptScan {
    PellicorShared shared;
    RecordingOwner owner;
    RecordingStatus status;
    Partition partition{shared};
    explicit GptScan(readWriteInterface* reader) {
        partition.ownerDialog = &owner;
        partition.useGpt = 1;
        partition.statusControl = &status;
        partition.scanPartitionTable(reader);
    }
};

TEST(PartitionTable, MbrWithExtendedChainMatchesMmls) {
    Disk disk("mbr.vdi");
    RecordingStatus status;
    auto rows = scan(&disk.reader, false, &status);
    auto expected = mmlsPartitions(fixture("disk/mbr.mmls.txt"));
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(rows.size(), expected.size());
    // Slot 1 is empty, the FAT32 primary sits behind the extended entry; the chain's
    // volumes come in the extended entry's place, which here is also disk order.
    const char* names[] = {"NTFS", "FAT16", "extX", "FAT64", "FAT32"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].startSector, expected[i].start) << i;
        EXPECT_EQ(utf8(rows[i].sizeMbText), std::to_string(expected[i].length / 2048) + "   MB") << i;
        EXPECT_EQ(utf8(rows[i].fileSystemName), names[i]) << i;
        EXPECT_EQ(utf8(rows[i].volumeNumberText), std::to_string(i));
        EXPECT_TRUE(rows[i].displayText.empty());
    }
    EXPECT_EQ(status.texts, (std::vector<std::wstring>{L"found NTFS 1...", L"found FAT 16...", L"found extx...",
                                                       L"found FAT64...", L"found FAT 32..."}));
}

TEST(PartitionTable, GptMatchesMmlsAndRecognisesEachVolume) {
    Disk disk("gpt.vdi");
    RecordingStatus status;
    auto rows = scan(&disk.reader, true, &status);
    auto expected = mmlsPartitions(fixture("disk/gpt.mmls.txt"));
    ASSERT_EQ(expected.size(), 8u);
    ASSERT_EQ(expected.back().description, "Microsoft reserved partition");
    expected.pop_back();  // never listed
    std::string name36;
    std::getline(std::ifstream(fixture("disk/gpt-name36.txt")), name36);
    ASSERT_EQ(name36.size(), 36u);
    // NTFS counts its size from the boot sector (one sector less than the partition:
    // the backup boot sector), FAT and exFAT from theirs; the rest is the table's
    // inclusive range. A FAT is known by its parameter block whatever its OEM name, an
    // ext volume by its superblock whatever its entry's name.
    struct Want {
        std::string name, size;
    };
    const Want want[] = {{"NTFS", "7   MB"},    {"FAT16", "25  MB"}, {"FAT32", "34  MB"},
                         {"FAT16", "25  MB"}, {"FAT64", "8  MB"}, {"extX", "8"}, {"HFS+", "2"}};
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].startSector, expected[i].start) << i;
        EXPECT_EQ(utf8(rows[i].fileSystemName), want[i].name) << i;
        EXPECT_EQ(utf8(rows[i].sizeMbText), want[i].size) << i;
        EXPECT_EQ(utf8(rows[i].volumeNumberText), std::to_string(i));
    }
    EXPECT_EQ(std::to_string(expected[5].length / 2048), "8");
    EXPECT_EQ(status.texts, (std::vector<std::wstring>{L"found NTFS 1...", L"found FAT 16...", L"found FAT 32...",
                                                       L"found FAT 16...", L"found FAT 64..."}));
    EXPECT_EQ(expected[5].description, name36);  // the entry's name, which the row no longer shows

    // The same disk without "GPT format" is an MBR disk with one protective entry.
    auto mbr = scan(&disk.reader, false);
    ASSERT_EQ(mbr.size(), 1u);
    EXPECT_EQ(utf8(mbr[0].fileSystemName), "Unknown");
    EXPECT_EQ(mbr[0].startSector, 1);
}

TEST(PartitionTable, GptStopEndsAfterTheCurrentVolume) {
    Disk disk("gpt.vdi");
    PellicorShared s;
    RecordingOwner owner;
    Partition p(s);
    p.ownerDialog = &owner;
    p.useGpt = 1;
    p.stopRequested = 1;
    p.scanPartitionTable(&disk.reader);
    ASSERT_EQ(owner.volumes.size(), 1u);
    EXPECT_EQ(utf8(owner.volumes[0].fileSystemName), "NTFS");
}

TEST(PartitionTable, ChainReadsAtMostFiftyExtendedBootRecords) {
    auto expected = mmlsPartitions(fixture("disk/chain55.mmls.txt"));
    ASSERT_EQ(expected.size(), 55u);
    std::vector<unsigned char> bytes = testsupport::readFile(fixture("disk/chain55.img"));
    MemoryReader reader(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    auto rows = scan(&reader, false);
    ASSERT_EQ(rows.size(), 50u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].startSector, expected[i].start);
        EXPECT_EQ(utf8(rows[i].fileSystemName), "extX");
        EXPECT_EQ(utf8(rows[i].sizeMbText), "0   MB");
    }
}

// A disk of any size that holds only the sectors a test puts on it.
class SparseDisk : public readWriteInterface {
public:
    explicit SparseDisk(uint64_t sectors) : sectors_(sectors) {}
    bool open(std::wstring) override { return true; }
    bool seek(int64_t offset, uint32_t) override {
        position_ = baseOffset + offset;
        return position_ >= 0 && static_cast<uint64_t>(position_) < sectors_ * 512;
    }
    bool read(void* buffer, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count);
        bool ok = position_ >= 0 && static_cast<uint64_t>(position_) + count <= sectors_ * 512;
        for (const auto& [n, bytes] : data) {
            int64_t at = static_cast<int64_t>(n * 512) - position_;
            if (at >= 0 && at < static_cast<int64_t>(count)) std::memcpy(out + at, bytes.data(), std::min<size_t>(512, count - at));
        }
        position_ += count;
        return ok;
    }
    std::vector<uint8_t>& sector(uint64_t n) {
        auto& s = data[n];
        s.resize(512);
        return s;
    }
    std::map<uint64_t, std::vector<uint8_t>> data;

private:
    uint64_t sectors_;
    int64_t position_ = 0;
};

void mbrEntry(std::vector<uint8_t>& sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
    size_t at = 446 + slot * 16;
    sector[at + 4] = type;
    disktest::put32(sector, at + 8, first);
    disktest::put32(sector, at + 12, count);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// Patches of the real MBR disk: an extended chain that links back to itself ends at
// the record already read, and the primary behind it is still listed.
TEST(PartitionTable, ChainWithACycleEnds) {
    Disk disk("mbr.vdi");
    disktest::OverlayReader overlay(&disk.reader);
    // The second EBR (at 75775) links to the third; point it back at the first.
    auto& ebr2 = overlay.sector(75775);
    ASSERT_EQ(ebr2[446 + 16 + 4], 0x05);
    disktest::put32(ebr2, 446 + 16 + 8, 0);
    auto rows = scan(&overlay, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(utf8(rows[2].fileSystemName), "extX");
    EXPECT_EQ(utf8(rows[3].fileSystemName), "FAT32");
    EXPECT_EQ(rows[3].startSector, 112640);
}

// Sector numbers of a chain above 2 TiB (32-bit sums would wrap) and empty slots
// between entries.
TEST(PartitionTable, SixtyFourBitChainSums) {
    SparseDisk disk(uint64_t{1} << 34);
    const uint32_t base = 0xFFFFF000;
    mbrEntry(disk.sector(0), 1, 0x0F, base, 0x100000);
    mbrEntry(disk.sector(0), 3, 0x83, 2048, 4096);
    mbrEntry(disk.sector(base), 0, 0x0C, 0x2000, 2048 * 300);
    mbrEntry(disk.sector(base), 1, 0x05, 0x40000, 0x10000);
    mbrEntry(disk.sector(uint64_t{base} + 0x40000), 2, 0x83, 0x800, 2048);
    RecordingStatus status;
    auto rows = scan(&disk, false, &status);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].startSector, int64_t{base} + 0x2000);
    EXPECT_EQ(utf8(rows[0].sizeMbText), "300   MB");
    EXPECT_EQ(utf8(rows[0].fileSystemName), "FAT32");
    EXPECT_EQ(rows[1].startSector, int64_t{base} + 0x40000 + 0x800);
    EXPECT_EQ(utf8(rows[2].fileSystemName), "extX");
    EXPECT_EQ(rows[2].startSector, 2048);
    EXPECT_EQ(status.texts, (std::vector<std::wstring>{L"found FAT 32...", L"found extx...", L"found ext2..."}));
}

// The type table of the primary table and of the chain.
TEST(PartitionTable, TypeNamesAndStatusTexts) {
    struct Case {
        uint8_t type;
        const char* primaryName;
        const wchar_t* primaryStatus;
        const char* chainName;
        const wchar_t* chainStatus;
    };
    const Case cases[] = {
        {0x01, "FAT12", nullptr, "FAT12", nullptr},
        {0x04, "FAT16", L"found FAT 16...", "FAT16", L"found FAT 16..."},
        {0x0E, "FAT16", L"found FAT 16...", "FAT16", L"found FAT 16..."},
        {0x07, "NTFS", L"found NTFS 1...", "NTFS", L"found NTFS..."},
        {0x0B, "FAT32", L"found FAT 32...", "FAT32", L"found FAT 32..."},
        {0x42, "NTFS", L"NTFS...", "Unknown", L"found UNKNOWN..."},
        {0x83, "extX", L"found ext2...", "extX", L"found extx..."},
        {0xEE, "Unknown", L"found UNKNOWN...", "Unknown", L"found UNKNOWN..."},
    };
    for (const auto& c : cases) {
        for (bool chain : {false, true}) {
            SparseDisk disk(1 << 20);
            if (chain) {
                mbrEntry(disk.sector(0), 0, 0x05, 4096, 8192);
                mbrEntry(disk.sector(4096), 0, c.type, 2048, 4096);
            } else {
                mbrEntry(disk.sector(0), 0, c.type, 2048, 4096);
            }
            RecordingStatus status;
            auto rows = scan(&disk, false, &status);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(utf8(rows[0].fileSystemName), chain ? c.chainName : c.primaryName) << int(c.type);
            const wchar_t* text = chain ? c.chainStatus : c.primaryStatus;
            EXPECT_EQ(status.texts, text ? std::vector<std::wstring>{text} : std::vector<std::wstring>{})
                << int(c.type) << " chain " << chain;
            EXPECT_EQ(utf8(rows[0].sizeMbText), "2   MB");
        }
    }
}

// An MBR entry of type 0xAF is HFS+ once its volume header is found. In a VMware
// snapshot child that holds only the disk's first 64 KiB (the table), only the parent
// image holds the header: it cannot be checked, and the entry is named HFS+ as in the
// parent, for the parser to say why it cannot read the volume; a header that is read
// and is none stays Unknown.
TEST(PartitionTable, HfsEntryWhoseHeaderOnlyTheParentHolds) {
    for (const char* image : {"hfs-base.vmdk", "hfs-child.vmdk"}) {
        PellicorShared shared;
        FileReadSeekVmdk reader{shared};
        ASSERT_TRUE(reader.open(platform::fromUtf8(fixture(std::string("disk/") + image)))) << image;
        const auto rows = scan(&reader, false);
        ASSERT_EQ(rows.size(), 1u) << image;
        EXPECT_EQ(utf8(rows[0].fileSystemName), "HFS+") << image;
        EXPECT_EQ(rows[0].startSector, 2048) << image;
    }
    SparseDisk disk(1 << 20);
    mbrEntry(disk.sector(0), 0, 0xAF, 2048, 4096);
    const auto rows = scan(&disk, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(utf8(rows[0].fileSystemName), "Unknown");
}

// Makes the GPT at the start of a patched disk check out again: its header's CRCs over
// the array of 128 entries in sectors 2 to 33, as sgdisk lays it out.
void sealPrimaryGpt(disktest::OverlayReader& overlay) {
    std::vector<uint8_t> entries;
    for (uint64_t sector = 2; sector < 34; ++sector) {
        const std::vector<uint8_t>& bytes = overlay.sector(sector);
        entries.insert(entries.end(), bytes.begin(), bytes.end());
    }
    testsupport::sealGptHeader(overlay.sector(1).data(), entries.data(), entries.size());
}

// Patches of the real GPT disk.
TEST(PartitionTable, GptDamageAndSizeFields) {
    Disk disk("gpt.vdi");
    {
        // An entry whose volume lies past the end of the disk is passed over (the
        // table's checksums right, so that it is believed).
        disktest::OverlayReader overlay(&disk.reader);
        auto& entries = overlay.sector(2);
        disktest::put64(entries, 32, uint64_t{1} << 40);
        disktest::put64(entries, 40, (uint64_t{1} << 40) + 100000);
        sealPrimaryGpt(overlay);
        auto rows = scan(&overlay, true);
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_EQ(utf8(rows[0].fileSystemName), "FAT16");
    }
    {
        // FAT size fields are unsigned: a 16-bit count of 65535 sectors is 31 MiB, a
        // 32-bit count with its top bit set is 1 TiB.
        disktest::OverlayReader overlay(&disk.reader);
        auto& fat16 = overlay.sector(22528);
        fat16[19] = 0xFF;
        fat16[20] = 0xFF;
        auto& fat32 = overlay.sector(75776);
        disktest::put32(fat32, 32, 0x80000000);
        auto rows = scan(&overlay, true);
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(utf8(rows[1].sizeMbText), "31  MB");
        EXPECT_EQ(utf8(rows[2].sizeMbText), "1048576  MB");
    }
    {
        // An NTFS volume under 1 MiB gives no row; a FAT whose clusters make it FAT12
        // (64 sectors a cluster: 800 clusters) is "found unknown..." without a row.
        disktest::OverlayReader overlay(&disk.reader);
        disktest::put64(overlay.sector(2048), 40, 2000);
        overlay.sector(22528)[13] = 64;
        RecordingStatus status;
        auto rows = scan(&overlay, true, &status);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(utf8(rows[0].fileSystemName), "FAT32");
        EXPECT_EQ(status.texts.front(), L"found unknown...");
    }
}

// GPT disks made by sgdisk, mmls the oracle: every used entry of the array the header
// describes is listed, past the 72nd and wherever in the array it lies; a header that
// claims more entries than its own space before the first usable sector holds has the
// rest left out, counted and said, also by the probe.
TEST(PartitionTable, GptEntriesOfTheWholeArray) {
    const std::string dir = testsupport::scratchDir("gpt-entries");
    using testsupport::shellQuote;
    // sgdisk's options after those of a fresh table (-o).
    std::string many = "-a 8";
    for (int i = 1; i <= 128; ++i) many += " -n " + std::to_string(i) + ":0:+4K";
    auto make = [&](const std::string& raw, const std::string& options) {
        const std::string q = shellQuote(raw);
        return testsupport::run("rm -f " + q + " && truncate -s 4M " + q + " && sgdisk -o " + options + " " + q +
                                " >/dev/null");
    };
    struct Case {
        const char* name;
        std::string sgdisk;
        size_t rows;
    };
    const Case cases[] = {
        {"entry 100 alone", "-n 100:2048:+1M", 1},
        {"128 entries", many, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir + "/disk.raw";
        ASSERT_EQ(make(raw, c.sgdisk), 0);
        ASSERT_EQ(testsupport::run("mmls -t gpt " + shellQuote(raw) + " > " + shellQuote(dir + "/mmls.txt")), 0);
        auto expected = mmlsPartitions(dir + "/mmls.txt");
        ASSERT_EQ(expected.size(), c.rows);
        MemoryReader reader(testsupport::readFile(raw));
        const GptScan gpt(&reader);
        const auto& rows = gpt.owner.volumes;
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(rows[i].startSector, expected[i].start) << i;
            EXPECT_EQ(rows[i].sectorCount, expected[i].length) << i;
            EXPECT_EQ(utf8(rows[i].volumeNumberText), std::to_string(i));
        }
        EXPECT_EQ(gpt.partition.gptEntriesLeftOut, 0);
        EXPECT_TRUE(gpt.status.texts.empty()) << utf8(gpt.status.last());
    }

    // The 128-entry disk (the last case's), both its headers claiming 256 entries (each
    // header's own checksum right): the 128 after the 32 sectors of entries each copy
    // has room for are left out, and the volumes of the array it holds are listed.
    const std::string raw = dir + "/disk.raw";
    std::vector<uint8_t> bytes = testsupport::readFile(raw);
    for (const size_t header : {size_t{512}, bytes.size() - 512}) {
        ASSERT_EQ(std::memcmp(bytes.data() + header, "EFI PART", 8), 0);
        bytes[header + 80] = 0;
        bytes[header + 81] = 1;  // 256
        testsupport::sealGptHeader(bytes.data() + header, nullptr, 0);
    }
    ASSERT_TRUE(testsupport::writeFile(raw, bytes));
    MemoryReader reader(bytes);
    RecordingStatus status;
    auto rows = scan(&reader, true, &status);
    EXPECT_EQ(rows.size(), 128u);
    const std::wstring said = L"128 entries of the GPT could not be read; the volumes they hold are not listed.";
    EXPECT_EQ(status.texts, std::vector<std::wstring>{said});
    const std::string vdi = dir + "/claims.vdi";
    ASSERT_EQ(testsupport::run("qemu-img convert -f raw -O vdi " + shellQuote(raw) + " " + shellQuote(vdi)), 0);
    const testsupport::ProbeOutput listed = testsupport::runProbe("volumes --gpt " + shellQuote(vdi), dir);
    EXPECT_EQ(listed.rc, 1);
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 128);
    EXPECT_NE(listed.err.find(utf8(said)), std::string::npos) << listed.err;
}

// A GPT disk as sgdisk writes it, with a FAT32, a FAT16 and an ext4 volume made by
// mkfs.fat (files put in with mcopy) and mke2fs, and the hybrid MBR sgdisk -h writes
// over it: 0xEE, then 0x07 for both FAT volumes (as for every "Microsoft basic data"
// partition) and 0x83. src/ holds the files put in; mmls.txt is mmls's view of the GPT.
std::string hybridDisk(const std::string& name) {
    const std::string dir = testsupport::scratchDir(name);
    std::string out;
    const int rc = testsupport::run(
        "cd " + testsupport::shellQuote(dir) + " && bash -euo pipefail -c " + testsupport::shellQuote(R"(
export MTOOLS_SKIP_CHECK=1
mkdir -p src/Docs
printf 'a small text file\n' > src/Docs/small.txt
head -c 200000 /dev/urandom > src/Docs/big.bin
truncate -s 40M fat32.img; mkfs.fat -F 32 -n HYBRID32 fat32.img >/dev/null; mcopy -s -i fat32.img src/Docs ::/
truncate -s 16M fat16.img; mkfs.fat -F 16 -n HYBRID16 fat16.img >/dev/null; mcopy -s -i fat16.img src/Docs ::/
mke2fs -q -F -t ext4 -d src ext4.img 16M
truncate -s 80M disk.raw
sgdisk -o -n 1:2048:+40M -t 1:0700 -n 2:0:+16M -t 2:0700 -n 3:0:+16M -t 3:8300 disk.raw >/dev/null
i=0; for v in fat32 fat16 ext4; do
    start=$(sgdisk -i $((i + 1)) disk.raw | sed -n 's/^First sector: \([0-9]*\).*/\1/p')
    dd if=$v.img of=disk.raw bs=512 seek=$start conv=notrunc,sparse status=none; i=$((i + 1))
done
rm -f fat32.img fat16.img ext4.img
sgdisk -h 1:2:3 disk.raw >/dev/null
mmls -t gpt disk.raw > mmls.txt
)") + " 2>&1",
        &out);
    EXPECT_EQ(rc, 0) << out;
    return dir;
}

// A GPT whose table at the disk's start fails its checks is read from the backup at
// the disk's end, as sgdisk and mmls read it, and the scan says so: with the header and
// entries at the start zeroed (sgdisk -v: "Main header: ERROR", "Backup header: OK"),
// and with the header sound but an entry zeroed, which its array's CRC catches. Every
// volume is listed and the probe exits 0. With the backup gone too the damaged table at
// the start is all there is (sgdisk finds no GPT): that is said, and the probe exits 1.
TEST(PartitionTable, GptReadFromItsBackupWhenTheTableAtTheStartIsDamaged) {
    using testsupport::shellQuote;
    const std::string dir = hybridDisk("gpt-backup");
    const auto expected = mmlsPartitions(dir + "/mmls.txt");
    ASSERT_EQ(expected.size(), 3u);
    const std::string raw = dir + "/disk.raw";
    const std::string fromBackup =
        "The GPT at the disk's start is damaged; the volumes are listed from its backup at the disk's end.";
    const std::string noBackup =
        "The GPT at the disk's start is damaged, and no sound backup of it was found at the disk's end; "
        "the volumes are listed as the damaged table gives them.";
    struct Case {
        const char* name;
        std::string damage;  // dd commands on the copy
        std::vector<std::string> sgdiskSays;
        Partition::GptTable table;
        size_t rows;
        std::string said;
        int rc;
    };
    const std::string zeroStart =
        "dd if=/dev/zero of=damaged.raw bs=512 seek=1 count=33 conv=notrunc status=none";
    const Case cases[] = {
        {"sound", "true", {"No problems found."}, Partition::GptTable::Primary, 3, "", 0},
        {"header and entries at the start zeroed", zeroStart, {"Main header: ERROR", "Backup header: OK"},
         Partition::GptTable::Backup, 3, fromBackup, 0},
        {"first entry at the start zeroed",
         "dd if=/dev/zero of=damaged.raw bs=512 seek=2 count=1 conv=notrunc status=none",
         {"Main header: OK", "Main partition table: ERROR", "Backup partition table: OK"},
         Partition::GptTable::Backup, 3, fromBackup, 0},
        {"both tables zeroed",
         zeroStart + " && dd if=/dev/zero of=damaged.raw bs=512 "
                     "seek=$(( $(stat -c %s damaged.raw) / 512 - 33 )) count=33 conv=notrunc status=none",
         {"Found invalid GPT"}, Partition::GptTable::DamagedPrimary, 0, noBackup, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = dir + "/damaged.raw";
        ASSERT_EQ(testsupport::run("cd " + shellQuote(dir) +
                                   " && cp --sparse=always disk.raw damaged.raw && " + c.damage),
                  0);
        std::string verified;
        testsupport::run("sgdisk -v " + shellQuote(copy) + " 2>&1", &verified);
        for (const std::string& line : c.sgdiskSays) {
            EXPECT_NE(verified.find(line), std::string::npos) << verified;
        }

        MemoryReader reader(testsupport::readFile(copy));
        const GptScan gpt(&reader);
        EXPECT_EQ(gpt.partition.gptTable, c.table);
        EXPECT_EQ(gpt.partition.gptEntriesLeftOut, 0);
        EXPECT_EQ(utf8(gpt.partition.gptNotice()), c.said);
        const auto& rows = gpt.owner.volumes;
        ASSERT_EQ(rows.size(), c.rows);
        const char* names[] = {"FAT32", "FAT16", "extX"};
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].startSector, expected[i].start) << i;
            EXPECT_EQ(rows[i].sectorCount, expected[i].length) << i;
            EXPECT_EQ(utf8(rows[i].fileSystemName), names[i]) << i;
        }
        if (!c.said.empty()) {
            ASSERT_FALSE(gpt.status.texts.empty());
            EXPECT_EQ(utf8(gpt.status.texts.front()), c.said);
        }

        const std::string vdi = dir + "/damaged.vdi";
        ASSERT_EQ(testsupport::run("qemu-img convert -f raw -O vdi " + shellQuote(copy) + " " + shellQuote(vdi)),
                  0);
        const testsupport::ProbeOutput listed = testsupport::runProbe("volumes --gpt " + shellQuote(vdi), dir);
        EXPECT_EQ(listed.rc, c.rc) << listed.err;
        EXPECT_EQ(static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')), c.rows);
        EXPECT_EQ(listed.err, c.said.empty() ? std::string() : "grenvale-probe: " + c.said + "\n");
    }
}

// The hybrid MBR's 0x07 entries hold FAT volumes, which their boot sectors name by the
// FAT parser's own check: they are listed as FAT32 and FAT16, not NTFS, and their
// export writes the files put in. (An NTFS volume under 0x07 stays NTFS: the MBR
// fixture's first volume.)
TEST(PartitionTable, MbrType07EntriesHoldingFatVolumes) {
    using testsupport::shellQuote;
    const std::string dir = hybridDisk("mbr-type07");
    const auto expected = mmlsPartitions(dir + "/mmls.txt");
    ASSERT_EQ(expected.size(), 3u);
    MemoryReader reader(testsupport::readFile(dir + "/disk.raw"));
    RecordingStatus status;
    const auto rows = scan(&reader, false, &status);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(utf8(rows[0].fileSystemName), "Unknown");  // the protective 0xEE entry
    const char* names[] = {"FAT32", "FAT16", "extX"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(utf8(rows[i + 1].fileSystemName), names[i]) << i;
        EXPECT_EQ(rows[i + 1].startSector, expected[i].start) << i;
    }
    EXPECT_EQ(status.texts, (std::vector<std::wstring>{L"found UNKNOWN...", L"found FAT 32...", L"found FAT 16...",
                                                       L"found ext2..."}));

    const std::string vdi = dir + "/disk.vdi";
    ASSERT_EQ(testsupport::run("qemu-img convert -f raw -O vdi " + shellQuote(dir + "/disk.raw") + " " +
                               shellQuote(vdi)),
              0);
    for (int volume : {1, 2}) {
        SCOPED_TRACE(volume);
        const std::string out = dir + "/out" + std::to_string(volume);
        const testsupport::ProbeOutput exported =
            testsupport::runProbe("export " + shellQuote(vdi) + " --volume " + std::to_string(volume) +
                                      " --path ROOT --out " + shellQuote(out),
                                  dir);
        EXPECT_EQ(exported.rc, 0) << exported.err;
        EXPECT_EQ(testsupport::run("diff -r " + shellQuote(dir + "/src") + " " + shellQuote(out)), 0);
    }
}

TEST(PartitionTable, Probes) {
    Disk mbr("mbr.vdi");
    Partition p(mbr.shared);
    EXPECT_TRUE(p.isExFatBootSector(&mbr.reader, 94208));
    EXPECT_FALSE(p.isExFatBootSector(&mbr.reader, 2048));
    EXPECT_FALSE(p.isExFatBootSector(&mbr.reader, int64_t{1} << 50));
    Disk gpt("gpt.vdi");
    EXPECT_TRUE(p.isHfsPlusVolume(&gpt.reader, 231424));
    EXPECT_FALSE(p.isHfsPlusVolume(&gpt.reader, 231426));
    EXPECT_FALSE(p.isHfsPlusVolume(&gpt.reader, -5));
}

// ---------- the sector-by-sector search ----------

struct Hit {
    std::string kind;
    int64_t sector;
};

std::vector<Hit> sigfindHits() {
    std::ifstream in(fixture("disk/gpt-wiped.sigfind.txt"));
    std::vector<Hit> hits;
    Hit h;
    while (in >> h.kind >> h.sector) hits.push_back(h);
    return hits;
}

// The volume a search row should name, from the partition (of the intact disk's
// table) that holds the signature.
std::string nameFor(const Hit& hit) {
    for (const auto& p : mmlsPartitions(fixture("disk/gpt.mmls.txt"))) {
        if (hit.sector < p.start || hit.sector >= p.start + p.length) continue;
        if (hit.kind == "ntfs") return "NTFS";
        if (hit.kind == "exfat") return "FAT64";
        if (hit.kind == "hfsplus") return "HFS+";
        return p.description == "fat32 volume" ? "FAT32" : "FAT16";
    }
    return "?";
}

struct Search {
    Disk disk{"gpt-wiped.vdi"};
    RecordingOwner owner;
    RecordingStatus status;
    RecordingProgress progress;
    Partition partition{disk.shared};
    Search() {
        partition.ownerDialog = &owner;
        partition.statusControl = &status;
        partition.progressWindow = &progress;
    }
    std::vector<VolumeRecord> run(readWriteInterface* reader = nullptr) {
        partition.advancedScan(reader != nullptr ? reader : &disk.reader);
        return owner.volumes;
    }
};

void expectRows(const std::vector<VolumeRecord>& rows, const std::vector<Hit>& hits) {
    ASSERT_EQ(rows.size(), hits.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t start = hits[i].kind == "hfsplus" ? hits[i].sector - 2 : hits[i].sector;
        EXPECT_EQ(rows[i].startSector, start) << i;
        EXPECT_EQ(utf8(rows[i].fileSystemName), nameFor(hits[i])) << i;
        EXPECT_EQ(utf8(rows[i].volumeNumberText), std::to_string(i));
    }
}

std::vector<Hit> sortedHits() {
    auto hits = sigfindHits();
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.sector < b.sector; });
    return hits;
}

// Without skipping, every boot sector and volume header sigfind finds becomes a row,
// backups included, in disk order; each is put on top of the list as it is found.
TEST(AdvancedSearch, FindsEverySignatureSigfindFinds) {
    Search s;
    auto rows = s.run();
    auto hits = sortedHits();
    ASSERT_EQ(hits.size(), 10u);
    expectRows(rows, hits);
    ASSERT_EQ(s.owner.rowsOnTop.size(), rows.size());
    EXPECT_EQ(s.owner.rowsOnTop.back().startSector, rows.back().startSector);
    EXPECT_EQ(s.owner.buttonStates, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.status.texts.front(), L"Scanning partition.....");
    EXPECT_EQ(s.status.last(), L"Scanned Partitions");
    EXPECT_EQ(s.progress.ranges, std::vector<uint64_t>{1000});
    EXPECT_EQ(s.progress.positions.back(), 1000u);
    EXPECT_EQ(utf8(rows[0].sizeMbText), "7   MB");
    EXPECT_EQ(utf8(rows[2].sizeMbText), "25  MB");
}

// With skipping, each volume is listed once, from its first sector, and nothing
// inside it is tested: exactly the partitions of the intact table that hold a volume
// the search knows.
TEST(AdvancedSearch, SkipListsEachVolumeOnce) {
    Search s;
    s.partition.skipVolumeSize = 1;
    auto rows = s.run();
    std::vector<Hit> starts;
    for (const auto& h : sortedHits()) {
        for (const auto& p : mmlsPartitions(fixture("disk/gpt.mmls.txt"))) {
            if (h.sector == p.start || (h.kind == "hfsplus" && h.sector - 2 == p.start)) starts.push_back(h);
        }
    }
    ASSERT_EQ(starts.size(), 6u);
    expectRows(rows, starts);
}

// A range is searched in whole chunks from its start: the chunk in which the end lies
// is searched, the next is not.
TEST(AdvancedSearch, RangeStopsAtTheChunkHoldingItsEnd) {
    struct Case {
        int64_t start, end;
    };
    for (const Case c : {Case{18000, 20047}, Case{18000, 20048}, Case{75000, 75100}, Case{198656, 0},
                         Case{-300, 4000}}) {
        Search s;
        s.partition.startSector = c.start;
        s.partition.endSector = c.end;
        auto rows = s.run();
        const int64_t first = std::max<int64_t>(c.start, 0);
        const int64_t limit = c.end > 0 ? first + 2048 * ((c.end - first) / 2048 + 1) : INT64_MAX;
        std::vector<Hit> inside;
        for (const auto& h : sortedHits()) {
            if (h.sector >= first && h.sector < limit) inside.push_back(h);
        }
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        expectRows(rows, inside);
        EXPECT_EQ(s.status.last(), L"Scanned Partitions");
    }
}

TEST(AdvancedSearch, StopKeepsTheRowsFound) {
    struct StopOnFirst : RecordingStatus {
        Partition* p = nullptr;
        void setStatus(const std::wstring& text) override {
            RecordingStatus::setStatus(text);
            if (text == L"found NTFS 1...") p->stopRequested = 1;
        }
    };
    Search s;
    StopOnFirst status;
    status.p = &s.partition;
    s.partition.statusControl = &status;
    s.partition.stopRequested = 1;  // left over from an earlier run: cleared at the start
    auto rows = s.run();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(status.last(), L"Scanned Partitions");
    EXPECT_EQ(s.owner.buttonStates, (std::vector<bool>{false, true}));
}

TEST(AdvancedSearch, EmptyDiskSizeFindsNothing) {
    Search s;
    s.disk.shared.diskSectorCount = 0;
    EXPECT_TRUE(s.run().empty());
    EXPECT_EQ(s.owner.buttonStates, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.status.last(), L"Scanned Partitions");
}

// The disk's last chunk, shorter than 1 MiB, is read and searched too.
TEST(AdvancedSearch, LastPartialChunkIsSearched) {
    Search s;
    disktest::OverlayReader overlay(&s.disk.reader);
    // A copy of the NTFS boot sector near the end of a disk whose size is no whole
    // number of chunks.
    overlay.sector(239000) = overlay.sector(2048);
    s.disk.shared.diskSectorCount = 239616 - 100;
    s.partition.skipVolumeSize = 1;
    auto rows = s.run(&overlay);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().startSector, 239000);
    EXPECT_EQ(utf8(rows.back().fileSystemName), "NTFS");
    EXPECT_EQ(s.owner.buttonStates, (std::vector<bool>{false, true}));
}

// A skip resumes at the first sector after the volume: a volume right behind an HFS+
// volume (whose header lies two sectors into it) is still found, and an HFS+ header
// in sector 1 would start a volume before the disk and gives no row.
TEST(AdvancedSearch, SkipResumesRightAfterTheVolume) {
    Search s;
    disktest::OverlayReader overlay(&s.disk.reader);
    const auto& header = overlay.sector(231426);
    const uint64_t blocks = uint64_t{header[44]} << 24 | header[45] << 16 | header[46] << 8 | header[47];
    const uint64_t blockSize = uint64_t{header[40]} << 24 | header[41] << 16 | header[42] << 8 | header[43];
    const uint64_t after = 231424 + blocks * blockSize / 512;
    overlay.sector(after) = overlay.sector(198656);  // an exFAT boot sector
    overlay.sector(1) = overlay.sector(231426);
    s.partition.skipVolumeSize = 1;
    auto rows = s.run(&overlay);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[5].startSector, 231424);
    EXPECT_EQ(rows[6].startSector, static_cast<int64_t>(after));
    EXPECT_EQ(utf8(rows[6].fileSystemName), "FAT64");
    for (const auto& r : rows) EXPECT_GE(r.startSector, 0);
}

// Sizes from the sector tests saturate instead of wrapping; absurd HFS+ sizes are no
// volume.
TEST(AdvancedSearch, SizeLimits) {
    {
        Search s;
        disktest::OverlayReader overlay(&s.disk.reader);
        disktest::put64(overlay.sector(2048), 40, uint64_t{1} << 62);
        s.partition.skipVolumeSize = 1;
        auto rows = s.run(&overlay);
        ASSERT_EQ(rows.size(), 1u);  // its skip runs past the end of the disk
        EXPECT_EQ(utf8(rows[0].fileSystemName), "NTFS");
        EXPECT_EQ(rows[0].startSector, 2048);
        EXPECT_EQ(utf8(rows[0].sizeMbText), std::to_string(INT64_MAX / (1 << 20)) + "   MB");
        EXPECT_EQ(s.owner.buttonStates, (std::vector<bool>{false, true}));
    }
    {
        Search s;
        disktest::OverlayReader overlay(&s.disk.reader);
        auto& hfs = overlay.sector(231426);  // 0xF0000000 blocks of 8 KiB: 30 TiB
        const std::vector<uint8_t> blocks = disktest::be32Bytes(0xF0000000), size = disktest::be32Bytes(8192);
        std::copy(blocks.begin(), blocks.end(), hfs.begin() + 44);
        std::copy(size.begin(), size.end(), hfs.begin() + 40);
        s.partition.skipVolumeSize = 1;
        auto rows = s.run(&overlay);
        ASSERT_EQ(rows.size(), 6u);  // the alternate header at the volume's end remains
        EXPECT_EQ(utf8(rows[5].fileSystemName), "HFS+");
        EXPECT_EQ(rows[5].startSector, 234584);
    }
}

}  // namespace
