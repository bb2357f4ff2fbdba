// The FAT16 and FAT32 parsers over volumes made by mkfs.fat and mtools, against The
// Sleuth Kit: listings against fls, contents against tsk_recover, times against fls's
// dates; and patches of those volumes for the damaged cases (a FAT loop, a directory
// cycle, unreadable clusters, odd boot sectors).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "filesystems/fat/fat_run.h"
#include "platform/text.h"
#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::shellQuote;
using namespace fattest;

namespace {

// Lists the first volume of a disk through the probe, keyed by normalised paths.
Listing listVolume(const std::string& disk, const std::string& extra = "") {
    return parseProbeList(probe("list " + shellQuote(disk) + " --volume 0 " + extra));
}

TEST(FatListing, MatchesFlsOnEveryVolumeAndDiskFormat) {
    struct Case {
        const char* disk;
        const char* fls;
    } cases[] = {
        {"fat/fat16.vdi", "fat/fat16.fls"},
        {"fat/fat32.vdi", "fat/fat32.fls"},
        {"fat/fat32.vhd", "fat/fat32.fls"},
        {"fat/fat32.vmdk", "fat/fat32.fls"},
        {"fat/fat32-msdos.vdi", "fat/fat32-msdos.fls"},  // OEM "MSDOS5.0", Windows's FAT[1]
        {"fat/fat16-root512.vdi", "fat/fat16-root512.fls"},
        {"fat/fat32-recycle.vdi", "fat/fat32-recycle.fls"},
    };
    for (const Case& c : cases) {
        Listing fls = readFls(fixture(c.fls));
        // Guards against an fls fixture that was read as nearly empty.
        ASSERT_GT(fls.size(), 3u) << c.disk;
        EXPECT_EQ(compare(listVolume(fixture(c.disk)), fls), "") << c.disk;
    }
}

TEST(FatListing, VolumesAreNamedForTheirFileSystem) {
    // The probe's volume lines are tab-separated, and the file-system name is one field.
    EXPECT_NE(probe("volumes " + shellQuote(fixture("fat/fat16.vdi"))).find("\tFAT16\t"), std::string::npos);
    EXPECT_NE(probe("volumes " + shellQuote(fixture("fat/fat32.vdi"))).find("\tFAT32\t"), std::string::npos);
}

TEST(FatListing, NamesAsTheListShowsThem) {
    // 251 'L's plus ".txt" make a 255-character name.
    const std::string l255 = std::string(251, 'L') + ".txt";
    for (const char* disk : {"fat/fat16.vdi", "fat/fat32.vdi"}) {
        // The disk's file name alone picks the FAT16 or FAT32 expectations.
        const bool fat32 = std::strstr(disk, "32") != nullptr;
        // keepSpecial keeps the raw names, blanks and U+FFE5 included, as the list shows them.
        Listing ours = parseProbeList(probe("list " + shellQuote(fixture(disk)) + " --volume 0"), true);
        for (std::string p :
             {"Docs/Name13charsXY", "Docs/abcdefghijklmnopqrstuvwxyz", "Docs/abcdefghijklmnopqrstuvwxyz1",
              "Docs/Ünïcødé_файл_日本.txt", "Docs/UPPER.TXT", "Docs/lower.txt", "HIDDEN.TXT", "SYSTEM.TXT",
              "RO.TXT", "NOARCH.TXT", "Frag/Fragmented file D.bin",
              "Deleted folder with a long name/inner file.txt"}) {
            EXPECT_EQ(ours.count(p), 1u) << disk << " " << p;
        }
        EXPECT_EQ(ours.count("Docs/" + l255), 1u) << disk;
        // Short folder names keep their 11 characters, blanks included.
        EXPECT_TRUE(ours["Photos/DCIM       "].folder) << disk;
        // A file without extension: FAT16 keeps the dot and the blanks, FAT32 drops them.
        EXPECT_EQ(ours.count(fat32 ? "README  " : "README  .   "), 1u) << disk;
        // A deleted short name starts with U+FFE5, its first letter lost.
        EXPECT_TRUE(ours["Docs/\xEF\xBF\xA5odelete.txt"].deleted) << disk;
        // The literal is split so that the 'E' is not read as part of the hex escape before it.
        EXPECT_TRUE(ours["\xEF\xBF\xA5"
                         "ELDIR     "]
                        .deleted)
            << disk;
        EXPECT_TRUE(ours["Deleted folder with a long name"].deleted) << disk;
        EXPECT_TRUE(ours["Docs/Deleted big file.bin"].deleted) << disk;
        EXPECT_FALSE(ours["Docs/big.bin"].deleted) << disk;
        // A camera folder two levels down spans more than 21 clusters of 512 bytes.
        size_t photos = 0;
        for (const auto& [p, e] : ours)
            photos += p.rfind("Photos/DCIM       /100CANON   /IMG_0", 0) == 0 ? 1 : 0;
        EXPECT_EQ(photos, 400u) << disk;
        // FAT32 never shows the root's stand-in record; a labelled FAT16 volume's is the label.
        EXPECT_EQ(ours.count("DUMMY ENTRY"), 0u) << disk;
    }
}

// Relative paths of what the find test `which` picks below `dir`: by default every file.
std::set<std::string> filesBelow(const std::string& dir, const std::string& which = "-type f") {
    std::string listing;
    // sed strips find's leading "./" so the paths are relative to the folder.
    testsupport::run("cd " + shellQuote(dir) + " && find . " + which + " | sed 's|^\\./||'", &listing);
    std::set<std::string> files;
    std::stringstream in(listing);
    for (std::string line; std::getline(in, line);) files.insert(line);
    return files;
}

// Folders and files with only an 8.3 name, as cameras and mtools write them (mmd and
// mcopy: DCIM/100CANON/IMG_0001.JPG, a folder MY.DIR, lower-case names, which mtools
// keeps in the entry's case bits), beside long names: the tree keeps a short folder
// name's 11 characters, while the export writes every folder and file under the name fls
// gives it, and --path takes each path as fls prints it; the files come out byte for
// byte.
TEST(FatNames, ShortNamedFoldersAreWrittenAndFoundAsFlsNamesThem) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::string dir = testsupport::scratchDir("fat-short-names-" + std::to_string(bits));
        // set -e ends the script at the first failing step. mkfs.fat -s 1 gives one-sector
        // clusters; mmd makes every folder before mcopy fills them.
        std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C; cd " + shellQuote(dir) + "\n" + R"sh(
rm -rf src out vol.img disk.vdi; mkdir -p src/DCIM/100CANON src/MY.DIR src/ab.c src/lower "src/Long folder name"
rnd() { head -c "$1" /dev/urandom; }
rnd 5000 > src/DCIM/100CANON/IMG_0001.JPG; rnd 3000 > src/DCIM/100CANON/IMG_0002.JPG
rnd 700 > src/MY.DIR/A.TXT; rnd 800 > src/ab.c/x.c; rnd 900 > src/lower/ab.c; rnd 100 > src/README
rnd 600 > "src/Long folder name/inner file.txt"
truncate -s )sh" + std::string(bits == 32 ? "40M" : "20M") + " vol.img; mkfs.fat -F " + std::to_string(bits) +
                             R"sh( -s 1 vol.img >/dev/null
for d in DCIM DCIM/100CANON MY.DIR ab.c lower "Long folder name"; do mmd -i vol.img "::/$d"; done
(cd src && find . -type f | sed 's|^\./||' | while read -r f; do mcopy -i ../vol.img "$f" "::/$f"; done)
fls -r -p -l vol.img > vol.fls
)sh" + wrapVolumeLines("vol.img", "disk.vdi", bits == 32 ? "0c" : "06");
        std::string made;
        ASSERT_EQ(testsupport::run(script + " 2>&1", &made), 0) << made;
        // fls names each folder and file as it was put in (the case bits read).
        std::set<std::string> fls, put = filesBelow(dir + "/src");
        for (const auto& f : testsupport::readFlsLong(dir + "/vol.fls")) {
            // Only live regular files ('r') and folders ('d') take part in the comparison.
            if (!f.deleted && (f.nameType == 'r' || f.nameType == 'd')) fls.insert(f.path);
        }
        ASSERT_EQ(fls.count("MY.DIR"), 1u);
        ASSERT_EQ(fls.count("lower/ab.c"), 1u);
        for (const std::string& f : put) EXPECT_EQ(fls.count(f), 1u) << f;
        const std::string disk = shellQuote(dir + "/disk.vdi") + " --volume 0";
        const Listing listed = parseProbeList(probe("list " + disk), true);
        // The folder made as MY.DIR is listed by its 11-character short name, with no dot.
        EXPECT_TRUE(listed.count("MY      DIR") == 1 && listed.at("MY      DIR").folder);
        EXPECT_EQ(listed.count("DCIM       /100CANON   /IMG_0001.JPG"), 1u);

        const std::string text = probe("export " + disk + " --path ROOT --out " + shellQuote(dir + "/out"));
        EXPECT_NE(text.find("work done"), std::string::npos) << text;
        // -mindepth 1 lists every folder and file written, so the exported tree must be exactly
        // fls's names.
        EXPECT_EQ(filesBelow(dir + "/out", "-mindepth 1"), fls);
        for (const std::string& f : put) {
            const auto source = testsupport::readFile(dir + "/src/" + f);
            EXPECT_TRUE(testsupport::readFile(dir + "/out/" + f) == source) << f;
            const std::string one = dir + "/one.bin";
            // Removed first so that a file from the previous round cannot pass the check.
            std::remove(one.c_str());
            probe("extract " + disk + " --path " + shellQuote("ROOT/" + f) + " --out " + shellQuote(one));
            EXPECT_TRUE(testsupport::readFile(one) == source) << f;
        }
        // The tree's own text names the entry too.
        const std::string one = dir + "/one.bin";
        std::remove(one.c_str());
        // Extraction also takes the list's own text, blanks included, as the path.
        probe("extract " + disk + " --path 'ROOT/DCIM       /100CANON   /IMG_0001.JPG' --out " + shellQuote(one));
        EXPECT_TRUE(testsupport::readFile(one) == testsupport::readFile(dir + "/src/DCIM/100CANON/IMG_0001.JPG"));
    }
}

TEST(FatListing, TheRootsStandInIsNotListedWhenTheFirstRootEntryIsAFolder) {
    Listing ours =
        parseProbeList(probe("list " + shellQuote(fixture("fat/fat16-dummy.vdi")) + " --volume 0"), true);
    EXPECT_EQ(ours.count("DUMMY ENTRY"), 0u);
    // The top level is the root's content.
    EXPECT_EQ(ours.count("FIRST      /A.BIN"), 1u);
    EXPECT_EQ(ours.count("C.BIN"), 1u);
    // Exactly the top-level folder, its file and the other root file: nothing else is listed.
    EXPECT_EQ(ours.size(), 3u);
    Volume v(fixture("fat/fat32-recycle.img"));
    v.run();
    // The second volume is checked on the in-memory scan's top level, not through the probe.
    for (const auto& item : v.top.items()) EXPECT_NE(item.text, L"DUMMY ENTRY");
}

TEST(FatExtract, EveryFileMatchesTskRecoverDeletedOnesIncluded) {
    for (const char* name : {"fat16", "fat32"}) {
        std::string dir = testsupport::scratchDir(std::string("fat-extract-") + name);
        ASSERT_EQ(
            testsupport::run("tsk_recover -e " + shellQuote(fixture(std::string("fat/") + name + ".img")) +
                             " " + shellQuote(dir + "/tsk") + " > /dev/null"),
            0);
        std::set<std::string> tsk = filesBelow(dir + "/tsk");
        ASSERT_GT(tsk.size(), 500u);
        std::map<std::string, std::string> tskByKey;
        // tsk's relative paths are indexed by the same normalised key used for ours.
        for (const std::string& rel : tsk) tskByKey[normalised(rel)] = rel;
        Volume v(fixture(std::string("fat/") + name + ".img"));
        v.run();
        size_t compared = 0, deleted = 0;
        for (const auto& [path, entry] : v.paths()) {
            // Only non-empty files are compared.
            if (!v.adapter().isFile(entry) || v.adapter().sizeBytes(entry) == 0) continue;
            std::string key = normalised(platform::toUtf8(path));
            auto found = tskByKey.find(key);
            // tsk_recover cuts names of about 250 characters short.
            if (found == tskByKey.end() && key.size() > 240) {
                // upper_bound returns the first key above the 200-character prefix; no further
                // prefix check is made.
                found = tskByKey.upper_bound(key.substr(0, 200));
            }
            if (found == tskByKey.end()) {
                ADD_FAILURE() << name << ": tsk_recover has no " << key;
                continue;
            }
            const std::string& rel = found->second;
            std::string target = dir + "/ours.bin";
            std::remove(target.c_str());
            browser::WriteResult result = v.adapter().writeFile(entry, platform::fromUtf8(target));
            // A deleted file whose first cluster is in use again keeps that cluster only.
            if (!v.adapter().isDeleted(entry)) {
                EXPECT_EQ(result, browser::WriteResult::Written) << rel;
            }
            // A deleted file may come out Incomplete, but never Failed.
            EXPECT_NE(result, browser::WriteResult::Failed) << rel;
            EXPECT_EQ(testsupport::readFile(target), testsupport::readFile(dir + "/tsk/" + rel))
                << name << " " << rel;
            ++compared;
            deleted += v.adapter().isDeleted(entry) ? 1 : 0;
        }
        // Every tsk file must have been matched and compared.
        EXPECT_EQ(compared, tsk.size()) << name;
        EXPECT_GE(deleted, 5u) << name;
    }
}

TEST(FatExtract, TimesAreTheStoredDosTimes) {
    Volume v(fixture("fat/fat32.img"));
    v.run();
    // The tree's paths use raw names joined by '/', the keys paths() builds.
    browser::EntryRef big = v.find(L"Docs/big.bin");
    ASSERT_NE(big, browser::kNoEntry);
    std::string target = testsupport::scratchDir("fat-times") + "/big.bin";
    ASSERT_EQ(v.adapter().writeFile(big, platform::fromUtf8(target)), browser::WriteResult::Written);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // mcopy -m kept 2021-03-04 05:06:08; DOS times count two seconds.
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834368);
    // The access date alone: 2021-03-04 00:00.
    EXPECT_EQ(st.st_atim.tv_sec, 1614816000);
    // Row texts as stored.
    FileRowTexts t = v.adapter().rowTexts(big);
    EXPECT_EQ(t.modificationTimeText, L"03/04/2021  05:06 AM");
    EXPECT_EQ(t.accessTimeText, L"03/04/2021 ");
    EXPECT_EQ(t.attributeText, L"-A");
    EXPECT_EQ(v.adapter().listSizeText(big), L"585.94 KB");
    // The list text has two decimals (600000 / 1024 = 585.94); the size text is truncated to whole
    // kilobytes.
    EXPECT_EQ(v.adapter().sizeText(big), L"585 kb");
    EXPECT_EQ(v.adapter().rowTexts(v.find(L"HIDDEN.TXT")).attributeText, L"-H-A");
    EXPECT_EQ(v.adapter().rowTexts(v.find(L"NOARCH.TXT")).attributeText, L"");
}

TEST(FatExport, WholeVolumeThroughTheProbeWithTimes) {
    std::string out = testsupport::scratchDir("fat-export") + "/out";
    std::string text = probe("export " + shellQuote(fixture("fat/fat32.vdi")) +
                             " --volume 0 --path ROOT --out " + shellQuote(out));
    EXPECT_NE(text.find("failed 0"), std::string::npos) << text;
    EXPECT_EQ(testsupport::readFile(out + "/Docs/Nested/Deep/deep.txt").size(), 16u);
    // A short folder name is written as fls names it.
    EXPECT_EQ(filesBelow(out + "/Photos/DCIM/100CANON").size(), 400u);
    struct stat st {};
    ASSERT_EQ(stat((out + "/Docs/small.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834368);
}

// ---------- damaged volumes (patched copies of the tools' images) ----------

TEST(FatDamage, AFatLoopEndsTheFileAndIsReportedIncomplete) {
    for (const char* name : {"fat/fat16.img", "fat/fat32.img"}) {
        Volume clean(fixture(name));
        clean.run();
        browser::EntryRef big = clean.find(L"Docs/big.bin");
        ASSERT_NE(big, browser::kNoEntry);
        // workingRecords is indexed by the entry's reference.
        uint32_t first = clean.parser().workingRecords[big].firstCluster();
        Volume v(fixture(name));
        // fat(first) is the second cluster and fat of that is the third; its entry is made to
        // point back to first.
        uint32_t third = v.fat(v.fat(first));
        v.setFat(third, first);  // the third cluster leads back to the first
        v.run();
        std::string target = testsupport::scratchDir("fat-loop") + "/big.bin";
        EXPECT_EQ(v.adapter().writeFile(big, platform::fromUtf8(target)), browser::WriteResult::Incomplete)
            << name;
        // Reading stops when the chain returns to a cluster already read, so exactly three
        // clusters are written.
        EXPECT_EQ(testsupport::readFile(target).size(), 3 * v.clusterBytes()) << name;
    }
}

TEST(FatDamage, ADirectoryCycleIsNotEnteredAgain) {
    for (const char* name : {"fat/fat16.img", "fat/fat32.img"}) {
        Volume clean(fixture(name));
        clean.run();
        auto before = clean.paths();
        browser::EntryRef docs = clean.find(L"Docs");
        browser::EntryRef deep = clean.find(L"Docs/Nested/Deep");
        ASSERT_NE(deep, browser::kNoEntry);
        // Point Deep's entry (in Nested's cluster) at Docs: Docs/Nested/Deep/Nested/...
        uint32_t docsCluster = clean.parser().workingRecords[docs].firstCluster();
        uint32_t nestedCluster = clean.parser().workingRecords[clean.find(L"Docs/Nested")].firstCluster();
        Volume v(fixture(name));
        // Deep's entry is searched entry by entry across Nested's first cluster only.
        uint64_t at = v.clusterAt(nestedCluster);
        bool patched = false;
        for (uint64_t e = at; e < at + v.clusterBytes(); e += 32) {
            if (std::memcmp(&v.bytes()[e], "DEEP       ", 11) == 0) {
                // The first cluster number is split into the high word at 0x14 and the low word at
                // 0x1A.
                v.put16(e + 0x14, docsCluster >> 16);
                v.put16(e + 0x1A, docsCluster & 0xFFFF);
                patched = true;
            }
        }
        ASSERT_TRUE(patched) << name;
        v.run();
        auto after = v.paths();
        EXPECT_EQ(after.count(L"Docs/Nested/Deep"), 1u) << name;
        EXPECT_EQ(after.count(L"Docs/Nested/Deep/deep.txt"), 0u) << name;
        // Exactly one path fewer: only deep.txt is lost, and nothing under Docs appears a second
        // time.
        EXPECT_EQ(after.size(), before.size() - 1) << name;
    }
}

TEST(FatDamage, AChainIntoAnAncestorEndsTheFolderThere) {
    // Many's (single-cluster) chain is made to continue into the root's first cluster.
    Volume clean(fixture("fat/fat32.img"));
    clean.run();
    uint32_t many = clean.parser().workingRecords[clean.find(L"Many")].firstCluster();
    std::vector<uint32_t> chain{many};
    while (clean.fat(chain.back()) < 0x0FFFFFF8) chain.push_back(clean.fat(chain.back()));
    Volume v(fixture("fat/fat32.img"));
    // 0x2C holds the root's first cluster; the last cluster of Many now links into it.
    v.setFat(chain.back(), v.u32(0x2C));
    v.run();
    auto after = v.paths();
    // The root's contents are not read a second time as part of Many, so the path count is
    // unchanged.
    EXPECT_EQ(after.size(), clean.paths().size());
}

TEST(FatDamage, Fat32EntriesAreMaskedTo28BitsAndEveryEndMarkEndsAChain) {
    Volume clean(fixture("fat/fat32.img"));
    clean.run();
    browser::EntryRef big = clean.find(L"Docs/big.bin");
    uint32_t first = clean.parser().workingRecords[big].firstCluster();
    const std::vector<uint8_t> expected = [&] {
        std::vector<uint8_t> data;
        // The clean read of the file, up to 1 MiB, is the reference the patched volume must
        // reproduce.
        clean.parser().readSmallFile(&clean.parser().workingRecords[big], 1 << 20, data);
        return data;
    }();
    ASSERT_EQ(expected.size(), 600000u);
    // The top four bits are reserved: a chain entry with them set still links.
    {
        Volume v(fixture("fat/fat32.img"));
        // Only the low 28 bits should be followed, so the chain is expected to read the same.
        v.setFat(first, v.fat(first) | 0xF0000000);
        v.run();
        std::vector<uint8_t> data;
        EXPECT_TRUE(v.parser().readSmallFile(&v.parser().workingRecords[big], 1 << 20, data));
        EXPECT_EQ(data, expected);
    }
    // The bad-cluster value, two end marks (the second only after masking) and the reserved value
    // 1: each ends the chain after the first cluster.
    for (uint32_t mark : {0x0FFFFFF7u, 0x0FFFFFF8u, 0xFFFFFFFFu, 0x00000001u}) {
        Volume v(fixture("fat/fat32.img"));
        v.setFat(first, mark);
        v.run();
        std::string target = testsupport::scratchDir("fat-marks") + "/big.bin";
        EXPECT_EQ(v.adapter().writeFile(big, platform::fromUtf8(target)), browser::WriteResult::Incomplete)
            << mark;
        // The file needs many clusters, so each mark leaves exactly one cluster written and the
        // result Incomplete.
        EXPECT_EQ(testsupport::readFile(target).size(), v.clusterBytes()) << mark;
    }
}

// A reader whose reads fail inside one byte range (a bad spot on the disk).
class FailingReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    int64_t badFrom = 0, badTo = 0;
    // Any read touching the half-open range [badFrom, badTo) returns all zeros and fails, even if
    // part of it was readable.
    bool read(void* buffer, uint32_t count) override {
        int64_t at = position();
        bool ok = MemoryReader::read(buffer, count);
        if (at < badTo && at + count > badFrom) {
            std::memset(buffer, 0, count);
            return false;
        }
        return ok;
    }
};

TEST(FatDamage, AnUnreadableClusterIsZeroFilledAndReported) {
    Volume clean(fixture("fat/fat32.img"));
    clean.run();
    browser::EntryRef big = clean.find(L"Docs/big.bin");
    uint32_t first = clean.parser().workingRecords[big].firstCluster();
    // The reader gets the clean volume's bytes; only reads in the bad range differ.
    FailingReader reader(clean.bytes());
    reader.badFrom = static_cast<int64_t>(clean.clusterAt(first + 10));
    reader.badTo = reader.badFrom + 512;
    Fat32Class parser;
    parser.volume.sizeMbText = L"70   MB";
    // The parser is driven directly by fatscan::run, so its records come without the browser's
    // adapter.
    ASSERT_TRUE(fatscan::run(parser, &reader, fatscan::Mode::Standard));
    std::string target = testsupport::scratchDir("fat-bad") + "/big.bin";
    // The record is found at the clean scan's index; the name check confirms the two scans number
    // records alike.
    const FatDirRecord* record = &parser.workingRecords[big];
    ASSERT_EQ(record->name, L"big.bin");
    EXPECT_TRUE(parser.extractFile(platform::fromUtf8(target), record));
    EXPECT_TRUE(parser.lastExtractIncomplete);
    auto data = testsupport::readFile(target);
    // The file keeps its full length despite the failed read.
    ASSERT_EQ(data.size(), 600000u);
    // The test expects cluster first + 10 to hold file bytes 5120 to 5631, the eleventh 512-byte
    // cluster, and those to be zeros.
    EXPECT_TRUE(std::all_of(data.begin() + 512 * 10, data.begin() + 512 * 11,
                            [](unsigned char c) { return c == 0; }));
}

TEST(FatDamage, AFirstClusterBelowTwoReadsNothingFromTheFatArea) {
    Volume v(fixture("fat/fat16.img"));
    v.run();
    browser::EntryRef small = v.find(L"Docs/small.txt");
    FatDirRecord& r = v.parser().workingRecords[small];
    for (uint16_t cluster : {0, 1}) {
        // Only the in-memory record is patched after the scan; the image is left as it was.
        r.firstClusterLow = cluster;
        r.firstClusterHigh = 0;
        std::string target = testsupport::scratchDir("fat-low") + "/small.txt";
        EXPECT_EQ(v.adapter().writeFile(small, platform::fromUtf8(target)), browser::WriteResult::Incomplete);
        // Clusters 0 and 1 name the FAT area rather than data, so nothing is written and the
        // result is Incomplete.
        EXPECT_TRUE(testsupport::readFile(target).empty());
    }
}

TEST(FatDamage, InvalidDosDatesLeaveTheTimeUnset) {
    Volume v(fixture("fat/fat16.img"));
    v.run();
    browser::EntryRef small = v.find(L"Docs/small.txt");
    FatDirRecord& r = v.parser().workingRecords[small];
    // Year 1980 + 41 = 2021, month 13, day 1.
    r.writeDate = (41 << 9) | (13 << 5) | 1;  // month 13
    r.writeTime = 0;
    std::string target = testsupport::scratchDir("fat-date") + "/small.txt";
    ASSERT_EQ(v.adapter().writeFile(small, platform::fromUtf8(target)), browser::WriteResult::Written);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Left as the file was made (now), not a garbage date.
    EXPECT_GT(st.st_mtim.tv_sec, 1700000000);
}

TEST(FatBootSector, AcceptedByItsParameterBlockWhateverItsOemName) {
    struct Change {
        const char* what;
        size_t at;
        // Width 0 changes nothing, as in the first row.
        int width;  // 1, 2, 4 bytes; 8: the OEM name from `text`
        uint32_t value;
        const char* text;
        bool accepted;
    } changes[] = {
        {"mkfs.fat as it is", 0, 0, 0, nullptr, true},
        {"MSDOS5.0", 3, 8, 0, "MSDOS5.0", true},
        {"MSWIN4.1", 3, 8, 0, "MSWIN4.1", true},
        {"BSD  4.4", 3, 8, 0, "BSD  4.4", true},
        {"a camera's name", 3, 8, 0, "EOS-R5  ", true},
        {"bytes per sector 0", 0x0B, 2, 0, nullptr, false},
        {"bytes per sector 3000", 0x0B, 2, 3000, nullptr, false},
        {"bytes per sector 8192", 0x0B, 2, 8192, nullptr, false},
        {"sectors per cluster 0", 0x0D, 1, 0, nullptr, false},
        {"sectors per cluster 3", 0x0D, 1, 3, nullptr, false},
        {"no reserved sector", 0x0E, 2, 0, nullptr, false},
        {"no FAT", 0x10, 1, 0, nullptr, false},
        {"a volume smaller than its FATs", 0x20, 4, 100, nullptr, false},
    };
    for (bool fat32 : {false, true}) {
        for (const Change& c : changes) {
            Volume v(fixture(fat32 ? "fat/fat32.img" : "fat/fat16.img"));
            // FAT32's backup boot sector (sector 6) takes the same change, or it would
            // stand in for a refused first sector.
            for (size_t copy : fat32 ? std::vector<size_t>{0, 6 * 512} : std::vector<size_t>{0}) {
                if (c.width == 8) std::memcpy(&v.bytes()[copy + c.at], c.text, 8);
                if (c.width == 1) v.bytes()[copy + c.at] = static_cast<uint8_t>(c.value);
                if (c.width == 2) v.put16(copy + c.at, c.value);
                if (c.width == 4) {
                    // For the 32-bit total sector count at 0x20, the 16-bit one at 0x13 is zeroed
                    // so the 32-bit field is the one used.
                    v.put16(copy + 0x13, 0);
                    v.put32(copy + c.at, c.value);
                }
            }
            v.run();
            // A volume counts as accepted if the scan showed no message, or only FAT16's done text
            // first.
            const bool accepted =
                v.messages.shown.empty() || v.messages.shown[0].text == fatscan::kFat16DoneText;
            EXPECT_EQ(accepted, c.accepted) << c.what << (fat32 ? " FAT32" : " FAT16");
            if (!c.accepted) {
                ASSERT_FALSE(v.messages.shown.empty());
                EXPECT_EQ(v.messages.shown[0].text, fat32 ? fatscan::kNotFat32Text : fatscan::kNotFat16Text);
                EXPECT_TRUE(v.top.items().empty());
            } else {
                // An accepted volume must still yield its top level.
                EXPECT_GT(v.top.items().size(), 5u) << c.what;
            }
        }
    }
    // FATSz16 decides: the FAT32 volume is no FAT16 volume and the other way round.
    Volume v(fixture("fat/fat32.img"));
    // Only the reader and the messages are wired; a refused volume needs nothing else.
    browser::ScanFeed feed;
    feed.reader = &v.reader;
    feed.messages = &v.messages;
    feed.volume.sizeMbText = L"70   MB";
    browser::makeFat16Scan(feed)->run(browser::ScanMode::Standard, {});
    ASSERT_EQ(v.messages.shown.size(), 1u);
    EXPECT_EQ(v.messages.shown[0].text, fatscan::kNotFat16Text);
}

TEST(FatRules, Fat16GoesOnAfterAZeroEntryInAFolderAndFat32StopsThatCluster) {
    for (const char* name : {"fat/fat16.img", "fat/fat32.img"}) {
        Volume clean(fixture(name));
        clean.run();
        uint32_t many = clean.parser().workingRecords[clean.find(L"Many")].firstCluster();
        Volume v(fixture(name));
        // The fourth entry of Many's first cluster (after "." and "..") becomes an end mark.
        v.bytes()[v.clusterAt(many) + 3 * 32] = 0x00;
        v.run();
        size_t before = 0, after = 0;
        for (const auto& [p, e] : clean.paths()) before += p.rfind(L"Many/", 0) == 0 ? 1 : 0;
        for (const auto& [p, e] : v.paths()) after += p.rfind(L"Many/", 0) == 0 ? 1 : 0;
        const size_t perCluster = v.clusterBytes() / 32;
        if (std::strstr(name, "16") != nullptr) {
            // FAT16 skips only the zeroed entry and reads on through the cluster.
            EXPECT_EQ(after, before - 1) << name;
        } else {
            // FAT32 stops that cluster at the mark: entries 3 up to perCluster − 1 are lost,
            // perCluster − 3 in all.
            EXPECT_EQ(after, before - (perCluster - 3)) << name;
        }
    }
}

TEST(FatRules, TwoRootFoldersOnOneClusterKeepTheirRecordsAndTheClusterIsReadOnce) {
    Volume clean(fixture("fat/fat32-recycle.img"));
    clean.run();
    // KEEP.BIN's entry becomes a second folder entry on the recycle bin's cluster.
    Volume v(fixture("fat/fat32-recycle.img"));
    // 0x2C gives the root's first cluster; its entries are searched one by one.
    uint64_t root = v.clusterAt(v.u32(0x2C));
    uint64_t bin = 0, keep = 0;
    for (uint64_t e = root; e < root + v.clusterBytes(); e += 32) {
        if (std::memcmp(&v.bytes()[e], "$RECYCLEBIN", 11) == 0) bin = e;
        if (std::memcmp(&v.bytes()[e], "KEEP    BIN", 11) == 0) keep = e;
    }
    // Both entries must be found, and KEEP.BIN's must come after the bin's.
    ASSERT_TRUE(bin != 0 && keep > bin);
    // The whole 32-byte entry is copied, attributes and first cluster included, and then only the
    // name is replaced. KEEP.BIN's own entry is gone.
    std::memcpy(&v.bytes()[keep], &v.bytes()[bin], 32);
    std::memcpy(&v.bytes()[keep], "LATER      ", 11);
    v.run();
    std::vector<std::wstring> top;
    for (const auto& item : v.top.items()) top.push_back(item.text);
    EXPECT_EQ(top, (std::vector<std::wstring>{L"$RECYCLEBIN", L"LATER      "}));
    // Both live: the contents stay with the first, read once.
    auto paths = v.paths();
    // Four paths in all, and LATER has no children, so the shared cluster's contents appear once,
    // under the first folder.
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(v.adapter().firstChild(v.find(L"LATER      ")), browser::kNoEntry);
}

}  // namespace

namespace {

TEST(FatRules, ALiveShortEntryTakesNoDeletedOrForeignLongName) {
    for (const char* name : {"fat/fat16.img", "fat/fat32.img"}) {
        Volume clean(fixture(name));
        clean.run();
        uint32_t docs = clean.parser().workingRecords[clean.find(L"Docs")].firstCluster();
        std::vector<uint32_t> chain{docs};
        // Follows Docs' chain while the entry is at least 2 and below 0xFFF0, for at most 64
        // clusters.
        while (chain.size() < 64 && clean.fat(chain.back()) >= 2 && clean.fat(chain.back()) < 0xFFF0) {
            chain.push_back(clean.fat(chain.back()));
        }
        // The long-name entries of "Name13charsXY" (one piece, ordinal 0x41) are marked
        // deleted, as when a new short name takes the last slot of a deleted long one;
        // those of "abcdefghijklmnopqrstuvwxyz" get another checksum.
        Volume v(fixture(name));
        int marked = 0;
        for (uint32_t c : chain) {
            for (uint64_t e = v.clusterAt(c); e < v.clusterAt(c) + v.clusterBytes(); e += 32) {
                uint8_t* entry = &v.bytes()[e];
                // Only long-name entries (attribute 0x0F) are patched.
                if (entry[0x0B] != 0x0F) continue;
                // Characters 1 to 3 of the name sit at offsets 1, 3 and 5; "Nam" picks out the
                // "Name13charsXY" piece.
                if (entry[1] == 'N' && entry[3] == 'a' && entry[5] == 'm') {
                    // 0xE5 in the first byte marks the entry deleted.
                    entry[0] = 0xE5;
                    ++marked;
                }
                // Ordinal 0x42 is piece 2 flagged as last. Only the 26-letter name's second piece
                // both has that ordinal and starts with 'n'; the 27-character name's piece 2 has
                // ordinal 0x02.
                if (entry[0] == 0x42 && entry[1] == 'n') {
                    // 0x0D is the piece's checksum of its short name; the XOR makes it match no
                    // short entry.
                    entry[0x0D] ^= 0x5A;
                    ++marked;
                }
            }
        }
        // Exactly the two intended entries must have been changed.
        ASSERT_EQ(marked, 2) << name;
        v.run();
        auto paths = v.paths();
        EXPECT_EQ(paths.count(L"Docs/Name13charsXY"), 0u) << name;
        // Short names without extension: FAT16 keeps the dot and the blanks.
        const std::wstring tail = v.fat32() ? L"" : L".   ";
        // Without its long name the entry is found under its short name, and it stays live.
        browser::EntryRef shortOne = v.find(L"Docs/NAME13~1" + tail);
        ASSERT_NE(shortOne, browser::kNoEntry) << name;
        EXPECT_FALSE(v.adapter().isDeleted(shortOne)) << name;
        EXPECT_EQ(paths.count(L"Docs/abcdefghijklmnopqrstuvwxyz"), 0u) << name;
        EXPECT_EQ(paths.count(L"Docs/ABCDEF~2" + tail), 1u) << name;
        // The untouched 27-character name keeps its long name.
        EXPECT_EQ(paths.count(L"Docs/abcdefghijklmnopqrstuvwxyz1"), 1u) << name;
    }
}

}  // namespace
