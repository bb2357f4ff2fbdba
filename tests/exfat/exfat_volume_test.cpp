// The exFAT parser over volumes made by mkfs.exfat and exfat-fuse, against The Sleuth
// Kit: listings against fls, contents against tsk_recover, times against fls's body
// file, and small patches of those volumes for the damaged cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "browser/exfat_adapter.h"
#include "browser/folder_walk.h"
#include "browser/scan_session.h"
#include "disk/vdi_reader.h"
#include "filesystems/exfat/exfat.h"
#include "filesystems/exfat/exfat_scan.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"
#include "wizard/advanced_options.h"
#include "core/shared_state.h"

using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

struct Entry {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string inode;
};
using Listing = std::map<std::string, Entry>;

// fls -r -p -l without the volume's own metadata files and the virtual entries.
Listing readFls(const std::string& path) {
    Listing out;
    for (const auto& f : testsupport::readFlsLong(path)) {
        if (f.head.rfind("v/v", 0) == 0 || f.head.rfind("V/V", 0) == 0) continue;
        if (f.path == "$ALLOC_BITMAP" || f.path == "$UPCASE_TABLE" ||
            f.path.find("(Volume Label Entry)") != std::string::npos) {
            continue;
        }
        out[f.path] = {f.folder, f.deleted, f.size, f.inode};
    }
    return out;
}

Listing parseProbeList(const std::string& text) {
    Listing out;
    for (const auto& p : testsupport::parseProbeListing(text)) out[p.path] = {p.folder, p.deleted, p.size, ""};
    return out;
}

std::string compareWithFls(const Listing& ours, const Listing& fls) {
    std::ostringstream diff;
    std::set<std::string> seen;
    for (const auto& [rooted, e] : ours) {
        if (rooted.rfind("ROOT/", 0) != 0) {
            diff << "outside ROOT: " << rooted << "\n";
            continue;
        }
        std::string path = rooted.substr(5);
        auto it = fls.find(path);
        if (it == fls.end()) {
            diff << "only ours: " << path << "\n";
            continue;
        }
        seen.insert(path);
        if (it->second.folder != e.folder) diff << "kind: " << path << "\n";
        if (it->second.deleted != e.deleted) diff << "deleted flag: " << path << "\n";
        if (!e.folder && it->second.size != e.size) {
            diff << "size: " << path << " fls " << it->second.size << " ours " << e.size << "\n";
        }
    }
    for (const auto& [path, e] : fls) {
        if (seen.count(path) == 0) diff << "only fls: " << path << "\n";
    }
    return diff.str();
}

std::string probe() { return shellQuote(testsupport::probePath()); }

std::string probeList(const std::string& image, const std::string& extra = "") {
    std::string out;
    int rc = run(probe() + " list " + shellQuote(image) + " --volume 0 " + extra, &out);
    EXPECT_EQ(rc, 0) << image << " " << extra;
    return out;
}

// One parser over a raw volume image in memory.
struct Volume {
    CauseReader reader;
    Fat64Class parser;
    RecordingTree tree;
    RecordingStatus status;
    RecordingMessages messages;

    explicit Volume(const std::string& image) {
        EXPECT_TRUE(reader.open(platform::fromUtf8(image)));
        setUp();
    }
    explicit Volume(std::vector<uint8_t> bytes) : reader(std::move(bytes)) { setUp(); }
    void setUp() {
        parser.tree = &tree;
        parser.statusControl = &status;
        parser.messageSink = &messages;
        parser.volume.fileSystemName = L"FAT64";
        parser.volume.sizeMbText = std::to_wstring(std::max<size_t>(1, reader.bytes().size() >> 20)) + L"   MB";
    }
    bool scan() { return exfatscan::runStandard(parser, &reader); }
    // Record index by path below ROOT, from the top-level items down the child chains.
    std::map<std::string, size_t> paths() {
        std::map<std::string, size_t> out;
        const auto& t = parser.workingRecords;
        std::set<size_t> seen;
        std::vector<std::pair<size_t, std::string>> stack;
        for (auto id : tree.order) {
            const auto& item = tree.items[id];
            if (item.parent == parser.rootItem && item.value < t.size()) {
                stack.emplace_back(item.value, "");
            }
        }
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            auto [i, prefix] = stack.back();
            stack.pop_back();
            if (!seen.insert(i).second) continue;
            std::string path = prefix + platform::toUtf8(t[i].name);
            out[path] = i;
            std::vector<std::pair<size_t, std::string>> children;
            for (int64_t c = t[i].firstChild; c >= 0 && static_cast<size_t>(c) < t.size(); c = t[c].nextSibling) {
                children.emplace_back(static_cast<size_t>(c), path + "/");
                if (children.size() > t.size()) break;
            }
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return out;
    }
};

std::vector<uint8_t> readImage(const std::string& name) { return testsupport::readFile(fixture("exfat/" + name)); }

// Geometry of a raw volume image, read independently of the parser.
struct Geometry {
    uint64_t bps, cb, fat, heap;
    uint32_t root;
    explicit Geometry(const std::vector<uint8_t>& v) {
        platform::ByteView b(v.data(), v.size());
        bps = uint64_t{1} << b.u8(108);
        cb = bps << b.u8(109);
        fat = b.le32(80) * bps;
        heap = b.le32(88) * bps;
        root = b.le32(96);
    }
    uint64_t cluster(uint32_t c) const { return heap + (c - 2) * cb; }
};

// The file entry of the set named `name` (first match) in a raw image; npos when none.
size_t findSet(const std::vector<uint8_t>& v, const std::u16string& name) {
    Geometry g(v);
    std::vector<uint8_t> needle(name.size() * 2);
    std::memcpy(needle.data(), name.data(), needle.size());
    for (size_t off = g.heap; off + 96 <= v.size(); off += 32) {
        if (v[off] != 0x85 || v[off + 32] != 0xC0 || v[off + 64] != 0xC1) continue;
        if (v[off + 35] == name.size() && std::memcmp(v.data() + off + 66, needle.data(), std::min<size_t>(needle.size(), 30)) == 0) {
            return off;
        }
    }
    return std::string::npos;
}

}  // namespace

TEST(ExFatListing, MatchesFlsOnEveryVolume) {
    // On c512 the deleted set of A/gone.txt ends in a cluster that A gave back when it
    // shrank: its name entry is gone. fls calls it an orphan; here it keeps the name
    // read before it (A/r40.txt), drawn deleted.
    // On blanks, names that begin or end with blanks stand beside the same names without.
    const std::pair<const char*, const char*> volumes[] = {
        {"main", ""}, {"c512", "deleted flag: A/r40.txt\nonly fls: $OrphanFiles/OrphanFile-4241\n"}, {"blanks", ""}};
    for (const auto& [name, known] : volumes) {
        Listing fls = readFls(fixture(std::string("exfat/") + name + ".fls"));
        Listing ours = parseProbeList(probeList(fixture(std::string("exfat/") + name + ".vdi")));
        ASSERT_GT(fls.size(), std::string(name) == "blanks" ? 8u : 40u) << name;
        EXPECT_EQ(compareWithFls(ours, fls), known) << name;
    }
}

TEST(ExFatListing, EveryClusterOfEveryDirectoryIsRead) {
    Listing ours = parseProbeList(probeList(fixture("exfat/main.vdi")));
    auto countUnder = [&](const std::string& prefix) {
        size_t n = 0;
        for (const auto& [p, e] : ours) n += p.rfind(prefix, 0) == 0 && p.find('/', prefix.size()) == std::string::npos;
        return n;
    };
    size_t rootFiles = 0;
    for (const auto& [p, e] : ours) rootFiles += p.rfind("ROOT/r", 0) == 0 && p.find('/', 5) == std::string::npos;
    EXPECT_EQ(rootFiles, 320u);                          // the root along its FAT chain
    EXPECT_EQ(countUnder("ROOT/Many/"), 300u);           // a chained directory of 8 clusters
    EXPECT_EQ(countUnder("ROOT/Contig/"), 151u);         // no FAT chain, 4 clusters by its length
    EXPECT_EQ(countUnder("ROOT/Parent/Chained/"), 61u);  // chained, in Parent's second cluster
    std::string longName(251, 'n');
    EXPECT_EQ(ours.count("ROOT/Docs/" + longName + ".txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/Docs/emoji_😀_𝄞.txt"), 1u);
    EXPECT_TRUE(ours["ROOT/DelDir"].deleted);
    EXPECT_TRUE(ours["ROOT/DelDir/Sub/inner_big.txt"].deleted);
}

// A name's leading and trailing blanks are its own: each path as listed extracts that
// file alone, and the export writes each under its name, where a trailing blank, which
// Windows drops, makes a clash that takes the next free name.
TEST(ExFatNames, BlanksAroundANameKeepItsOwnPath) {
    const std::string vdi = fixture("exfat/blanks.vdi");
    const std::string dir = testsupport::scratchDir("exfat-blanks");
    const Listing fls = readFls(fixture("exfat/blanks.fls"));
    size_t files = 0;
    for (const auto& [path, e] : fls) {
        if (e.folder) continue;
        ++files;
        const std::string out = dir + "/one";
        std::remove(out.c_str());
        EXPECT_EQ(run(probe() + " extract " + shellQuote(vdi) + " --volume 0 --path " + shellQuote("ROOT/" + path) +
                      " --out " + shellQuote(out)),
                  0)
            << "[" << path << "]";
        EXPECT_EQ(run("icat -f exfat " + shellQuote(fixture("exfat/blanks.img")) + " " + e.inode + " | cmp -s - " +
                      shellQuote(out)),
                  0)
            << "[" << path << "]";
    }
    EXPECT_EQ(files, 7u);
    const std::string out = dir + "/out";
    ASSERT_EQ(run("rm -rf " + shellQuote(out)), 0);
    std::string text;
    EXPECT_EQ(run(probe() + " export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(out), &text), 0);
    const std::pair<const char*, const char*> written[] = {
        {"a.txt", "plain a\n"},
        {" a.txt", "one blank before a\n"},
        {"  a.txt", "two blanks before a\n"},
        {"a (1).txt", "one blank after a\n"},
        {"Docs/b.txt", "plain b in Docs\n"},
        {"Docs/ b.txt", "blank b in Docs\n"},
        {" Docs/ b.txt", "blank b in blank Docs\n"},
    };
    for (const auto& [name, content] : written) {
        const std::vector<uint8_t> bytes = testsupport::readFile(out + "/" + name);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << "[" << name << "]";
    }
}

TEST(ExFatExport, WholeVolumeMatchesTskRecover) {
    std::string img = fixture("exfat/main.img");
    std::string out = testsupport::scratchDir("exfat-export") + "/out";
    std::string text;
    int rc = run(probe() + " export " + shellQuote(fixture("exfat/main.vdi")) + " --volume 0 --path ROOT --out " +
                     shellQuote(out),
                 &text);
    struct stat small{};
    ASSERT_EQ(stat((out + "/Docs/small.txt").c_str(), &small), 0);
    EXPECT_EQ(small.st_mtim.tv_sec, 1614834368);  // 2021-03-04 05:06:08 UTC
    EXPECT_EQ(small.st_atim.tv_sec, 1577968496);  // 2020-01-02 12:34:56 UTC
    // tsk_recover -e writes deleted files too; the recycle bin's data entry is renamed.
    // Some deleted Frag/hole files lie in clusters that fragmented.bin took since:
    // tsk_recover stops at the first cluster in use, so its copies of them are short.
    // Other deleted files were read, by The Sleuth Kit as by the export, from the free
    // clusters past the ones in use: istat's sector list has a gap. Either way where the
    // data went on is a guess, and the export reports exactly those files incomplete.
    std::string tsk = testsupport::scratchDir("exfat-export-tsk");
    ASSERT_EQ(run("tsk_recover -f exfat -e " + shellQuote(img) + " " + shellQuote(tsk) + " >/dev/null 2>&1"), 0);
    std::string taken;
    run("bash -c " + shellQuote("cd " + shellQuote(tsk) +
                                " && for f in Frag/hole*; do [ $(stat -c %s \"$f\") -lt 16384 ] && echo \"$f\"; done | wc -l"),
        &taken);
    ASSERT_GT(std::stoi(taken), 0);
    std::string passed;
    const std::string gaps =
        "fls -f exfat -r -p -d " + shellQuote(img) +
        " | awk -F'\t' '/^r\\/r/ { split($1, h, \" \"); sub(\":\", \"\", h[3]); print h[3] }'"
        " | while read -r i; do istat -f exfat " + shellQuote(img) +
        " \"$i\" | sed -n '/^Sectors:/,$p' | tail -n +2 | tr ' ' '\\n' | grep -v '^$' | awk -v cs=8 "
        "'NR > 1 && $1 != last + 1 { gap = 1 } { last = $1; n++ } END { if (gap && n > cs) print \"x\" }'; done | wc -l";
    run("bash -c " + shellQuote(gaps), &passed);
    ASSERT_GT(std::stoi(passed), 0);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text.find("work done"), std::string::npos) << text;
    EXPECT_NE(text.find("incomplete " + std::to_string(std::stoi(taken) + std::stoi(passed)) + " failed 0 skipped 0"),
              std::string::npos)
        << text << " taken " << taken << " passed " << passed;
    std::string count;
    run("cd " + shellQuote(tsk) + " && find . -type f | wc -l", &count);
    EXPECT_GT(std::stoi(count), 700);
    std::string differing;
    std::string script = "cd " + shellQuote(tsk) +
                         " && find . -type f ! -name '$RAB12CD.txt' ! -name '$UPCASE_TABLE' ! -name '$ALLOC_BITMAP' ! -path './Frag/hole*' -print0 | while IFS= read -r -d '' f; do cmp -s \"$f\" " +
                         shellQuote(out) + "/\"$f\" || echo \"$f\"; done";
    run("bash -c " + shellQuote(script), &differing);
    EXPECT_EQ(differing, "") << "files that differ from tsk_recover's or are missing";
    EXPECT_EQ(run("cmp -s " + shellQuote(tsk + "/$RECYCLE.BIN/$RAB12CD.txt") + " " +
                  shellQuote(out + "/$RECYCLE.BIN/report.txt")),
              0);
    // Modification times as stored (whole seconds; the 10 ms refinement is not used).
    std::string body;
    run("fls -f exfat -r -m / " + shellQuote(img), &body);
    std::istringstream in(body);
    int compared = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
        if (f.size() < 9 || f[3].rfind("r/r", 0) != 0 || f[1].find("$RECYCLE.BIN") != std::string::npos ||
            f[1].find("(deleted)") != std::string::npos || f[1].find('$') == 1) {
            continue;
        }
        struct stat st{};
        std::string path = out + f[1];
        if (stat(path.c_str(), &st) != 0) continue;
        long long theirs = std::stoll(f[8]);
        long long mine = st.st_mtim.tv_sec;
        EXPECT_TRUE(mine == theirs || mine + 1 == theirs) << f[1] << " ours " << mine << " fls " << theirs;
        ++compared;
    }
    EXPECT_GT(compared, 700);
}

// A folder with nothing in it (fls lists Empty, and nothing below it) is exported as an
// empty folder, as on FAT32, ext4 and NTFS, not refused as no folder.
TEST(ExFatExport, AnEmptyFolderIsExportedAsOne) {
    const Listing fls = readFls(fixture("exfat/main.fls"));
    ASSERT_EQ(fls.count("Empty"), 1u);
    ASSERT_TRUE(fls.at("Empty").folder);
    for (const auto& [path, e] : fls) EXPECT_NE(path.rfind("Empty/", 0), 0u) << path;
    const std::string out = testsupport::scratchDir("exfat-export-empty") + "/out";
    const testsupport::ProbeOutput got = testsupport::runProbe(
        "export " + shellQuote(fixture("exfat/main.vdi")) + " --volume 0 --path ROOT/Empty --out " + shellQuote(out),
        testsupport::scratchDir("exfat-export-empty-run"));
    EXPECT_EQ(got.rc, 0) << got.err;
    EXPECT_NE(got.out.find("work done"), std::string::npos) << got.out;
    const testsupport::ExportCounts counts = testsupport::parseExportCounts(got.out);
    EXPECT_EQ(counts.files, 0);
    EXPECT_EQ(counts.written, 0);
}

// A name already taken in the output folder is never overwritten: the file is created
// new, refused, and written under the next unique name.
TEST(ExFatExport, NamesTakenOnDiskMoveToTheNextUniqueName) {
    std::string img = fixture("exfat/main.img");
    std::string out = testsupport::scratchDir("exfat-export-taken") + "/out";
    ASSERT_EQ(run("mkdir " + shellQuote(out)), 0);
    ASSERT_TRUE(testsupport::writeFile(out + "/small.txt", {'o', 'l', 'd'}));
    std::string text;
    // deleted_big.bin was read past clusters in use (see WholeVolumeMatchesTskRecover):
    // it is the one incomplete file; every other is written whole.
    EXPECT_EQ(run(probe() + " export " + shellQuote(fixture("exfat/main.vdi")) + " --volume 0 --path ROOT/Docs --out " +
                      shellQuote(out),
                  &text),
              1)
        << text;
    EXPECT_NE(text.find("files 11 written 10 incomplete 1 failed 0 skipped 0"), std::string::npos) << text;
    EXPECT_EQ(testsupport::readFile(out + "/small.txt"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    std::string inode, icat;
    run("ifind -f exfat -n /Docs/small.txt " + shellQuote(img), &inode);
    ASSERT_FALSE(inode.empty());
    run("icat -f exfat " + shellQuote(img) + " " + inode, &icat);
    EXPECT_EQ(testsupport::readFile(out + "/small (1).txt"), std::vector<unsigned char>(icat.begin(), icat.end()));
}

TEST(ExFatExport, RecycledFilesTakeTheirFormerNamesOnlyDirectlyInTheBin) {
    std::string out = testsupport::scratchDir("exfat-recycle") + "/out";
    std::string text;
    ASSERT_EQ(run(probe() + " export " + shellQuote(fixture("exfat/main.vdi")) + " --volume 0 --path ROOT/\\$RECYCLE.BIN --out " +
                      shellQuote(out),
                  &text),
              0)
        << text;
    std::string files;
    run("cd " + shellQuote(out) + " && find . -type f | LC_ALL=C sort", &files);
    EXPECT_EQ(files,
              "./$IAB12CD.txt\n./S-1-5-21-1001/$IXY99ZZ.txt\n./S-1-5-21-1001/$RXY99ZZ.txt\n./report.txt\n");
    auto report = testsupport::readFile(out + "/report.txt");
    EXPECT_EQ(std::string(report.begin(), report.end()), "the report\n");
}

TEST(ExFatTree, TopLevelRecordZeroAndRedDeletedSets) {
    Volume v(fixture("exfat/main.img"));
    ASSERT_TRUE(v.scan());
    const auto& t = v.parser.workingRecords;
    ASSERT_GT(t.size(), 800u);
    EXPECT_EQ(t[0].name, L"DUMMY ENTRY");
    std::map<std::wstring, RecordingTree::Item> top;
    for (auto id : v.tree.order) {
        const auto& item = v.tree.items[id];
        if (item.parent == v.parser.rootItem) top[item.text] = item;
    }
    EXPECT_EQ(top.count(L"DUMMY ENTRY"), 0u);
    ASSERT_EQ(top.count(L"DelDir"), 1u);
    EXPECT_TRUE(top[L"DelDir"].red);
    EXPECT_TRUE(top[L"DelDir"].isFolder);
    EXPECT_FALSE(top[L"Docs"].red);
    EXPECT_TRUE(top[L"Docs"].expanded);
    EXPECT_FALSE(top[L"r001.txt"].isFolder);
    // Deleted sets below the top level are records of type 0x05.
    auto paths = v.paths();
    ASSERT_EQ(paths.count("Docs/todelete.txt"), 1u);
    EXPECT_EQ(t[paths["Docs/todelete.txt"]].entryType, 0x05);
    EXPECT_EQ(v.messages.shown.back().text, L"done...");
}

TEST(ExFatRows, TimesAttributesAndSizes) {
    Volume v(fixture("exfat/main.img"));
    ASSERT_TRUE(v.scan());
    auto paths = v.paths();
    const auto& t = v.parser.workingRecords;
    FileRowTexts noon = v.parser.formatRowTimes(t[paths.at("Docs/noon.txt")]);
    EXPECT_EQ(noon.modificationTimeText, L"06/15/2020  12:30 AM");
    FileRowTexts midnight = v.parser.formatRowTimes(t[paths.at("Docs/midnight.txt")]);
    EXPECT_EQ(midnight.modificationTimeText, L"06/15/2020  00:05 AM");
    FileRowTexts small = v.parser.formatRowTimes(t[paths.at("Docs/small.txt")]);
    EXPECT_EQ(small.modificationTimeText, L"03/04/2021  05:06 AM");
    EXPECT_EQ(small.accessTimeText, L"01/02/2020  12:34 AM");
    EXPECT_EQ(small.attributeText, L"-A");
    EXPECT_EQ(v.parser.formatSize(t[paths.at("Docs/big.bin")]), L"256.00 KB");
    EXPECT_EQ(v.parser.formatSize(t[paths.at("Docs/small.txt")]), L"11 Bytes");
}

TEST(ExFatTimes, AnInvalidFieldRepeatsTheOneBefore) {
    Fat64Class parser;
    // 2020-06-15 12:30:00 and 2021-03-04 05:06:08.
    const uint32_t a = (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);
    const uint32_t b = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;
    const uint32_t bad = (41u << 25) | (2u << 21) | (30u << 16);  // February 30
    struct Case {
        uint32_t create, access, modify;
        bool createSet;
        uint32_t wantAccess, wantModify;  // which of a and b the access and modification times equal (0: zero)
    } cases[] = {
        {a, b, b, true, b, b}, {a, 0, b, true, a, b}, {a, bad, 0, true, a, a}, {0, 0, b, false, 0, b}, {0, b, 0, false, b, b},
    };
    for (const Case& c : cases) {
        ExFatDirRecord r;
        r.createTimestamp = c.create;
        r.accessTimestamp = c.access;
        r.modifyTimestamp = c.modify;
        platform::FileTimes times = parser.exFatTimesToFileTimes(r);
        auto expected = [&](uint32_t ts) -> uint64_t {
            if (ts == 0) return 0;
            ExFatDirRecord only;
            only.createTimestamp = ts;
            return parser.exFatTimesToFileTimes(only).creation;
        };
        EXPECT_EQ(times.creation != 0, c.createSet);
        EXPECT_EQ(times.access, expected(c.wantAccess));
        EXPECT_EQ(times.modification, expected(c.wantModify));
    }
    ExFatDirRecord r;
    r.createTimestamp = b;
    EXPECT_EQ(platform::unixFromFileTime(parser.exFatTimesToFileTimes(r).creation), 1614834368);
}

TEST(ExFatBoot, ShiftsOutsideTheFormatAreRefused) {
    struct Case {
        uint8_t sectorShift, clusterShift;
        bool accepted;
    } cases[] = {{9, 3, true}, {12, 13, true}, {8, 3, false}, {13, 0, false}, {9, 17, false}, {12, 14, false}, {255, 255, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = readImage("fuzz-seed.img");
        bytes[108] = c.sectorShift;
        bytes[109] = c.clusterShift;
        // The backup boot region would stand in for a refused boot sector.
        std::fill(bytes.begin() + 12 * 512, bytes.begin() + 13 * 512, 0);
        Volume v(std::move(bytes));
        // An accepted boot sector may still be refused for its root (at 32 MiB clusters the
        // small volume has none): only the boot sector's own refusal is asked here.
        const bool scanned = v.scan();
        const bool bootRefused =
            !v.messages.shown.empty() && v.messages.shown.back().text == L"Selected Drive is not in exFat Format";
        EXPECT_EQ(!bootRefused, c.accepted) << int(c.sectorShift) << "/" << int(c.clusterShift);
        if (c.accepted) {
            EXPECT_EQ(scanned, v.messages.shown.back().text == L"done...");
        }
        if (!c.accepted) {
            ASSERT_FALSE(v.messages.shown.empty());
            EXPECT_EQ(v.messages.shown.back().text, L"Selected Drive is not in exFat Format");
            EXPECT_TRUE(v.parser.workingRecords.empty());
        }
    }
}

// Each failed read is counted and named with its own cause: what only the parent of a
// differencing image holds (a folder, a sector of the FAT that a chain needs, a part of
// the volume Advanced mode searches) is counted as such, and a root or boot sector held
// there refuses the volume saying so. A failed read the scan does not count (a sector of
// the FAT that no chain needs, cut by the image file's end) lends its cause to no later
// count.
TEST(ExFatCause, EachUnreadPartIsNamedWithTheCauseOfItsOwnRead) {
    const std::vector<uint8_t> base = readImage("main.img");
    const Geometry g(base);
    platform::ByteView boot(base.data(), 512);
    const uint64_t fatBytes = uint64_t{boot.le32(84)} * g.bps;
    const size_t docs = findSet(base, u"Docs");
    ASSERT_NE(docs, std::string::npos);
    const uint64_t docsAt = g.cluster(platform::ByteView(base.data() + docs + 32, 32).le32(20));
    // The FAT sector that holds the root's chain, and the FAT's last one, whose clusters
    // are all free.
    const uint64_t rootChainSector = (g.fat + 4 * g.root) / 512 * 512;
    const uint64_t lastFatSector = g.fat + fatBytes - 512;
    ASSERT_TRUE(std::all_of(base.begin() + static_cast<std::ptrdiff_t>(lastFatSector),
                            base.begin() + static_cast<std::ptrdiff_t>(lastFatSector + 512),
                            [](uint8_t b) { return b == 0; }));
    auto failing = [](uint64_t from, uint64_t length, ReadFailure cause) {
        return CauseReader::Range{from, from + length, cause};
    };
    const std::wstring rootRefused = fscommon::unreadableRootText(
        platform::formatText("its first cluster (cluster %u) was not read (", g.root) + fscommon::kHeldByParent + L")",
        L"Advanced");
    struct Case {
        const char* name;
        std::vector<CauseReader::Range> failing;
        bool advanced;
        std::vector<std::wstring> boxes;
        std::wstring unread;
    } cases[] = {
        {"folder", {failing(docsAt, g.cb, ReadFailure::ParentImage)}, false, {},
         L"1 folder could not be read, because only the parent image holds it"},
        {"FAT sector", {failing(rootChainSector, 512, ReadFailure::ParentImage)}, false, {},
         L"1 part of the FAT could not be read, because only the parent image holds it"},
        {"searched part", {failing(8 << 20, 4096, ReadFailure::ParentImage)}, true, {},
         L"1 part of the volume searched for entry sets could not be read, because only the parent image holds it"},
        {"root", {failing(g.cluster(g.root), g.cb, ReadFailure::ParentImage)}, false, {rootRefused}, L""},
        {"boot sector", {failing(0, 512, ReadFailure::ParentImage)}, false,
         {L"cant read file",
          std::wstring(L"The boot sector of this exFAT volume could not be read (") + fscommon::kHeldByParent + L")."},
         L""},
        {"uncounted read first",
         {failing(lastFatSector, 512, ReadFailure::ImageEnd), failing(docsAt, g.cb, ReadFailure::Unreadable)}, false,
         {}, L"1 folder could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v(base);
        v.reader.ranges = c.failing;
        if (c.advanced) {
            std::vector<uint32_t> shifts = exfatscan::searchCandidates(v.parser, &v.reader, 3);
            exfatscan::runAdvanced(v.parser, &v.reader, shifts, exfatscan::AdvancedChoice{});
            EXPECT_GT(v.parser.workingRecords.size(), 100u);
        } else {
            v.scan();
        }
        std::vector<std::wstring> boxes;
        for (const auto& m : v.messages.shown) boxes.push_back(m.text);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(v.parser.unread().any() ? v.parser.unread().text() : L"", c.unread);
    }
}

// The first cluster of a file or folder as The Sleuth Kit places it: the first sector
// istat lists for its address, as a byte offset of the volume.
uint64_t istatFirstByte(const std::string& image, const std::string& address) {
    std::string sector;
    EXPECT_EQ(run("istat -f exfat " + shellQuote(image) + " " + address +
                      " | sed -n '/^Sectors:/,$p' | sed -n 2p | awk '{print $1}'",
                  &sector),
              0);
    return std::stoull(sector) * 512;
}

// The allocation bitmap tells whether a deleted file's clusters were taken again. Where
// it cannot be read that is unknown: the scan counts the bitmap unread, and every
// deleted file with data is incomplete, also the Frag/hole files whose clusters
// fragmented.bin took (read with a bitmap of zeros, they came out whole with its bytes).
// With the bitmap read, the deleted files fls finds in clusters still free are whole.
TEST(ExFatCause, AnUnreadAllocationBitmapLeavesEveryDeletedFileIncomplete) {
    const std::string image = fixture("exfat/main.img");
    const std::vector<uint8_t> base = readImage("main.img");
    const Geometry g(base);
    // The bitmap's entry (type 0x81) in the root's first cluster.
    uint32_t bitmapCluster = 0;
    for (uint64_t at = g.cluster(g.root); at < g.cluster(g.root) + g.cb; at += 32) {
        if (base[at] == 0x81) bitmapCluster = platform::ByteView(base.data() + at, 32).le32(20);
    }
    ASSERT_GE(bitmapCluster, 2u);
    // Deleted files as fls lists them; reused: those whose first cluster fragmented.bin took.
    std::string deletedText;
    ASSERT_EQ(run("fls -f exfat -r -p -d " + shellQuote(image), &deletedText), 0);
    std::set<std::string> deleted;
    std::istringstream lines(deletedText);
    for (std::string line; std::getline(lines, line);) {
        const auto fields = testsupport::splitTabs(line);
        if (fields.size() >= 2 && line.rfind("r/r", 0) == 0) deleted.insert(fields[1]);
    }
    ASSERT_GT(deleted.size(), 5u);
    for (const ReadFailure cause : {ReadFailure::None, ReadFailure::ParentImage}) {
        SCOPED_TRACE(static_cast<int>(cause));
        Volume v(base);
        const uint64_t bitmapAt = g.cluster(bitmapCluster);
        if (cause != ReadFailure::None) v.reader.ranges = {{bitmapAt, bitmapAt + g.cb, cause}};
        ASSERT_TRUE(v.scan());
        EXPECT_EQ(v.parser.unread().any() ? v.parser.unread().text() : L"",
                  cause == ReadFailure::None
                      ? L""
                      : L"1 part of the allocation bitmap could not be read, because only the parent image holds it");
        size_t checked = 0, whole = 0, reusedIncomplete = 0;
        for (const auto& [path, index] : v.paths()) {
            const ExFatDirRecord& r = v.parser.workingRecords[index];
            if (deleted.count(path) == 0 || exfat::isDirectory(r.attributes) || r.validDataLength == 0) continue;
            bool incomplete = false;
            v.parser.forEachDataPiece(r, [](const uint8_t*, size_t) { return true; }, incomplete);
            ++checked;
            if (!incomplete) ++whole;
            if (incomplete && path.rfind("Frag/hole", 0) == 0) ++reusedIncomplete;
            if (cause != ReadFailure::None) EXPECT_TRUE(incomplete) << path;
        }
        EXPECT_GT(checked, 5u);
        EXPECT_GT(reusedIncomplete, 0u);
        if (cause == ReadFailure::None) EXPECT_GT(whole, 0u);
    }
}

// A volume whose partition runs past its disk's end: a folder whose first cluster lies
// past the end cannot be read, which the scan says (FAT32 in the same layout says so
// too), never a folder with nothing in it. The disk here ends at DelDir's first cluster
// (fls finds inner.txt and Sub in it on the whole volume).
TEST(ExFatCause, AFolderPastTheDisksEndIsCountedUnread) {
    const std::string image = fixture("exfat/main.img");
    std::string fls;
    ASSERT_EQ(run("fls -f exfat -r -p " + shellQuote(image) + " | grep -c '\tDelDir/'", &fls), 0);
    EXPECT_EQ(std::stoi(fls), 3);  // inner.txt, Sub, Sub/inner_big.txt
    std::string address;
    ASSERT_EQ(run("fls -f exfat -p " + shellQuote(image) + " | awk -F'\t' '$2 == \"DelDir\" { split($1, h, \" \"); "
                  "sub(\":\", \"\", h[3]); print h[3] }'",
                  &address),
              0);
    const uint64_t cut = istatFirstByte(image, address.substr(0, address.find('\n')));
    std::vector<uint8_t> bytes = readImage("main.img");
    ASSERT_LT(cut, bytes.size());
    bytes.resize(cut);
    Volume v(std::move(bytes));
    // The partition's size, past the disk's end.
    v.parser.volume.sizeMbText = L"24   MB";
    ASSERT_TRUE(v.scan());
    const auto paths = v.paths();
    ASSERT_EQ(paths.count("DelDir"), 1u);
    EXPECT_EQ(v.parser.unread().any() ? v.parser.unread().text() : L"", L"1 folder could not be read");
    // Named, so that the box names it and the export does not make it empty.
    EXPECT_TRUE(v.parser.folderUnread(paths.at("DelDir")));
}

TEST(ExFatDamage, ASetWithoutStreamEntryHasNoData) {
    std::vector<uint8_t> bytes = readImage("main.img");
    size_t small = findSet(bytes, u"small.txt");
    ASSERT_NE(small, std::string::npos);
    bytes[small + 32] = 0x00;  // the stream entry is gone
    Volume v(std::move(bytes));
    ASSERT_TRUE(v.scan());
    // The set keeps the name read before it (there is no name entry right after the
    // file entry), but none of another file's data.
    bool found = false;
    for (const auto& r : v.parser.workingRecords) {
        if (r.parentIndex == 0 || r.streamType != 0 || r.entryType != 0x85) continue;
        found = true;
        EXPECT_EQ(r.validDataLength, 0u);
        EXPECT_EQ(r.firstCluster, 0u);
        std::string out = testsupport::scratchDir("exfat-nostream") + "/f";
        EXPECT_TRUE(v.parser.extractFile(platform::fromUtf8(out), r));
        EXPECT_TRUE(testsupport::readFile(out).empty());
    }
    EXPECT_TRUE(found);
}

TEST(ExFatDamage, LoopedChainsEndAndAreReported) {
    std::vector<uint8_t> bytes = readImage("main.img");
    Geometry g(bytes);
    auto fat = [&](uint32_t c) -> uint32_t& { return *reinterpret_cast<uint32_t*>(bytes.data() + g.fat + 4 * c); };
    // The root's last cluster points back to its first; Many's second to its first.
    uint32_t c = g.root;
    while (fat(c) != 0xFFFFFFFF) c = fat(c);
    fat(c) = g.root;
    size_t many = findSet(bytes, u"Many");
    ASSERT_NE(many, std::string::npos);
    uint32_t manyFirst = platform::ByteView(bytes.data() + many + 32, 32).le32(20);
    fat(fat(manyFirst)) = manyFirst;
    // fragmented.bin's chain loops after its second cluster.
    size_t frag = findSet(bytes, u"fragmented.bin");
    ASSERT_NE(frag, std::string::npos);
    uint32_t fragFirst = platform::ByteView(bytes.data() + frag + 32, 32).le32(20);
    fat(fat(fragFirst)) = fragFirst;
    Volume v(std::move(bytes));
    ASSERT_TRUE(v.scan());
    auto paths = v.paths();
    size_t rootFiles = 0;
    for (const auto& [p, i] : paths) {
        rootFiles += p.rfind("r", 0) == 0 && p.find('/') == std::string::npos;
    }
    EXPECT_EQ(rootFiles, 320u);
    std::set<std::string> manyNames;
    for (const auto& [p, i] : paths) {
        if (p.rfind("Many/", 0) == 0) {
            EXPECT_TRUE(manyNames.insert(p).second) << p;
        }
    }
    EXPECT_GT(manyNames.size(), 50u);
    EXPECT_LT(manyNames.size(), 300u);
    std::string out = testsupport::scratchDir("exfat-loop") + "/frag";
    const ExFatDirRecord& r = v.parser.workingRecords[paths.at("Frag/fragmented.bin")];
    EXPECT_TRUE(v.parser.extractFile(platform::fromUtf8(out), r));
    EXPECT_TRUE(v.parser.lastExtractIncomplete);
    EXPECT_LE(testsupport::readFile(out).size(), 2 * g.cb * 16);
}

namespace {

// A volume of `size` bytes held sparsely: the bytes written, zeros elsewhere.
class SparseReader : public readWriteInterface {
public:
    std::map<uint64_t, std::vector<uint8_t>> pieces;  // offset -> bytes
    uint64_t size = 0;
    uint64_t position = 0;
    uint32_t largestRead = 0;
    bool open(std::wstring) override { return true; }
    bool seek(int64_t offset, uint32_t) override {
        position = static_cast<uint64_t>(offset);
        return offset >= 0 && position < size;
    }
    bool read(void* buffer, uint32_t count) override {
        largestRead = std::max(largestRead, count);
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count);
        for (const auto& [at, bytes] : pieces) {
            uint64_t end = at + bytes.size();
            uint64_t from = std::max(at, position), to = std::min(end, position + count);
            if (from < to) std::memcpy(out + (from - position), bytes.data() + (from - at), to - from);
        }
        bool ok = position + count <= size;
        position += count;
        return ok;
    }
};

}  // namespace

TEST(ExFatData, ContiguousFilesOfFourGibibytesAndMoreComeOutWhole) {
    SparseReader reader;
    reader.size = (5ull << 30) + (1 << 20);
    std::vector<uint8_t> boot(512, 0);
    std::memcpy(boot.data() + 3, "EXFAT   ", 8);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(boot.data() + at, &v, 4); };
    put32(80, 2048);    // FAT at 1 MiB
    put32(84, 2048);    // 1 MiB of FAT
    put32(88, 4096);    // heap at 2 MiB
    put32(92, 81920);   // 64 KiB clusters
    put32(96, 4);
    boot[108] = 9;
    boot[109] = 7;
    reader.pieces[0] = boot;
    const uint64_t size = (4ull << 30) + 5;
    const uint64_t heap = 2 << 20, cb = 64 << 10;
    std::vector<uint8_t> tail = {'E', 'N', 'D', '!', '\n'};
    reader.pieces[heap + (10 - 2) * cb + (4ull << 30)] = tail;  // the file's last five bytes
    reader.pieces[heap + (10 - 2) * cb] = {'S', 'T', 'A', 'R', 'T'};
    Fat64Class parser;
    parser.volume.sizeMbText = L"5121   MB";
    parser.attachReader(&reader);
    parser.volumeSizeBytes = parser.sizeFromVolumeRecord();
    ASSERT_TRUE(parser.readBootSector());
    ExFatDirRecord r;
    r.streamFlags = 3;
    r.firstCluster = 10;
    r.validDataLength = size;
    uint64_t total = 0;
    size_t largest = 0;
    std::vector<uint8_t> first, last;
    bool incomplete = true;
    ASSERT_TRUE(parser.forEachDataPiece(
        r,
        [&](const uint8_t* p, size_t n) {
            if (total == 0) first.assign(p, p + 5);
            if (n >= 5) last.assign(p + n - 5, p + n);
            total += n;
            largest = std::max(largest, n);
            return true;
        },
        incomplete));
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(total, size);
    EXPECT_LE(largest, 4u << 20);
    EXPECT_LE(reader.largestRead, 4u << 20);
    EXPECT_EQ(std::string(first.begin(), first.end()), "START");
    EXPECT_EQ(last, tail);
    // The same file starting near the end of the disk: what lies past it is not read.
    r.firstCluster = 81900;
    total = 0;
    ASSERT_TRUE(parser.forEachDataPiece(r, [&](const uint8_t*, size_t n) { total += n; return true; }, incomplete));
    EXPECT_TRUE(incomplete);
    EXPECT_LE(total, reader.size);
}

TEST(ExFatBoot, AVolumeLongerThanItsDiskReadsInsideIt) {
    // The boot sector claims twice the sectors and clusters of its partition.
    Listing fls = readFls(fixture("exfat/main.fls"));
    Listing ours = parseProbeList(probeList(fixture("exfat/oversized.vdi")));
    EXPECT_EQ(compareWithFls(ours, fls), "");
    std::vector<uint8_t> bytes = readImage("oversized.img");
    Volume v(std::move(bytes));
    ASSERT_TRUE(v.scan());
    Geometry g(v.reader.bytes());
    const uint64_t diskClusters = (v.reader.bytes().size() - g.heap) / g.cb + 2;
    EXPECT_LE(v.parser.clusterLimit, diskClusters + 1);
    ExFatDirRecord r;
    r.streamFlags = 1;
    r.firstCluster = static_cast<uint32_t>(diskClusters + 10);  // inside the claim, past the disk
    r.validDataLength = 1 << 20;
    bool incomplete = false;
    uint64_t total = 0;
    v.parser.forEachDataPiece(r, [&](const uint8_t*, size_t n) { total += n; return true; }, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(total, 0u);
}

TEST(ExFatAdvanced, AnEmptyHeapListGetsTheBootSectorsOffset) {
    // The boot region of a real volume and nothing else: no sector begins with eight 0xFF.
    std::vector<uint8_t> bytes = readImage("main.img");
    Geometry g(bytes);
    bytes.resize(512);
    bytes.resize(2 << 20, 0);
    Volume v(std::move(bytes));
    std::vector<uint32_t> shifts = exfatscan::searchCandidates(v.parser, &v.reader, 3);
    ASSERT_EQ(v.parser.heapOffsets.size(), 1u);
    EXPECT_EQ(v.parser.heapOffsets[0], static_cast<int64_t>(g.heap));
    EXPECT_EQ(shifts, (std::vector<uint32_t>{3, 8, 9, 10, 11}));
    // A heap index past the list builds nothing and refuses.
    exfatscan::AdvancedChoice choice;
    choice.heap = 7;
    EXPECT_FALSE(exfatscan::runAdvanced(v.parser, &v.reader, shifts, choice));
    EXPECT_TRUE(v.parser.workingRecords.empty());
}

TEST(ExFatAdvanced, AReformattedVolumeGivesBackItsFormerFiles) {
    std::string vdi = fixture("exfat/reformatted.vdi");
    EXPECT_EQ(probeList(vdi), "");  // the new, empty root
    Listing ours = parseProbeList(probeList(vdi, "--mode advanced --candidate 0 --cluster-sectors 3 --heap 0"));
    // Docs lay in the old root's first cluster, which the new root took: its files are
    // orphans; the folders named in the root's later clusters come back whole.
    EXPECT_EQ(ours.count("ROOT/ORPHAN ENTRY/small.txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/ORPHAN ENTRY/Frag/fragmented.bin"), 1u);
    EXPECT_TRUE(ours["ROOT/ORPHAN ENTRY/DelDir"].deleted);
    // Many kept a FAT chain, which the new FAT no longer holds: its first cluster is
    // read; Contig has none and is read whole by its length.
    size_t many = 0, contig = 0;
    for (const auto& [p, e] : ours) {
        many += p.rfind("ROOT/ORPHAN ENTRY/Many/f", 0) == 0;
        contig += p.rfind("ROOT/ORPHAN ENTRY/Contig/", 0) == 0;
    }
    EXPECT_EQ(many, 4096u / 96);
    EXPECT_EQ(contig, 151u);
    std::string dir = testsupport::scratchDir("exfat-advanced");
    for (const char* path : {"ROOT/ORPHAN ENTRY/big.bin", "ROOT/ORPHAN ENTRY/Contig/last.txt"}) {
        std::string out = dir + "/" + std::to_string(std::strlen(path));
        ASSERT_EQ(run(probe() + " extract " + shellQuote(vdi) +
                      " --volume 0 --mode advanced --candidate 0 --cluster-sectors 3 --heap 0 --path " +
                      shellQuote(path) + " --out " + shellQuote(out)),
                  0)
            << path;
        std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
        std::string inode = readFls(fixture("exfat/main.fls"))[name == "big.bin" ? "Docs/big.bin" : "Contig/last.txt"].inode;
        EXPECT_EQ(run("icat -f exfat " + shellQuote(fixture("exfat/main.img")) + " " + inode + " | cmp -s - " +
                      shellQuote(out)),
                  0)
            << path;
    }
}

TEST(ExFatExport, ABlankOutputFolderMeansAPrivateTemporaryFolder) {
    std::string base = testsupport::scratchDir("exfat-temp");
    std::wstring folder = browser::exFatTemporaryExportFolder(platform::fromUtf8(base));
    ASSERT_EQ(platform::toUtf8(folder), base + "/VelmoraDislu");
    struct stat st{};
    ASSERT_EQ(lstat((base + "/VelmoraDislu").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Reused when it is there; a file of the same name already in it is not overwritten.
    EXPECT_EQ(browser::exFatTemporaryExportFolder(platform::fromUtf8(base)), folder);
    ASSERT_TRUE(testsupport::writeFile(base + "/VelmoraDislu/small.txt", {'o', 'l', 'd'}));
    // A link planted where the folder goes is not followed.
    std::string planted = testsupport::scratchDir("exfat-temp-planted");
    ASSERT_EQ(symlink(base.c_str(), (planted + "/VelmoraDislu").c_str()), 0);
    EXPECT_EQ(browser::exFatTemporaryExportFolder(platform::fromUtf8(planted)), L"");
    EXPECT_EQ(browser::exFatTemporaryExportFolder(L"   "), L"");

    // The same export the page runs, into that folder.
    MemoryReader reader;
    ASSERT_TRUE(reader.open(platform::fromUtf8(fixture("exfat/main.img"))));
    browser::ScanFeed feed;
    feed.reader = &reader;
    feed.volume.fileSystemName = L"FAT64";
    feed.volume.sizeMbText = L"24   MB";
    auto scan = browser::makeExFatScan(feed);
    EXPECT_TRUE(browser::isExFatScan(scan.get()));
    scan->run(browser::ScanMode::Standard, {});
    browser::TreeRules& rules = scan->adapter();
    browser::EntryRef docs = browser::kNoEntry;
    for (browser::EntryRef e = 0; rules.exists(e); ++e) {
        if (rules.isFolder(e) && rules.folderName(e) == L"Docs") docs = e;
    }
    ASSERT_NE(docs, browser::kNoEntry);
    browser::FolderExport exporter;
    exporter.entries = &rules;
    browser::ExportResult result;
    ASSERT_TRUE(exporter.run(docs, folder, result));
    EXPECT_EQ(result.incomplete, 1);  // deleted_big.bin, read past clusters in use
    EXPECT_EQ(result.failed, 0);
    auto old = testsupport::readFile(base + "/VelmoraDislu/small.txt");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old");
    auto fresh = testsupport::readFile(base + "/VelmoraDislu/small (1).txt");
    EXPECT_EQ(std::string(fresh.begin(), fresh.end()), "small file\n");
}

TEST(ExFatSession, ARefusedBootSectorEndsWithoutTheDoneBox) {
    struct Case {
        bool exfat;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {false, {L"Selected Drive is not in exFat Format"}},
        {true, {L"done...", L"Scanning processing done.Select save button to save the data."}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = readImage("fuzz-seed.img");
        if (!c.exfat) bytes[3] = bytes[12 * 512 + 3] = 'N';  // the backup boot sector too
        MemoryReader reader(std::move(bytes));
        RecordingMessages messages;
        RecordingStatus status;
        browser::ScanSession session;
        session.messages = &messages;
        session.status = &status;
        VolumeRecord volume;
        volume.fileSystemName = L"FAT64";
        volume.sizeMbText = L"1   MB";
        ASSERT_EQ(session.open(volume, 1, &reader), browser::ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
        std::vector<std::wstring> shown;
        for (const auto& m : messages.shown) shown.push_back(m.text);
        EXPECT_EQ(shown, c.boxes);
        EXPECT_FALSE(session.busy());
        for (const auto& m : messages.shown) EXPECT_EQ(m.caption, L"Grenvale");
    }
}

TEST(ExFatRules, PatchedDirectoriesFollowTheTreeRules) {
    std::vector<uint8_t> base = readImage("main.img");
    size_t docs = findSet(base, u"Docs");
    size_t empty = findSet(base, u"Empty");
    ASSERT_NE(docs, std::string::npos);
    ASSERT_NE(empty, std::string::npos);
    auto topItem = [](Volume& v, const std::wstring& name) -> const RecordingTree::Item* {
        for (auto id : v.tree.order) {
            const auto& item = v.tree.items[id];
            if (item.parent == v.parser.rootItem && item.text == name) return &item;
        }
        return nullptr;
    };
    {
        // A folder is the directory bit, whatever bits stand beside it: Docs keeps every
        // entry below it and is shown as a folder with each of these attributes.
        Volume plain(base);
        ASSERT_TRUE(plain.scan());
        std::set<std::string> below;
        for (const auto& [path, i] : plain.paths()) {
            if (path.rfind("Docs/", 0) == 0) below.insert(path);
        }
        ASSERT_GT(below.size(), 5u);
        for (uint8_t attributes : {0x14, 0x17, 0x31, 0x37}) {
            std::vector<uint8_t> bytes = base;
            bytes[docs + 4] = attributes;
            Volume v(std::move(bytes));
            ASSERT_TRUE(v.scan());
            const auto* item = topItem(v, L"Docs");
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->isFolder) << int(attributes);
            std::set<std::string> found;
            for (const auto& [path, i] : v.paths()) {
                if (path.rfind("Docs/", 0) == 0) found.insert(path);
            }
            EXPECT_EQ(found, below) << int(attributes);
        }
    }
    {
        // Empty names Docs's first cluster: one record, named after the later entry.
        std::vector<uint8_t> bytes = base;
        std::memcpy(bytes.data() + empty + 32 + 20, bytes.data() + docs + 32 + 20, 4);
        Volume v(std::move(bytes));
        ASSERT_TRUE(v.scan());
        EXPECT_EQ(topItem(v, L"Docs"), nullptr);
        const auto* item = topItem(v, L"Empty");
        ASSERT_NE(item, nullptr);
        auto paths = v.paths();
        EXPECT_EQ(paths.count("Empty/small.txt"), 1u);
    }
    {
        // A formatted volume: no FAT chain is followed, every directory is its first cluster.
        Volume v(base);
        sharedState().driveFormatted = 1;
        bool scanned = v.scan();
        sharedState().driveFormatted = 0;
        ASSERT_TRUE(scanned);
        auto paths = v.paths();
        // The root's first cluster holds its metadata entries, Docs, Empty and the
        // first root files; Many and the rest lie in its later clusters.
        size_t rootFiles = 0;
        for (const auto& [p, i] : paths) rootFiles += p.rfind("r", 0) == 0 && p.find('/') == std::string::npos;
        EXPECT_GT(rootFiles, 30u);
        EXPECT_LT(rootFiles, 4096u / 96);
        EXPECT_EQ(paths.count("Docs/small.txt"), 1u);
        EXPECT_EQ(paths.count("Many"), 0u);
    }
}

TEST(ExFatDamage, ANameIsReadFromSeventeenEntriesAtMost) {
    std::vector<uint8_t> bytes = readImage("main.img");
    size_t noon = findSet(bytes, u"noon.txt");
    ASSERT_NE(noon, std::string::npos);
    // The set after the 255-character name turns into more name entries.
    ASSERT_EQ(bytes[noon - 32], 0xC1);
    bytes[noon] = 0xC1;
    bytes[noon + 32] = 0xC1;
    Volume v(std::move(bytes));
    ASSERT_TRUE(v.scan());
    std::wstring longName(251, L'n');
    longName += L".txt";
    size_t found = 0;
    for (const auto& r : v.parser.workingRecords) found += r.name == longName;
    EXPECT_EQ(found, 1u);
}

// Advanced mode carves a directory by its directory bit too: Many, marked read-only and
// archive, is carved as a folder and its files are linked below it, not as orphans.
TEST(ExFatAdvanced, ADirectoryWithMoreAttributeBitsIsCarvedAsAFolder) {
    std::vector<uint8_t> bytes = readImage("main.img");
    size_t many = findSet(bytes, u"Many");
    ASSERT_NE(many, std::string::npos);
    bytes[many + 4] = 0x31;
    const uint32_t shift = bytes[109];
    Volume v(std::move(bytes));
    std::vector<uint32_t> shifts = exfatscan::searchCandidates(v.parser, &v.reader, 3);
    exfatscan::AdvancedChoice choice;
    choice.clusterShift = static_cast<int>(shift);
    exfatscan::runAdvanced(v.parser, &v.reader, shifts, choice);
    const auto& t = v.parser.workingRecords;
    size_t folders = 0, below = 0;
    for (const auto& r : t) {
        if (r.name != L"Many") continue;
        folders += exfat::isDirectory(r.attributes);
        for (const auto& c : t) below += c.parentIndex == r.ownIndex && c.name.rfind(L"f", 0) == 0;
    }
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(below, 300u);
}

// The advanced options page over a volume whose table claims 100 GiB on a 24 MiB disk:
// the searches end at the disk's end, and leaving the page ends the FAT-copy search and
// keeps the heap search from starting (a stop alone ends only the phase it falls in).
TEST(ExFatAdvanced, SearchesEndAtTheDiskAndLeavingEndsThemAll) {
    std::vector<uint8_t> bytes = readImage("main.img");
    const uint64_t disk = bytes.size();
    VolumeRecord volume;
    volume.fileSystemName = L"FAT64";
    volume.sizeMbText = L"102400   MB";
    {
        MemoryReader reader(bytes);
        wizard::AdvancedOptions page;
        ASSERT_EQ(page.open(volume, 2, &reader), wizard::AdvancedOptions::Opening::Searching);
        ASSERT_TRUE(page.runWorker(3));
        auto& parser = dynamic_cast<Fat64Class&>(page.scan()->parser());
        EXPECT_EQ(static_cast<uint64_t>(parser.volumeSizeBytes), disk);
        // Two searches of 10 MiB chunks over the disk at the most.
        EXPECT_LE(reader.readCalls, 2 * (disk / (10u << 20) + 1) + 16);
    }
    {
        MemoryReader reader(bytes);
        wizard::AdvancedOptions page;
        ASSERT_EQ(page.open(volume, 2, &reader), wizard::AdvancedOptions::Opening::Searching);
        page.leave();
        EXPECT_FALSE(page.runWorker(3));
        auto& parser = dynamic_cast<Fat64Class&>(page.scan()->parser());
        EXPECT_TRUE(parser.heapHits.empty());
        // The boot sector and the first chunk of the FAT-copy search, no more.
        EXPECT_LE(reader.readCalls, 4u);
    }
}

namespace {

// A copy of a VDI whose file ends where byte `diskByte` of its disk lies in it (from
// qemu-img's map of the image).
std::string cutVdiAt(const std::string& vdi, uint64_t diskByte, const std::string& copy) {
    std::string at;
    EXPECT_EQ(run("qemu-img map --output=json -f vdi " + shellQuote(vdi) +
                      " | python3 -c 'import json, sys; d = int(sys.argv[1]); print(next(e[\"offset\"] + d - "
                      "e[\"start\"] for e in json.load(sys.stdin) if e[\"data\"] and e[\"start\"] <= d < "
                      "e[\"start\"] + e[\"length\"]))' " +
                      std::to_string(diskByte),
                  &at),
              0);
    EXPECT_EQ(run("cp " + shellQuote(vdi) + " " + shellQuote(copy) + " && truncate -s " +
                  std::to_string(std::stoull(at)) + " " + shellQuote(copy)),
              0);
    return copy;
}

// A file or folder of fiwalk's XML report: its path and where its bytes lie in the
// volume, in file order (offset in the volume, length).
struct WalkedObject {
    std::string path;
    bool folder = false;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
};

// The exFAT volume of the cut-image tests (in one partition at sector 2048 of a VDI) as
// The Sleuth Kit places it: its files, and the end of its metadata (the boot region, the
// FAT, the root, the bitmap, the up-case table and every folder).
struct CutVolume {
    static constexpr uint64_t kStart = 2048 * 512;  // the partition's first byte
    std::string vdi = fixture("cut/exfat.vdi");
    std::vector<WalkedObject> files, folders;
    uint64_t metadataEnd = 0;

    explicit CutVolume(const std::string& dir) {
        const std::string volume = dir + "/volume.img";
        EXPECT_EQ(run("qemu-img convert -f vdi -O raw " + shellQuote(vdi) + " " +
                      shellQuote(dir + "/disk.raw") + " && dd if=" + shellQuote(dir + "/disk.raw") +
                      " of=" + shellQuote(volume) + " bs=1M skip=1 count=64 status=none"),
                  0);
        std::string root, xml;
        EXPECT_EQ(
            run("istat -f exfat " + shellQuote(volume) + " 2 | sed -n '/^Sectors:/,$p' | tail -n +2", &root),
            0);
        EXPECT_EQ(run("fiwalk -z -x " + shellQuote(volume) + " 2>/dev/null", &xml), 0);
        std::istringstream rootSectors(root);
        for (uint64_t s = 0; rootSectors >> s;) metadataEnd = std::max(metadataEnd, (s + 1) * 512);
        for (WalkedObject& o : walk(xml)) {
            // The Sleuth Kit's own files ($MBR the boot region, $FAT1, $ALLOC_BITMAP,
            // $UPCASE_TABLE); the tree has no names beginning with '$'.
            if (o.folder || o.path.rfind("$", 0) == 0) {
                for (const auto& [at, length] : o.runs) metadataEnd = std::max(metadataEnd, at + length);
                if (o.folder) folders.push_back(o);
            } else if (!o.runs.empty()) {
                files.push_back(o);
            }
        }
    }

    static std::vector<WalkedObject> walk(const std::string& xml) {
        std::vector<WalkedObject> objects;
        auto field = [](const std::string& block, const std::string& name) {
            const size_t from = block.find("<" + name + ">");
            if (from == std::string::npos) return std::string();
            const size_t start = from + name.size() + 2;
            return block.substr(start, block.find("</" + name + ">", start) - start);
        };
        for (size_t at = xml.find("<fileobject>"); at != std::string::npos;) {
            const size_t end = xml.find("</fileobject>", at);
            const std::string block = xml.substr(at, end - at);
            WalkedObject o;
            o.path = field(block, "filename");
            o.folder = field(block, "name_type") == "d";
            for (size_t r = block.find("<byte_run "); r != std::string::npos;
                 r = block.find("<byte_run ", r + 1)) {
                unsigned long long fileOffset = 0, fsOffset = 0, img = 0, length = 0;
                if (std::sscanf(block.c_str() + r,
                                "<byte_run file_offset='%llu' fs_offset='%llu' img_offset='%llu' len='%llu'",
                                &fileOffset, &fsOffset, &img, &length) == 4) {
                    o.runs.emplace_back(fsOffset, length);
                }
            }
            objects.push_back(o);
            at = xml.find("<fileobject>", end);
        }
        return objects;
    }

    // A copy of the VDI whose file ends where byte `volumeByte` of the volume lies in it.
    std::string cutAt(uint64_t volumeByte, const std::string& copy) const {
        return cutVdiAt(vdi, kStart + volumeByte, copy);
    }
};

}  // namespace

// The cut-image tests' disk (the tree of 160 files put in through exfat-fuse) cut behind
// the last byte of its volume's metadata, in the middle of the next file: the scan reads
// all it needs, so the listing is the whole disk's and list exits 0. The files whose
// data runs past the cut are exactly the ones the export counts incomplete, and their
// bytes before the cut are the bytes put in. Advanced mode, which searches the whole
// volume, lists as much and says that it could not search the rest.
TEST(ExFatCut, ADiskCutBehindItsMetadataListsWholeAndCountsTheFilesPastIt) {
    const std::string dir = testsupport::scratchDir("exfat-cut");
    const CutVolume volume(dir);
    ASSERT_EQ(volume.files.size(), 160u);
    // The cut: the middle of the first file that begins behind the metadata.
    uint64_t next = UINT64_MAX, nextLength = 0;
    for (const WalkedObject& f : volume.files) {
        if (f.runs[0].first >= volume.metadataEnd && f.runs[0].first < next) {
            next = f.runs[0].first;
            nextLength = f.runs[0].second;
        }
    }
    ASSERT_NE(next, UINT64_MAX) << "no file lies behind the metadata";
    const uint64_t cutByte = (next + nextLength / 2) / 512 * 512;
    ASSERT_GT(cutByte, next);
    const std::string cut = volume.cutAt(cutByte, dir + "/cut.vdi");

    const std::string whole = probeList(volume.vdi);
    EXPECT_EQ(testsupport::parseProbeListing(whole).size(), 164u);
    EXPECT_EQ(probeList(cut), whole);  // and exit 0, checked there
    std::string text;
    EXPECT_EQ(run(probe() + " list " + shellQuote(cut) + " --volume 0 --mode advanced 2>" +
                      shellQuote(dir + "/stderr"),
                  &text),
              1);
    EXPECT_EQ(text, probeList(volume.vdi, "--mode advanced"));
    const std::vector<unsigned char> why = testsupport::readFile(dir + "/stderr");
    EXPECT_NE(std::string(why.begin(), why.end())
                  .find("of the volume searched for entry sets could not be read, because the image file "
                        "ends before"),
              std::string::npos)
        << std::string(why.begin(), why.end());

    const std::string out = dir + "/out";
    EXPECT_EQ(run(probe() + " export " + shellQuote(cut) + " --volume 0 --path ROOT --out " + shellQuote(out),
                  &text),
              1);
    size_t past = 0;
    for (const WalkedObject& f : volume.files) {
        SCOPED_TRACE(f.path);
        const std::vector<unsigned char> put = testsupport::readFile(fixture("cut/src/" + f.path));
        const std::vector<unsigned char> got = testsupport::readFile(out + "/" + f.path);
        ASSERT_EQ(got.size(), put.size());
        // The file's bytes up to the first of them behind the cut.
        uint64_t before = 0;
        bool cutOff = false;
        for (const auto& [runAt, length] : f.runs) {
            if (runAt + length <= cutByte) {
                before += length;
                continue;
            }
            before += runAt < cutByte ? cutByte - runAt : 0;
            cutOff = true;
            break;
        }
        if (!cutOff) {
            EXPECT_TRUE(got == put);
            continue;
        }
        ++past;
        ASSERT_LE(before, put.size());
        EXPECT_TRUE(std::equal(put.begin(), put.begin() + static_cast<std::ptrdiff_t>(before), got.begin()));
    }
    ASSERT_GT(past, 1u);
    EXPECT_NE(text.find("files 160 written " + std::to_string(160 - past) + " incomplete " +
                        std::to_string(past) + " failed 0 skipped 0"),
              std::string::npos)
        << text;
}

// Advanced mode searches the whole volume for entry sets: a folder it cannot read lies
// in a part of the volume that the search has counted already, so the scan names that
// part alone, as the FAT scans do, and not the folder a second time.
TEST(ExFatCut, AdvancedModeCountsAFolderItCannotReadOnceAsPartOfTheSearch) {
    const std::string dir = testsupport::scratchDir("exfat-cut-advanced");
    const CutVolume volume(dir);
    ASSERT_EQ(volume.folders.size(), 4u);
    uint64_t last = 0;
    for (const WalkedObject& f : volume.folders) last = std::max(last, f.runs[0].first);
    const std::string cut = volume.cutAt(last, dir + "/cut.vdi");
    std::string text;
    EXPECT_EQ(run(probe() + " list " + shellQuote(cut) + " --volume 0 --mode advanced 2>" +
                      shellQuote(dir + "/stderr"),
                  &text),
              1);
    const std::vector<unsigned char> bytes = testsupport::readFile(dir + "/stderr");
    const std::string why(bytes.begin(), bytes.end());
    EXPECT_NE(why.find(" of the volume searched for entry sets could not be read, because the image file ends before"),
              std::string::npos)
        << why;
    EXPECT_EQ(why.find("folder"), std::string::npos) << why;
}

// The same disk cut where its last folder's first cluster begins: the page shows the
// four folders (the last one without its files) and, in place of the scan's and the
// page's done boxes, the text that says one folder could not be read because the image
// file ends before it, naming that folder. Cut where the root's first cluster begins, the volume is refused
// with a text that says so.
TEST(ExFatCut, ThePageSaysWhatTheCutTookInPlaceOfItsDoneBoxes) {
    const std::string dir = testsupport::scratchDir("exfat-cut-page");
    const CutVolume volume(dir);
    ASSERT_EQ(volume.folders.size(), 4u);
    const WalkedObject* last = &volume.folders[0];
    for (const WalkedObject& f : volume.folders) {
        if (f.runs[0].first > last->runs[0].first) last = &f;
    }
    fscommon::UnreadMetadata oneFolder;
    oneFolder.note(fscommon::kUnreadFolder, ReadFailure::ImageEnd);
    const std::vector<uint8_t> boot = testsupport::readFile(dir + "/volume.img");
    const Geometry g(boot);
    const std::wstring rootText = fscommon::unreadableRootText(
        platform::formatText("its first cluster (cluster %u) was not read (", g.root) +
            fscommon::kImageEndsEarly + L")",
        L"Advanced");
    struct Case {
        uint64_t cut;
        std::vector<std::wstring> boxes;
        std::vector<std::wstring> top;
    } cases[] = {
        {last->runs[0].first,
         {fscommon::incompleteScanText(oneFolder) + L"\nFolders that could not be read:\nROOT\\" +
          platform::fromUtf8(last->path)},
         {L"Documents", L"Music", L"Photos", L"Projects"}},
        {g.cluster(g.root), {rootText}, {}},
    };
    const int64_t diskSectors = sharedState().diskSectorCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        FileReadSeekVdi reader;
        ASSERT_TRUE(reader.open(platform::fromUtf8(volume.cutAt(c.cut, dir + "/cut.vdi"))));
        RecordingMessages messages;
        RecordingStatus status;
        browser::ScanSession session;
        session.messages = &messages;
        session.status = &status;
        VolumeRecord record;
        record.fileSystemName = L"FAT64";
        record.sizeMbText = L"64   MB";
        record.startSector = 2048;
        ASSERT_EQ(session.open(record, 1, &reader), browser::ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
        std::vector<std::wstring> shown;
        for (const auto& m : messages.shown) shown.push_back(m.text);
        EXPECT_EQ(shown, c.boxes);
        std::vector<std::wstring> top;
        for (const browser::TopLevelItem& item : session.topLevel()) top.push_back(item.text);
        EXPECT_EQ(top, c.top);
    }
    sharedState().diskSectorCount = diskSectors;
}

// VirtualBox stores a VDI's blocks in the order the guest first wrote them, so a disk cut
// short can lose its FAT and keep the folders behind it (qemu-img always writes them in
// disk order: the block that holds the FAT is moved here to the file's end, and qemu-img
// compare checks that the disk it holds is the same). Cut 8 KiB into the FAT, every
// folder's chain is still read: the listing is whole and list exits 0. Cut 4 KiB into
// it, the chains of the folders whose entries lie behind are lost: list exits 1 and
// counts one part of the FAT for each sector of them.
TEST(ExFatCut, AFatCutShortCountsTheSectorsOfChainsItLost) {
    const std::string dir = testsupport::scratchDir("exfat-cut-fat");
    const CutVolume volume(dir);
    const Geometry g(testsupport::readFile(dir + "/volume.img"));
    std::vector<unsigned char> image = testsupport::readFile(volume.vdi);
    platform::ByteView header(image.data(), 512);
    const uint64_t mapAt = header.le32(0x154), dataAt = header.le32(0x158), blockBytes = header.le32(0x178);
    const uint32_t allocated = header.le32(0x184);
    const uint64_t fatBlock = (CutVolume::kStart + g.fat) / blockBytes;
    ASSERT_EQ((CutVolume::kStart + g.fat) % blockBytes, 0u);
    auto mapEntry = [&](uint64_t block) {
        return reinterpret_cast<uint32_t*>(image.data() + mapAt + 4 * block);
    };
    uint64_t lastBlock = 0;
    for (uint64_t b = 0; b < header.le32(0x180); ++b) {
        if (*mapEntry(b) == allocated - 1) lastBlock = b;
    }
    ASSERT_NE(lastBlock, fatBlock);
    std::swap_ranges(
        image.begin() + static_cast<std::ptrdiff_t>(dataAt + *mapEntry(fatBlock) * blockBytes),
        image.begin() + static_cast<std::ptrdiff_t>(dataAt + (*mapEntry(fatBlock) + 1) * blockBytes),
        image.begin() + static_cast<std::ptrdiff_t>(dataAt + *mapEntry(lastBlock) * blockBytes));
    std::swap(*mapEntry(fatBlock), *mapEntry(lastBlock));
    const std::string moved = dir + "/moved.vdi";
    ASSERT_TRUE(testsupport::writeFile(moved, image));
    ASSERT_EQ(run("qemu-img check -q -f vdi " + shellQuote(moved) + " && qemu-img compare -q -f vdi -F vdi " +
                  shellQuote(volume.vdi) + " " + shellQuote(moved)),
              0);

    // The FAT entries the scan reads: the one of each folder cluster that another follows.
    std::vector<uint64_t> chained;
    for (const WalkedObject& f : volume.folders) {
        for (size_t r = 0; r + 1 < f.runs.size(); ++r) {
            chained.push_back(4 * ((f.runs[r].first + f.runs[r].second - g.heap) / g.cb + 1));
        }
    }
    ASSERT_GE(chained.size(), 4u);
    const Listing whole = parseProbeList(probeList(volume.vdi));
    for (uint64_t cut : {8192u, 4096u}) {
        SCOPED_TRACE(cut);
        std::set<uint64_t> lostSectors;
        for (uint64_t at : chained) {
            if (at + 4 > cut) lostSectors.insert(at / 512);
        }
        const std::string copy = dir + "/cut.vdi";
        ASSERT_EQ(run("cp " + shellQuote(moved) + " " + shellQuote(copy) + " && truncate -s " +
                      std::to_string(dataAt + (allocated - 1) * blockBytes + cut) + " " + shellQuote(copy)),
                  0);
        std::string text;
        const int rc = run(
            probe() + " list " + shellQuote(copy) + " --volume 0 2>" + shellQuote(dir + "/stderr"), &text);
        const std::vector<unsigned char> err = testsupport::readFile(dir + "/stderr");
        const Listing listed = parseProbeList(text);
        if (lostSectors.empty()) {
            EXPECT_EQ(rc, 0) << std::string(err.begin(), err.end());
            EXPECT_EQ(listed.size(), whole.size());
            continue;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(
            std::string(err.begin(), err.end()),
            "grenvale-probe: The scan is incomplete: " + std::to_string(lostSectors.size()) +
                " parts of the FAT could not be read, because the image file ends before them. The image was "
                "copied or downloaded only in part. The tree shows only what could be read.\n");
        EXPECT_LT(listed.size(), whole.size());
        for (const auto& [path, e] : listed) EXPECT_EQ(whole.count(path), 1u) << path;
    }
}

// Advanced mode that finds nothing to build a tree from refuses the volume with a box
// that says what it did not find, never an empty tree: over a volume whose FAT is
// zeroed, one whose boot sector places the cluster heap at byte 0, one whose heap was
// cut off with its second half, and a disk whose image file ends where its volume's heap
// begins, whose refusal names the image file's end; list exits 1 with the box's text and lists nothing.
TEST(ExFatAdvanced, FindingNothingToBuildFromRefusesTheVolume) {
    const std::string dir = testsupport::scratchDir("exfat-nothing-found");
    const Geometry g(readImage("c512.img"));
    const struct Case {
        std::string vdi;
        std::wstring what;
    } cases[] = {
        {fixture("exfat/fatless.vdi"), L"no copy of the FAT was found"},
        {fixture("exfat/zeroheap.vdi"),
         L"the start of the cluster heap picked lies at the volume's first byte, which holds the boot sector"},
        {fixture("exfat/halved.vdi"), L"no directory entry set was found"},
        {cutVdiAt(fixture("exfat/c512.vdi"), CutVolume::kStart + g.heap, dir + "/cut.vdi"),
         std::wstring(L"no directory entry set was found (") + fscommon::kImageEndsEarly + L")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vdi);
        std::string text;
        EXPECT_EQ(run(probe() + " list " + shellQuote(c.vdi) + " --volume 0 --mode advanced 2>" +
                          shellQuote(dir + "/stderr"),
                      &text),
                  1);
        EXPECT_EQ(text, "");
        const std::vector<unsigned char> err = testsupport::readFile(dir + "/stderr");
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  "grenvale-probe: " + platform::toUtf8(fscommon::nothingFoundText(L"Advanced", c.what)) + "\n");
    }
}
