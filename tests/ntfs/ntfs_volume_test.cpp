// The NTFS parser over volumes made by mkntfs and ntfs-3g, against The Sleuth Kit:
// listings against fls, file contents against icat, times against istat, and small
// patches of those volumes for the damaged cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "disk/vdi_reader.h"
#include "disk/volumes/partition.h"
#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

struct Entry {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string inode;  // fls only
};
using Listing = std::map<std::string, Entry>;

// fls -r -p -l, as the parser sees the volume: no named streams, no names that only a
// directory index still holds for a reallocated record, no virtual orphan folder.
// Entries with only named streams ($Secure, $Extend/$Quota) are noted in `streamOnly`.
Listing readFls(const std::string& path, std::set<std::string>* streamOwners = nullptr) {
    Listing out;
    for (const auto& f : testsupport::readFlsLong(path)) {
        const std::string& name = f.path;
        if (f.head.find("(realloc)") != std::string::npos || name.rfind("$OrphanFiles", 0) == 0) continue;
        size_t slash = name.rfind('/');
        std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
        if (last.find(':') != std::string::npos) {
            if (streamOwners != nullptr) streamOwners->insert(name.substr(0, name.rfind(':')));
            continue;
        }
        if (name == "$MFT") continue;  // record 0 cannot be a child: a link of 0 means none
        out[name] = {f.folder, f.deleted, f.size, f.inode};
    }
    return out;
}

Listing parseProbeList(const std::string& text) {
    Listing out;
    for (const auto& p : testsupport::parseProbeListing(text)) out[p.path] = {p.folder, p.deleted, p.size, ""};
    return out;
}

// Compares a probe listing (paths under ROOT/) with fls; returns the differences.
std::string compareWithFls(const Listing& ours, const Listing& fls, const std::set<std::string>& streamOwners) {
    std::ostringstream diff;
    std::set<std::string> seen;
    for (const auto& [rooted, e] : ours) {
        if (rooted.rfind("ROOT/", 0) != 0) {
            diff << "outside ROOT: " << rooted << "\n";
            continue;
        }
        std::string path = rooted.substr(5);
        if (path.rfind("ORPHAN_ENTRY", 0) == 0) continue;
        auto it = fls.find(path);
        if (it == fls.end()) {
            if (streamOwners.count(path) == 0) diff << "only ours: " << path << "\n";
            continue;
        }
        seen.insert(path);
        const Entry& f = it->second;
        if (f.folder != e.folder) diff << "kind: " << path << "\n";
        if (f.deleted != e.deleted) diff << "deleted flag: " << path << "\n";
        if (!f.folder && f.size != e.size) diff << "size: " << path << " fls " << f.size << " ours " << e.size << "\n";
    }
    for (const auto& [path, e] : fls) {
        if (seen.count(path) == 0) diff << "only fls: " << path << "\n";
    }
    return diff.str();
}

std::string probeList(const std::string& image, const std::string& extra = "") {
    std::string out;
    int rc = run(shellQuote(testsupport::probePath()) + " list " + shellQuote(image) + " --volume 0 " + extra, &out);
    EXPECT_EQ(rc, 0) << image << " " << extra;
    return out;
}

TEST(NtfsListing, MatchesFlsOnEveryVolume) {
    for (const char* name : {"main", "c512", "c64k"}) {
        std::set<std::string> owners;
        Listing fls = readFls(fixture(std::string("ntfs/") + name + ".fls"), &owners);
        Listing ours = parseProbeList(probeList(fixture(std::string("ntfs/") + name + ".vdi")));
        ASSERT_GT(fls.size(), 10u) << name;
        EXPECT_EQ(compareWithFls(ours, fls, owners), "") << name;
    }
}

TEST(NtfsListing, CoversTheHardCases) {
    Listing ours = parseProbeList(probeList(fixture("ntfs/main.vdi")));
    std::string longName(251, 'n');
    longName += ".txt";
    const char* present[] = {"ROOT/Docs/a_rather_long_file_name_exceeding_8.3.text",  // Win32 name, not ARATHE~1.TEX
                             "ROOT/Docs/Ünïcødé_файл_日本.txt",
                             "ROOT/AttrList/alfrag.bin",  // $FILE_NAME in an extension record
                             "ROOT/Many/f2500.txt",       // a 2,500-entry folder in a fragmented MFT
                             "ROOT/ORPHAN_ENTRY"};
    for (const char* p : present) EXPECT_EQ(ours.count(p), 1u) << p;
    EXPECT_EQ(ours.count("ROOT/Docs/" + longName), 1u);
    EXPECT_EQ(ours.count("ROOT/Docs/ARATHE~1.TEX"), 0u);
    EXPECT_EQ(ours["ROOT/Docs/small.txt"].size, 11u);  // the named stream is not its data
    EXPECT_TRUE(ours["ROOT/DelDir"].deleted);
    EXPECT_TRUE(ours["ROOT/DelDir/Sub/inner_big.txt"].deleted);
    size_t many = 0;
    for (const auto& [p, e] : ours) many += p.rfind("ROOT/Many/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(many, 2500u);
}

// One parser over a raw volume image in memory.
struct Volume {
    CauseReader reader;
    ntfs parser;
    RecordingTree tree;
    RecordingStatus status;
    RecordingProgress progress;
    RecordingMessages messages;

    explicit Volume(const std::string& image) {
        EXPECT_TRUE(reader.open(platform::fromUtf8(image)));
        setUp();
    }
    explicit Volume(std::vector<uint8_t> bytes) : reader(std::move(bytes)) { setUp(); }
    void setUp() {
        parser.tree = &tree;
        parser.statusControl = &status;
        parser.progressWindow = &progress;
        parser.messageSink = &messages;
        parser.volume.fileSystemName = L"NTFS";
        parser.volume.sizeMbText = std::to_wstring(reader.bytes().size() >> 20) + L"   MB";
    }
    // True when the tree was built from the root folder.
    bool scan(ntfsscan::Mode mode = ntfsscan::Mode::Standard, ntfsscan::AdvancedChoice choice = {}) {
        result = ntfsscan::run(parser, &reader, mode, choice);
        return result == ntfsscan::Result::Done;
    }
    ntfsscan::Result result = ntfsscan::Result::Done;
    // Paths below ROOT of every entry the tree reaches.
    std::map<std::string, int64_t> paths() {
        std::vector<int64_t> top;
        for (auto id : tree.order) {
            const auto& item = tree.items[id];
            if (item.parent == parser.rootItem) top.push_back(static_cast<int64_t>(item.value));
        }
        std::map<std::string, int64_t> out;
        ntfsscan::walk(parser, top, [&](int64_t row, const std::wstring& p) { out[platform::toUtf8(p)] = row; });
        return out;
    }
    // Named base rows: every entry that must be reachable somewhere.
    size_t namedRows() const {
        size_t n = 0;
        for (size_t i = 1; i < parser.entryTable.size(); ++i) {
            const auto& r = parser.entryTable[i];
            n += r.name != nullptr && r.isExtension == 0 && static_cast<int64_t>(i) != parser.rootIndex ? 1 : 0;
        }
        return n;
    }
};

std::vector<uint8_t> icat(const std::string& image, const std::string& inode) {
    std::string out;
    run("icat " + shellQuote(image) + " " + inode, &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

bool interesting(const std::string& path) {
    for (const char* skip : {"Many/", "MftGaps/", "AttrList/c", "Frag/hole", "Frag/h", "A/r", "$"}) {
        if (path.find(skip) != std::string::npos) return false;
    }
    return true;
}

// Every name of a file (ntfs-3g's hard links: a file of three names in two folders, a
// resident file of two, a Win32 name with its DOS alias and a second name in another
// folder, a file of 31 names of which most lie in extension records that a non-resident
// attribute list names) is an entry of the folder it names, in every mode, and each
// writes its record's data; a DOS alias is no entry of its own. fls, which lists every
// name, and icat are the oracle.
TEST(NtfsLinks, EveryNameIsAnEntryAndWritesItsRecordsData) {
    std::set<std::string> owners;
    const Listing fls = readFls(fixture("ntfs/links.fls"), &owners);
    ASSERT_EQ(fls.at("b.txt").inode, fls.at("d/c.txt").inode);
    std::map<std::string, std::vector<uint8_t>> bytes;  // by inode: the names share six
    for (const auto& [path, e] : fls) {
        if (!e.folder && bytes.count(e.inode) == 0) bytes[e.inode] = icat(fixture("ntfs/links.img"), e.inode);
    }
    const std::string probe = shellQuote(testsupport::probePath());
    for (const char* mode : {"standard", "advanced", "deep"}) {
        SCOPED_TRACE(mode);
        const bool deep = std::string(mode) == "deep";
        // Deep mode lists the volume's tree below the orphan folder.
        const std::string top = deep ? "ROOT/ORPHAN_ENTRY/" : "ROOT/";
        Listing ours;
        for (const auto& [path, e] : parseProbeList(probeList(fixture("ntfs/links.vdi"), std::string("--mode ") + mode))) {
            if (path.rfind(top, 0) == 0) ours["ROOT/" + path.substr(top.size())] = e;
        }
        // Record 0 is a row of its own in Deep mode only (a link of 0 means "none").
        if (deep) {
            EXPECT_EQ(ours.erase("ROOT/$MFT"), 1u);
        }
        EXPECT_EQ(compareWithFls(ours, fls, owners), "");
        for (const auto& [path, e] : ours) EXPECT_EQ(path.find("ALONGD~1.TXT"), std::string::npos) << path;

        const std::string out = testsupport::scratchDir(std::string("ntfs-links-") + mode) + "/out";
        std::string summary;
        EXPECT_EQ(run(probe + " export " + shellQuote(fixture("ntfs/links.vdi")) + " --volume 0 --mode " + mode +
                          " --path ROOT --out " + shellQuote(out),
                      &summary),
                  0)
            << summary;
        size_t files = 0;
        for (const auto& [path, e] : fls) {
            if (e.folder || path.find('$') != std::string::npos) continue;
            EXPECT_TRUE(testsupport::readFile(out + (deep ? "/ORPHAN_ENTRY/" : "/") + path) == bytes[e.inode]) << path;
            ++files;
        }
        EXPECT_EQ(files, 38u);
    }
}

// The names of one record as ntfs-3g made them (a Win32 name and its DOS alias in the
// root, a POSIX name in Other) and with their namespaces and parents patched: a DOS name
// is an entry unless a Win32 name of the record is in the same folder, and a name given
// twice in one folder is one entry.
TEST(NtfsLinks, ADosNameIsAnEntryUnlessItIsTheAliasOfAWin32NameInItsFolder) {
    Volume v(fixture("ntfs/links.img"));
    v.scan();
    const auto paths = v.paths();
    const int64_t at = v.parser.entryTable[v.parser.recordRowOf(paths.at("A_long_document_name.txt"))].recordOffset;
    std::vector<uint8_t> made(v.reader.bytes().begin() + at, v.reader.bytes().begin() + at + 1024);
    ASSERT_TRUE(ntfsrec::applyFixups(made.data(), made.size()));
    std::map<uint8_t, size_t> content;  // namespace -> the $FILE_NAME's content offset
    for (const auto& a : ntfsrec::attributesOf(made.data(), made.size())) {
        if (a.type == ntfsrec::kAttrFileName) content[made[a.contentOffset + 0x41]] = a.contentOffset;
    }
    ASSERT_EQ(content.size(), 3u);
    const size_t win32 = content.at(ntfsrec::kNamespaceWin32), dos = content.at(ntfsrec::kNamespaceDos),
                 posix = content.at(ntfsrec::kNamespacePosix);
    const struct {
        const char* change;
        std::vector<std::pair<size_t, uint8_t>> namespaces;  // $FILE_NAME -> its namespace
        bool posixToRoot;
        std::vector<size_t> entries;  // the $FILE_NAMEs that are entries, in record order
    } cases[] = {
        {"as made", {}, false, {win32, posix}},
        {"the other folder's name a DOS name", {{posix, ntfsrec::kNamespaceDos}}, false, {win32, posix}},
        {"the Win32 name a POSIX name", {{win32, ntfsrec::kNamespacePosix}}, false, {win32, dos, posix}},
        {"the other folder's name the Win32 name again", {{posix, ntfsrec::kNamespaceWin32}}, true, {win32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        std::vector<uint8_t> record = made;
        for (const auto& [f, space] : c.namespaces) record[f + 0x41] = space;
        if (c.posixToRoot) std::memcpy(record.data() + posix, record.data() + win32, 6);
        const ntfsrec::RecordSummary s = ntfsrec::summarize(record.data(), record.size());
        std::vector<size_t> entries;
        for (uint8_t i = 0; i < s.nameCount; ++i) entries.push_back(static_cast<size_t>(s.names[i].bytes - record.data()) - 0x42);
        std::sort(entries.begin(), entries.end());
        std::vector<size_t> wanted = c.entries;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(entries, wanted);
        // The root's name stands for the record (first of the best namespace).
        EXPECT_EQ(s.nameBytes, record.data() + win32 + 0x42);
        EXPECT_EQ(s.parent, 5);
    }
}

TEST(NtfsExtract, ContentsMatchIcat) {
    for (const char* name : {"main", "c512", "c64k"}) {
        std::string image = fixture(std::string("ntfs/") + name + ".img");
        Listing fls = readFls(fixture(std::string("ntfs/") + name + ".fls"));
        Volume v(image);
        v.scan();
        auto paths = v.paths();
        std::string dir = testsupport::scratchDir(std::string("ntfs-extract-") + name);
        int index = 0;
        int checked = 0;
        for (const auto& [path, e] : fls) {
            if (e.folder || !interesting(path) || path.rfind("Many/f00", 0) == 0) continue;
            ASSERT_EQ(paths.count(path), 1u) << path;
            std::string target = dir + "/" + std::to_string(index++);
            ASSERT_TRUE(v.parser.extractFileTo(paths[path], platform::fromUtf8(target))) << path;
            EXPECT_FALSE(v.parser.lastExtractIncomplete) << path;
            auto ours = testsupport::readFile(target);
            auto theirs = icat(image, e.inode);
            EXPECT_EQ(ours.size(), e.size) << path;
            EXPECT_TRUE(ours == theirs) << name << ": " << path;
            ++checked;
        }
        EXPECT_GT(checked, 2) << name;
    }
}

TEST(NtfsExtract, TimesToTheHundredNanosecond) {
    std::string image = fixture("ntfs/main.img");
    Listing fls = readFls(fixture("ntfs/main.fls"));
    Volume v(image);
    v.scan();
    auto paths = v.paths();
    std::string dir = testsupport::scratchDir("ntfs-times");
    for (const char* path : {"Docs/small.txt", "Docs/big.bin", "Compressed/lorem.txt"}) {
        std::string target = dir + "/" + std::to_string(paths[path]);
        ASSERT_TRUE(v.parser.extractFileTo(paths[path], platform::fromUtf8(target)));
        std::string stat, istat;
        run("stat -c '%y|%x' " + shellQuote(target), &stat);
        run("istat " + shellQuote(image) + " " + fls[path].inode, &istat);
        // istat's $STANDARD_INFORMATION block comes first.
        auto field = [&](const std::string& label) {
            size_t at = istat.find(label);
            size_t start = istat.find_first_not_of(" \t", at + label.size());
            return istat.substr(start, 29);  // "2021-03-04 05:06:07.123456700"
        };
        std::string modified = field("File Modified:");
        std::string accessed = field("Accessed:");
        // stat prints nine digits as well.
        EXPECT_EQ(stat.substr(0, 29), modified) << path;
        EXPECT_EQ(stat.substr(stat.find('|') + 1, 29), accessed) << path;
    }
    EXPECT_NE(fls.count("Docs/small.txt"), 0u);
}

TEST(NtfsRowTexts, TimesLettersAndSizes) {
    Volume v(fixture("ntfs/main.img"));
    v.scan();
    auto paths = v.paths();
    const MftEntryRow& row = v.parser.entryTable[paths["Docs/small.txt"]];
    FileRowTexts texts = v.parser.formatRowTimes(&row);
    EXPECT_EQ(texts.modificationTimeText, L"03/04/2021  05:06 AM");
    EXPECT_EQ(texts.accessTimeText, L"01/02/2020  12:34 AM");  // 12:xx reads AM
    EXPECT_EQ(texts.attributeText, L"-A");
    std::wstring size;
    v.parser.formatSize(static_cast<int>(paths["Docs/resident300.txt"]), size);
    EXPECT_EQ(size, L"300 Bytes");
    v.parser.formatSize(static_cast<int>(paths["Docs/big.bin"]), size);
    EXPECT_EQ(size, L"1.00 MB");
    texts = v.parser.formatRowTimes(&v.parser.entryTable[paths["Compressed/lorem.txt"]]);
    EXPECT_EQ(texts.modificationTimeText, L"12/31/2022  11:59 PM");
    EXPECT_NE(texts.attributeText.find(L"-C"), std::wstring::npos);
}

TEST(NtfsTree, TopLevelItemsCarryRowIndicesAndDeletedAreRed) {
    Volume v(fixture("ntfs/main.img"));
    EXPECT_TRUE(v.scan());
    EXPECT_EQ(v.tree.items[v.parser.rootItem].text, L"ROOT");
    EXPECT_TRUE(v.tree.items[v.parser.rootItem].expanded);
    bool sawFiller = false, sawOrphan = false;
    for (auto id : v.tree.childrenOf(v.parser.rootItem)) {
        const auto& item = v.tree.items[id];
        ASSERT_LT(item.value, v.parser.entryTable.size());
        const MftEntryRow& row = v.parser.entryTable[item.value];
        EXPECT_EQ(item.text, row.name);
        EXPECT_EQ(item.isFolder, row.directoryMark == 'D');
        EXPECT_EQ(item.red, (row.recordFlags & 1) == 0) << platform::toUtf8(item.text);
        sawFiller = sawFiller || item.text == L"filler2";
        sawOrphan = sawOrphan || item.text == L"ORPHAN_ENTRY";
    }
    EXPECT_TRUE(sawFiller);
    EXPECT_TRUE(sawOrphan);
    // Row index equals the MFT record number.
    Listing fls = readFls(fixture("ntfs/main.fls"));
    auto paths = v.paths();
    for (const char* p : {"Docs/small.txt", "AttrList/alfrag.bin", "Many/f2500.txt", "DelDir/inner.txt"}) {
        std::string inode = fls[p].inode;
        EXPECT_EQ(std::to_string(paths[p]), inode.substr(0, inode.find('-'))) << p;
    }
    EXPECT_EQ(v.status.last().find(L"parsing MFT entry"), 0u);
}

TEST(NtfsModes, DeepFindsEveryNamedRecordAndExtractsThroughAttributeLists) {
    std::string image = fixture("ntfs/main.img");
    Volume standard(image);
    standard.scan();
    Volume deep(image);
    deep.scan(ntfsscan::Mode::Deep);
    EXPECT_EQ(deep.status.texts.front(), L" scanning for mft entries in deep mode ....");
    auto paths = deep.paths();
    // Every named record is a row, and every row hangs under the orphan folder.
    std::set<std::string> names;
    for (const auto& [p, row] : paths) {
        EXPECT_EQ(p.rfind("ORPHAN_ENTRY", 0), 0u) << p;
        names.insert(p.substr(p.rfind('/') + 1));
    }
    for (const auto& [p, row] : standard.paths()) EXPECT_EQ(names.count(p.substr(p.rfind('/') + 1)), 1u) << p;
    EXPECT_EQ(names.count("alfrag.bin"), 1u);
    EXPECT_EQ(names.count("todelete.txt"), 1u);
    // Every named row is reached once (the $MFTMirr copies of the first records share
    // their originals' paths, so rows are counted rather than paths).
    {
        std::vector<int64_t> top;
        for (auto id : deep.tree.order) {
            const auto& item = deep.tree.items[id];
            if (item.parent == deep.parser.rootItem) top.push_back(static_cast<int64_t>(item.value));
        }
        size_t visits = 0;
        ntfsscan::walk(deep.parser, top, [&](int64_t, const std::wstring&) { ++visits; });
        EXPECT_EQ(visits, deep.namedRows());
    }
    // Each record goes under the folder its parent reference names: below the orphan
    // folder the tree is the volume's own (the root's children at its top).
    std::set<std::string> deepPaths;
    for (const auto& [p, row] : paths) deepPaths.insert(p);
    for (const auto& [p, row] : standard.paths()) {
        if (p.rfind("ORPHAN_ENTRY", 0) == 0) continue;
        EXPECT_EQ(deepPaths.count("ORPHAN_ENTRY/" + p), 1u) << p;
    }
    int64_t alfrag = -1;
    for (const auto& [p, row] : paths) {
        if (p.size() > 10 && p.substr(p.size() - 10) == "alfrag.bin") alfrag = row;
    }
    ASSERT_GE(alfrag, 0);
    std::string target = testsupport::scratchDir("ntfs-deep") + "/alfrag";
    ASSERT_TRUE(deep.parser.extractFileTo(alfrag, platform::fromUtf8(target)));
    Listing fls = readFls(fixture("ntfs/main.fls"));
    EXPECT_TRUE(testsupport::readFile(target) == icat(image, fls["AttrList/alfrag.bin"].inode));
}

TEST(NtfsModes, AdvancedPicksAnMftCopy) {
    std::string image = fixture("ntfs/main.img");
    Volume standard(image);
    standard.scan();
    Volume adv(image);
    ntfsscan::AdvancedChoice choice;
    choice.wantedCount = 1;
    choice.candidate = 0;
    choice.clusterSectors = 8;
    adv.scan(ntfsscan::Mode::Advanced, choice);
    EXPECT_GE(adv.parser.mftCandidates.size(), 1u);
    EXPECT_EQ(adv.tree.clears, 1);
    EXPECT_EQ(adv.paths(), standard.paths());
    // Through the probe as well.
    Listing ours = parseProbeList(probeList(fixture("ntfs/main.vdi"), "--mode advanced --candidate 0 --cluster-sectors 8"));
    EXPECT_EQ(ours.count("ROOT/AttrList/alfrag.bin"), 1u);
}

// A second search for MFT copies on the same parser, with the first one's rows still
// in the table: it finds the same copies again and looks only at its own rows.
TEST(NtfsModes, SecondSearchForMftCopiesOnTheSameParser) {
    Volume v(fixture("ntfs/main.img"));
    v.parser.attachReader(&v.reader);
    v.parser.readBootSector();
    const uint32_t first = v.parser.findMftStarts(1000);
    ASSERT_GE(first, 1u);
    const size_t rows = v.parser.entryTable.size();
    EXPECT_EQ(v.parser.findMftStarts(1000), 2 * first);
    EXPECT_EQ(v.parser.entryTable.size(), 2 * rows);
    for (uint32_t k = 0; k < first; ++k) {
        EXPECT_EQ(v.parser.mftCandidates[first + k].recordOffset, v.parser.mftCandidates[k].recordOffset);
    }
}

// ---- damaged volumes: small patches of a real one ----

// A fixture volume's bytes; a missing fixture fails the test instead of handing on nothing.
std::vector<uint8_t> volumeBytes(const std::string& name) {
    auto bytes = testsupport::readFile(fixture(name));
    if (bytes.size() < 512) throw std::runtime_error("fixture " + name + " is missing or shorter than a sector");
    return bytes;
}

std::vector<uint8_t> mainBytes() { return volumeBytes("ntfs/main.img"); }

int64_t mftOffset(const std::vector<uint8_t>& bytes) {
    platform::ByteView b(bytes.data(), 512);
    return b.sle64(0x30) * b.le16(11) * b.u8(13);
}

TEST(NtfsDamaged, ZeroedBootSectorIsSearched) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    auto bytes = mainBytes();
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    Volume v(std::move(bytes));
    EXPECT_TRUE(v.scan());
    EXPECT_NE(std::find(v.status.texts.begin(), v.status.texts.end(), L"boot sector corrupt.Scanning for first mft entry..."),
              v.status.texts.end());
    EXPECT_EQ(v.parser.bytesPerCluster, 4096);
    EXPECT_EQ(v.paths(), good.paths());
}

TEST(NtfsDamaged, ZeroedBootSectorOn512ByteClustersFindsTheClusterSize) {
    auto bytes = volumeBytes("ntfs/c512.img");
    Volume good(bytes);
    good.scan();
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    Volume v(std::move(bytes));
    EXPECT_TRUE(v.scan());
    EXPECT_EQ(v.parser.bytesPerCluster, 512);
    EXPECT_EQ(v.paths(), good.paths());
}

TEST(NtfsDamaged, SectorsPerClusterEncodings) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    auto expected = good.paths();
    // 8 sectors per cluster written as 2^(256 - 0xFD) is a sound boot sector; 0, an
    // absurd power and a size that is no power of two mark it corrupt, and the search
    // (which finds the cluster size itself) takes over.
    const struct {
        uint8_t code;
        bool bootSectorPath;
    } cases[] = {{0xFD, true}, {0x08, true}, {0x00, false}, {0x90, false}, {0x03, false}};
    for (const auto& c : cases) {
        auto bytes = mainBytes();
        bytes[13] = c.code;
        Volume v(std::move(bytes));
        v.scan();
        auto said = [&](const wchar_t* text) {
            return std::find(v.status.texts.begin(), v.status.texts.end(), text) != v.status.texts.end();
        };
        EXPECT_EQ(said(L"boot sector is fine.Getting run of mft entry..."), c.bootSectorPath) << int(c.code);
        EXPECT_EQ(said(L"boot sector corrupt.Scanning for first mft entry..."), !c.bootSectorPath) << int(c.code);
        EXPECT_EQ(v.parser.bytesPerCluster, 4096) << int(c.code);
        EXPECT_EQ(v.paths(), expected) << int(c.code);
    }
}

TEST(NtfsDamaged, SearchesEndWhereTheImageEnds) {
    // The volume record claims 100 GB; the image holds 48 MiB and no boot sector.
    auto bytes = mainBytes();
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    int64_t mft = mftOffset(mainBytes());
    std::fill(bytes.begin() + mft, bytes.begin() + mft + 1024, 0);  // and no record 0 to find
    for (auto mode : {ntfsscan::Mode::Standard, ntfsscan::Mode::Deep}) {
        Volume v(bytes);
        v.parser.volume.sizeMbText = L"100000   MB";
        v.scan(mode);
        EXPECT_GT(v.paths().size(), 3000u);
        EXPECT_LT(v.reader.readCalls, 100000u);
    }
}

// No boot sector and no copy of record 0 anywhere: the search meets the records in
// volume order and finds no $MFT. Each row still goes to its own record number, so the
// folders keep their children and the root's children sit under ROOT; the $MFTMirr
// copies of records 1 to 3 make no second rows.
TEST(NtfsDamaged, SearchWithoutRecordZeroKeysRowsByRecordNumber) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    auto bytes = mainBytes();
    platform::ByteView boot(bytes.data(), 512);
    const int64_t cluster = boot.le16(11) * boot.u8(13);
    const int64_t mft = boot.sle64(0x30) * cluster, mirror = boot.sle64(0x38) * cluster;
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    for (int64_t at : {mft, mirror}) std::fill(bytes.begin() + at, bytes.begin() + at + 1024, 0);
    Volume v(std::move(bytes));
    EXPECT_TRUE(v.scan());
    EXPECT_EQ(v.parser.mftRunsFound, 0);
    EXPECT_EQ(v.parser.rootIndex, 5);
    auto paths = v.paths();
    for (const auto& [path, row] : good.paths()) {
        if (path.rfind("ORPHAN_ENTRY", 0) == 0) continue;
        EXPECT_EQ(paths.count(path), 1u) << path;
        if (paths.count(path) != 0) {  // row = record number
            EXPECT_EQ(paths[path], row) << path;
        }
    }
    size_t mirrors = 0;
    for (const auto& r : v.parser.entryTable) mirrors += r.name != nullptr && std::wcscmp(r.name, L"$MFTMirr") == 0;
    EXPECT_EQ(mirrors, 1u);

    // The same volume at the start of a 200 MiB one, with a copy of a file's record
    // claiming number 190,000 far behind it: the copy costs no 190,000 rows, and it is
    // still listed.
    const std::string big = testsupport::scratchDir("ntfs-stray-number") + "/big.img";
    std::vector<uint8_t> damaged = v.reader.bytes();
    const int64_t small = paths["Docs/small.txt"];
    std::vector<uint8_t> stray(damaged.begin() + mft + small * 1024, damaged.begin() + mft + small * 1024 + 1024);
    disktest::put32(stray, 0x2C, 190000);
    ASSERT_TRUE(testsupport::writeFile(big, damaged));
    ASSERT_EQ(truncate(big.c_str(), int64_t{200} << 20), 0);
    const int64_t strayAt = int64_t{150} << 20;
    {
        std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(strayAt);
        out.write(reinterpret_cast<const char*>(stray.data()), 1024);
    }
    Volume w(big);
    w.parser.volume.sizeMbText = L"200   MB";
    w.scan();
    EXPECT_LT(w.parser.entryTable.size(), 100000u);
    size_t listed = 0;
    for (const auto& [path, row] : w.paths()) listed += w.parser.entryTable[row].recordOffset == strayAt;
    EXPECT_EQ(listed, 1u);
}

TEST(NtfsDamaged, UnreadableRecordZeroFallsBackToTheSearch) {
    auto bytes = mainBytes();
    int64_t mft = mftOffset(bytes);
    std::fill(bytes.begin() + mft, bytes.begin() + mft + 1024, 0);
    Volume v(std::move(bytes));
    EXPECT_TRUE(v.scan());
    EXPECT_EQ(v.paths().count("Docs/small.txt"), 1u);
}

TEST(NtfsDamaged, ZeroedRootRecordKeepsEverythingUnderOrphan) {
    auto bytes = mainBytes();
    int64_t mft = mftOffset(bytes);
    std::fill(bytes.begin() + mft + 5 * 1024, bytes.begin() + mft + 6 * 1024, 0);
    Volume v(std::move(bytes));
    EXPECT_FALSE(v.scan());
    EXPECT_EQ(v.status.last(), L"Root folder not found.Entries are listed under ORPHAN_ENTRY.");
    auto top = v.tree.childrenOf(v.parser.rootItem);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(v.tree.items[top[0]].text, L"ORPHAN_ENTRY");
    auto paths = v.paths();
    EXPECT_EQ(paths.size(), v.namedRows());  // nothing lost
    EXPECT_EQ(paths.count("ORPHAN_ENTRY/Docs/Nested/Deep/deep.txt"), 1u);
}

TEST(NtfsDamaged, ZeroedSystemRecordsOneToFour) {
    auto bytes = mainBytes();
    int64_t mft = mftOffset(bytes);
    std::fill(bytes.begin() + mft + 1024, bytes.begin() + mft + 5 * 1024, 0);
    Volume v(std::move(bytes));
    EXPECT_TRUE(v.scan());
    auto paths = v.paths();
    EXPECT_EQ(paths.count("$MFTMirr"), 0u);
    EXPECT_EQ(paths.count("Docs/small.txt"), 1u);
}

// Offset in `bytes` of the unnamed $DATA run list of record `number` (record at MFT start + k KiB).
size_t runListAt(const std::vector<uint8_t>& bytes, int64_t recordOffset) {
    std::vector<uint8_t> rec(bytes.begin() + recordOffset, bytes.begin() + recordOffset + 1024);
    ntfsrec::applyFixups(rec.data(), rec.size());
    for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size())) {
        if (a.type == ntfsrec::kAttrData && a.nonResident && a.nameLength == 0) return recordOffset + a.runListOffset;
    }
    return 0;
}

TEST(NtfsDamaged, HugeRunCounts) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    int64_t bigRow = good.paths()["Docs/big.bin"];
    auto bytes = mainBytes();
    int64_t mft = mftOffset(bytes);
    // $MFT's first run and big.bin's first run claim 2^56 clusters (header 0x?8: an
    // 8-byte count needs the bytes; overwrite the count bytes in place instead).
    for (int64_t rec : {mft, good.parser.entryTable[bigRow].recordOffset}) {
        size_t at = runListAt(bytes, rec);
        ASSERT_NE(at, 0u);
        unsigned countBytes = bytes[at] & 0x0F;
        for (unsigned i = 0; i < countBytes; ++i) bytes[at + 1 + i] = 0xFF;
        bytes[at + countBytes] = 0x7F;
    }
    Volume v(std::move(bytes));
    v.scan();
    EXPECT_LE(v.parser.entryTable.size(), (48u << 20) / 1024 + 1);
    auto paths = v.paths();
    ASSERT_EQ(paths.count("Docs/big.bin"), 1u);
    std::string target = testsupport::scratchDir("ntfs-hugerun") + "/big";
    v.parser.extractFileTo(paths["Docs/big.bin"], platform::fromUtf8(target));
    EXPECT_LE(testsupport::readFile(target).size(), 1u << 20);
}

// A pair of no clusters in the middle of a fragmented file's run list: the list ends
// there and the export says so, instead of shifting the later runs onto other data.
TEST(NtfsDamaged, ZeroCountRunEndsTheMap) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    const int64_t row = good.paths()["Frag/fragmented.bin"];
    ASSERT_GT(row, 0);
    const int64_t rec = good.parser.entryTable[row].recordOffset;
    ASSERT_GE(good.parser.runListOf(rec, 0x80).size(), 3u);
    auto bytes = mainBytes();
    size_t at = runListAt(bytes, rec);
    ASSERT_NE(at, 0u);
    const uint64_t firstCount = good.parser.runListOf(rec, 0x80)[0].count;
    at += 1 + (bytes[at] & 0x0F) + (bytes[at] >> 4);  // the second pair
    ASSERT_LT(at % 512, 500u);
    for (unsigned i = 0; i < (bytes[at] & 0x0Fu); ++i) bytes[at + 1 + i] = 0;
    Volume v(std::move(bytes));
    v.scan();
    std::vector<RunPair> runs = v.parser.runListOf(rec, 0x80);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, firstCount);
    std::string target = testsupport::scratchDir("ntfs-zero-count") + "/frag";
    v.parser.extractFileTo(row, platform::fromUtf8(target));
    EXPECT_TRUE(v.parser.lastExtractIncomplete);
    auto ours = testsupport::readFile(target);
    auto theirs = icat(fixture("ntfs/main.img"), readFls(fixture("ntfs/main.fls"))["Frag/fragmented.bin"].inode);
    ASSERT_LE(ours.size(), theirs.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
}

TEST(NtfsDamaged, ParentCycleGoesUnderOrphan) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    auto gp = good.paths();
    int64_t docs = gp["Docs"], nested = gp["Docs/Nested"];
    auto bytes = mainBytes();
    // Docs's parent becomes Docs/Nested: Docs -> Nested -> Docs.
    int64_t at = good.parser.entryTable[docs].recordOffset;
    std::vector<uint8_t> rec(bytes.begin() + at, bytes.begin() + at + 1024);
    ntfsrec::applyFixups(rec.data(), rec.size());
    for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size())) {
        if (a.type != ntfsrec::kAttrFileName) continue;
        ASSERT_LT(a.contentOffset % 512, 504u);
        for (int i = 0; i < 6; ++i) bytes[at + a.contentOffset + i] = static_cast<uint8_t>(nested >> (8 * i));
    }
    Volume v(std::move(bytes));
    v.scan();
    auto paths = v.paths();
    EXPECT_EQ(paths.size(), v.namedRows());
    EXPECT_EQ(paths.count("ORPHAN_ENTRY/Nested/Deep/deep.txt") + paths.count("ORPHAN_ENTRY/Docs/small.txt"), 1u);
}

// A parent reference no table can hold (row links are 32 bits): the file is an orphan,
// never linked under the row its number's low bits name (5 is the root).
TEST(NtfsDamaged, ParentBeyondAnyRowGoesUnderOrphan) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    const int64_t small = good.paths()["Docs/small.txt"];
    for (uint64_t parent : {(uint64_t{1} << 32) + 5, (uint64_t{1} << 31) + 5, (uint64_t{1} << 47) + 5}) {
        auto bytes = mainBytes();
        const int64_t at = good.parser.entryTable[small].recordOffset;
        std::vector<uint8_t> rec(bytes.begin() + at, bytes.begin() + at + 1024);
        ntfsrec::applyFixups(rec.data(), rec.size());
        for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size())) {
            if (a.type != ntfsrec::kAttrFileName) continue;
            ASSERT_LT(a.contentOffset % 512, 504u);
            for (int i = 0; i < 6; ++i) bytes[at + a.contentOffset + i] = static_cast<uint8_t>(parent >> (8 * i));
        }
        Volume v(std::move(bytes));
        v.scan();
        auto paths = v.paths();
        EXPECT_EQ(paths.size(), v.namedRows()) << parent;
        EXPECT_EQ(paths.count("ORPHAN_ENTRY/small.txt"), 1u) << parent;
        EXPECT_EQ(paths.count("small.txt") + paths.count("Docs/small.txt"), 0u) << parent;
    }
}

// ---- one field of one record damaged ----

// A copy of main.vdi at `to` whose volume holds `patched` (main.img with some sectors
// changed): each changed sector is written into the copy.
std::string mainVdiWith(const std::vector<uint8_t>& patched, const std::string& to) {
    const auto whole = mainBytes();
    PellicorShared shared;
    FileReadSeekVdi vdi{shared};
    EXPECT_TRUE(vdi.open(platform::fromUtf8(fixture("ntfs/main.vdi"))));
    std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
    for (size_t at = 0; at + 512 <= whole.size(); at += 512) {
        if (std::equal(whole.begin() + at, whole.begin() + at + 512, patched.begin() + at)) continue;
        const uint64_t disk = 2048 * 512 + at, block = disk / vdi.blockSize();
        EXPECT_NE(vdi.blockMap[block], FileReadSeekVdi::kUnallocatedBlock);
        patches.push_back({vdi.dataOffset() + uint64_t{vdi.blockMap[block]} * vdi.blockSize() + disk % vdi.blockSize(),
                           std::vector<uint8_t>(patched.begin() + at, patched.begin() + at + 512)});
    }
    return disktest::patchedCopy(fixture("ntfs/main.vdi"), to, patches);
}


// The record at `at` in a volume's bytes, fixed up, handed to `edit`, and stored back
// with its update sequence kept right: each stride ends in the sequence number again and
// the update sequence holds the words the edit left there.
void editRecord(std::vector<uint8_t>& bytes, int64_t at, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> rec(bytes.begin() + at, bytes.begin() + at + 1024);
    const size_t usa = platform::ByteView(rec.data(), rec.size()).le16(4);
    ASSERT_TRUE(ntfsrec::applyFixups(rec.data(), rec.size()));
    edit(rec);
    for (size_t k = 1; k <= 2; ++k) {
        rec[usa + 2 * k] = rec[k * 512 - 2];
        rec[usa + 2 * k + 1] = rec[k * 512 - 1];
        rec[k * 512 - 2] = rec[usa];
        rec[k * 512 - 1] = rec[usa + 1];
    }
    std::copy(rec.begin(), rec.end(), bytes.begin() + at);
}

// The first attribute of `type` (unnamed for $DATA) of a fixed-up record.
ntfsrec::Attribute attributeOf(const std::vector<uint8_t>& rec, uint32_t type) {
    for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size())) {
        if (a.type == type && (type != ntfsrec::kAttrData || a.nameLength == 0)) return a;
    }
    ADD_FAILURE() << "no attribute " << type;
    return {};
}

// One field of one file's record patched on a volume ntfs-3g made, each as a damaged
// volume holds it: the file is listed as fls lists it and written as icat gives it on
// the volume before the patch (the file put in), or, where the record cannot be read,
// the scan counts it; never an empty file or a folder called whole, never a record
// dropped unsaid.
TEST(NtfsDamagedRecord, EachFieldIsReadAsTheOthersSayOrCounted) {
    enum Export { kWhole, kWholeButIncomplete, kIncomplete };
    const struct {
        const char* what;
        const char* volume;
        const char* path;  // below ROOT
        std::function<void(std::vector<uint8_t>& rec, int64_t number)> edit;
        bool listed;
        Export written;
        std::wstring unread;  // what the scan says it could not read or found; empty: nothing
    } cases[] = {
        {"a start VCN past the runs", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) {
             disktest::put64(rec, attributeOf(rec, ntfsrec::kAttrData).offset + 0x10, uint64_t{1} << 62);
         },
         true, kWholeButIncomplete, L""},
        {"a name length past the attribute", "main", "Docs/small.txt",
         [](std::vector<uint8_t>& rec, int64_t) { rec[attributeOf(rec, ntfsrec::kAttrData).offset + 9] = 255; }, true,
         kWholeButIncomplete, L""},
        {"the directory flag on a file", "main", "Docs/small.txt",
         [](std::vector<uint8_t>& rec, int64_t) { rec[0x16] |= ntfsrec::kRecordIsDirectory; }, true, kWhole,
         L"1 file record flagged as a folder but holding no index was found"},
        {"an update sequence count of 0xFFFF", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) { rec[6] = rec[7] = 0xFF; }, true, kWhole, L""},
        {"a damaged signature", "c64k", "Big/random.bin", [](std::vector<uint8_t>& rec, int64_t) { rec[3] = 'X'; },
         true, kWhole, L""},
        {"a signature marked BAAD", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) { std::memcpy(rec.data(), "BAAD", 4); }, true, kWhole, L""},
        {"two flipped bytes of the base reference", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) { rec[0x22] ^= 0x12, rec[0x23] ^= 0x34; }, true, kWhole, L""},
        {"a base reference that names the record itself", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t number) {
             disktest::put64(rec, 0x20, static_cast<uint64_t>(number) | static_cast<uint64_t>(rec[0x10] | rec[0x11] << 8) << 48);
         },
         true, kWhole, L""},
        {"a $FILE_NAME content length past its attribute", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) { disktest::put32(rec, attributeOf(rec, ntfsrec::kAttrFileName).offset + 0x10, 0x4000); },
         true, kWhole, L""},
        {"a $FILE_NAME length that ends the attribute walk", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) {
             const auto a = attributeOf(rec, ntfsrec::kAttrFileName);
             disktest::put32(rec, a.offset + 4, a.length + 8);
         },
         true, kIncomplete, L"1 MFT record could not be read"},
        {"an update sequence offset outside the record", "c64k", "Big/random.bin",
         [](std::vector<uint8_t>& rec, int64_t) { rec[4] = 0xF0, rec[5] = 0x0F; }, false, kIncomplete,
         L"1 MFT record could not be read"},
    };
    std::map<std::string, std::unique_ptr<Volume>> sound;  // each volume as ntfs-3g made it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = fixture(std::string("ntfs/") + c.volume + ".img");
        const Entry put = readFls(fixture(std::string("ntfs/") + c.volume + ".fls")).at(c.path);
        const std::vector<uint8_t> oracle = icat(image, put.inode);
        ASSERT_EQ(oracle.size(), put.size);
        auto& good = sound[c.volume];
        if (good == nullptr) {
            good = std::make_unique<Volume>(image);
            ASSERT_TRUE(good->scan());
        }
        const int64_t row = good->paths().at(c.path);
        auto bytes = volumeBytes(std::string("ntfs/") + c.volume + ".img");
        editRecord(bytes, good->parser.entryTable[row].recordOffset, [&](std::vector<uint8_t>& rec) { c.edit(rec, row); });
        Volume v(std::move(bytes));
        EXPECT_TRUE(v.scan());
        EXPECT_EQ(v.parser.unread().text(), c.unread);
        const auto paths = v.paths();
        // Each case is checked to its end, whatever an earlier one showed.
        EXPECT_EQ(paths.count(c.path), c.listed ? 1u : 0u);
        if (!c.listed || paths.count(c.path) == 0) continue;
        const int64_t at = paths.at(c.path);
        EXPECT_NE(v.parser.entryTable[at].directoryMark, 'D');
        if (c.written != kIncomplete) {
            EXPECT_EQ(v.parser.sizeOf(at), put.size);
        }
        const std::string target = testsupport::scratchDir("ntfs-damaged-record") + "/file";
        EXPECT_TRUE(v.parser.extractFileTo(at, platform::fromUtf8(target)));
        EXPECT_EQ(v.parser.lastExtractIncomplete, c.written != kWhole);
        const auto ours = testsupport::readFile(target);
        if (c.written == kIncomplete) {
            EXPECT_TRUE(ours.size() <= oracle.size() && std::equal(ours.begin(), ours.end(), oracle.begin()));
        } else {
            EXPECT_TRUE(ours == oracle);
        }
    }
}

// A free record of the MFT that still reads as an extension record of a live file (a
// freed record keeps its bytes): a copy of the extension record that holds
// AttrList/alfrag.bin's $FILE_NAME, renamed, in a free slot, either not in use or naming
// another sequence number of the base record (the file the record holds now). It is no
// part of that file: fls does not list its name, and neither does the scan; the file is
// listed once and written as icat gives it.
TEST(NtfsDamagedRecord, AFreedExtensionRecordIsNoPartOfALiveFile) {
    Volume good(fixture("ntfs/main.img"));
    ASSERT_TRUE(good.scan());
    const int64_t base = good.paths().at("AttrList/alfrag.bin");
    const auto original = mainBytes();
    int64_t extension = -1, free = -1;
    for (size_t i = 16; i < good.parser.entryTable.size() && (extension < 0 || free < 0); ++i) {
        const MftEntryRow& r = good.parser.entryTable[i];
        const int64_t at = r.recordOffset;
        if (at < 0) continue;
        const uint64_t reference = platform::ByteView(original.data() + at, 1024).le64(0x20);
        if (extension < 0 && r.isExtension != 0 && ntfsrec::referenceNumber(reference) == static_cast<uint64_t>(base)) {
            std::vector<uint8_t> rec(original.begin() + at, original.begin() + at + 1024);
            ASSERT_TRUE(ntfsrec::applyFixups(rec.data(), rec.size()));
            for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size())) {
                if (a.type == ntfsrec::kAttrFileName) extension = static_cast<int64_t>(i);
            }
        }
        if (free < 0 && r.name == nullptr && (r.recordFlags & ntfsrec::kRecordInUse) == 0) free = static_cast<int64_t>(i);
    }
    ASSERT_GT(extension, 0);
    ASSERT_GT(free, 0);
    const std::string stale = "AttrList/OLD_99.bin";  // as long as alfrag.bin
    const Entry put = readFls(fixture("ntfs/main.fls")).at("AttrList/alfrag.bin");
    const auto oracle = icat(fixture("ntfs/main.img"), put.inode);
    for (const bool inUse : {false, true}) {
        SCOPED_TRACE(inUse ? "in use, naming the next sequence number" : "free");
        auto bytes = original;
        const int64_t from = good.parser.entryTable[extension].recordOffset, to = good.parser.entryTable[free].recordOffset;
        std::copy(bytes.begin() + from, bytes.begin() + from + 1024, bytes.begin() + to);
        editRecord(bytes, to, [&](std::vector<uint8_t>& rec) {
            disktest::put32(rec, 0x2C, static_cast<uint32_t>(free));
            const auto name = attributeOf(rec, ntfsrec::kAttrFileName);
            for (size_t k = 0; k < 10; ++k) rec[name.contentOffset + 0x42 + 2 * k] = static_cast<uint8_t>("OLD_99.bin"[k]);
            if (inUse) {
                rec[0x16] |= ntfsrec::kRecordInUse;
                rec[0x26] = static_cast<uint8_t>(rec[0x26] + 1);
            } else {
                rec[0x16] &= static_cast<uint8_t>(~ntfsrec::kRecordInUse);
            }
        });
        const std::string image = testsupport::scratchDir("ntfs-freed-extension") + "/volume.img";
        ASSERT_TRUE(testsupport::writeFile(image, bytes));
        std::string flsOut;
        run("fls -r -p -l " + shellQuote(image), &flsOut);
        for (const auto& f : testsupport::parseFlsLong(flsOut)) EXPECT_EQ(f.path.find("OLD_99"), std::string::npos);
        Volume v(std::move(bytes));
        EXPECT_TRUE(v.scan());
        const auto paths = v.paths();
        EXPECT_EQ(paths.count(stale), 0u);
        ASSERT_EQ(paths.count("AttrList/alfrag.bin"), 1u);
        EXPECT_EQ(v.parser.sizeOf(paths.at("AttrList/alfrag.bin")), put.size);
        const std::string target = testsupport::scratchDir("ntfs-freed-extension") + "/alfrag.bin";
        ASSERT_TRUE(v.parser.extractFileTo(paths.at("AttrList/alfrag.bin"), platform::fromUtf8(target)));
        EXPECT_FALSE(v.parser.lastExtractIncomplete);
        EXPECT_TRUE(testsupport::readFile(target) == oracle);
    }
}

// A boot sector whose sectors per cluster read 0xFF (2 sectors): the MFT is read from the
// wrong places and holds no root folder. The Standard scan lists what it read under the
// orphan folder and is incomplete, saying that Deep mode may find the files; Deep mode,
// which searches the volume for records, finds every file.
TEST(NtfsDamagedRecord, AStandardScanWithoutARootFolderIsIncompleteAndPointsToDeepMode) {
    Volume good(fixture("ntfs/main.img"));
    ASSERT_TRUE(good.scan());
    auto bytes = mainBytes();
    bytes[13] = 0xFF;
    Volume standard(bytes);
    standard.scan();
    EXPECT_TRUE(standard.parser.scanIncomplete());
    EXPECT_NE(standard.parser.unread().text().find(L"1 root folder (Deep mode, which searches the whole volume for "
                                                   L"records, may find the files)"),
              std::wstring::npos)
        << platform::toUtf8(standard.parser.unread().text());
    Volume deep(std::move(bytes));
    deep.scan(ntfsscan::Mode::Deep);
    const auto found = deep.paths();
    size_t files = 0;
    for (const auto& [path, row] : good.paths()) {
        if (path.rfind("ORPHAN_ENTRY", 0) == 0 || path[0] == '$' || good.parser.entryTable[row].directoryMark == 'D') continue;
        EXPECT_EQ(found.count("ORPHAN_ENTRY/" + path), 1u) << path;
        ++files;
    }
    EXPECT_GT(files, 3000u);
}

// A name with a NUL in it (small.txt as "sm\0ll.txt") is the whole name: it does not end
// at the NUL, and the listing prints the NUL as it prints other control characters.
TEST(NtfsDamagedRecord, ANameWithANulInItIsPrintedWhole) {
    Volume good(fixture("ntfs/main.img"));
    ASSERT_TRUE(good.scan());
    auto bytes = mainBytes();
    editRecord(bytes, good.parser.entryTable[good.paths().at("Docs/small.txt")].recordOffset, [](std::vector<uint8_t>& rec) {
        const auto name = attributeOf(rec, ntfsrec::kAttrFileName);
        rec[name.contentOffset + 0x42 + 2 * 2] = 0;
    });
    const std::string dir = testsupport::scratchDir("ntfs-nul-name");
    const std::string image = mainVdiWith(bytes, dir + "/volume.vdi");
    const Listing ours = parseProbeList(probeList(image));
    const std::string whole = std::string("ROOT/Docs/sm") + '\0' + "ll.txt";  // as listed, unprinted
    EXPECT_EQ(ours.count("ROOT/Docs/sm"), 0u);
    ASSERT_EQ(ours.count(whole), 1u);
    EXPECT_EQ(ours.at(whole).size, 11u);
    const std::string out = dir + "/small";
    EXPECT_EQ(run(shellQuote(testsupport::probePath()) + " extract " + shellQuote(image) +
                  " --volume 0 --path 'ROOT/Docs/sm\\x00ll.txt' --out " + shellQuote(out)),
              0);
    EXPECT_TRUE(testsupport::readFile(out) ==
                icat(fixture("ntfs/main.img"), readFls(fixture("ntfs/main.fls")).at("Docs/small.txt").inode));
}

TEST(NtfsDamaged, RecordsOf4096BytesAreRefused) {
    auto bytes = mainBytes();
    bytes[0x40] = 0xF4;  // 2^12-byte records
    Volume v(bytes);
    v.scan();
    EXPECT_NE(std::find(v.status.texts.begin(), v.status.texts.end(), L"MFT records of 4096 bytes are not supported."),
              v.status.texts.end());
    // Nothing is listed: the volume is refused with that text, never shown as an empty tree.
    EXPECT_EQ(v.result, ntfsscan::Result::Refused);
    ASSERT_EQ(v.messages.shown.size(), 1u);
    EXPECT_EQ(v.messages.shown[0].text, L"MFT records of 4096 bytes are not supported.");
    EXPECT_TRUE(v.paths().empty());
    // Without a boot sector, records whose header says 4096 bytes are refused as well.
    int64_t mft = mftOffset(bytes);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    for (int64_t k = 0; k < 4000; ++k) {
        size_t r = static_cast<size_t>(mft + k * 1024);
        if (std::memcmp(bytes.data() + r, "FILE", 4) == 0) bytes[r + 0x1D] = 0x10;
    }
    Volume w(std::move(bytes));
    w.scan();
    EXPECT_EQ(w.result, ntfsscan::Result::Refused);
    ASSERT_EQ(w.messages.shown.size(), 1u);
    EXPECT_EQ(w.messages.shown[0].text, L"MFT records of 4096 bytes are not supported.");
    EXPECT_TRUE(w.paths().empty());
}

TEST(NtfsDamaged, UnreadableClustersAreZerosAndReportedIncomplete) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    auto paths = good.paths();
    // The volume record claims the whole size but the image ends early: clusters past
    // the end cannot be read.
    auto bytes = mainBytes();
    std::vector<uint8_t> theirs = icat(fixture("ntfs/main.img"), readFls(fixture("ntfs/main.fls"))["Docs/big.bin"].inode);
    std::vector<RunPair> runs = good.parser.runListOf(good.parser.entryTable[paths["Docs/big.bin"]].recordOffset, 0x80);
    ASSERT_FALSE(runs.empty());
    size_t cut = static_cast<size_t>(runs[0].lcn * 4096 + 8192);
    bytes.resize(cut);
    Volume v(std::move(bytes));
    v.parser.volume.sizeMbText = L"48   MB";
    v.scan();
    std::string target = testsupport::scratchDir("ntfs-unreadable") + "/big";
    EXPECT_TRUE(v.parser.extractFileTo(paths["Docs/big.bin"], platform::fromUtf8(target)));
    EXPECT_TRUE(v.parser.lastExtractIncomplete);
    auto ours = testsupport::readFile(target);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 8192, theirs.begin()));
    EXPECT_TRUE(std::all_of(ours.begin() + 8192, ours.end(), [](uint8_t b) { return b == 0; }));
}

TEST(NtfsExtract, TargetRulesAndMessages) {
    Volume v(fixture("ntfs/main.img"));
    v.scan();
    auto paths = v.paths();
    std::string dir = testsupport::scratchDir("ntfs-rules");
    // An existing file is never overwritten.
    std::string existing = dir + "/small.txt";
    testsupport::writeFile(existing, {'k', 'e', 'e', 'p'});
    v.parser.outputPath = platform::fromUtf8(dir + "/");
    EXPECT_FALSE(v.parser.extractFile(std::to_wstring(paths["Docs/small.txt"])));
    EXPECT_EQ(testsupport::readFile(existing).size(), 4u);
    v.parser.outputPath = platform::fromUtf8(dir + "/  ");
    EXPECT_TRUE(v.parser.extractFile(std::to_wstring(paths["Docs/big.bin"])));
    EXPECT_EQ(testsupport::readFile(dir + "/big.bin").size(), 1u << 20);
    // The orphan folder is no record.
    v.parser.outputPath = platform::fromUtf8(dir + "/");
    EXPECT_FALSE(v.parser.extractFile(std::to_wstring(v.parser.orphanIndex)));
    ASSERT_EQ(v.messages.shown.size(), 1u);
    EXPECT_EQ(v.messages.shown[0].text, L"not a valid entry...");
    EXPECT_FALSE(v.parser.extractFile(L"not a number"));
}

TEST(NtfsExtract, AFailedWriteIsAFailedExport) {
    Volume v(fixture("ntfs/main.img"));
    v.scan();
    auto paths = v.paths();
    std::string target = testsupport::scratchDir("ntfs-writefail") + "/big.bin";
    // Files may grow to 64 KiB only: the 1 MiB file's writes fail part way.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = v.parser.extractFileTo(paths["Docs/big.bin"], platform::fromUtf8(target));
    bool compressedOk = v.parser.extractFileTo(paths["Compressed/lorem.txt"], platform::fromUtf8(target + ".c"));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(compressedOk);
}

// The volume's bad-cluster list is known by its record number (8): a whole-volume export
// passes over it, names it and is whole, and a user's file of that name in a folder of
// its own is written like any other.
TEST(NtfsProbe, TheBadClusterListIsPassedOverByItsRecordNumber) {
    const std::string image = fixture("ntfs/links.vdi");
    const std::string probe = shellQuote(testsupport::probePath());
    Listing fls = readFls(fixture("ntfs/links.fls"));
    ASSERT_EQ(fls.count("Sys/$BadClus"), 1u);
    ASSERT_EQ(fls["$BadClus"].inode.substr(0, 2), "8-");
    for (const char* mode : {"standard", "deep"}) {
        SCOPED_TRACE(mode);
        const std::string out = testsupport::scratchDir(std::string("ntfs-badclus-") + mode) + "/out";
        std::string text;
        EXPECT_EQ(run(probe + " export " + shellQuote(image) + " --volume 0 --mode " + mode + " --path ROOT --out " +
                          shellQuote(out),
                      &text),
                  0)
            << text;
        EXPECT_EQ(text.rfind("work done. $BadClus (the volume's bad-cluster list) was not written.\n", 0), 0u) << text;
        const std::string root = std::string(mode) == "deep" ? out + "/ORPHAN_ENTRY" : out;
        EXPECT_FALSE(std::ifstream(root + "/$BadClus").good());
        EXPECT_TRUE(testsupport::readFile(root + "/Sys/$BadClus") == icat(fixture("ntfs/links.img"), fls["Sys/$BadClus"].inode));
    }
}

TEST(NtfsProbe, ExtractAndBadInput) {
    std::string image = fixture("ntfs/main.vdi");
    std::string dir = testsupport::scratchDir("ntfs-probe");
    std::string probe = shellQuote(testsupport::probePath());
    EXPECT_EQ(run(probe + " extract " + shellQuote(image) + " --volume 0 --path ROOT/Compressed/mixed.bin --out " +
                  shellQuote(dir + "/mixed.bin")),
              0);
    Listing fls = readFls(fixture("ntfs/main.fls"));
    EXPECT_TRUE(testsupport::readFile(dir + "/mixed.bin") ==
                icat(fixture("ntfs/main.img"), fls["Compressed/mixed.bin"].inode));
    EXPECT_EQ(run(probe + " extract " + shellQuote(image) + " --volume 0 --path ROOT/nothing --out " +
                  shellQuote(dir + "/x") + " 2>/dev/null"),
              2);
    EXPECT_EQ(run(probe + " list " + shellQuote(image) + " --volume 7 2>/dev/null"), 2);
    EXPECT_EQ(run(probe + " list " + shellQuote(image) + " --volume 0 --mode sideways 2>/dev/null"), 2);
}

// The probe over a disk image whose partition entry claims 0xFFFFFFFF sectors and
// whose boot sector claims 2^40: every mode lists the volume and ends, and the
// advanced search ends at the disk's end.
TEST(NtfsProbe, ClaimsBeyondTheDiskEnd) {
    const std::string image = fixture("ntfs/main.vdi");
    PellicorShared shared;
    FileReadSeekVdi vdi{shared};
    ASSERT_TRUE(vdi.open(platform::fromUtf8(image)));
    auto fileOffset = [&](uint64_t diskOffset) {
        const uint64_t block = diskOffset / vdi.blockSize();
        EXPECT_NE(vdi.blockMap[block], FileReadSeekVdi::kUnallocatedBlock);
        return vdi.dataOffset() + uint64_t{vdi.blockMap[block]} * vdi.blockSize() + diskOffset % vdi.blockSize();
    };
    const std::string hostile = disktest::patchedCopy(
        image, testsupport::scratchDir("ntfs-probe-claims") + "/hostile.vdi",
        {{fileOffset(446 + 12), disktest::le32Bytes(0xFFFFFFFF)},
         {fileOffset(2048 * 512 + 0x28), disktest::le64Bytes(uint64_t{1} << 40)}});
    const size_t good = parseProbeList(probeList(image)).size();
    for (const char* mode : {"standard", "deep", "advanced"}) {
        Listing ours = parseProbeList(probeList(hostile, std::string("--mode ") + mode));
        EXPECT_GT(ours.size(), good / 2) << mode;
    }
    std::string out;
    EXPECT_EQ(run(shellQuote(testsupport::probePath()) + " volumes " + shellQuote(hostile) + " --advanced --skip", &out), 0);
    EXPECT_EQ(out.rfind("0\tNTFS\t", 0), 0u) << out;
}

// ---- an image file cut short ----

// A file as The Sleuth Kit's fiwalk walks it on a whole disk: its MFT record number and
// its data's byte runs (offset in the file, offset on the disk, length), in file order.
struct WalkedFile {
    uint64_t record = 0;
    struct Run {
        uint64_t fileOffset, diskOffset, length;
    };
    std::vector<Run> runs;
};

std::map<std::string, WalkedFile> fiwalkFiles(const std::string& disk) {
    std::string xml;
    EXPECT_EQ(run("fiwalk -z -O -x " + shellQuote(disk) + " 2>/dev/null", &xml), 0);
    auto field = [](const std::string& text, const std::string& name, size_t from, size_t to) -> std::string {
        const std::string open = "<" + name + ">";
        const size_t at = text.find(open, from);
        if (at == std::string::npos || at >= to) return "";
        return text.substr(at + open.size(), text.find("</" + name + ">", at) - at - open.size());
    };
    auto attribute = [](const std::string& text, const std::string& name, size_t from) {
        const size_t at = text.find(" " + name + "='", from) + name.size() + 3;
        return std::stoull(text.substr(at, text.find('\'', at) - at));
    };
    std::map<std::string, WalkedFile> files;
    for (size_t at = xml.find("<fileobject>"); at != std::string::npos; at = xml.find("<fileobject>", at + 1)) {
        const size_t end = xml.find("</fileobject>", at);
        const std::string name = field(xml, "filename", at, end);
        // The inode of the file itself, after the parent's inside <parent_object>.
        const size_t parentEnd = xml.find("</parent_object>", at);
        const size_t own = parentEnd != std::string::npos && parentEnd < end ? parentEnd : at;
        WalkedFile f;
        f.record = std::stoull(field(xml, "inode", own, end));
        for (size_t r = xml.find("<byte_run ", at); r != std::string::npos && r < end; r = xml.find("<byte_run ", r + 1)) {
            f.runs.push_back({attribute(xml, "file_offset", r), attribute(xml, "img_offset", r), attribute(xml, "len", r)});
        }
        files[name] = std::move(f);
    }
    return files;
}

// The cut-image volume (tests/fixtures/cut: 160 files in four folders, put in by
// ntfs-3g) in its VDI, the file cut where fiwalk places the MFT and the files: in the
// middle of a record of the MFT, at its first record, and behind the whole MFT in the
// middle of a file's data. Each mode lists every file whose record lies wholly before
// the cut and no other, counts what it could not read (Standard mode: each record of
// the MFT; the searches: the MiB past the cut, and no record again that lies in them, as
// when Standard mode searches for an unreadable record 0) and says that the image file
// ends before it. With every record read, Standard mode lists the whole volume and ends 0, and the
// files past the cut are incomplete with their bytes before it right.
TEST(NtfsCut, EachModeCountsWhatItCouldNotReadAndFilesKeepTheirBytesBeforeTheCut) {
    const std::string vdiPath = fixture("cut/ntfs.vdi");
    const std::string probe = shellQuote(testsupport::probePath());
    const std::string dir = testsupport::scratchDir("ntfs-cut");
    PellicorShared shared;
    FileReadSeekVdi vdi{shared};
    ASSERT_TRUE(vdi.open(platform::fromUtf8(vdiPath)));
    // Where the VDI file holds byte `disk` of the disk, and how many bytes from there
    // lie in the same block.
    auto fileOffset = [&](uint64_t disk, uint64_t* inBlock = nullptr) {
        const uint64_t block = disk / vdi.blockSize();
        EXPECT_NE(vdi.blockMap[block], FileReadSeekVdi::kUnallocatedBlock);
        if (inBlock != nullptr) *inBlock = vdi.blockSize() - disk % vdi.blockSize();
        return vdi.dataOffset() + uint64_t{vdi.blockMap[block]} * vdi.blockSize() + disk % vdi.blockSize();
    };
    // Of a file, the bytes up to the first one a cut of the image file at `cut` takes.
    auto bytesBefore = [&](const WalkedFile& f, uint64_t cut) {
        uint64_t before = 0;
        for (const WalkedFile::Run& r : f.runs) {
            if (r.fileOffset != before) return before;
            for (uint64_t done = 0; done < r.length;) {
                uint64_t inBlock = 0;
                const uint64_t at = fileOffset(r.diskOffset + done, &inBlock);
                const uint64_t n = std::min(inBlock, r.length - done);
                if (at + n > cut) return before + (at < cut ? cut - at : 0);
                before += n;
                done += n;
            }
        }
        return before;
    };

    const std::map<std::string, WalkedFile> walked = fiwalkFiles(fixture("cut/ntfs.vhd"));
    ASSERT_EQ(walked.count("$MFT"), 1u);
    const WalkedFile& mft = walked.at("$MFT");
    ASSERT_FALSE(mft.runs.empty());
    uint64_t records = 0;
    for (const WalkedFile::Run& r : mft.runs) records += r.length / 1024;
    auto recordAt = [&](uint64_t k) {
        for (const WalkedFile::Run& r : mft.runs) {
            if (k * 1024 >= r.fileOffset && k * 1024 < r.fileOffset + r.length) return r.diskOffset + k * 1024 - r.fileOffset;
        }
        ADD_FAILURE() << "no record " << k;
        return uint64_t{0};
    };
    std::map<std::string, const WalkedFile*> put;  // the files put in, by path below the root
    for (const auto& [path, f] : walked) {
        if (path.find(" with a long name.txt") != std::string::npos && path.find(':') == std::string::npos) put[path] = &f;
    }
    ASSERT_EQ(put.size(), 160u);
    const Listing whole = parseProbeList(probeList(vdiPath));

    // Behind the MFT: in the middle of the data of the file whose data begins halfway
    // through the files' data in the image file.
    std::vector<const WalkedFile*> byPlace;
    for (const auto& [path, f] : put) {
        if (!f->runs.empty() && f->runs[0].length > 8192) byPlace.push_back(f);
    }
    std::sort(byPlace.begin(), byPlace.end(), [&](const WalkedFile* a, const WalkedFile* b) {
        return fileOffset(a->runs[0].diskOffset) < fileOffset(b->runs[0].diskOffset);
    });
    const WalkedFile& middle = *byPlace[byPlace.size() / 2];
    const uint64_t inData = fileOffset(middle.runs[0].diskOffset + middle.runs[0].length / 2 + 1000);
    ASSERT_GT(inData, fileOffset(recordAt(records - 1)) + 1024);

    const uint64_t half = records / 2;
    const struct {
        const char* where;
        uint64_t cut;            // bytes of the image file kept
        uint64_t recordsRead;    // records wholly before the cut
    } cases[] = {
        {"in a record of the MFT", fileOffset(recordAt(half) + 512), half},
        {"at the MFT's first record", fileOffset(recordAt(0)), 0},
        {"behind the MFT, in a file's data", inData, records},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string cut = dir + "/cut.vdi";
        ASSERT_EQ(run("cp " + shellQuote(vdiPath) + " " + shellQuote(cut) + " && truncate -s " + std::to_string(c.cut) +
                      " " + shellQuote(cut)),
                  0);
        // Standard mode reads the MFT alone; the searches of Advanced and Deep mode read
        // the whole volume, and the part past the cut is unread.
        for (const char* mode : {"standard", "advanced", "deep"}) {
            SCOPED_TRACE(mode);
            const bool standard = std::string(mode) == "standard";
            std::string out;
            const std::string errFile = dir + "/stderr";
            const int rc = run(probe + " list " + shellQuote(cut) + " --volume 0 --mode " + mode + " 2>" +
                                   shellQuote(errFile),
                               &out);
            const auto errBytes = testsupport::readFile(errFile);
            const std::string err(errBytes.begin(), errBytes.end());
            const Listing listed = parseProbeList(out);
            // Every file whose record lies before the cut is listed where it is (Deep
            // mode: under ORPHAN_ENTRY), and no other.
            const std::string root = std::string(mode) == "deep" ? "ROOT/ORPHAN_ENTRY/" : "ROOT/";
            for (const auto& [path, f] : put) {
                EXPECT_EQ(listed.count(root + path), f->record < c.recordsRead ? 1u : 0u) << path;
            }
            if (standard) {
                for (const auto& [path, e] : listed) EXPECT_EQ(whole.count(path), 1u) << "not on the volume: " << path;
            }
            if (standard && c.recordsRead == records) {
                EXPECT_EQ(rc, 0) << err;
                EXPECT_EQ(listed.size(), whole.size());
                continue;
            }
            EXPECT_EQ(rc, 1);
            EXPECT_NE(err.find("because the image file ends before them"), std::string::npos) << err;
            if (standard && c.recordsRead > 0) {
                EXPECT_NE(err.find(std::to_string(records - c.recordsRead) + " MFT records could not be read, "),
                          std::string::npos)
                    << err;
            } else {
                // Only the MiB the search could not read are counted.
                for (const char* record : {"MFT record and ", "MFT record could not", "MFT records could not"}) {
                    EXPECT_EQ(err.find(record), std::string::npos) << err;
                }
                EXPECT_NE(err.find(" MiB of the volume could not be read, "), std::string::npos) << err;
            }
        }
        if (c.recordsRead < records) continue;

        // Each folder exported: a file is whole when all of its data lies before the
        // cut; any other file is incomplete, with its bytes before the cut right.
        size_t wholeFiles = 0, cutFiles = 0;
        for (const char* folder : {"Documents", "Photos", "Music", "Projects"}) {
            const std::string to = dir + "/out-" + folder;
            ASSERT_EQ(run("rm -rf " + shellQuote(to)), 0);
            std::string summary;
            const int exportRc = run(probe + " export " + shellQuote(cut) + " --volume 0 --path ROOT/" + folder +
                                         " --out " + shellQuote(to) + " 2>/dev/null",
                                     &summary);
            size_t incomplete = 0;
            for (const auto& [path, f] : put) {
                if (path.rfind(std::string(folder) + "/", 0) != 0) continue;
                const std::vector<uint8_t> bytes = testsupport::readFile(fixture("cut/src/" + path));
                const uint64_t before = std::min<uint64_t>(bytesBefore(*f, c.cut), bytes.size());
                const std::vector<uint8_t> ours = testsupport::readFile(to + "/" + path.substr(path.find('/') + 1));
                ASSERT_EQ(ours.size(), bytes.size()) << path;
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + before, ours.begin())) << path;
                if (before < bytes.size()) {
                    ++incomplete;
                    ++cutFiles;
                } else {
                    ++wholeFiles;
                }
            }
            EXPECT_NE(summary.find(" incomplete " + std::to_string(incomplete) + " "), std::string::npos)
                << folder << ": " << summary;
            EXPECT_EQ(exportRc, incomplete > 0 ? 1 : 0) << folder;
        }
        EXPECT_GT(wholeFiles, 20u);
        EXPECT_GT(cutFiles, 20u);
    }
}

// ---- reads that fail, each for its own reason ----

// Records of the MFT that the reader cannot give (a snapshot's blocks that only its
// parent image holds, bytes past the end of an image file cut short, a plain read
// error), and a MiB a search cannot read: each is counted with the cause of its own
// read, also where two causes meet in one piece of the MFT, and the tree holds every
// other entry.
TEST(NtfsCause, EachUnreadPartIsCountedWithTheCauseOfItsOwnRead) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    const auto goodPaths = good.paths();
    std::vector<int64_t> lost;  // records of AttrList/c1 .. c8
    for (int k = 1; k <= 8; ++k) lost.push_back(goodPaths.at("AttrList/c" + std::to_string(k)));
    constexpr auto kEnd = ReadFailure::ImageEnd, kParent = ReadFailure::ParentImage, kPlain = ReadFailure::Unreadable;
    const struct {
        ntfsscan::Mode mode;
        ReadFailure first, second;  // the cause of the first four records' reads, and of the others'
        const wchar_t* text;
    } cases[] = {
        {ntfsscan::Mode::Standard, kParent, kParent, L"8 MFT records could not be read, because only the parent image holds them"},
        {ntfsscan::Mode::Standard, kEnd, kParent,
         L"8 MFT records could not be read (4 of them because the image file ends before them, 4 of them because only "
         L"the parent image holds them)"},
        {ntfsscan::Mode::Standard, kPlain, kParent,
         L"8 MFT records could not be read (4 of them because only the parent image holds them)"},
        {ntfsscan::Mode::Deep, kParent, kParent, L"1 MiB of the volume could not be read, because only the parent image holds it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.text));
        Volume v(fixture("ntfs/main.img"));
        if (c.mode == ntfsscan::Mode::Deep) {
            // The MiB that holds the first of those records.
            const int64_t at = good.parser.entryTable[lost[0]].recordOffset & ~int64_t{0xFFFFF};
            v.reader.ranges.push_back({at, at + (1 << 20), c.first});
        } else {
            for (size_t k = 0; k < lost.size(); ++k) {
                const int64_t at = good.parser.entryTable[lost[k]].recordOffset;
                v.reader.ranges.push_back({at, at + 1024, k < 4 ? c.first : c.second});
            }
        }
        v.scan(c.mode);
        EXPECT_EQ(v.parser.unread().text(), c.text);
        const std::wstring scanText = fscommon::incompleteScanText(v.parser.unread());
        EXPECT_NE(scanText.find(L"differencing (snapshot) image"), std::wstring::npos) << platform::toUtf8(scanText);
        if (c.mode == ntfsscan::Mode::Deep) continue;
        const auto paths = v.paths();
        for (const auto& [path, row] : goodPaths) {
            const bool gone = std::find(lost.begin(), lost.end(), row) != lost.end();
            EXPECT_EQ(paths.count(path), gone ? 0u : 1u) << path;
        }
    }
}

// A read the scan does not count lends its cause to no later count. The image file
// ends in the middle of record 20 of the MFT: the search counts the first MiB, whose
// bytes before that point are kept, and reads record 20 again on its own (it fails, and
// is not counted, as its MiB is); a MiB further on then fails for a plain reason.
TEST(NtfsCause, AReadThatIsNotCountedLendsItsCauseToNoLaterCount) {
    Volume v(fixture("ntfs/main.img"));
    const int64_t record20 = mftOffset(v.reader.bytes()) + 20 * 1024;
    ASSERT_LT(record20 + 1024, int64_t{1} << 20);
    ASSERT_EQ(std::memcmp(v.reader.bytes().data() + record20, "FILE", 4), 0);
    v.reader.ranges.push_back({record20 + 512, 1 << 20, ReadFailure::ImageEnd});
    // Inside the second 10 MiB chunk, not at its start.
    v.reader.ranges.push_back({15 << 20, 16 << 20, ReadFailure::Unreadable});
    v.scan(ntfsscan::Mode::Deep);
    EXPECT_EQ(v.parser.unread().text(),
              L"2 MiB of the volume could not be read (1 of them because the image file ends before them)");
}

// ---- modes that find nothing to list ----

// Every FILE record of a real volume wiped (its signature and update-sequence fields
// gone: a record whose signature alone is damaged is still read), or the image file
// ending, or only the parent image holding the rest, from the MFT's first record on: no
// mode shows an empty tree. Each refuses with a box that says what it did not find and
// what it could not read, and the tree holds the root item alone.
TEST(NtfsNothingFound, EachModeRefusesAVolumeWithoutRecords) {
    const std::vector<uint8_t> whole = mainBytes();
    const int64_t mft = mftOffset(whole);
    std::vector<uint8_t> wiped = whole;
    for (size_t at = 0; at + 4 <= wiped.size(); at += 512) {
        if (std::memcmp(wiped.data() + at, "FILE", 4) == 0) std::fill(wiped.begin() + at, wiped.begin() + at + 8, 0);
    }
    const std::wstring noRecord = L"no MFT record that names a file or folder was found";
    const std::wstring noCopy = L"no copy of the MFT's start was found";
    const std::wstring pastEnd = L"; 48 MiB of the volume could not be read, because the image file ends before them";
    const std::wstring parent = L"; 48 MiB of the volume could not be read, because only the parent image holds them";
    const struct {
        bool wipe;
        ReadFailure cause;  // of every read from the MFT on (None: all is read)
        ntfsscan::Mode mode;
        const wchar_t* modeName;
        std::wstring what;
    } cases[] = {
        {true, ReadFailure::None, ntfsscan::Mode::Standard, L"Standard", noRecord},
        {true, ReadFailure::None, ntfsscan::Mode::Advanced, L"Advanced", noCopy},
        {true, ReadFailure::None, ntfsscan::Mode::Deep, L"Deep", noRecord},
        {false, ReadFailure::ImageEnd, ntfsscan::Mode::Standard, L"Standard", noRecord + pastEnd},
        {false, ReadFailure::ImageEnd, ntfsscan::Mode::Advanced, L"Advanced", noCopy + pastEnd},
        {false, ReadFailure::ParentImage, ntfsscan::Mode::Deep, L"Deep", noRecord + parent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.modeName) + " " + platform::toUtf8(c.what));
        Volume v(c.wipe ? wiped : whole);
        if (c.cause != ReadFailure::None) {
            v.reader.ranges.push_back({mft, static_cast<int64_t>(whole.size()), c.cause});
        }
        v.scan(c.mode);
        EXPECT_EQ(v.result, ntfsscan::Result::Refused);
        ASSERT_EQ(v.messages.shown.size(), 1u);
        EXPECT_EQ(v.messages.shown[0].text, fscommon::nothingFoundText(c.modeName, c.what));
        EXPECT_EQ(v.messages.shown[0].caption, L"Grenvale");
        EXPECT_EQ(v.status.last(), fscommon::kAbortedStatus);
        EXPECT_EQ(v.tree.childrenOf(v.parser.rootItem).size(), 0u);
    }

    // Through the probe: list ends 1 with the box on stderr.
    const std::string image = mainVdiWith(wiped, testsupport::scratchDir("ntfs-nothing") + "/wiped.vdi");
    for (const char* mode : {"standard", "advanced", "deep"}) {
        std::string out;
        EXPECT_EQ(run(shellQuote(testsupport::probePath()) + " list " + shellQuote(image) + " --volume 0 --mode " + mode +
                          " 2>&1",
                      &out),
                  1)
            << mode;
        EXPECT_NE(out.find("found nothing to list on this volume"), std::string::npos) << mode << ": " << out;
    }
}

// Advanced mode from a copy that cannot be had: none picked (an index past the copies
// found), or the picked copy's record readable only through the parent image.
TEST(NtfsNothingFound, AdvancedRefusesAPickThatGivesNoMft) {
    Volume v(fixture("ntfs/main.img"));
    ASSERT_GE(ntfsscan::searchMftStarts(v.parser, &v.reader, 3), 1u);
    ntfsscan::AdvancedChoice choice;
    choice.candidate = 99;
    EXPECT_EQ(ntfsscan::runAdvanced(v.parser, choice), ntfsscan::Result::Refused);
    choice.candidate = 0;
    const int64_t at = v.parser.mftCandidates[0].recordOffset;
    v.reader.ranges.push_back({at, at + 1024, ReadFailure::ParentImage});
    EXPECT_EQ(ntfsscan::runAdvanced(v.parser, choice), ntfsscan::Result::Refused);
    ASSERT_EQ(v.messages.shown.size(), 2u);
    EXPECT_EQ(v.messages.shown[0].text, fscommon::nothingFoundText(L"Advanced", L"no copy of the MFT's start was picked"));
    EXPECT_EQ(v.messages.shown[1].text,
              fscommon::nothingFoundText(L"Advanced", fscommon::withCause(L"the picked copy of the MFT's start could not be read",
                                                                          ReadFailure::ParentImage)));
    EXPECT_EQ(v.tree.childrenOf(v.parser.rootItem).size(), 0u);
}

TEST(NtfsStop, StopBeforeTheScanStillShowsTheOrphanFolder) {
    Volume v(fixture("ntfs/main.img"));
    v.parser.stopRequested = 1;
    v.scan();
    EXPECT_EQ(v.paths().size(), 1u);
}

// A partition entry and a boot sector that claim far more than the disk (a count of
// 0xFFFFFFFF sectors, 2^40 total sectors): the table scan, the advanced search and
// every NTFS mode read only up to the disk's end, and end there; with the boot sector
// (and record 0) gone too, the searches end at the disk's end as well.
TEST(NtfsDamaged, ClaimsBeyondTheDiskEndAtTheDisk) {
    Volume good(fixture("ntfs/main.img"));
    good.scan();
    const auto goodPaths = good.paths();
    const auto volume = mainBytes();
    platform::ByteView boot(volume.data(), 512);
    const int64_t mft = 2048 * 512 + mftOffset(volume);
    const int64_t mirror = 2048 * 512 + boot.sle64(0x38) * boot.le16(11) * boot.u8(13);
    enum Damage { kClaims, kNoBootSector, kNoRecordZero };
    for (Damage damage : {kClaims, kNoBootSector, kNoRecordZero}) {
        PellicorShared shared;
        FileReadSeekVdi vdi{shared};
        ASSERT_TRUE(vdi.open(platform::fromUtf8(fixture("ntfs/main.vdi"))));
        const uint64_t disk = vdi.diskBytes();
        ASSERT_EQ(disk, static_cast<uint64_t>(shared.diskSectorCount) * 512);
        disktest::OverlayReader reader(&vdi);
        disktest::put32(reader.sector(0), 446 + 12, 0xFFFFFFFF);
        disktest::put64(reader.sector(2048), 0x28, uint64_t{1} << 40);
        if (damage != kClaims) std::fill(reader.sector(2048).begin(), reader.sector(2048).end(), 0);
        if (damage == kNoRecordZero) {
            // Record 0 and its mirror's copy.
            for (int64_t at : {mft, mirror}) {
                for (int64_t k : {at / 512, at / 512 + 1}) std::fill(reader.sector(k).begin(), reader.sector(k).end(), 0);
            }
        }
        PartitionOwner owner;
        Partition table(shared);
        table.ownerDialog = &owner;
        table.scanPartitionTable(&reader);
        ASSERT_EQ(owner.volumes.size(), 1u) << damage;
        EXPECT_EQ(owner.volumes[0].sizeMbText, L"2097151   MB");
        for (uint8_t skip : {uint8_t{0}, uint8_t{1}}) {
            PartitionOwner found;
            Partition search(shared);
            search.ownerDialog = &found;
            search.skipVolumeSize = skip;
            search.advancedScan(&reader);
        }
        EXPECT_EQ(reader.readsPastEnd, 0u) << damage;
        for (auto mode : {ntfsscan::Mode::Standard, ntfsscan::Mode::Deep, ntfsscan::Mode::Advanced}) {
            const uint64_t before = reader.bytesRequested;
            ntfs parser;
            RecordingTree tree;
            parser.tree = &tree;
            parser.volume = owner.volumes[0];
            ntfsscan::run(parser, &reader, mode);
            EXPECT_LE(parser.volumeSizeBytes, static_cast<int64_t>(disk - 2048 * 512)) << damage;
            // Each mode reads the volume a few times at most, never the 2^49 bytes claimed.
            EXPECT_LT(reader.bytesRequested - before, 8 * disk) << damage << " mode " << int(mode);
            EXPECT_EQ(reader.readsPastEnd, 0u) << damage << " mode " << int(mode);
            if (mode == ntfsscan::Mode::Standard && damage == kClaims) {
                std::vector<int64_t> top;
                for (auto id : tree.order) {
                    if (tree.items[id].parent == parser.rootItem) top.push_back(static_cast<int64_t>(tree.items[id].value));
                }
                size_t listed = 0;
                ntfsscan::walk(parser, top, [&](int64_t, const std::wstring&) { ++listed; });
                EXPECT_EQ(listed, goodPaths.size());
            }
        }
    }
}

}  // namespace

