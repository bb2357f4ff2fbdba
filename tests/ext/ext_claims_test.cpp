// The ext parser against claims larger than the disk and tables that several group
// descriptors or directories share: volumes made by mke2fs -d, damaged with debugfs or
// by patching their bytes, read through grenvale-probe and the parser, with fls and the
// files written in as the oracle.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <set>
#include <sstream>

#include "browser/scan_session.h"
#include "filesystems/ext/ext.h"
#include "filesystems/ext/ext_scan.h"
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

struct ProbeRun {
    int rc = 0;
    std::string out;
};

ProbeRun probe(const std::string& args) {
    ProbeRun r;
    r.rc = run(shellQuote(testsupport::probePath()) + " " + args + " 2>/dev/null", &r.out);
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
    // The named entries below ROOT by path, sizes of folders 0.
    std::map<std::string, uint64_t> paths() {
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
        std::string copy = dir + "/" + name + ".img", script = dir + "/" + name + ".debugfs";
        sh("cp " + shellQuote(image) + " " + shellQuote(copy));
        testsupport::writeFile(script, std::vector<unsigned char>(commands.begin(), commands.end()));
        sh("debugfs -w -f " + shellQuote(script) + " " + shellQuote(copy) + " >/dev/null 2>&1");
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
    VolumeRecord volume;
    volume.fileSystemName = L"extX";
    volume.volumeNumberText = L"0";
    volume.sizeMbText = L"16   MB";
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "sound");
        RefusingReader reader(std::vector<uint8_t>(bytes.begin(), bytes.end()), refuse ? first * 1024 : -1, refuse ? first * 1024 + 1024 : -1);
        RecordingStatus status;
        RecordingMessages messages;
        RecordingTree tree;
        browser::ScanSession session;
        session.status = &status;
        session.messages = &messages;
        session.tree = &tree;
        ASSERT_EQ(session.open(volume, 1, &reader), browser::ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
        EXPECT_EQ(session.scan()->refused(), refuse);
        EXPECT_EQ(status.last(), refuse ? std::wstring(extscan::kAbortedStatus) : std::wstring(browser::kDoneText));
        EXPECT_EQ(messages.shown.empty(), refuse);
    }
}

}  // namespace
