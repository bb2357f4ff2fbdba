// The ext parser against claims larger than the disk, tables that several group
// descriptors or directories share, damaged primary group descriptors (read from group
// 1's copy) and roots that cannot be read (the volume refused): volumes made by mke2fs
// -d, damaged with debugfs or by patching their bytes, read through grenvale-probe and
// the parser, with fls and the files written in as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "browser/scan_session.h"
#include "filesystems/ext/ext.h"
#include "filesystems/ext/ext_scan.h"
#include "filesystems/parser_common.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using testsupport::run;
using testsupport::shellQuote;
using testsupport::splitTabs;

namespace {

std::string sh(const std::string& command) {
    std::string out;
    int rc = run(command, &out);
    EXPECT_EQ(rc, 0) << command;
    return out;
}

// A source tree of a few files with distinct contents under `dir`/src.
std::string writeSource(const std::string& dir, int files) {
    std::string src = dir + "/src";
    sh("mkdir -p " + shellQuote(src + "/sub"));
    for (int i = 1; i <= files; ++i) {
        std::vector<unsigned char> bytes(static_cast<size_t>(i) * 997);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>((k * 31 + i * 7) ^ (k >> 8));
        testsupport::writeFile(src + "/file" + std::to_string(i) + ".bin", bytes);
    }
    testsupport::writeFile(src + "/sub/note.txt", {'n', 'o', 't', 'e', '\n'});
    return src;
}

// A 16 MiB ext4 volume of 1 KiB blocks that mke2fs makes from writeSource(dir, files):
// the image dir + "/vol.img", its files in dir + "/src".
std::string smallVolume(const std::string& dir, int files) {
    const std::string src = writeSource(dir, files);
    const std::string image = dir + "/vol.img";
    sh("mke2fs -q -F -t ext4 -b 1024 -d " + shellQuote(src) + " " + shellQuote(image) + " 16M 2>/dev/null");
    return image;
}

struct ProbeRun {
    int rc = 0;
    std::string out;
};

ProbeRun probe(const std::string& args) {
    ProbeRun r;
    r.rc = run(shellQuote(testsupport::probePath()) + " " + args + " 2>/dev/null", &r.out);
    return r;
}

// The probe's stderr, with its exit status.
ProbeRun probeErrors(const std::string& args, const std::string& dir) {
    const testsupport::ProbeOutput said = testsupport::runProbe(args, dir);
    ProbeRun r;
    r.rc = said.rc;
    r.out = said.err;
    return r;
}

// Paths of the probe's listing lines (without "ROOT/"), with their sizes.
std::map<std::string, uint64_t> listed(const std::string& text) {
    std::map<std::string, uint64_t> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto parts = splitTabs(line);
        if (parts.size() == 4 && parts[3].rfind("ROOT/", 0) == 0 && parts[3] != "ROOT/.") {
            out[parts[3].substr(5)] = std::stoull(parts[2]);
        }
    }
    return out;
}

// fls -r -p of a volume: live folders, files and links with their sizes.
std::map<std::string, uint64_t> flsListing(const std::string& image) {
    std::map<std::string, uint64_t> out;
    std::stringstream in(sh("fls -r -p -l " + shellQuote(image)));
    std::string line;
    while (std::getline(in, line)) {
        auto parts = splitTabs(line);
        if (parts.size() < 8 || parts[0].find('*') != std::string::npos || parts[1].rfind("$OrphanFiles", 0) == 0) continue;
        char type = parts[0][parts[0].find(' ') - 1];
        if (type == 'r' || type == 'd' || type == 'l') out[parts[1]] = type == 'd' ? 0 : std::stoull(parts[6]);
    }
    return out;
}

std::map<std::string, uint64_t> withoutFolderSizes(std::map<std::string, uint64_t> listing,
                                                   const std::map<std::string, uint64_t>& oracle) {
    for (auto& [path, size] : listing) {
        auto it = oracle.find(path);
        if (it != oracle.end() && it->second == 0) size = 0;
    }
    return listing;
}

// patch FILE at OFFSET with a little-endian 32-bit VALUE.
void patch32(const std::string& file, uint64_t offset, uint32_t value) {
    auto bytes = testsupport::readFile(file);
    ASSERT_LE(offset + 4, bytes.size());
    for (int k = 0; k < 4; ++k) bytes[offset + k] = static_cast<unsigned char>(value >> (8 * k));
    ASSERT_TRUE(testsupport::writeFile(file, bytes));
}

// A VDI disk of `mib` MiB with one type-0x83 MBR entry from sector 2048 that holds
// `volume` (none: zeros) and whose size field says `claimedSectors`.
std::string makeDisk(const std::string& dir, const std::string& volume, int mib, uint32_t claimedSectors) {
    std::string raw = dir + "/disk.raw", vdi = dir + "/disk.vdi";
    sh("rm -f " + shellQuote(raw) + " " + shellQuote(vdi) + " && truncate -s " + std::to_string(mib) + "M " + shellQuote(raw));
    sh("printf 'label: dos\\nunit: sectors\\nstart=2048, size=" + std::to_string((mib - 2) * 2048) +
       ", type=83\\n' | sfdisk -q " + shellQuote(raw));
    if (!volume.empty()) sh("dd if=" + shellQuote(volume) + " of=" + shellQuote(raw) + " bs=1M seek=1 conv=notrunc status=none");
    patch32(raw, 446 + 12, claimedSectors);
    sh("qemu-img convert -f raw -O vdi " + shellQuote(raw) + " " + shellQuote(vdi));
    return vdi;
}

// The whole volume 0 of DISK exported into the empty folder OUT (made anew).
ProbeRun exportAll(const std::string& disk, const std::string& out) {
    sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
    return probe("export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out));
}

// A 26 MiB disk with one type-0x83 MBR entry from sector 2048 whose size claims about
// 2 TiB: the volume is the probe's volume 0 and is read only up to the disk's end.
TEST(ExtClaims, APartitionClaimBeyondTheDiskIsCutAtItsEnd) {
    std::string dir = testsupport::scratchDir("ext-claim-2tib");
    std::string src = writeSource(dir, 40);
    std::string vol = dir + "/vol.img";
    sh("mke2fs -q -F -t ext4 -b 1024 -d " + shellQuote(src) + " " + shellQuote(vol) + " 24M");
    // The superblock and every backup (1 KiB blocks) zeroed: no file system is left to find.
    std::string noBackup = dir + "/nobackup.img";
    sh("cp " + shellQuote(vol) + " " + shellQuote(noBackup));
    std::stringstream backups(sh("dumpe2fs " + shellQuote(vol) +
                                 " 2>/dev/null | sed -n 's/.*[Bb]ackup superblock at \\([0-9]*\\).*/\\1/p'"));
    std::string zero = "dd if=/dev/zero of=" + shellQuote(noBackup) + " conv=notrunc status=none bs=1024 count=1 seek=";
    sh(zero + "1");
    int zeroed = 0;
    for (std::string block; backups >> block; ++zeroed) sh(zero + block);
    ASSERT_GT(zeroed, 0);

    // The superblock claims 2^32 - 1 blocks and as many inodes.
    std::string hugeCounts = dir + "/huge.img";
    sh("cp " + shellQuote(vol) + " " + shellQuote(hugeCounts));
    patch32(hugeCounts, 1024 + 0, 0xFFFFFFFFu);
    patch32(hugeCounts, 1024 + 4, 0xFFFFFFFFu);

    const auto oracle = flsListing(vol);
    struct Case {
        const char* what;
        std::string volume;  // empty: the volume's sectors are zeros
        int rc;
    } cases[] = {{"an ext4 volume", vol, 0}, {"huge block and inode counts", hugeCounts, 0}, {"zeros", "", 1}, {"no superblock and no backup", noBackup, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string vdi = makeDisk(dir, c.volume, 26, 0xFFFFF000u);
        ProbeRun list = probe("list " + shellQuote(vdi) + " --volume 0");
        EXPECT_EQ(list.rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(list.out, "");
            // The refusal says why: no superblock was found.
            const ProbeRun said = probeErrors("list " + shellQuote(vdi) + " --volume 0", dir);
            EXPECT_EQ(said.out, "grenvale-probe: " +
                                    platform::toUtf8(fscommon::nothingFoundText(
                                        L"Standard", L"no ext2/3/4 superblock was found, nor a backup copy of one")) +
                                    "\n");
            continue;
        }
        EXPECT_EQ(withoutFolderSizes(listed(list.out), oracle), oracle);
        // The bytes come out as they were written.
        std::string out = dir + "/out";
        sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
        ProbeRun exported = probe("export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(out));
        EXPECT_EQ(exported.rc, 0) << exported.out;
        EXPECT_EQ(sh("diff -r -x lost+found " + shellQuote(src) + " " + shellQuote(out)), "");
    }
}

// The named entries below ROOT of a parser's scan by path, sizes of folders 0.
std::map<std::string, uint64_t> pathsOf(const ext2Class& parser) {
    std::map<std::string, uint64_t> out;
    std::vector<std::pair<int64_t, std::string>> stack;
    int64_t root = parser.rootPosition();
    if (root < 0) return out;
    stack.push_back({root, ""});
    size_t guard = parser.entries.size() + 1;
    while (!stack.empty() && guard-- > 0) {
        auto [at, prefix] = stack.back();
        stack.pop_back();
        for (int64_t c = parser.entries.at(at).firstChild; c >= 0; c = parser.entries.at(c).nextSibling) {
            const ExtInodeRecord& r = parser.entries.at(c);
            std::string path = prefix + parser.nameOf(r);
            if (path == ".") continue;
            bool folder = ext::isFolderMode(r.mode);
            out[path] = folder ? 0 : r.size;
            if (folder) stack.push_back({c, path + "/"});
        }
    }
    return out;
}

// Runs the debugfs -w commands (one a line) on IMAGE.
void debugfsWrite(const std::string& image, const std::string& commands) {
    const std::string script = image + ".debugfs";
    testsupport::writeFile(script, std::vector<unsigned char>(commands.begin(), commands.end()));
    sh("debugfs -w -f " + shellQuote(script) + " " + shellQuote(image) + " >/dev/null 2>&1");
}

// One parser over a raw volume image in memory.
struct Volume {
    MemoryReader reader;
    ext2Class parser;
    RecordingTree tree;
    RecordingStatus status;

    explicit Volume(const std::string& image) {
        EXPECT_TRUE(reader.open(platform::fromUtf8(image)));
        parser.tree = &tree;
        parser.statusControl = &status;
        parser.volume.fileSystemName = L"extX";
        parser.volume.sizeMbText = std::to_wstring(std::max<size_t>(1, reader.bytes().size() >> 20)) + L"   MB";
    }
    std::map<std::string, uint64_t> paths() { return pathsOf(parser); }
};

// An ext2 volume of 64 groups (1 KiB blocks, 256 blocks and 512 inodes per group)
// whose files all live in group 0, then damaged with debugfs.
struct SharedTables {
    std::string dir, src, image;
    std::map<std::string, uint64_t> oracle;

    explicit SharedTables(const std::string& name) {
        dir = testsupport::scratchDir(name);
        src = dir + "/src";
        sh("mkdir -p " + shellQuote(src + "/d0"));
        for (int i = 1; i <= 300; ++i) testsupport::writeFile(src + "/file" + std::to_string(i) + ".txt", {'f', static_cast<unsigned char>(i)});
        for (int i = 1; i <= 150; ++i) {
            testsupport::writeFile(src + "/d0/a-longer-name-number-" + std::to_string(i) + ".txt", {'d', static_cast<unsigned char>(i)});
        }
        for (int k = 1; k <= 20; ++k) sh("mkdir " + shellQuote(src + "/e" + std::to_string(k)));
        image = dir + "/vol.img";
        sh("mke2fs -q -F -t ext2 -b 1024 -g 256 -N 32768 -I 128 -d " + shellQuote(src) + " " + shellQuote(image) + " 16M 2>/dev/null");
        oracle = flsListing(image);
    }
    std::string damaged(const std::string& name, const std::string& commands) {
        std::string copy = dir + "/" + name + ".img";
        sh("cp " + shellQuote(image) + " " + shellQuote(copy));
        debugfsWrite(copy, commands);
        return copy;
    }
};

// Every group descriptor names group 0's inode table and counts all its inodes in use:
// the table is read once, and the records stay within the inodes of that one table.
TEST(ExtClaims, DescriptorsNamingOneInodeTableReadItOnce) {
    SharedTables v("ext-shared-tables");
    std::string table = sh("dumpe2fs " + shellQuote(v.image) + " 2>/dev/null | sed -n 's/.*Inode table at \\([0-9]*\\)-.*/\\1/p' | head -1");
    table.pop_back();
    std::string commands;
    for (int g = 1; g < 64; ++g) {
        commands += "set_bg " + std::to_string(g) + " inode_table " + table + "\n";
        commands += "set_bg " + std::to_string(g) + " free_inodes_count 0\n";
    }
    std::string shared = v.damaged("shared", commands);
    ASSERT_EQ(sh("dumpe2fs " + shellQuote(shared) + " 2>/dev/null | grep -c 'Inode table at " + table + "-'"), "64\n");

    Volume vol(shared);
    vol.parser.attachReader(&vol.reader);
    vol.parser.volumeSizeBytes = static_cast<int64_t>(vol.reader.bytes().size());
    ASSERT_TRUE(vol.parser.findSuperblock());
    ASSERT_TRUE(vol.parser.loadGroupDescriptors());
    ASSERT_EQ(vol.parser.groupCount, 64u);
    uint64_t readsBefore = vol.reader.readCalls;
    vol.parser.scanGroups();
    EXPECT_LE(vol.parser.inodeRecords.size(), vol.parser.inodesPerGroup);
    // One table of 64 KiB: a handful of reads, not one per group.
    EXPECT_LE(vol.reader.readCalls - readsBefore, 4u);
    vol.parser.scanDirectories();
    vol.parser.buildEntryMap();
    vol.parser.linkRecords();
    // Every file lives in group 0: the listing is the undamaged one.
    EXPECT_EQ(vol.paths(), v.oracle);
}

// Twenty empty directories whose block maps are made to name d0's blocks: those blocks
// are read once, so each of d0's names is listed once, and the others show as empty.
TEST(ExtClaims, DirectoriesSharingBlocksDoNotReadThemAgain) {
    SharedTables v("ext-shared-blocks");
    std::stringstream blocks(sh("debugfs -R 'blocks /d0' " + shellQuote(v.image) + " 2>/dev/null"));
    std::vector<std::string> list;
    for (std::string b; blocks >> b;) list.push_back(b);
    ASSERT_GE(list.size(), 3u);
    std::string commands;
    for (int k = 1; k <= 20; ++k) {
        std::string e = "/e" + std::to_string(k);
        commands += "sif " + e + " size " + std::to_string(list.size() * 1024) + "\n";
        for (size_t i = 0; i < list.size(); ++i) commands += "sif " + e + " block[" + std::to_string(i) + "] " + list[i] + "\n";
    }
    std::string dirs = v.damaged("dirs", commands);
    // fls reads each directory's blocks: it names d0's files under all 21 folders.
    EXPECT_EQ(flsListing(dirs).size(), v.oracle.size() + 20 * 150);

    Volume vol(dirs);
    ASSERT_EQ(extscan::run(vol.parser, &vol.reader), extscan::Result::Done);
    auto paths = vol.paths();
    EXPECT_EQ(paths.size(), v.oracle.size());
    std::map<std::string, int> names;
    for (const auto& [path, size] : paths) {
        if (path.find("a-longer-name-number-") != std::string::npos) ++names[path.substr(path.find('/') + 1)];
    }
    EXPECT_EQ(names.size(), 150u);
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
    // The probe lists the same and exits 0.
    ProbeRun listing = probe("list " + shellQuote(makeDisk(v.dir, dirs, 18, 16 * 2048)) + " --volume 0");
    EXPECT_EQ(listing.rc, 0);
    EXPECT_EQ(listed(listing.out).size(), v.oracle.size());
}

// What the browser's session over an ext volume ends with: whether the scan refused the
// volume, the last status text and the boxes shown.
struct SessionEnd {
    bool refused = false;
    std::wstring status;
    std::vector<std::wstring> boxes;
};

SessionEnd runSession(readWriteInterface& reader, const wchar_t* sizeText) {
    VolumeRecord volume;
    volume.fileSystemName = L"extX";
    volume.volumeNumberText = L"0";
    volume.sizeMbText = sizeText;
    RecordingStatus status;
    RecordingMessages messages;
    RecordingTree tree;
    browser::ScanSession session;
    session.status = &status;
    session.messages = &messages;
    session.tree = &tree;
    SessionEnd end;
    EXPECT_EQ(session.open(volume, 1, &reader), browser::ScanSession::Opening::Scanning);
    session.runWorker();
    session.finish();
    end.refused = session.scan() != nullptr && session.scan()->refused();
    end.status = status.last();
    for (const auto& box : messages.shown) end.boxes.push_back(box.text);
    return end;
}

// A reader whose reads of one byte range are refused with an allocation failure.
class RefusingReader : public MemoryReader {
public:
    RefusingReader(std::vector<uint8_t> bytes, int64_t start, int64_t end)
        : MemoryReader(std::move(bytes)), start_(start), end_(end) {}
    bool read(void* buffer, uint32_t count) override {
        int64_t at = position();
        if (at < end_ && at + count > start_) throw std::bad_alloc();
        return MemoryReader::read(buffer, count);
    }

private:
    int64_t start_, end_;
};

// A failure inside a step (here an allocation refused while d0's blocks are read) ends
// the scan with "Running process Aborted....": the page shows no done box.
TEST(ExtClaims, AFailedStepAbortsTheScan) {
    SharedTables v("ext-refused-step");
    std::stringstream blocks(sh("debugfs -R 'blocks /d0' " + shellQuote(v.image) + " 2>/dev/null"));
    int64_t first = 0;
    ASSERT_TRUE(static_cast<bool>(blocks >> first));
    auto bytes = testsupport::readFile(v.image);
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "sound");
        RefusingReader reader(std::vector<uint8_t>(bytes.begin(), bytes.end()), refuse ? first * 1024 : -1, refuse ? first * 1024 + 1024 : -1);
        SessionEnd end = runSession(reader, L"16   MB");
        EXPECT_EQ(end.refused, refuse);
        EXPECT_EQ(end.status, refuse ? std::wstring(extscan::kAbortedStatus) : std::wstring(browser::kDoneText));
        EXPECT_EQ(end.boxes.empty(), refuse);
    }
}

uint64_t fileSize(const std::string& file) { return std::filesystem::file_size(file); }

// Writes `bytes` over FILE at OFFSET (the volumes are too large to copy through memory).
void writeAt(const std::string& file, uint64_t offset, const std::vector<unsigned char>& bytes) {
    ASSERT_LE(offset + bytes.size(), fileSize(file));
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

unsigned char byteAt(const std::string& file, uint64_t offset) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    return static_cast<unsigned char>(f.get());
}

void put32(const std::string& file, uint64_t offset, uint32_t value) {
    writeAt(file, offset, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                           static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
}

// A VMDK disk that ends where `volume` ends, 1 MiB past its start: one type-0x83 MBR
// entry from sector 2048 that claims `claimedSectors` (a disk cut short of its volume).
std::string diskEndingWith(const std::string& dir, const std::string& volume, uint32_t claimedSectors) {
    std::string raw = dir + "/disk.raw", vmdk = dir + "/disk.vmdk";
    uint64_t bytes = fileSize(volume);
    uint64_t sectors = (bytes + 511) / 512;
    sh("rm -f " + shellQuote(raw) + " " + shellQuote(vmdk) + " && truncate -s " + std::to_string((2048 + sectors) * 512) + " " +
       shellQuote(raw));
    sh("printf 'label: dos\\nunit: sectors\\nstart=2048, size=" + std::to_string(sectors) + ", type=83\\n' | sfdisk -q " +
       shellQuote(raw));
    sh("dd if=" + shellQuote(volume) + " of=" + shellQuote(raw) + " bs=1M seek=1 conv=notrunc status=none");
    put32(raw, 446 + 12, claimedSectors);
    sh("qemu-img convert -f raw -O vmdk " + shellQuote(raw) + " " + shellQuote(vmdk));
    return vmdk;
}

// Where mke2fs put a volume's metadata, as dumpe2fs and debugfs report it.
struct Layout {
    uint64_t blockSize = 0;
    uint64_t descriptorSize = 32;
    uint64_t groups = 0;
    uint64_t primaryDescriptors = 0;  // block of the primary table
    uint64_t backupDescriptors = 0;   // block of group 1's copy
    std::vector<uint64_t> inodeTables;  // first block of each group's table
    uint64_t rootInodeAt = 0;           // byte offset of inode 2
    uint64_t inodeSize = 0;

    explicit Layout(const std::string& image) {
        std::string q = shellQuote(image);
        auto number = [&](const std::string& command) { return std::stoull(sh(command)); };
        blockSize = number("dumpe2fs -h " + q + " 2>/dev/null | sed -n 's/^Block size: *//p'");
        inodeSize = number("dumpe2fs -h " + q + " 2>/dev/null | sed -n 's/^Inode size: *//p'");
        std::string ds = sh("dumpe2fs -h " + q + " 2>/dev/null | sed -n 's/^Group descriptor size: *//p'");
        if (!ds.empty()) descriptorSize = std::stoull(ds);
        std::stringstream tables(sh("dumpe2fs " + q + " 2>/dev/null | sed -n 's/^ *Inode table at \\([0-9]*\\)-.*/\\1/p'"));
        for (uint64_t t; tables >> t;) inodeTables.push_back(t);
        groups = inodeTables.size();
        std::stringstream gdt(sh("dumpe2fs " + q + " 2>/dev/null | sed -n 's/.*superblock at [0-9]*, Group descriptors* at \\([0-9]*\\).*/\\1/p'"));
        gdt >> primaryDescriptors >> backupDescriptors;
        rootInodeAt = inodeAt(image, "<2>", blockSize);
    }
    // Byte offset of the inode of PATH (or "<N>"), as debugfs's imap places it.
    static uint64_t inodeAt(const std::string& image, const std::string& path, uint64_t blockSize) {
        std::string imap = sh("debugfs -R " + shellQuote("imap " + path) + " " + shellQuote(image) + " 2>/dev/null");
        unsigned long long block = 0, offset = 0;
        const size_t at = imap.find("located at block");
        EXPECT_NE(at, std::string::npos) << imap;
        if (at == std::string::npos) return 0;
        EXPECT_EQ(std::sscanf(imap.c_str() + at, "located at block %llu, offset 0x%llx", &block, &offset), 2) << imap;
        return block * blockSize + offset;
    }
    // Byte offset of group `g`'s descriptor in the table at `tableBlock`.
    uint64_t descriptor(uint64_t tableBlock, uint64_t g) const { return tableBlock * blockSize + g * descriptorSize; }
};

// COUNT zeros, or bytes of a fixed pseudo-random sequence, at OFFSET.
void fill(const std::string& file, uint64_t offset, uint64_t count, bool random) {
    std::vector<unsigned char> bytes(count, 0);
    uint32_t x = 0x2545F491u;
    for (uint64_t k = 0; k < count && random; ++k) {
        x = x * 1664525u + 1013904223u;
        bytes[k] = static_cast<unsigned char>(x >> 24);
    }
    writeAt(file, offset, bytes);
}

void cut(const std::string& file, uint64_t bytes) { sh("truncate -s " + std::to_string(bytes) + " " + shellQuote(file)); }

// A source tree and the mke2fs volumes made of it: ext2 and ext4 with 1 KiB blocks (8
// groups, backups from group 1 on), ext4 with 4 KiB blocks (2 groups) and ext4 with
// meta_bg.
struct RootVolumes {
    std::string dir, src;
    std::map<std::string, std::string> images;

    RootVolumes() {
        // A folder of the test's own: ctest runs the cases side by side.
        dir = testsupport::scratchDir(std::string("ext-root-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        src = writeSource(dir, 12);
        const std::pair<const char*, const char*> kinds[] = {
            {"ext2", "-t ext2 -b 1024"},
            {"ext4", "-t ext4 -b 1024"},
            {"ext4-4k", "-t ext4 -b 4096"},
            {"ext4-meta_bg", "-t ext4 -b 1024 -O meta_bg,^resize_inode"},
        };
        for (const auto& [name, options] : kinds) {
            std::string image = dir + "/" + name + ".img";
            sh(std::string("mke2fs -q -F ") + options + " -d " + shellQuote(src) + " " + shellQuote(image) +
               (std::string(name) == "ext4-4k" ? " 160M" : " 64M") + " 2>/dev/null");
            images[name] = image;
        }
    }
    // A copy of volume `kind` damaged by `damage`.
    std::string damaged(const std::string& kind, const std::string& name,
                        const std::function<void(const std::string&, const Layout&)>& damage) {
        std::string copy = dir + "/" + name + ".img";
        sh("cp " + shellQuote(images.at(kind)) + " " + shellQuote(copy));
        damage(copy, Layout(images.at(kind)));
        return copy;
    }
};

RootVolumes& rootVolumes() {
    static RootVolumes volumes;
    return volumes;
}

// Ways to damage a volume, on the primary descriptor table only or on group 1's copy too.
void zeroDescriptors(const std::string& f, const Layout& l, bool backupToo) {
    fill(f, l.primaryDescriptors * l.blockSize, l.blockSize, false);
    if (backupToo) fill(f, l.backupDescriptors * l.blockSize, l.blockSize, false);
}

void setTables(const std::string& f, const Layout& l, bool backupToo, bool everyGroup, uint32_t table) {
    for (uint64_t copy : {l.primaryDescriptors, l.backupDescriptors}) {
        if (copy == l.backupDescriptors && !backupToo) break;
        for (uint64_t g = 0; g < (everyGroup ? l.groups : 1); ++g) put32(f, l.descriptor(copy, g) + 8, table);
    }
}

// A volume whose root folder cannot be read is refused: list, extract and export exit
// 1 and say on stderr what could not be read.
TEST(ExtRoot, AVolumeWhoseRootCannotBeReadIsRefused) {
    RootVolumes& v = rootVolumes();
    using Damage = std::function<void(const std::string&, const Layout&)>;
    const std::wstring notDirectory = L"the root inode (inode 2) is not a directory";
    const std::wstring atZero = L"the inode table of group 0, which holds the root inode (inode 2), lies at block 0";
    const std::wstring pastVolume = L"the inode table of group 0, which holds the root inode (inode 2), lies beyond the end of the volume";
    const std::wstring pastDisk = L"the inode table of group 0, which holds the root inode (inode 2), lies beyond the end of the disk";
    const std::wstring noBlock = L"the root inode (inode 2) has no readable directory block";
    const std::wstring noDot = L"the root directory's \".\" entry does not name inode 2";
    struct Case {
        const char* name;
        const char* kind;
        Damage damage;
        std::wstring what;  // empty: any text about the root
    } cases[] = {
        {"descriptors zeroed, both copies", "ext2", [](auto& f, auto& l) { zeroDescriptors(f, l, true); }, atZero},
        {"descriptors zeroed, both copies (ext4)", "ext4", [](auto& f, auto& l) { zeroDescriptors(f, l, true); }, atZero},
        {"table at block 0, both copies", "ext2", [](auto& f, auto& l) { setTables(f, l, true, false, 0); }, atZero},
        {"table at block 0, both copies (ext4)", "ext4-4k", [](auto& f, auto& l) { setTables(f, l, true, false, 0); }, atZero},
        {"table past the volume, both copies", "ext4", [](auto& f, auto& l) { setTables(f, l, true, false, 0x7FFFFFF0u); }, pastVolume},
        {"disk cut inside the metadata", "ext2", [](auto& f, auto& l) { cut(f, (l.inodeTables[0] - 2) * l.blockSize); }, pastDisk},
        {"disk cut inside the metadata (ext4)", "ext4-4k", [](auto& f, auto& l) { cut(f, 12 * l.blockSize); }, pastDisk},
        {"every descriptor names group 3's table, both copies", "ext2",
         [](auto& f, auto& l) { setTables(f, l, true, true, static_cast<uint32_t>(l.inodeTables[3])); }, notDirectory},
        {"every descriptor names group 3's table, both copies (ext4)", "ext4",
         [](auto& f, auto& l) { setTables(f, l, true, true, static_cast<uint32_t>(l.inodeTables[3])); }, notDirectory},
        {"64 KiB of metadata after the superblock random, both copies", "ext2", [](auto& f, auto& l) {
             fill(f, l.primaryDescriptors * l.blockSize, 64 << 10, true);
             fill(f, l.backupDescriptors * l.blockSize, 64 << 10, true);
         }, L""},
        {"64 KiB of metadata after the superblock random, both copies (ext4)", "ext4", [](auto& f, auto& l) {
             fill(f, l.primaryDescriptors * l.blockSize, 64 << 10, true);
             fill(f, l.backupDescriptors * l.blockSize, 64 << 10, true);
         }, L""},
        {"first 128 inodes zeroed", "ext2", [](auto& f, auto& l) { fill(f, l.inodeTables[0] * l.blockSize, 128 * l.inodeSize, false); }, notDirectory},
        {"first 128 inodes zeroed (ext4)", "ext4", [](auto& f, auto& l) { fill(f, l.inodeTables[0] * l.blockSize, 128 * l.inodeSize, false); }, notDirectory},
        {"first 128 inodes random", "ext2", [](auto& f, auto& l) { fill(f, l.inodeTables[0] * l.blockSize, 128 * l.inodeSize, true); }, L""},
        {"first 128 inodes random (ext4)", "ext4-4k", [](auto& f, auto& l) { fill(f, l.inodeTables[0] * l.blockSize, 128 * l.inodeSize, true); }, L""},
        {"root inode zeroed", "ext4", [](auto& f, auto& l) { fill(f, l.rootInodeAt, l.inodeSize, false); }, notDirectory},
        {"root inode a regular file", "ext2", [](auto& f, auto& l) { put32(f, l.rootInodeAt, 0x0003u << 16 | 0x81A4u); }, notDirectory},
        {"root inode a regular file (ext4)", "ext4-4k", [](auto& f, auto& l) { put32(f, l.rootInodeAt, 0x0003u << 16 | 0x81A4u); }, notDirectory},
        {"root block past the disk", "ext2", [](auto& f, auto& l) { put32(f, l.rootInodeAt + 40, 0x0FFFFFFFu); }, noBlock},
        // i_block of an extent-mapped inode: a 12-byte header, then the first extent's
        // logical block, length, and start (high 16, low 32 bits).
        {"root extent past the disk (ext4)", "ext4", [](auto& f, auto& l) { put32(f, l.rootInodeAt + 40 + 12 + 8, 0x0FFFFFFFu); }, noBlock},
        {"root's first directory block zeroed", "ext2", [](auto& f, auto& l) {
             std::string block = sh("debugfs -R 'bmap <2> 0' " + shellQuote(f) + " 2>/dev/null");
             fill(f, std::stoull(block) * l.blockSize, l.blockSize, false);
         }, noDot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = v.damaged(c.kind, "refused", c.damage);
        // The partition claims the whole volume mke2fs made; the disk may end before it.
        std::string vdi = diskEndingWith(v.dir, image, static_cast<uint32_t>(fileSize(v.images.at(c.kind)) / 512));
        std::string out = v.dir + "/out";
        sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
        const std::string commands[] = {
            "list " + shellQuote(vdi) + " --volume 0",
            "extract " + shellQuote(vdi) + " --volume 0 --path ROOT/file1.bin --out " + shellQuote(out + "/file1.bin"),
            "export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(out),
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command.substr(0, command.find(' ')));
            ProbeRun r = probeErrors(command, v.dir);
            EXPECT_EQ(r.rc, 1);
            if (c.what.empty()) {
                EXPECT_EQ(r.out.rfind("grenvale-probe: The root folder of this volume could not be read: ", 0), 0u) << r.out;
            } else {
                EXPECT_EQ(r.out, "grenvale-probe: " + platform::toUtf8(fscommon::unreadableRootText(c.what, nullptr)) + "\n");
            }
        }
        EXPECT_EQ(sh("ls -A " + shellQuote(out)), "");
    }
}

// The files of the volume exported whole, compared with those mke2fs put in.
void expectEveryFile(const std::string& dir, const std::string& image, const std::string& src) {
    std::string disk = diskEndingWith(dir, image, static_cast<uint32_t>(fileSize(image) / 512));
    ProbeRun list = probe("list " + shellQuote(disk) + " --volume 0");
    EXPECT_EQ(list.rc, 0);
    EXPECT_EQ(listed(list.out).count("sub/note.txt"), 1u) << list.out;
    std::string out = dir + "/out";
    sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
    ProbeRun exported = probe("export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out));
    EXPECT_EQ(exported.rc, 0) << exported.out;
    EXPECT_EQ(sh("diff -r -x lost+found " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");
}

// Primary group descriptors that fail their checks give way to the copy after group 1's
// backup superblock: every file comes back as it was written.
TEST(ExtRoot, DamagedPrimaryDescriptorsFallBackToTheBackupCopy) {
    RootVolumes& v = rootVolumes();
    using Damage = std::function<void(const std::string&, const Layout&)>;
    struct Case {
        const char* name;
        const char* kind;
        Damage damage;
    } cases[] = {
        {"primary descriptors zeroed (ext2)", "ext2", [](auto& f, auto& l) { zeroDescriptors(f, l, false); }},
        {"primary descriptors zeroed (ext4)", "ext4", [](auto& f, auto& l) { zeroDescriptors(f, l, false); }},
        {"primary descriptors zeroed (ext4, 4 KiB blocks)", "ext4-4k", [](auto& f, auto& l) { zeroDescriptors(f, l, false); }},
        {"primary descriptors zeroed (ext4, meta_bg)", "ext4-meta_bg", [](auto& f, auto& l) { zeroDescriptors(f, l, false); }},
        {"group 0's table at block 0", "ext4", [](auto& f, auto& l) { setTables(f, l, false, false, 0); }},
        {"group 0's table past the disk", "ext4-4k", [](auto& f, auto& l) { setTables(f, l, false, false, 0x7FFFFFF0u); }},
        {"every descriptor names group 3's table", "ext2",
         [](auto& f, auto& l) { setTables(f, l, false, true, static_cast<uint32_t>(l.inodeTables[3])); }},
        {"64 KiB of metadata after the superblock random", "ext4-4k",
         [](auto& f, auto& l) { fill(f, l.blockSize, 64 << 10, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEveryFile(v.dir, v.damaged(c.kind, "backup", c.damage), v.src);
    }
}

// The checksums of the descriptors are those mke2fs wrote (crc16 for gdt_csum, crc32c
// for metadata_csum); one wrong checksum in the primary table, with its contents still
// plausible, is enough to read group 1's copy.
TEST(ExtRoot, DescriptorChecksumsChooseTheCopy) {
    RootVolumes& v = rootVolumes();
    std::string gdtCsum = v.dir + "/gdt_csum.img";
    sh("mke2fs -q -F -t ext4 -b 1024 -O ^metadata_csum,uninit_bg -d " + shellQuote(v.src) + " " + shellQuote(gdtCsum) + " 64M 2>/dev/null");
    for (const std::string& image : {v.images.at("ext4"), v.images.at("ext4-4k"), v.images.at("ext4-meta_bg"), gdtCsum}) {
        SCOPED_TRACE(image);
        for (bool damaged : {false, true}) {
            std::string copy = v.dir + "/csum.img";
            sh("cp " + shellQuote(image) + " " + shellQuote(copy));
            Layout l(image);
            // Group 1's free-blocks count (16 bits), changed by one.
            if (damaged) {
                const uint64_t at = l.descriptor(l.primaryDescriptors, 1) + 0x0C;
                writeAt(copy, at, {static_cast<unsigned char>(byteAt(copy, at) ^ 1)});
            }
            Volume vol(copy);
            vol.parser.attachReader(&vol.reader);
            vol.parser.volumeSizeBytes = static_cast<int64_t>(vol.reader.bytes().size());
            ASSERT_TRUE(vol.parser.findSuperblock());
            ASSERT_TRUE(vol.parser.loadGroupDescriptors());
            EXPECT_EQ(vol.parser.unsoundDescriptors, 0u);
            EXPECT_EQ(vol.parser.descriptorCopy, damaged ? 1u : 0u);
            EXPECT_EQ(vol.parser.unreadableRoot, L"");
        }
    }
}

// A freshly formatted volume has a root that is read and holds only lost+found (or,
// once that is removed, nothing): an empty tree, exit 0, nothing exported.
TEST(ExtRoot, AnEmptyRootIsAnEmptyTree) {
    RootVolumes& v = rootVolumes();
    for (const char* options : {"-t ext2 -b 1024", "-t ext4 -b 4096"}) {
        for (bool lostFound : {true, false}) {
            SCOPED_TRACE(std::string(options) + (lostFound ? "" : ", lost+found removed"));
            std::string image = v.dir + "/empty.img";
            sh(std::string("mke2fs -q -F ") + options + " " + shellQuote(image) + " 64M 2>/dev/null");
            if (!lostFound) sh("debugfs -w -R 'rmdir lost+found' " + shellQuote(image) + " 2>/dev/null");
            std::string disk = diskEndingWith(v.dir, image, static_cast<uint32_t>(fileSize(image) / 512));
            ProbeRun list = probe("list " + shellQuote(disk) + " --volume 0");
            EXPECT_EQ(list.rc, 0);
            std::map<std::string, uint64_t> expected;
            if (lostFound) expected["lost+found"] = listed(list.out)["lost+found"];
            EXPECT_EQ(listed(list.out), expected);
            std::string out = v.dir + "/out";
            sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
            ProbeRun exported = probe("export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out));
            EXPECT_EQ(exported.rc, 0);
            EXPECT_NE(exported.out.find("files 0 "), std::string::npos) << exported.out;
        }
    }
}

// The browser's session over a volume whose root inode is zeroed: the scan is refused,
// the one box is the refusal's text (also in the status line), and no done box follows;
// the same volume undamaged ends with the done box.
TEST(ExtRoot, TheSessionShowsTheRefusalAndNoDoneBox) {
    RootVolumes& v = rootVolumes();
    std::string image = v.damaged("ext4", "session", [](auto& f, auto& l) { fill(f, l.rootInodeAt, l.inodeSize, false); });
    const std::wstring refusal = fscommon::unreadableRootText(L"the root inode (inode 2) is not a directory", nullptr);
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "root inode zeroed" : "sound");
        MemoryReader reader;
        ASSERT_TRUE(reader.open(platform::fromUtf8(damaged ? image : v.images.at("ext4"))));
        SessionEnd end = runSession(reader, L"64   MB");
        EXPECT_EQ(end.refused, damaged);
        ASSERT_EQ(end.boxes.size(), 1u);
        EXPECT_EQ(end.boxes[0], damaged ? refusal : std::wstring(browser::kDoneText));
        EXPECT_EQ(end.status, damaged ? refusal : std::wstring(browser::kDoneText));
    }
}

// The blocks of PATH on a volume, in logical order, as debugfs lists them.
std::vector<uint64_t> blocksOf(const std::string& image, const std::string& path) {
    std::stringstream in(sh("debugfs -R " + shellQuote("blocks " + path) + " " + shellQuote(image) + " 2>/dev/null"));
    std::vector<uint64_t> blocks;
    for (uint64_t b; in >> b;) blocks.push_back(b);
    return blocks;
}

// The data blocks of PATH by logical block, from the ranges debugfs's stat shows
// ("(0-11):674-685, (IND):686, (12-267):687-942"; map blocks left out).
std::vector<uint64_t> dataBlocksOf(const std::string& image, const std::string& path) {
    std::string stat = sh("debugfs -R " + shellQuote("stat " + path) + " " + shellQuote(image) + " 2>/dev/null");
    std::vector<uint64_t> blocks;
    for (size_t at = stat.find('('); at != std::string::npos; at = stat.find('(', at + 1)) {
        unsigned long long first = 0, last = 0, start = 0, end = 0;
        int n = std::sscanf(stat.c_str() + at, "(%llu-%llu):%llu-%llu", &first, &last, &start, &end);
        if (n == 4 && blocks.size() == first && end - start == last - first) {
            for (uint64_t b = start; b <= end; ++b) blocks.push_back(b);
        } else if (n == 1 && std::sscanf(stat.c_str() + at, "(%llu):%llu", &first, &start) == 2 && blocks.size() == first) {
            blocks.push_back(start);
        }
    }
    return blocks;
}

// A copy of DISK (a VDI made by makeDisk, its volume from sector 2048) whose file ends
// where it keeps the volume's byte `volumeOffset`, as qemu-img map places it.
std::string cutAt(const std::string& dir, const std::string& disk, uint64_t volumeOffset) {
    const uint64_t at = (1u << 20) + volumeOffset;
    std::stringstream map(sh("qemu-img map --output=json " + shellQuote(disk)));
    uint64_t fileOffset = 0;
    for (std::string line; std::getline(map, line);) {
        unsigned long long start = 0, length = 0, offset = 0;
        const size_t from = line.find("\"start\""), mapped = line.find("\"offset\"");
        if (from == std::string::npos || mapped == std::string::npos) continue;
        if (std::sscanf(line.c_str() + from, "\"start\": %llu, \"length\": %llu", &start, &length) != 2 ||
            std::sscanf(line.c_str() + mapped, "\"offset\": %llu", &offset) != 1) {
            continue;
        }
        if (start <= at && at < start + length) fileOffset = offset + (at - start);
    }
    EXPECT_NE(fileOffset, 0u) << "no data of the image holds the disk's byte " << at;
    const std::string cut = dir + "/cut.vdi";
    sh("cp " + shellQuote(disk) + " " + shellQuote(cut) + " && truncate -s " + std::to_string(fileOffset) + " " + shellQuote(cut));
    return cut;
}

// An image file that ends after all of its volume's metadata (the inode-table blocks in
// use, every directory block, the descriptors) is no incomplete scan: list shows every
// entry and exits 0. The files whose data lies past the cut are incomplete, so export
// exits 1, with their whole blocks before the cut as they were written and zeros after;
// the others come out whole. Without flex_bg, group 1 keeps its inode table in its own
// blocks: a cut there loses no inode in use (the table is never read), and nothing else;
// nor does it on ext2, whose tables are all read, where group 1 has no inode in use.
// A cut inside a directory's block loses that folder's names: list exits 1 and says so.
TEST(ExtCut, AVolumeWhoseMetadataLiesBeforeTheCutListsEveryEntry) {
    const std::string dir = testsupport::scratchDir("ext-cut-behind");
    const std::string src = writeSource(dir, 12);
    // Last in mke2fs's order (by name), after sub/'s block: the data past the cut.
    std::vector<unsigned char> big(600000);
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<unsigned char>((k / 1024) * 13 + k * 7);
    ASSERT_TRUE(testsupport::writeFile(src + "/zz-big.bin", big));
    enum class Cut { InBigFile, AtGroup1, InSubFolder };
    struct Case {
        const char* name;
        const char* options;
        Cut where;
    } cases[] = {{"ext4, cut inside zz-big.bin", "-t ext4 -b 1024", Cut::InBigFile},
                 {"ext4 without flex_bg, cut at group 1", "-t ext4 -b 1024 -O ^flex_bg", Cut::AtGroup1},
                 {"ext2, cut at group 1", "-t ext2 -b 1024", Cut::AtGroup1},
                 {"ext4, cut inside sub's block", "-t ext4 -b 1024", Cut::InSubFolder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir + "/vol.img";
        sh("rm -f " + shellQuote(image) + " && mke2fs -q -F " + c.options + " -d " + shellQuote(src) + " " + shellQuote(image) +
           " 16M 2>/dev/null");
        const Layout layout(image);
        const std::vector<uint64_t> bigBlocks = dataBlocksOf(image, "/zz-big.bin");
        const std::vector<uint64_t> subBlocks = blocksOf(image, "/sub");
        ASSERT_EQ(bigBlocks.size(), (big.size() + 1023) / 1024);
        ASSERT_EQ(subBlocks.size(), 1u);
        // A cut in the middle of a block: that block is not read either.
        const uint64_t cut = c.where == Cut::InBigFile ? bigBlocks[bigBlocks.size() / 2] * 1024 + 100
                             : c.where == Cut::AtGroup1 ? 8193 * 1024
                                                        : subBlocks[0] * 1024 + 512;
        // Every inode in use and every directory block but sub's lies before the cut.
        auto oracle = flsListing(image);
        std::string imaps = "imap <2>\n";
        std::vector<std::string> folders{"/"};
        for (const auto& f : testsupport::parseFlsLong(sh("fls -r -p -l " + shellQuote(image)))) {
            if (f.deleted || f.path.rfind("$OrphanFiles", 0) == 0) continue;
            imaps += "imap <" + f.inode + ">\n";
            if (f.folder) folders.push_back("/" + f.path);
        }
        std::stringstream located(sh("printf %s " + shellQuote(imaps) + " | debugfs -f - " + shellQuote(image) +
                                     " 2>/dev/null | sed -n 's/.*located at block \\([0-9]*\\),.*/\\1/p'"));
        size_t inodesBefore = 0;
        for (uint64_t block; located >> block; ++inodesBefore) EXPECT_LT((block + 1) * 1024, cut);
        EXPECT_EQ(inodesBefore, static_cast<size_t>(std::count(imaps.begin(), imaps.end(), '\n')));
        for (const std::string& folder : folders) {
            for (uint64_t b : blocksOf(image, folder)) {
                if (b != subBlocks[0] || c.where != Cut::InSubFolder) {
                    EXPECT_LT((b + 1) * 1024, cut) << folder;
                }
            }
        }
        EXPECT_LT((layout.primaryDescriptors + 1) * 1024, cut);
        EXPECT_EQ(bigBlocks.back() * 1024 > cut, c.where != Cut::AtGroup1);

        const std::string disk = cutAt(dir, makeDisk(dir, image, 18, 16 * 2048), cut);
        ProbeRun list = probeErrors("list " + shellQuote(disk) + " --volume 0", dir);
        std::string incomplete;
        if (c.where == Cut::InSubFolder) {
            // sub's one block is lost, and with it the name of the file it holds.
            fscommon::UnreadMetadata unread;
            unread.note(fscommon::kUnreadFolder, ReadFailure::ImageEnd);
            incomplete = platform::toUtf8(fscommon::incompleteScanText(unread));
            oracle.erase("sub/note.txt");
        }
        EXPECT_EQ(list.rc, incomplete.empty() ? 0 : 1) << list.out;
        EXPECT_EQ(list.out, incomplete.empty() ? "" : "grenvale-probe: " + incomplete + "\n");
        EXPECT_EQ(withoutFolderSizes(listed(probe("list " + shellQuote(disk) + " --volume 0").out), oracle), oracle);

        const std::string out = dir + "/out";
        sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
        // The counts on stdout, the summary of an export that is not whole on stderr.
        const testsupport::ProbeOutput exported = testsupport::runProbe(
            "export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out), dir);
        const std::string& said = exported.err;
        EXPECT_EQ(exported.rc, c.where == Cut::AtGroup1 ? 0 : 1) << exported.out;
        EXPECT_NE(exported.out.find(c.where == Cut::AtGroup1 ? " incomplete 0 failed 0 " : " incomplete 1 failed 0 "),
                  std::string::npos)
            << exported.out;
        EXPECT_EQ(said.find(incomplete.empty() ? "The scan is incomplete" : incomplete) != std::string::npos,
                  !incomplete.empty())
            << said;
        const std::string lost = c.where == Cut::InSubFolder ? " -x note.txt" : "";
        EXPECT_EQ(sh("diff -r -x lost+found -x zz-big.bin" + lost + " " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");
        std::vector<unsigned char> expected = big;
        for (size_t i = 0; i < bigBlocks.size(); ++i) {
            if ((bigBlocks[i] + 1) * 1024 <= cut) continue;
            for (size_t k = i * 1024; k < std::min(big.size(), (i + 1) * 1024); ++k) expected[k] = 0;
        }
        EXPECT_TRUE(testsupport::readFile(out + "/zz-big.bin") == expected);
    }
}

// An image file that ends inside the metadata that leads to the root folder: the volume
// is refused, and the refusal says that the image file ends before what failed.
TEST(ExtCut, ACutThatTakesTheRootIsRefusedNamingTheImageEnd) {
    const std::string dir = testsupport::scratchDir("ext-cut-root");
    const std::string image = smallVolume(dir, 12);
    const Layout layout(image);
    const uint64_t rootBlock = std::stoull(sh("debugfs -R 'bmap <2> 0' " + shellQuote(image) + " 2>/dev/null"));
    ASSERT_LT(layout.rootInodeAt + layout.inodeSize, rootBlock * 1024);
    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    struct Case {
        const char* name;
        uint64_t cut;  // volume offset
        std::wstring what;
    } cases[] = {
        {"inside the superblock", 1024 + 512, L"no superblock could be read"},
        {"inside the group descriptors", layout.primaryDescriptors * 1024 + 32, L"no block of the group descriptors could be read"},
        {"inside the root inode", layout.rootInodeAt + 64, L"the root inode (inode 2) could not be read"},
        {"inside the root directory's block", rootBlock * 1024 + 512, L"the root inode (inode 2) has no readable directory block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = cutAt(dir, disk, c.cut);
        const std::string out = dir + "/out";
        sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
        const std::string expected =
            "grenvale-probe: " +
            platform::toUtf8(fscommon::unreadableRootText(c.what + L" (" + fscommon::kImageEndsEarly + L")", nullptr)) + "\n";
        for (const std::string& command : {"list " + shellQuote(cut) + " --volume 0",
                                           "export " + shellQuote(cut) + " --volume 0 --path ROOT --out " + shellQuote(out)}) {
            SCOPED_TRACE(command.substr(0, command.find(' ')));
            ProbeRun r = probeErrors(command, dir);
            EXPECT_EQ(r.rc, 1);
            EXPECT_EQ(r.out, expected);
        }
        EXPECT_EQ(sh("ls -A " + shellQuote(out)), "");
    }
}

// What a scan through a CauseReader ends with.
struct CauseScan {
    extscan::Result result = extscan::Result::Aborted;
    std::vector<std::wstring> boxes;
    std::map<std::string, uint64_t> paths;
    fscommon::UnreadMetadata unread;
};

CauseScan scanWithCauses(const std::string& image, std::vector<CauseReader::Range> ranges) {
    CauseReader reader(testsupport::readFile(image), std::move(ranges));
    ext2Class parser;
    RecordingMessages messages;
    parser.messageSink = &messages;
    parser.volume.fileSystemName = L"extX";
    parser.volume.sizeMbText = std::to_wstring(std::max<size_t>(1, reader.bytes().size() >> 20)) + L"   MB";
    CauseScan scan;
    scan.result = extscan::run(parser, &reader);
    for (const auto& box : messages.shown) scan.boxes.push_back(box.text);
    scan.paths = pathsOf(parser);
    scan.unread = parser.unread();
    return scan;
}

// Each count of what could not be read, and each refusal, names the cause of its own read:
// only the parent image holds it (a differencing image), the image file ends before it,
// or a plain failure. A read that fails and is not counted (an inode-table block counted
// already, read again for a name in it) lends its cause to no later count.
TEST(ExtCause, EachCountNamesTheCauseOfItsOwnRead) {
    const std::string dir = testsupport::scratchDir("ext-cause");
    const std::string image = smallVolume(dir, 12);
    const Layout layout(image);
    const auto oracle = flsListing(image);
    auto blockOf = [&](uint64_t offset) { return static_cast<int64_t>(offset / 1024 * 1024); };
    const int64_t rootTable = blockOf(layout.rootInodeAt);
    const int64_t fileTable = blockOf(Layout::inodeAt(image, "/file2.bin", 1024));
    const int64_t subBlock = static_cast<int64_t>(blocksOf(image, "/sub").at(0) * 1024);
    ASSERT_NE(fileTable, rootTable);
    ASSERT_NE(fileTable, blockOf(Layout::inodeAt(image, "/sub", 1024)));
    // The entries whose inodes lie in file2.bin's table block.
    std::set<std::string> inFileTable;
    for (const auto& [path, size] : oracle) {
        if (blockOf(Layout::inodeAt(image, "/" + path, 1024)) == fileTable) inFileTable.insert(path);
    }
    ASSERT_GE(inFileTable.size(), 2u);
    ASSERT_EQ(inFileTable.count("sub"), 0u);

    using Range = CauseReader::Range;
    const ReadFailure parent = ReadFailure::ParentImage;
    struct Count {
        fscommon::UnreadKind kind;
        ReadFailure cause;
    };
    struct Case {
        const char* name;
        std::vector<Range> ranges;
        std::wstring refusal;  // the box of a refused volume; empty: the scan is done
        std::vector<Count> counts;
        std::set<std::string> lost;  // the entries not listed
    } cases[] = {
        {"the whole volume held by the parent", {{0, 16 << 20, parent}},
         fscommon::withCause(L"no superblock could be read", parent), {}, {}},
        {"the root inode's block held by the parent", {{rootTable, rootTable + 1024, parent}},
         fscommon::withCause(L"the root inode (inode 2) could not be read", parent), {}, {}},
        {"sub's block held by the parent", {{subBlock, subBlock + 1024, parent}}, L"",
         {{fscommon::kUnreadFolder, parent}}, {"sub/note.txt"}},
        {"file2.bin's inode-table block held by the parent", {{fileTable, fileTable + 1024, parent}}, L"",
         {{fscommon::kUnreadInodeTableBlock, parent}}, inFileTable},
        {"file2.bin's inode-table block past the image end, sub's block unreadable",
         {{fileTable, fileTable + 1024, ReadFailure::ImageEnd}, {subBlock, subBlock + 1024, ReadFailure::Unreadable}}, L"",
         {{fscommon::kUnreadInodeTableBlock, ReadFailure::ImageEnd}, {fscommon::kUnreadFolder, ReadFailure::Unreadable}},
         [&] {
             std::set<std::string> lost = inFileTable;
             lost.insert("sub/note.txt");
             return lost;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CauseScan scan = scanWithCauses(image, c.ranges);
        if (!c.refusal.empty()) {
            EXPECT_EQ(scan.result, extscan::Result::RootUnreadable);
            EXPECT_EQ(scan.boxes, std::vector<std::wstring>{fscommon::unreadableRootText(c.refusal, nullptr)});
            continue;
        }
        ASSERT_EQ(scan.result, extscan::Result::Done);
        fscommon::UnreadMetadata expected;
        for (const Count& count : c.counts) expected.note(count.kind, count.cause);
        EXPECT_EQ(scan.unread.text(), expected.text());
        EXPECT_EQ(fscommon::incompleteScanText(scan.unread), fscommon::incompleteScanText(expected));
        auto listing = oracle;
        for (const std::string& path : c.lost) listing.erase(path);
        EXPECT_EQ(withoutFolderSizes(scan.paths, oracle), listing);
    }
}

// The entries fls lists as live whose inodes istat calls allocated (the inode bitmap's
// word), with their sizes (folders 0).
std::map<std::string, uint64_t> allocatedEntries(const std::string& image) {
    std::map<std::string, uint64_t> out;
    for (const auto& f : testsupport::parseFlsLong(sh("fls -r -p -l " + shellQuote(image)))) {
        if (f.deleted || f.path.rfind("$OrphanFiles", 0) == 0) continue;
        const std::string istat = sh("istat " + shellQuote(image) + " " + f.inode);
        if (istat.find("\nAllocated\n") != std::string::npos) out[f.path] = f.folder ? 0 : f.size;
    }
    return out;
}

// A live directory entry whose inode says it has no links, or has a mode without a file
// type, names a file all the same when the group's inode bitmap marks the inode in use (as
// e2fsck and fls take it): it is listed and written, a mode without a type as a file. An
// inode that the bitmap calls free as well is not listed; where the bitmap cannot be read,
// the inode's own fields decide, and the bitmap's block is counted as not read.
TEST(ExtEntries, AnInodeTheBitmapMarksInUseIsListedWhateverItsLinksSay) {
    const std::string dir = testsupport::scratchDir("ext-links");
    const std::string image = smallVolume(dir, 6);
    const std::string src = dir + "/src";
    debugfsWrite(image,
                 "sif /file1.bin links_count 0\n"
                 "sif /file2.bin mode 0644\n"
                 "sif /file3.bin links_count 0\n"
                 "sif /file3.bin mode 0\n"
                 "sif /file4.bin links_count 0\n"
                 "freei /file4.bin\n"
                 "sif /sub links_count 0\n");
    ASSERT_EQ(sh("debugfs -R 'testi /file4.bin' " + shellQuote(image) + " 2>&1 | grep -c 'not in use'"), "1\n");
    const auto oracle = allocatedEntries(image);
    for (const char* path : {"file1.bin", "file2.bin", "file3.bin", "sub", "sub/note.txt"}) EXPECT_EQ(oracle.count(path), 1u) << path;
    EXPECT_EQ(oracle.count("file4.bin"), 0u);

    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    ProbeRun list = probe("list " + shellQuote(disk) + " --volume 0");
    EXPECT_EQ(list.rc, 0);
    EXPECT_EQ(withoutFolderSizes(listed(list.out), oracle), oracle);
    const std::string out = dir + "/out";
    ProbeRun exported = exportAll(disk, out);
    EXPECT_EQ(exported.rc, 0) << exported.out;
    EXPECT_EQ(sh("diff -r -x lost+found -x file4.bin " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");

    // Group 0's inode bitmap cannot be read: file1.bin, file3.bin and sub (with note.txt)
    // are free by their own fields; file2.bin has its link.
    const uint64_t bitmap = std::stoull(sh("dumpe2fs " + shellQuote(image) +
                                           " 2>/dev/null | sed -n 's/^ *Inode bitmap at \\([0-9]*\\).*/\\1/p' | head -1"));
    const CauseScan scan = scanWithCauses(image, {{static_cast<int64_t>(bitmap * 1024), static_cast<int64_t>(bitmap * 1024 + 1024),
                                                   ReadFailure::Unreadable}});
    ASSERT_EQ(scan.result, extscan::Result::Done);
    auto ownFields = oracle;
    for (const char* path : {"file1.bin", "file3.bin", "sub", "sub/note.txt"}) ownFields.erase(path);
    EXPECT_EQ(withoutFolderSizes(scan.paths, oracle), ownFields);
    fscommon::UnreadMetadata expected;
    expected.note(ext::kUnreadInodeBitmap, ReadFailure::Unreadable);
    EXPECT_EQ(scan.unread.text(), expected.text());
}

// An ext4 folder of 400 names in 1 KiB blocks maps its blocks through an extent index
// block (debugfs: ETB0). When that map cannot be built (the index block zeroed, as e2fsck
// finds "invalid extent node", or i_block's index entry naming a block past the volume),
// the folder is not read: the scan is incomplete, never the folder an empty one.
TEST(ExtEntries, AFolderWhoseBlockMapCannotBeBuiltIsNotRead) {
    const std::string dir = testsupport::scratchDir("ext-extent-index");
    const std::string src = writeSource(dir, 3);
    sh("mkdir -p " + shellQuote(src + "/docs"));
    for (int i = 1; i <= 400; ++i) testsupport::writeFile(src + "/docs/file" + std::to_string(i) + ".txt", {'d', '\n'});
    const std::string sound = dir + "/sound.img";
    sh("mke2fs -q -F -t ext4 -b 1024 -d " + shellQuote(src) + " " + shellQuote(sound) + " 16M 2>/dev/null");
    const std::string stat = sh("debugfs -R 'stat /docs' " + shellQuote(sound) + " 2>/dev/null");
    const size_t etb = stat.find("(ETB0):");
    ASSERT_NE(etb, std::string::npos) << stat;
    const uint64_t indexBlock = std::stoull(stat.substr(etb + 7));
    const uint64_t docsInode = Layout::inodeAt(sound, "/docs", 1024);
    auto oracle = flsListing(sound);
    ASSERT_EQ(oracle.count("docs/file400.txt"), 1u);
    for (auto it = oracle.begin(); it != oracle.end();) it = it->first.rfind("docs/", 0) == 0 ? oracle.erase(it) : std::next(it);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"the index block zeroed", [&](const std::string& f) { fill(f, indexBlock * 1024, 1024, false); }},
        // i_block: the 12-byte header, then the index entry's logical block and the low 32
        // bits of the block it names.
        {"the index entry naming a block past the volume", [&](const std::string& f) { put32(f, docsInode + 40 + 12 + 4, 0x7FFFFFF0u); }},
    };
    fscommon::UnreadMetadata unread;
    unread.note(fscommon::kUnreadFolder, ReadFailure::Unreadable);
    const std::string incomplete = "grenvale-probe: " + platform::toUtf8(fscommon::incompleteScanText(unread)) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir + "/vol.img";
        sh("cp " + shellQuote(sound) + " " + shellQuote(image));
        c.damage(image);
        const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
        ProbeRun list = probeErrors("list " + shellQuote(disk) + " --volume 0", dir);
        EXPECT_EQ(list.rc, 1);
        EXPECT_EQ(list.out, incomplete);
        EXPECT_EQ(withoutFolderSizes(listed(probe("list " + shellQuote(disk) + " --volume 0").out), oracle), oracle);
        const std::string out = dir + "/out";
        sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
        ProbeRun exported = probe("export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out));
        EXPECT_EQ(exported.rc, 1) << exported.out;
        EXPECT_EQ(sh("diff -r -x lost+found -x docs " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");
    }
}

// A bigalloc volume (mke2fs -O bigalloc) is refused with a box that says why: its clusters
// are not read.
TEST(ExtRoot, ABigallocVolumeIsRefusedForItsClusters) {
    const std::string dir = testsupport::scratchDir("ext-bigalloc");
    const std::string src = writeSource(dir, 3);
    const std::string image = dir + "/vol.img";
    sh("mke2fs -q -F -t ext4 -O bigalloc -C 16384 -d " + shellQuote(src) + " " + shellQuote(image) + " 16M 2>/dev/null");
    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    const std::string out = dir + "/out";
    sh("rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out));
    for (const std::string& command : {"list " + shellQuote(disk) + " --volume 0",
                                       "export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(out)}) {
        SCOPED_TRACE(command.substr(0, command.find(' ')));
        ProbeRun r = probeErrors(command, dir);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.out, "grenvale-probe: " + platform::toUtf8(extscan::bigallocText(16384)) + "\n");
    }
    EXPECT_EQ(sh("ls -A " + shellQuote(out)), "");
}

// Inodes whose mode names a type that is none of the defined ones (damage to i_mode),
// one type on each file: fls lists each name and icat reads its bytes, so the list shows
// each as a file and the export writes the bytes put in, exit 0.
TEST(ExtEntries, InodesOfUndefinedTypesAreListedAndWrittenAsFiles) {
    const std::string dir = testsupport::scratchDir("ext-undefined-types");
    const std::string image = smallVolume(dir, 8);
    const std::string src = dir + "/src";
    // The type bits in octal: 0x3000, 0x5000, 0x7000, 0x9000, 0xB000, 0xD000, 0xE000, 0xF000.
    const char* const types[] = {"3", "5", "7", "11", "13", "15", "16", "17"};
    std::string commands;
    for (int i = 1; i <= 8; ++i) {
        commands += "sif /file" + std::to_string(i) + ".bin mode 0" + types[i - 1] + "0644\n";
    }
    debugfsWrite(image, commands);
    std::map<std::string, std::string> flsInode;  // name -> inode, of the names fls lists
    std::stringstream in(sh("fls -p " + shellQuote(image)));
    for (std::string line; std::getline(in, line);) {
        auto parts = splitTabs(line);
        if (parts.size() == 2 && parts[0].size() > 4) flsInode[parts[1]] = parts[0].substr(4, parts[0].size() - 5);
    }
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        SCOPED_TRACE(name);
        ASSERT_TRUE(flsInode.count(name));
        // The mode really is damaged (debugfs calls it a bad type), and icat reads the data.
        EXPECT_NE(sh("debugfs -R " + shellQuote("stat /" + name) + " " + shellQuote(image) + " 2>/dev/null").find("bad type"),
                  std::string::npos);
        std::string data;
        run("icat " + shellQuote(image) + " " + flsInode[name], &data);
        EXPECT_TRUE(testsupport::readFile(src + "/" + name) == std::vector<unsigned char>(data.begin(), data.end()));
    }
    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    ProbeRun list = probe("list " + shellQuote(disk) + " --volume 0");
    EXPECT_EQ(list.rc, 0);
    const auto shown = listed(list.out);
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        EXPECT_NE(list.out.find("F\t0\t" + std::to_string(i * 997) + "\tROOT/" + name + "\n"), std::string::npos) << name;
    }
    EXPECT_EQ(shown.size(), 11u) << list.out;  // the 8 files, sub, sub/note.txt, lost+found
    const std::string out = dir + "/out";
    ProbeRun exported = exportAll(disk, out);
    EXPECT_EQ(exported.rc, 0) << exported.out;
    EXPECT_NE(exported.out.find("work done"), std::string::npos) << exported.out;
    EXPECT_EQ(sh("diff -r -x lost+found " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");
}

// Directory entries that name reserved inodes (the bad-blocks list 1, the boot loader 5,
// the resize inode 7, the journal 8), which e2fsck calls invalid inode numbers: each is
// damage found (list and export exit 1 and say so), and no file is written under its name
// with the reserved inode's data. Everything else is listed and written as it was put in.
TEST(ExtEntries, NamesOfReservedInodesAreDamageFound) {
    const std::string dir = testsupport::scratchDir("ext-reserved-names");
    const std::string image = smallVolume(dir, 4);
    const std::string src = dir + "/src";
    const auto sound = flsListing(image);
    const int reserved[] = {1, 5, 7, 8};
    std::string commands;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "/file" + std::to_string(i) + ".bin";
        commands += "unlink " + name + "\nln <" + std::to_string(reserved[i - 1]) + "> " + name + "\n";
    }
    debugfsWrite(image, commands);
    std::string fsck;
    run("e2fsck -fn " + shellQuote(image) + " 2>&1", &fsck);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NE(fsck.find("Entry 'file" + std::to_string(i) + ".bin' in / (2) has invalid inode #: " +
                            std::to_string(reserved[i - 1])),
                  std::string::npos)
            << fsck;
    }
    auto oracle = sound;
    for (int i = 1; i <= 4; ++i) oracle.erase("file" + std::to_string(i) + ".bin");

    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    const std::string found =
        "grenvale-probe: The scan is incomplete: 4 directory entries naming reserved inodes were found.";
    ProbeRun list = probeErrors("list " + shellQuote(disk) + " --volume 0", dir);
    EXPECT_EQ(list.rc, 1);
    EXPECT_EQ(list.out.rfind(found, 0), 0u) << list.out;
    EXPECT_EQ(withoutFolderSizes(listed(probe("list " + shellQuote(disk) + " --volume 0").out), oracle), oracle);
    const std::string out = dir + "/out";
    ProbeRun exported = exportAll(disk, out);
    EXPECT_EQ(exported.rc, 1) << exported.out;
    EXPECT_EQ(exported.out.find("work done"), std::string::npos) << exported.out;
    EXPECT_EQ(sh("ls " + shellQuote(out)), "lost+found\nsub\n");
    EXPECT_EQ(sh("diff -r " + shellQuote(src + "/sub") + " " + shellQuote(out + "/sub") + " 2>&1; true"), "");
}

// mke2fs -O inline_data -d keeps a file of holes in its inode with no block and no byte
// of data: it is written whole, as many zeros as its size, as icat gives it.
TEST(ExtEntries, AnInlineFileOfHolesIsWrittenWhole) {
    const std::string dir = testsupport::scratchDir("ext-inline-holes");
    const std::string src = writeSource(dir, 2);
    sh("truncate -s 100000 " + shellQuote(src + "/holes.bin") + " && truncate -s 61 " + shellQuote(src + "/sub/holes61.bin"));
    const std::string image = dir + "/vol.img";
    sh("mke2fs -q -F -t ext4 -O inline_data -d " + shellQuote(src) + " " + shellQuote(image) + " 16M 2>/dev/null");
    for (const char* path : {"/holes.bin", "/sub/holes61.bin"}) {
        const std::string stat = sh("debugfs -R " + shellQuote(std::string("stat ") + path) + " " + shellQuote(image) + " 2>/dev/null");
        // Kept in the inode (inline data), which owns no block.
        EXPECT_NE(stat.find("Flags: 0x10000000"), std::string::npos) << path << ": " << stat;
        ASSERT_NE(stat.find("Inode: "), std::string::npos) << stat;
        std::string data;
        run("icat " + shellQuote(image) + " " + std::to_string(std::stoull(stat.substr(stat.find("Inode: ") + 7))), &data);
        EXPECT_TRUE(testsupport::readFile(src + path) == std::vector<unsigned char>(data.begin(), data.end())) << path;
    }
    const std::string disk = makeDisk(dir, image, 18, 16 * 2048);
    const std::string out = dir + "/out";
    ProbeRun exported = exportAll(disk, out);
    EXPECT_EQ(exported.rc, 0) << exported.out;
    EXPECT_NE(exported.out.find(" incomplete 0 failed 0 "), std::string::npos) << exported.out;
    EXPECT_EQ(sh("diff -r -x lost+found " + shellQuote(src) + " " + shellQuote(out) + " 2>&1; true"), "");
}

}  // namespace
