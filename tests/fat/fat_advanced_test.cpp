// Advanced mode over volumes made by mkfs.fat and mtools: the FAT copies found, the
// entries carved off a volume formatted again over its contents, and the carving
// tests on hand-placed entries.
#include <gtest/gtest.h>

#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using namespace fattest;

#include <cstring>
#include <filesystem>
#include <set>

#include "browser/root_folder.h"
#include "filesystems/fat/fat_run.h"
#include "platform/text.h"

using testsupport::ExportCounts;
using testsupport::fixture;
using testsupport::parseExportCounts;
using testsupport::shellQuote;

namespace {

namespace fs = std::filesystem;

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

// A volume made by mkfs.fat and filled by mcopy with folders three levels deep (or, for
// `flat`, with files in the root only), its boot sector and backup zeroed (unless not
// `zeroBoot`), on a VDI disk
// whose one partition has the file system's type. Returns the folder holding src/ (the
// files put in), vol.img (the damaged volume) and disk.vdi. The files' bytes are random from 0x40 up: no 32 of them
// pass for a directory entry, so every carved entry is one mcopy wrote. (FAT32 volumes
// need 65525 clusters or more: mtools refuses fewer.)
std::string damagedDisk(const std::string& name, int sizeMiB, const std::string& mkfsOptions,
                        const char* partitionType, bool flat, bool& made, bool zeroBoot = true) {
    const std::string dir = testsupport::scratchDir("fat-layout-" + name);
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; cd " + shellQuote(dir) + "\n"
                         "rnd() { head -c \"$1\" /dev/urandom | tr '\\000-\\077' '\\100-\\177'; }\n";
    if (flat) {
        script += "mkdir -p src; for k in $(seq 1 12); do rnd $((k * 7919 % 40000 + 1)) "
                  "> \"src/Root file $k.bin\"; done; rnd 300000 > src/BIG.BIN\n";
    } else {
        script +=
            "mkdir -p 'src/Documents/Letters to Home/Old ones' src/Photos/2021 'src/Music Library/Album'\n"
            "i=0; for d in . Documents 'Documents/Letters to Home' 'Documents/Letters to Home/Old ones' "
            "Photos Photos/2021 'Music Library' 'Music Library/Album'; do\n"
            "  for k in $(seq 1 9); do i=$((i + 1)); rnd $((i * 7919 % 60000 + 1)) "
            "> \"src/$d/File number $k.dat\"; done\n"
            "  rnd $((i * 331)) > \"src/$d/SHORT$i.TXT\"\n"
            "done; rnd 300000 > 'src/Photos/2021/large picture.jpg'\n";
    }
    script += "truncate -s " + std::to_string(sizeMiB) + "M vol.img\n"
              "mkfs.fat " + mkfsOptions + " vol.img >/dev/null\n"
              "mcopy -i vol.img -s -m src/* ::/\n"
              // FAT32 keeps a backup boot sector (mkfs.fat: sector 6) where 0x32 says.
              "backup=$(od -An -tu2 -j50 -N2 vol.img | tr -d ' ')\n"
              "zero=" + (zeroBoot ? "1" : "0") + "\n"
              "[ $zero = 0 ] || dd if=/dev/zero of=vol.img bs=512 count=1 conv=notrunc status=none\n"
              "if [ $zero = 1 ] && [ \"" + std::string(partitionType) +
              "\" = 0c ] && [ \"$backup\" -gt 0 ]; then\n"
              "  dd if=/dev/zero of=vol.img bs=512 seek=$backup count=1 conv=notrunc status=none; fi\n" +
              wrapVolumeLines("vol.img", "disk.vdi", partitionType);
    std::string out;
    made = testsupport::run(script + " 2>&1", &out) == 0;
    EXPECT_TRUE(made) << name << "\n" << out;
    return dir;
}

// The regular files below `root`, as paths relative to it ("ORPHAN ENTRY" left out
// when `orphans` is set, which then gets what lies below it).
std::set<std::string> filesBelow(const fs::path& root, std::set<std::string>* orphans = nullptr) {
    std::set<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = fs::relative(it->path(), root).string();
        if (orphans != nullptr && path.rfind("ORPHAN ENTRY/", 0) == 0) {
            orphans->insert(path);
        } else if (it->is_regular_file(error)) {
            found.insert(path);
        }
    }
    return found;
}

// Every file of src/ against the same path under `outDir`: missing, extra or differing
// files, and anything left under "ORPHAN ENTRY".
std::string compareExport(const std::string& dir, const std::string& outDir = "out") {
    const fs::path src = fs::path(dir) / "src", out = fs::path(dir) / outDir;
    std::set<std::string> orphans;
    const std::set<std::string> put = filesBelow(src), got = filesBelow(out, &orphans);
    std::string report;
    for (const std::string& f : put) {
        if (got.count(f) == 0)
            report += "missing: " + f + "\n";
        else if (testsupport::readFile((src / f).string()) != testsupport::readFile((out / f).string()))
            report += "differs: " + f + "\n";
    }
    for (const std::string& f : got) {
        if (put.count(f) == 0) report += "extra: " + f + "\n";
    }
    for (const std::string& f : orphans) report += "orphan: " + f + "\n";
    return report;
}

// Volumes whose boot sectors are gone: the FAT copies and the folders' "." entries place
// the data area, and every file comes back whole under its own folder. Where nothing on
// the volume places it (one FAT, no folders; FAT16 without folders, whose root folder's
// size the copies do not give), or what is there contradicts the chosen cluster size,
// every file written is reported incomplete.
TEST(FatAdvancedLayout, FilesComeBackWholeFromTheLayoutTheVolumeShows) {
    struct Case {
        const char* name;
        int sizeMiB;
        const char* mkfs;
        const char* type;
        int candidate;
        int clusterSectors;
        bool flat;
        bool guessed;
    } cases[] = {
        {"fat32-4k-nolabel", 300, "-F 32 -s 8", "0c", 0, 8, false, false},
        {"fat16-4k", 200, "-F 16 -s 8", "06", 0, 8, false, false},
        {"fat32-2k-label", 160, "-F 32 -s 4 -n GRLABEL", "0c", 0, 4, false, false},
        // The second copy chosen: the first lies one FAT size before it.
        {"fat16-512-label-second-copy", 30, "-F 16 -s 1 -n GRSMALL", "06", 1, 1, false, false},
        {"fat32-512", 64, "-F 32 -s 1", "0c", 0, 1, false, false},
        // One FAT: the folders alone place the data area.
        {"fat32-one-fat", 80, "-F 32 -s 2 -f 1", "0c", 0, 2, false, false},
        // No folders: the two FATs alone place the FAT32 data area. On FAT16 they end
        // where the root folder begins, and the folders' "." entries give where it ends:
        // a root of another size than 512 entries is found from both, and with the
        // copies alone its size, and so every file's place, is a guess.
        {"fat32-root-only", 40, "-F 32 -s 1", "0c", 0, 1, true, false},
        {"fat16-root-only", 50, "-F 16 -s 4", "06", 0, 4, true, true},
        {"fat16-root-only-1024", 50, "-F 16 -s 4 -r 1024", "06", 0, 4, true, true},
        {"fat16-root-1024", 50, "-F 16 -s 4 -r 1024", "06", 0, 4, false, false},
        {"fat16-root-512", 50, "-F 16 -s 4 -r 512", "06", 0, 4, false, false},
        {"fat16-root-64", 30, "-F 16 -s 1 -r 64", "06", 1, 1, false, false},
        // The wrong value from the list: the FAT's size and the "." entries contradict it.
        {"fat32-4k-as-1k", 300, "-F 32 -s 8", "0c", 0, 2, false, true},
        {"fat16-2k-as-4k", 50, "-F 16 -s 4", "06", 1, 8, true, true},
        // Neither: the layout is a guess.
        {"fat32-one-fat-root-only", 40, "-F 32 -s 1 -f 1", "0c", 0, 1, true, true},
        {"fat16-one-fat-root-only", 50, "-F 16 -s 4 -f 1", "06", 0, 4, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = false;
        const std::string dir = damagedDisk(c.name, c.sizeMiB, c.mkfs, c.type, c.flat, made);
        if (!made) continue;
        std::string count;
        testsupport::run("cd " + shellQuote(dir) + "/src && find . -type f | wc -l", &count);
        const long long files = std::stoll(count);
        ASSERT_GT(files, 10);
        const std::string text =
            probe("export " + shellQuote(dir + "/disk.vdi") + " --volume 0 --mode advanced --candidate " +
                      std::to_string(c.candidate) + " --cluster-sectors " + std::to_string(c.clusterSectors) +
                      " --path ROOT --out " + shellQuote(dir + "/out"),
                  c.guessed ? 1 : 0);
        ExportCounts got = parseExportCounts(text);
        EXPECT_EQ(got.files, files) << text;
        EXPECT_EQ(got.failed, 0) << text;
        if (c.guessed) {
            EXPECT_EQ(got.incomplete, files) << text;
            EXPECT_EQ(got.written, 0) << text;
        } else {
            EXPECT_EQ(got.written, files) << text;
            EXPECT_EQ(got.incomplete, 0) << text;
            EXPECT_EQ(compareExport(dir), "");
        }
    }
}

// A FAT32 volume of 512-byte clusters with its boot sector whole (mkfs.fat -F 32 -s 1,
// the size it takes for small volumes), in Advanced mode with 2 sectors per cluster: the
// folders' "." entries name clusters that the chosen size puts elsewhere. The scan says
// so and is incomplete, and no file written from it is called whole; with the boot
// sector's 1 every file comes back byte for byte.
TEST(FatAdvancedLayout, FoldersThatContradictTheChosenClusterSizeMakeTheScanIncomplete) {
    bool made = false;
    const std::string dir = damagedDisk("fat32-512-boot", 64, "-F 32 -s 1", "0c", false, made, false);
    if (!made) return;
    const std::string disk = shellQuote(dir + "/disk.vdi") + " --volume 0 --mode advanced --cluster-sectors ";
    const std::string said =
        "The scan is incomplete: 7 folders whose \".\" entries contradict the chosen cluster size were found";
    const std::string listed = probe("list " + disk + "2", 1);
    EXPECT_NE(listed.find(said), std::string::npos) << listed;
    const std::string wrong =
        probe("export " + disk + "2 --path ROOT --out " + shellQuote(dir + "/out-wrong"), 1);
    EXPECT_EQ(wrong.find("work done"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find(said), std::string::npos) << wrong;
    const ExportCounts counts = parseExportCounts(wrong);
    EXPECT_GT(counts.files, 0) << wrong;
    EXPECT_EQ(counts.written, 0) << wrong;

    const std::string right = probe("export " + disk + "1 --path ROOT --out " + shellQuote(dir + "/out"));
    EXPECT_NE(right.find("work done"), std::string::npos) << right;
    EXPECT_EQ(compareExport(dir), "");
}

// A sound FAT32 volume (mkfs.fat and mcopy: three folders, nine files) that keeps a
// FAT32 image of 24 folders as the file Documents/backup.img. The image's folders are
// carved too, and their "." entries name the image's own clusters, which the volume's
// layout puts elsewhere: they say nothing against the cluster size chosen, the boot
// sector's, which the volume's own folders fit and no other size does better. Every file
// of the volume comes back whole, and no file written from the image's folders, whose
// bytes are read from the volume's clusters, is called whole unless its bytes are ones
// put in. With the boot sectors zeroed the FAT copies place the data area the same.
TEST(FatAdvancedLayout, FoldersOfAnImageKeptAsAFileLeaveTheVolumesFilesWhole) {
    const std::string dir = testsupport::scratchDir("fat-layout-nested-image");
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; cd " + shellQuote(dir) + "\n" + R"sh(
rnd() { head -c "$1" /dev/urandom | tr '\000-\077' '\100-\177'; }
rm -rf src inner vol.img vol-noboot.img
mkdir -p src/Documents src/Photos "src/Music Library" inner
for k in $(seq 1 24); do d=inner/DIR$(printf %02d $k); mkdir $d; rnd $((k * 997 + 13)) > $d/F.TXT; done
truncate -s 40M src/Documents/backup.img
mkfs.fat -F 32 -s 1 src/Documents/backup.img >/dev/null
mcopy -i src/Documents/backup.img -s inner/* ::/
i=0; for d in . Documents Photos "Music Library"; do
  for k in 1 2; do i=$((i + 1)); rnd $((i * 7919 % 30000 + 100)) > "src/$d/File number $k.dat"; done
done
rnd 4000 > "src/Photos/one more.jpg"
truncate -s 120M vol.img
mkfs.fat -F 32 -s 1 vol.img >/dev/null
mcopy -i vol.img -s -m src/* ::/
cp vol.img vol-noboot.img
backup=$(od -An -tu2 -j50 -N2 vol.img | tr -d ' ')
dd if=/dev/zero of=vol-noboot.img bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of=vol-noboot.img bs=512 seek=$backup count=1 conv=notrunc status=none
)sh";
    std::string out;
    ASSERT_EQ(testsupport::run(script + " 2>&1", &out), 0) << out;
    // The bytes of every file put in, the image's included.
    std::set<std::vector<unsigned char>> put;
    std::vector<std::string> outer;
    for (const char* tree : {"src", "inner"}) {
        for (const std::string& f : filesBelow(fs::path(dir) / tree)) {
            put.insert(testsupport::readFile(dir + "/" + tree + "/" + f));
            if (tree[0] == 's') outer.push_back(f);
        }
    }
    ASSERT_EQ(outer.size(), 10u);
    for (const char* image : {"vol.img", "vol-noboot.img"}) {
        SCOPED_TRACE(image);
        Volume v(dir + "/" + image);
        browser::ScanChoice choice;
        choice.clusterSectors = 1;
        v.run(browser::ScanMode::Advanced, choice);
        EXPECT_FALSE(v.parser().scanIncomplete()) << platform::toUtf8(v.scan->incompleteText());
        const std::string written = dir + "/written-" + image;
        fs::remove_all(written);
        fs::create_directories(written);
        size_t n = 0;
        auto extract = [&](browser::EntryRef e, std::vector<unsigned char>& bytes) {
            const std::string target = written + "/" + std::to_string(n++);
            EXPECT_TRUE(v.parser().extractFile(platform::fromUtf8(target), &v.parser().workingRecords[e]));
            bytes = testsupport::readFile(target);
            return !v.parser().lastExtractIncomplete;
        };
        for (const std::string& f : outer) {
            const browser::EntryRef e = v.find(platform::fromUtf8(f));
            ASSERT_NE(e, browser::kNoEntry) << f;
            std::vector<unsigned char> bytes;
            EXPECT_TRUE(extract(e, bytes)) << f << " is called incomplete";
            EXPECT_EQ(bytes, testsupport::readFile(dir + "/src/" + f)) << f;
        }
        size_t imageFiles = 0;
        for (browser::EntryRef e = 0; e < v.parser().workingRecords.size(); ++e) {
            if (!v.adapter().isFile(e)) continue;
            const std::string name = platform::toUtf8(v.parser().workingRecords[e].name);
            std::vector<unsigned char> bytes;
            const bool whole = extract(e, bytes);
            if (name == "F.TXT") {
                ++imageFiles;
                EXPECT_FALSE(whole) << "an image's file is called whole";
            }
            if (whole) EXPECT_EQ(put.count(bytes), 1u) << name << " is called whole";
        }
        EXPECT_EQ(imageFiles, 24u);
    }
}

// Advanced mode refuses a volume on which it finds nothing to build from, as Standard mode
// refuses one it cannot read, never an empty tree called done: list and export end with
// exit status 1 and say why. A partition of zeros (no copy of the FAT), the cut-image
// fixtures' FAT32 disk with its image file cut behind the boot sector (no copy, and the
// reason), a fresh volume made by mkfs.fat (no directory entry), one whose only entries
// left are a long name's pieces, and a copy asked for that the search did not find.
TEST(FatAdvancedLayout, AVolumeOnWhichNothingIsFoundIsRefusedSayingWhy) {
    const std::string found = "The Advanced scan found nothing to list on this volume: ";
    const std::string raw = ". Raw recovery may still find files by their signatures.";
    struct Case {
        const char* name;
        std::string disk;  // shell lines that make disk.vdi
        const char* options;
        std::string said;
    } cases[] = {
        {"zeros-fat16", "truncate -s 8M vol.img\n" + wrapVolumeLines("vol.img", "disk.vdi", "06"), "",
         found + "no copy of the FAT was found" + raw},
        {"zeros-fat32", "truncate -s 8M vol.img\n" + wrapVolumeLines("vol.img", "disk.vdi", "0c"), "",
         found + "no copy of the FAT was found" + raw},
        {"cut-fat32",
         "cp " + shellQuote(fixture("cut/fat32.vdi")) + " disk.vdi\n"
         "data=$(qemu-img map --output=json disk.vdi | sed -n '1s/.*\"offset\": \\([0-9]*\\).*/\\1/p')\n"
         "truncate -s $((data + 1048576 + 4096)) disk.vdi\n",
         "",
         found +
             "no copy of the FAT was found (the image file ends before it: the image was copied or "
             "downloaded only in part)" +
             raw},
        {"fresh-fat32",
         "truncate -s 40M vol.img; mkfs.fat -F 32 -s 1 -n EMPTY vol.img >/dev/null\n" +
             wrapVolumeLines("vol.img", "disk.vdi", "0c"),
         "", found + "no directory entry was found on the volume" + raw},
        // The short entry of the one file's name zeroed: its long name's pieces are all
        // that is carved, and they name nothing.
        {"long-name-pieces-only",
         "truncate -s 40M vol.img; mkfs.fat -F 32 -s 1 vol.img >/dev/null\n"
         "head -c 3000 /dev/zero > a; mcopy -i vol.img a '::/A file with a long name.txt'\n"
         "u() { od -An -tu$1 -j$2 -N$1 vol.img | tr -d ' '; }\n"
         "root=$(( ($(u 2 14) + $(u 1 16) * $(u 4 36)) * 512 ))\n"
         "[ \"$(u 1 $((root + 11)))\" = 15 ] && [ \"$(u 1 $((root + 107)))\" = 32 ]\n"
         "dd if=/dev/zero of=vol.img bs=1 seek=$((root + 96)) count=32 conv=notrunc status=none\n" +
             wrapVolumeLines("vol.img", "disk.vdi", "0c"),
         "", found + "no directory entry was found on the volume" + raw},
        {"no-such-copy",
         "truncate -s 20M vol.img; mkfs.fat -F 16 vol.img >/dev/null; mmd -i vol.img ::/DIR\n" +
             wrapVolumeLines("vol.img", "disk.vdi", "06"),
         " --candidate 7",
         found + "the copy of the FAT chosen, number 7, is not one of the 2 found (numbered from 0)" + raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::scratchDir(std::string("fat-nothing-") + c.name);
        std::string made;
        ASSERT_EQ(testsupport::run("set -e; export MTOOLS_SKIP_CHECK=1; cd " + shellQuote(dir) +
                                       "; rm -rf vol.img disk.vdi out\n" + c.disk + " 2>&1",
                                   &made),
                  0)
            << made;
        const std::string disk = shellQuote(dir + "/disk.vdi") + " --volume 0 --mode advanced" + c.options;
        const std::string listed = probe("list " + disk, 1);
        EXPECT_NE(listed.find("grenvale-probe: " + c.said), std::string::npos) << listed;
        EXPECT_EQ(listed.find("ROOT/"), std::string::npos) << listed;
        const std::string exported =
            probe("export " + disk + " --path ROOT --out " + shellQuote(dir + "/out"), 1);
        EXPECT_NE(exported.find(c.said), std::string::npos) << exported;
        EXPECT_EQ(exported.find("work done"), std::string::npos) << exported;
    }
}

// A FAT16 volume with one folder, whose "." entry names the cluster after its own: the
// boot sector gone, that entry alone would place the data area one cluster early and
// every file would be read from its neighbour's cluster. One folder's word is no
// check: the layout is a guess and every file is reported incomplete, none as whole.
TEST(FatAdvancedLayout, OneFoldersDotEntryAloneDoesNotPlaceTheFat16DataArea) {
    const std::string dir = testsupport::scratchDir("fat-layout-one-dot");
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C; cd " + shellQuote(dir) + "\n" + R"sh(
rnd() { head -c "$1" /dev/urandom | tr '\000-\077' '\100-\177'; }
rm -rf src vol.img disk.raw disk.vdi out; mkdir -p src/ONLY
for k in 1 2 3 4 5 6; do rnd $((k * 5003)) > src/ONLY/F$k.DAT; rnd $((k * 3001)) > src/R$k.DAT; done
truncate -s 50M vol.img; mkfs.fat -F 16 -s 4 vol.img >/dev/null
mcopy -i vol.img -s src/* ::/
u16() { od -An -tu2 -j$1 -N2 vol.img | tr -d ' '; }
first=$(istat vol.img "$(ifind -n ONLY vol.img)" | sed -n '/^Sectors:/{n;p}' | awk '{print $1}')
data=$(( $(u16 14) + $(od -An -tu1 -j16 -N1 vol.img | tr -d ' ') * $(u16 22) + $(u16 17) * 32 / 512 ))
cluster=$(( (first - data) / 4 + 2 ))
[ "$(u16 $((first * 512 + 26)))" -eq "$cluster" ]
wrong=$((cluster + 1))
printf "\\$(printf %03o $((wrong & 255)))\\$(printf %03o $((wrong >> 8)))" |
  dd of=vol.img bs=1 seek=$((first * 512 + 26)) conv=notrunc status=none
dd if=/dev/zero of=vol.img bs=512 count=1 conv=notrunc status=none
)sh" + wrapVolumeLines("vol.img", "disk.vdi", "06");
    std::string out;
    ASSERT_EQ(testsupport::run(script + " 2>&1", &out), 0) << out;
    const std::string text = probe("export " + shellQuote(dir + "/disk.vdi") +
                                       " --volume 0 --mode advanced --cluster-sectors 4 --path ROOT --out " +
                                       shellQuote(dir + "/out"),
                                   1);
    ExportCounts got = parseExportCounts(text);
    EXPECT_EQ(got.files, 12) << text;
    EXPECT_EQ(got.incomplete, 12) << text;
    EXPECT_EQ(got.written, 0) << text;
}

// The tree's root item carries no entry of the table (the parser keeps none for the
// root folder): Save on it exports the root folder made of the top-level items, which in
// Advanced mode are the root folder's carved entries and "ORPHAN ENTRY". Every file put
// in comes back whole, at its own path.
TEST(FatAdvancedLayout, TheRootItemExportsTheWholeRecoveredVolume) {
    bool made = false;
    const std::string dir = damagedDisk("fat32-root-item", 64, "-F 32 -s 1", "0c", false, made);
    if (!made) return;
    Volume v(dir + "/vol.img");
    browser::ScanChoice choice;
    choice.clusterSectors = 1;
    v.run(browser::ScanMode::Advanced, choice);
    ASSERT_EQ(v.scan->rootEntry(), browser::kNoEntry);
    browser::ExportStart start =
        browser::exportStart(v.adapter(), browser::kNoEntry, true, v.scan->rootEntry(), v.top.items());
    ASSERT_NE(start.entries, nullptr);
    ASSERT_TRUE(start.entries->isExportableFolder(start.folder));
    std::string count;
    testsupport::run("cd " + shellQuote(dir) + "/src && find . -type f | wc -l", &count);
    ASSERT_EQ(testsupport::run("mkdir -p " + shellQuote(dir + "/out-root")), 0);
    browser::FolderExport exporter;
    exporter.entries = start.entries;
    browser::ExportResult result;
    ASSERT_TRUE(exporter.run(start.folder, platform::fromUtf8(dir + "/out-root"), result));
    EXPECT_EQ(result.files, std::stoll(count));
    EXPECT_TRUE(result.complete()) << platform::toUtf8(browser::exportSummary(result));
    EXPECT_EQ(compareExport(dir, "out-root"), "");
    // Any other item starts the export from its own entry.
    const browser::EntryRef docs = v.find(L"Documents");
    ASSERT_NE(docs, browser::kNoEntry);
    EXPECT_EQ(browser::exportStart(v.adapter(), docs, false, browser::kNoEntry, v.top.items()).folder, docs);
}

// Folders of 1,000 files with long names (five entries each: 40 clusters of 4 KiB), one
// at the top level and one inside another folder, on a volume made by mkfs.fat and
// mcopy: both modes list every file where fls does, and every file comes out whole. (The
// larger file's bytes are from 0x40 up: none of them is carved as an entry.)
TEST(FatLargeFolders, AreListedAndExportedWholeInEveryMode) {
    const std::string dir = testsupport::scratchDir("fat-large-folders");
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; cd " + shellQuote(dir) + "\n" + R"sh(
mkdir -p "src/Large top folder" "src/Outer/Large inner folder"
for d in "Large top folder" "Outer/Large inner folder"; do
  for k in $(seq -w 1 1000); do
    printf '%s, file %s\n' "$d" "$k" > "src/$d/Entry $k of a folder with many files.txt"
  done
done
printf 'beside the inner folder\n' > src/Outer/beside.txt
head -c 50000 /dev/urandom | tr '\000-\077' '\100-\177' > "src/Large top folder/a larger file.bin"
truncate -s 300M vol.img
mkfs.fat -F 32 -s 8 vol.img >/dev/null
mcopy -i vol.img -s -m src/* ::/
fls -r -p -l vol.img > vol.fls
)sh" + wrapVolumeLines("vol.img", "disk.vdi", "0c") + "rm -f vol.img\n";
    std::string made;
    ASSERT_EQ(testsupport::run(script + " 2>&1", &made), 0) << made;
    const Listing fls = readFls(dir + "/vol.fls");
    ASSERT_EQ(fls.size(), 2005u);
    const std::string disk = shellQuote(dir + "/disk.vdi");
    for (const char* mode : {"standard", "advanced --candidate 0"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(compare(parseProbeList(probe("list " + disk + " --volume 0 --mode " + mode)), fls), "");
        const std::string out = std::string("out-") + (mode[0] == 's' ? "standard" : "advanced");
        const std::string text = probe("export " + disk + " --volume 0 --mode " + mode +
                                       " --path ROOT --out " + shellQuote(dir + "/" + out));
        ExportCounts got = parseExportCounts(text);
        EXPECT_EQ(got.written, 2002) << text;
        EXPECT_EQ(got.incomplete, 0) << text;
        EXPECT_EQ(compareExport(dir, out), "");
    }
}

// A folder whose chain the FAT runs on into a file of 3 MB: past the 65,536 entries a
// directory can hold the chain is no folder's, in either mode. (The file's bytes hold
// neither 0x00 nor 0xCD, which would end the walk at once.)
TEST(FatLargeFolders, AChainRunningIntoAFileEndsWhereADirectoryWould) {
    const std::string dir = testsupport::scratchDir("fat-folder-into-file");
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C; cd " + shellQuote(dir) + "\n" + R"sh(
mkdir -p src/Folder
for k in 1 2 3 4 5; do printf 'file %s\n' $k > "src/Folder/File number $k.txt"; done
head -c 3000000 /dev/urandom | tr '\000\315' '\001\001' > src/random.bin
truncate -s 40M vol.img
mkfs.fat -F 32 -s 1 vol.img >/dev/null
mcopy -i vol.img -s src/* ::/
)sh";
    std::string made;
    ASSERT_EQ(testsupport::run(script + " 2>&1", &made), 0) << made;
    Volume clean(dir + "/vol.img");
    clean.run();
    uint32_t last = clean.parser().workingRecords[clean.find(L"Folder")].firstCluster();
    const uint32_t file = clean.parser().workingRecords[clean.find(L"random.bin")].firstCluster();
    Volume v(dir + "/vol.img");
    while (v.fat(last) < 0x0FFFFFF8) last = v.fat(last);
    v.setFat(last, file);
    auto children = [](Volume& volume) {
        browser::TreeRules& a = volume.adapter();
        size_t n = 0;
        for (auto e = a.firstChild(volume.find(L"Folder")); e != browser::kNoEntry; e = a.nextSibling(e)) ++n;
        return n;
    };
    v.run();
    const size_t standard = children(v);
    browser::ScanChoice choice;
    choice.clusterSectors = 1;
    v.run(browser::ScanMode::Advanced, choice);
    const size_t advanced = children(v);
    EXPECT_GT(standard, 60000u);
    EXPECT_LT(standard, 65536u);
    EXPECT_EQ(advanced, standard);
    EXPECT_NE(v.find(L"Folder/File number 5.txt"), browser::kNoEntry);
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
