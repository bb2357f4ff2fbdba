// The ext2/3/4 parser over volumes made by mke2fs -d, e2fsck -D and debugfs, against
// The Sleuth Kit (fls, icat, istat) and debugfs: listings, file contents, times, row
// texts, and small patches of those volumes for the damaged cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "browser/folder_walk.h"
#include "browser/scan_session.h"
#include "browser/tree_rules.h"
#include "filesystems/ext/ext.h"
#include "filesystems/ext/ext_scan.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;
using testsupport::splitTabs;

namespace {

struct Entry {
    bool folder = false;
    uint64_t size = 0;
    std::string inode;
};
using Listing = std::map<std::string, Entry>;

// fls -r -p -l as the parser shows the volume: live names of folders, files and links
// (devices, FIFOs and sockets are neither), names as shown (UTF-8, or the code page).
Listing readFls(const std::string& path, std::set<std::string>* specials = nullptr) {
    Listing out;
    for (const auto& f : testsupport::readFlsLong(path)) {
        std::string name = platform::toUtf8(ext::decodeName(f.path));
        if (f.deleted || name.rfind("$OrphanFiles", 0) == 0) continue;
        if (f.metaType != 'r' && f.metaType != 'd' && f.metaType != 'l') {
            if (specials != nullptr) specials->insert(name);
            continue;
        }
        out[name] = {f.metaType == 'd', f.size, f.inode};
    }
    return out;
}

Listing parseProbeList(const std::string& text) {
    Listing out;
    for (const auto& p : testsupport::parseProbeListing(text)) {
        EXPECT_FALSE(p.deleted) << p.path;
        out[p.path] = {p.folder, p.size, ""};
    }
    return out;
}

std::string probeList(const std::string& image) {
    std::string out;
    int rc = run(shellQuote(testsupport::probePath()) + " list " + shellQuote(image) + " --volume 0", &out);
    EXPECT_EQ(rc, 0) << image;
    return out;
}

// Differences between a probe listing (paths under ROOT/, with ROOT/.) and an oracle.
std::string compare(const Listing& ours, const Listing& oracle) {
    std::ostringstream diff;
    std::set<std::string> seen;
    for (const auto& [rooted, e] : ours) {
        if (rooted.rfind("ROOT/", 0) != 0) {
            diff << "outside ROOT: " << rooted << "\n";
            continue;
        }
        std::string path = rooted.substr(5);
        if (path == ".") continue;
        auto it = oracle.find(path);
        if (it == oracle.end()) {
            diff << "only ours: " << path << "\n";
            continue;
        }
        seen.insert(path);
        if (it->second.folder != e.folder) diff << "kind: " << path << "\n";
        if (!e.folder && it->second.size != e.size) diff << "size: " << path << " oracle " << it->second.size << " ours " << e.size << "\n";
    }
    for (const auto& [path, e] : oracle) {
        if (seen.count(path) == 0) diff << "only oracle: " << path << "\n";
    }
    return diff.str();
}

// One parser over a raw volume image in memory.
struct Volume {
    MemoryReader reader;
    ext2Class parser;
    RecordingTree tree;
    RecordingStatus status;
    RecordingProgress progress;

    explicit Volume(const std::string& image) {
        EXPECT_TRUE(reader.open(platform::fromUtf8(image)));
        setUp();
    }
    explicit Volume(std::vector<uint8_t> bytes) : reader(std::move(bytes)) { setUp(); }
    void setUp() {
        parser.tree = &tree;
        parser.statusControl = &status;
        parser.progressWindow = &progress;
        parser.volume.fileSystemName = L"extX";
        parser.volume.sizeMbText = std::to_wstring(reader.bytes().size() >> 20) + L"   MB";
    }
    bool scan() { return extscan::run(parser, &reader) == extscan::Result::Done; }
    // Paths below ROOT of every entry, depth first along the child links.
    std::map<std::string, uint64_t> paths() {
        std::map<std::string, uint64_t> out;
        std::set<uint64_t> seen;
        std::vector<std::pair<uint64_t, std::string>> stack;
        int64_t root = parser.rootPosition();
        if (root < 0) return out;
        stack.push_back({static_cast<uint64_t>(root), ""});
        while (!stack.empty()) {
            auto [key, prefix] = stack.back();
            stack.pop_back();
            for (int64_t c = parser.entries.at(key).firstChild; c >= 0; c = parser.entries.at(c).nextSibling) {
                if (!seen.insert(c).second) {
                    ADD_FAILURE() << "entry met twice: " << c;
                    return out;
                }
                const ExtInodeRecord& r = parser.entries.at(c);
                std::string path = prefix + platform::toUtf8(ext::decodeName(parser.nameOf(r)));
                out[path] = c;
                if (ext::isFolderMode(r.mode)) stack.push_back({static_cast<uint64_t>(c), path + "/"});
            }
        }
        return out;
    }
};

std::vector<uint8_t> icat(const std::string& image, const std::string& inode) {
    std::string out;
    run("icat " + shellQuote(image) + " " + inode, &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// debugfs's copy of an inode's data (icat walks a triple indirect map very slowly).
std::vector<uint8_t> debugfsDump(const std::string& image, const std::string& inode) {
    std::string target = testsupport::scratchDir("ext-dump") + "/data";
    run("debugfs -R " + shellQuote("dump <" + inode + "> " + target) + " " + shellQuote(image) + " 2>/dev/null");
    return testsupport::readFile(target);
}

std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const char* const kVolumes[] = {"ext4", "many", "ext3", "ext2", "inline", "rev0", "deep"};

TEST(ExtListing, MatchesFlsOnEveryVolume) {
    for (const char* name : kVolumes) {
        std::set<std::string> specials;
        Listing fls = readFls(fixture(std::string("ext/") + name + ".fls"), &specials);
        Listing ours = parseProbeList(probeList(fixture(std::string("ext/") + name + ".vdi")));
        ASSERT_GE(fls.size(), 3u) << name;
        EXPECT_EQ(compare(ours, fls), "") << name;
        // The root directory's own "." entry, and lost+found like any folder.
        EXPECT_TRUE(ours["ROOT/."].folder) << name;
        EXPECT_TRUE(ours["ROOT/lost+found"].folder) << name;
        for (const std::string& special : specials) EXPECT_EQ(ours.count("ROOT/" + special), 0u) << special;
    }
}

TEST(ExtListing, ABackupSuperblockServesWhenThePrimaryIsZeroed) {
    Listing fls = readFls(fixture("ext/ext4.fls"));
    Listing ours = parseProbeList(probeList(fixture("ext/backup.vdi")));
    EXPECT_EQ(compare(ours, fls), "");
    Volume v(fixture("ext/backup.img"));
    ASSERT_TRUE(v.scan());
    EXPECT_GT(v.parser.superblockOffset, 1024);
    EXPECT_EQ(v.parser.fsBase, 0);
}

TEST(ExtListing, MetaBgDescriptorsMatchDebugfs) {
    // The Sleuth Kit does not read meta_bg descriptors; debugfs's rdump is the oracle.
    std::string dump = fixture("ext/metabg.rdump");
    std::string found;
    run("cd " + shellQuote(dump) + " && find . -mindepth 1 -printf '%y\\t%s\\t%P\\n'", &found);
    Listing oracle;
    std::stringstream in(found);
    std::string line;
    while (std::getline(in, line)) {
        auto parts = splitTabs(line);
        if (parts.size() != 3) continue;
        oracle[parts[2]] = {parts[0] == "d", std::stoull(parts[1]), ""};
    }
    ASSERT_GT(oracle.size(), 200u);
    Listing ours = parseProbeList(probeList(fixture("ext/metabg.vdi")));
    EXPECT_EQ(compare(ours, oracle), "");
    Volume v(fixture("ext/metabg.img"));
    ASSERT_TRUE(v.scan());
    EXPECT_GT(v.parser.groupCount, 16 * 2u);  // descriptors in more than one meta group
    auto paths = v.paths();
    std::string dir = testsupport::scratchDir("ext-metabg");
    for (const char* p : {"D2/r60.bin", "D1/m150.txt"}) {
        ASSERT_EQ(paths.count(p), 1u) << p;
        std::string target = dir + "/" + std::to_string(paths[p]);
        ASSERT_TRUE(v.parser.extractFile(platform::fromUtf8(target), v.parser.entries.at(paths[p])));
        EXPECT_EQ(testsupport::readFile(target), testsupport::readFile(dump + "/" + p)) << p;
    }
}

TEST(ExtListing, GroupsPastInodesPerGroupAndThePartialLastGroup) {
    Volume v(fixture("ext/many.img"));
    ASSERT_TRUE(v.scan());
    const ext2Class& p = v.parser;
    EXPECT_GE(p.groupCount, p.inodesPerGroup);
    EXPECT_NE((p.blocksCount - p.firstDataBlock) % p.blocksPerGroup, 0u);
    uint32_t lastGroupFirst = static_cast<uint32_t>((p.groupCount - 1) * p.inodesPerGroup + 1);
    int inLastGroup = 0;
    for (const ExtInodeRecord& r : p.entries) inLastGroup += r.inode >= lastGroupFirst ? 1 : 0;
    EXPECT_GT(inLastGroup, 0);
}

TEST(ExtListing, HardLinksDeletionsAndNames) {
    Listing ours = parseProbeList(probeList(fixture("ext/ext4.vdi")));
    // Both names of a hard link; a deleted name is gone and the inode it freed serves
    // the file written after it.
    EXPECT_EQ(ours.count("ROOT/Links/hard_a.txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/Docs/hard_b.txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/Docs/todelete.txt"), 0u);
    EXPECT_EQ(ours["ROOT/Links/reused.txt"].size, 13u);
    EXPECT_EQ(ours.count("ROOT/Names/Ünïcødé_файл_日本.txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/Names/ελληνικά.txt"), 1u);
    EXPECT_EQ(ours.count("ROOT/Names/café.txt"), 1u);  // not UTF-8: the code page
    EXPECT_EQ(ours["ROOT/Huge/huge_sparse.bin"].size, 5368709120u);
    EXPECT_FALSE(ours["ROOT/Links/fast_link"].folder);
    std::string fls = text(testsupport::readFile(fixture("ext/ext4.fls")));
    size_t deleted = fls.find("Docs/todelete.txt");
    size_t reused = fls.find("Links/reused.txt");
    ASSERT_NE(deleted, std::string::npos);
    ASSERT_NE(reused, std::string::npos);
    auto inodeBefore = [&](size_t at) {
        size_t start = fls.rfind('\n', at) + 1;
        std::string head = fls.substr(start, at - start);
        size_t digit = head.find_first_of("0123456789");
        return std::stoul(head.substr(digit));
    };
    EXPECT_EQ(inodeBefore(deleted), inodeBefore(reused));
}

// Every file of the volumes with the common tree written out, against icat (the other
// volumes are exported whole against debugfs in ext_export_test).
TEST(ExtExtract, ContentsMatchIcat) {
    for (const char* name : {"ext4", "ext3"}) {
        std::string image = fixture(std::string("ext/") + name + ".img");
        Listing fls = readFls(fixture(std::string("ext/") + name + ".fls"));
        Volume v(image);
        ASSERT_TRUE(v.scan()) << name;
        auto paths = v.paths();
        std::string dir = testsupport::scratchDir(std::string("ext-extract-") + name);
        int checked = 0;
        for (const auto& [path, e] : fls) {
            if (e.folder || path.rfind("Huge/", 0) == 0) continue;
            if (path.rfind("Many/f", 0) == 0 && path != "Many/f300.txt") continue;
            ASSERT_EQ(paths.count(path), 1u) << name << ": " << path;
            const ExtInodeRecord& r = v.parser.entries.at(paths[path]);
            std::string target = dir + "/" + std::to_string(paths[path]);
            ASSERT_TRUE(v.parser.extractFile(platform::fromUtf8(target), r)) << path;
            EXPECT_FALSE(v.parser.lastExtractIncomplete) << path;
            auto ours = testsupport::readFile(target);
            EXPECT_EQ(ours.size(), e.size) << path;
            if ((r.mode & ext::kTypeMask) == ext::kTypeSymlink) continue;
            // icat cannot follow an extent tree two levels deep; debugfs can.
            bool viaDebugfs = e.size > (16u << 20) || std::string(name) == "deep";
            auto truth = viaDebugfs ? debugfsDump(image, e.inode) : icat(image, e.inode);
            EXPECT_TRUE(ours == truth) << name << ": " << path;
            ++checked;
        }
        EXPECT_GE(checked, 1) << name;
    }
}

TEST(ExtExtract, LinksAreWrittenAsTheirTarget) {
    struct Case {
        const char* volume;
        const char* path;
        std::string target;
    } cases[] = {{"ext4", "Links/fast_link", "../Docs/small.txt"},
                 {"ext4", "Links/slow_link", std::string(120, 'x') + "/target"},
                 {"ext3", "Links/slow_link", std::string(120, 'x') + "/target"},
                 {"ext2", "link", "triple.bin"},
                 {"inline", "link", "tiny/three.txt"}};
    for (const Case& c : cases) {
        Volume v(fixture(std::string("ext/") + c.volume + ".img"));
        ASSERT_TRUE(v.scan());
        auto paths = v.paths();
        ASSERT_EQ(paths.count(c.path), 1u) << c.volume << " " << c.path;
        std::string target = testsupport::scratchDir("ext-links") + "/link";
        ASSERT_TRUE(v.parser.extractFile(platform::fromUtf8(target), v.parser.entries.at(paths[c.path])));
        EXPECT_EQ(text(testsupport::readFile(target)), c.target) << c.volume << " " << c.path;
    }
}

TEST(ExtExtract, TheFixturesHoldTheHardMaps) {
    // ext4's sparse file needs an extent tree below the inode; ext2's 66 MiB file the
    // triple indirect block; inline files live in the inode.
    Volume v4(fixture("ext/ext4.img"));
    ASSERT_TRUE(v4.scan());
    auto p4 = v4.paths();
    std::vector<uint8_t> inode;
    ASSERT_TRUE(v4.parser.readInode(v4.parser.entries.at(p4["Docs/sparse.bin"]).inode, inode));
    EXPECT_GE(platform::ByteView(inode.data(), inode.size()).le16(40 + 6), 1u);
    std::vector<ext::BlockRun> runs;
    ASSERT_TRUE(v4.parser.readInode(v4.parser.entries.at(p4["Huge/huge_sparse.bin"]).inode, inode));
    ASSERT_TRUE(v4.parser.collectBlocks(inode, runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].logical, 4u * 262144 + 5);

    Volume v2(fixture("ext/ext2.img"));
    ASSERT_TRUE(v2.scan());
    auto p2 = v2.paths();
    ASSERT_TRUE(v2.parser.readInode(v2.parser.entries.at(p2["triple.bin"]).inode, inode));
    EXPECT_NE(platform::ByteView(inode.data(), inode.size()).le32(40 + 14 * 4), 0u);

    // Two index levels below the inode; an unwritten extent over blocks that hold old
    // bytes reads as zeros.
    Volume vd(fixture("ext/deep.img"));
    ASSERT_TRUE(vd.scan());
    auto pd = vd.paths();
    ASSERT_TRUE(vd.parser.readInode(vd.parser.entries.at(pd["deep.bin"]).inode, inode));
    EXPECT_EQ(platform::ByteView(inode.data(), inode.size()).le16(40 + 6), 2u);
    ASSERT_TRUE(vd.parser.readInode(vd.parser.entries.at(pd["prealloc.bin"]).inode, inode));
    ASSERT_TRUE(vd.parser.collectBlocks(inode, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].unwritten);
    std::string target = testsupport::scratchDir("ext-unwritten") + "/prealloc";
    ASSERT_TRUE(vd.parser.extractFile(platform::fromUtf8(target), vd.parser.entries.at(pd["prealloc.bin"])));
    std::vector<unsigned char> expected(30000, 0);
    expected[0] = 'x';
    EXPECT_TRUE(testsupport::readFile(target) == expected);

    Volume vi(fixture("ext/inline.img"));
    ASSERT_TRUE(vi.scan());
    auto pi = vi.paths();
    std::vector<uint8_t> data;
    for (const char* p : {"tiny/three.txt", "tiny/hundred.bin"}) {
        ASSERT_TRUE(vi.parser.readInode(vi.parser.entries.at(pi[p]).inode, inode)) << p;
        EXPECT_TRUE(vi.parser.inlineBytes(inode, data)) << p;
    }
}

TEST(ExtRows, TimesLettersAndSizesAsIstatShowsThem) {
    std::string image = fixture("ext/ext4.img");
    Listing fls = readFls(fixture("ext/ext4.fls"));
    Volume v(image);
    ASSERT_TRUE(v.scan());
    auto paths = v.paths();
    const ExtInodeRecord& small = v.parser.entries.at(paths["Docs/small.txt"]);
    FileRowTexts row = v.parser.formatRowTimes(small);
    EXPECT_EQ(row.modificationTimeText, L"07/08/2019  09:10 AM");
    EXPECT_EQ(row.accessTimeText, L"07/08/2019  09:10 AM");
    EXPECT_EQ(row.attributeText, L"-OE-GE-GR-UE-UW-UR");  // 0751
    EXPECT_EQ(v.parser.formatRowTimes(v.parser.entries.at(paths["Docs/medium.bin"])).attributeText, L"-GR-UW-UR");
    EXPECT_EQ(v.parser.formatSize(small), L"11 Bytes");
    EXPECT_EQ(v.parser.formatSize(v.parser.entries.at(paths["Huge/huge_sparse.bin"])), L"5.00 GB");
    // ROOT shows the root directory's times.
    EXPECT_EQ(v.parser.formatRowTimes(v.parser.entries.at(v.parser.rootPosition())).modificationTimeText.empty(), false);

    // The written file carries the inode's times (UTC file times).
    std::string target = testsupport::scratchDir("ext-times") + "/small";
    ASSERT_TRUE(v.parser.extractFile(platform::fromUtf8(target), small));
    std::string stat, istat;
    run("stat -c '%y|%x' " + shellQuote(target), &stat);
    run("istat " + shellQuote(image) + " " + fls["Docs/small.txt"].inode, &istat);
    auto field = [&](const std::string& label) {
        size_t at = istat.find(label);
        size_t start = istat.find_first_not_of(" \t", at + label.size());
        return istat.substr(start, 19) + istat.substr(start + 19, 10);  // "YYYY-MM-DD HH:MM:SS.nnnnnnnnn"
    };
    std::string modified = field("File Modified:"), accessed = field("Accessed:");
    EXPECT_EQ(stat.substr(0, 29), modified);
    EXPECT_EQ(stat.substr(stat.find('|') + 1, 29), accessed);
    platform::FileTimes times = v.parser.unixTimeToFileTime(small);
    EXPECT_EQ(platform::unixFromFileTime(times.modification), 1562577011);
}

// The volume's first MiBs with the primary superblock patched: the search stops before
// group 1's backup, so only a sound primary is taken.
TEST(ExtDamage, OnlyAFullyCheckedSuperblockCounts) {
    auto whole = testsupport::readFile(fixture("ext/ext4.img"));
    std::vector<uint8_t> head(whole.begin(), whole.begin() + (8 << 20));
    struct Patch {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
        bool found;
    } patches[] = {{"unpatched", 0, 0, 0, true},
                   {"log block size 7", 24, 7, 4, false},
                   {"no blocks per group", 32, 0, 4, false},
                   {"inodes per group beyond the bitmap", 40, 8 * 4096 + 8, 4, false},
                   {"no inodes per group", 40, 0, 4, false},
                   {"inode size 100", 88, 100, 2, false},
                   {"inode size above the block", 88, 8192, 2, false},
                   {"inode size 384", 88, 384, 2, false},
                   {"wrong magic", 56, 0xEF54, 2, false}};
    for (const Patch& p : patches) {
        std::vector<uint8_t> bytes = head;
        for (int k = 0; k < p.width; ++k) bytes[1024 + p.offset + k] = static_cast<uint8_t>(p.value >> (8 * k));
        Volume v(std::move(bytes));
        v.parser.attachReader(&v.reader);
        v.parser.volumeSizeBytes = 8 << 20;
        EXPECT_EQ(v.parser.findSuperblock(), p.found) << p.what;
    }
    // Revision 0 leaves the inode size field at 0: the inodes are 128 bytes.
    Volume r0(fixture("ext/rev0.img"));
    ASSERT_TRUE(r0.scan());
    EXPECT_EQ(r0.parser.inodeSize, 128u);
    EXPECT_EQ(r0.parser.fileTypeEntries, 0);
}

// A reader that fails every read touching one byte range.
class HoleyReader : public MemoryReader {
public:
    HoleyReader(std::vector<uint8_t> bytes, int64_t badStart, int64_t badEnd)
        : MemoryReader(std::move(bytes)), badStart_(badStart), badEnd_(badEnd) {}
    bool read(void* buffer, uint32_t count) override {
        int64_t at = position();
        if (at < badEnd_ && at + count > badStart_) return false;
        return MemoryReader::read(buffer, count);
    }

private:
    int64_t badStart_, badEnd_;
};

TEST(ExtDamage, AnUnreadableBlockBecomesZerosInPlace) {
    std::string image = fixture("ext/ext4.img");
    Volume probe(image);
    ASSERT_TRUE(probe.scan());
    auto paths = probe.paths();
    const ExtInodeRecord& big = probe.parser.entries.at(paths["Docs/Nested/Deep/big.bin"]);
    std::vector<uint8_t> inode;
    ASSERT_TRUE(probe.parser.readInode(big.inode, inode));
    std::vector<ext::BlockRun> runs;
    ASSERT_TRUE(probe.parser.collectBlocks(inode, runs));
    ASSERT_FALSE(runs.empty());
    // The third block of the file cannot be read.
    uint64_t bs = probe.parser.blockSize;
    int64_t bad = static_cast<int64_t>((runs[0].physical + 2) * bs);
    HoleyReader reader(testsupport::readFile(image), bad, bad + static_cast<int64_t>(bs));
    ext2Class parser;
    parser.volume.sizeMbText = L"96   MB";
    ASSERT_EQ(extscan::run(parser, &reader), extscan::Result::Done);
    std::string target = testsupport::scratchDir("ext-holey") + "/big";
    ASSERT_TRUE(parser.extractFile(platform::fromUtf8(target), parser.entries.at(paths["Docs/Nested/Deep/big.bin"])));
    EXPECT_TRUE(parser.lastExtractIncomplete);
    auto ours = testsupport::readFile(target);
    auto truth = icat(image, std::to_string(big.inode));
    ASSERT_EQ(ours.size(), truth.size());
    for (uint64_t k = 2 * bs; k < 3 * bs; ++k) truth[k] = 0;
    EXPECT_TRUE(ours == truth);
}

TEST(ExtDamage, ARecordOfZeroLengthIsPassedOver) {
    // The root directory's first block (16-bit name lengths) with the second record's
    // length at 0: the walk goes on at the next entry that passes its checks, so every
    // name after it is kept, and the scan says a damaged part of a folder was passed over.
    std::string image = fixture("ext/rev0.img");
    Volume probe(image);
    ASSERT_TRUE(probe.scan());
    EXPECT_FALSE(probe.parser.scanIncomplete());
    const auto sound = probe.paths();
    std::vector<uint8_t> inode;
    ASSERT_TRUE(probe.parser.readInode(2, inode));
    std::vector<ext::BlockRun> runs;
    ASSERT_TRUE(probe.parser.collectBlocks(inode, runs));
    auto bytes = testsupport::readFile(image);
    size_t block = static_cast<size_t>(runs[0].physical * probe.parser.blockSize);
    platform::ByteView v(bytes.data() + block, probe.parser.blockSize);
    size_t second = v.le16(4);
    bytes[block + second + 4] = 0;
    bytes[block + second + 5] = 0;
    Volume damaged(std::move(bytes));
    ASSERT_TRUE(damaged.scan());
    std::set<std::string> expected, found;
    for (const auto& [path, at] : sound) expected.insert(path);
    for (const auto& [path, at] : damaged.paths()) found.insert(path);
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(expected.count("t") == 1 && expected.count("d") == 1);
    EXPECT_EQ(damaged.parser.unread().text(), L"1 damaged part of a folder was found");
}

// A directory entry's name as fls prints it: cut at its first NUL, control characters
// as "^".
std::string flsName(std::string name) {
    name = name.substr(0, name.find('\0'));
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '^';
    }
    return name;
}

// The root directory block of an mke2fs -d volume with 20 hostile 16- and 32-bit values
// written at seeded places inside its entries (all but "." and hello.txt's: a damaged
// "." is a root that is refused, and hello.txt is the file whose bytes are checked). fls
// goes on after an entry that fails its checks at the next place where one passes them;
// so does the walk: every name fls lists in that block as in use is listed, except a
// second name of a folder (a folder has one parent here) or a name of a device or an
// unused inode; nothing is listed that fls does not list; the scan is incomplete, and
// hello.txt, when it is listed, comes out whole. What neither lists: an entry a damaged
// record length now covers (fls calls it deleted, like the deleted entries such gaps
// hold on a sound volume).
TEST(ExtDamage, DamagedEntriesArePassedOverAsFlsDoes) {
    const std::string dir = testsupport::scratchDir("ext-hostile-entries");
    const std::string src = dir + "/src";
    ASSERT_EQ(run("rm -rf " + shellQuote(src) + " && mkdir -p " + shellQuote(src + "/dir2")), 0);
    auto put = [&](const std::string& name, const std::string& text) {
        ASSERT_TRUE(testsupport::writeFile(src + "/" + name, std::vector<unsigned char>(text.begin(), text.end())));
    };
    std::string hello;
    for (int k = 0; k < 300; ++k) hello += "hello, world " + std::to_string(k) + "\n";
    put("hello.txt", hello);
    put("dir2/inner.txt", "inner\n");
    for (const char* name : {"alpha.txt", "bravo-file.bin", "charlie.txt", "delta-with-a-longer-name.dat", "echo.txt",
                             "foxtrot.md", "golf.txt", "x.txt"}) {
        put(name, std::string(name) + " holds this line\n");
    }
    const std::string image = dir + "/sound.img";
    ASSERT_EQ(run("rm -f " + shellQuote(image) + " && mke2fs -q -t ext4 -d " + shellQuote(src) + " " + shellQuote(image) +
                  " 8M >/dev/null 2>&1"),
              0);
    std::string out;
    ASSERT_EQ(run("debugfs -R 'bmap <2> 0' " + shellQuote(image) + " 2>/dev/null", &out), 0);
    const auto sound = testsupport::readFile(image);
    const size_t block = static_cast<size_t>(std::stoull(out)) * 1024;
    // The entries' headers and names.
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t pos = 0; pos + 8 <= 1024;) {
        platform::ByteView e(sound.data() + block + pos, 1024 - pos);
        const std::string name(reinterpret_cast<const char*>(sound.data()) + block + pos + 8, e.u8(6));
        if (e.le32(0) != 0 && name != "." && name != "hello.txt") spans.emplace_back(pos, 8 + name.size());
        if (e.le16(4) < 8) break;
        pos += e.le16(4);
    }
    ASSERT_GE(spans.size(), 10u);
    const uint16_t hostile16[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x00FF, 0x0100, 0x0FFF};
    const uint32_t hostile32[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0000FFFF, 0x00010000, 0xFFFF0000};
    int helloChecked = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<uint8_t> bytes = sound;
        std::mt19937 random(seed);
        for (int k = 0; k < 20; ++k) {
            const auto [start, length] = spans[random() % spans.size()];
            const size_t width = random() % 2 == 0 ? 2 : 4;
            const size_t at = block + start + random() % ((length - width) / width + 1) * width;
            const uint32_t value = width == 2 ? hostile16[random() % 8] : hostile32[random() % 8];
            for (size_t b = 0; b < width; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (8 * b));
        }
        const std::string damagedImage = dir + "/damaged.img";
        ASSERT_TRUE(testsupport::writeFile(damagedImage, bytes));
        ASSERT_EQ(run("fls -r -p -l " + shellQuote(damagedImage), &out), 0);
        // fls's names of the root block: (inode, name) in use, and every one it prints.
        std::set<std::pair<uint32_t, std::string>> inUse, printed;
        std::map<std::string, int> folderNames;
        const auto fls = testsupport::parseFlsLong(out);
        for (const auto& f : fls) {
            if (f.metaType == 'd') ++folderNames[f.inode];
        }
        for (const auto& f : fls) {
            if (f.path.find('/') != std::string::npos || f.path.rfind("$OrphanFiles", 0) == 0) continue;
            const std::pair<uint32_t, std::string> entry{static_cast<uint32_t>(std::stoul(f.inode)), f.path};
            printed.insert(entry);
            const bool shown = f.metaType == 'r' || f.metaType == 'l' || (f.metaType == 'd' && folderNames[f.inode] == 1);
            if (!f.deleted && shown) inUse.insert(entry);
        }
        Volume damaged(bytes);
        ASSERT_TRUE(damaged.scan());
        std::set<std::pair<uint32_t, std::string>> ours;
        const ExtInodeRecord* helloRecord = nullptr;
        for (int64_t c = damaged.parser.entries.at(damaged.parser.rootPosition()).firstChild; c >= 0;
             c = damaged.parser.entries.at(c).nextSibling) {
            const ExtInodeRecord& r = damaged.parser.entries.at(c);
            if (r.inodeNumber == ext::kDotKey) continue;
            ours.insert({r.inode, flsName(damaged.parser.nameOf(r))});
            if (damaged.parser.nameOf(r) == "hello.txt") helloRecord = &r;
        }
        for (const auto& e : inUse) EXPECT_EQ(ours.count(e), 1u) << "fls lists " << e.first << " " << e.second;
        for (const auto& e : ours) EXPECT_EQ(printed.count(e), 1u) << "fls does not list " << e.first << " " << e.second;
        EXPECT_NE(damaged.parser.unread().text().find(L"damaged part"), std::wstring::npos);
        if (helloRecord != nullptr) {
            const std::string target = dir + "/hello.txt";
            std::remove(target.c_str());
            ASSERT_TRUE(damaged.parser.extractFile(platform::fromUtf8(target), *helloRecord));
            EXPECT_EQ(text(testsupport::readFile(target)), hello);
            ++helloChecked;
        }
    }
    EXPECT_GE(helloChecked, 6);
}

TEST(ExtDamage, AnExtentIndexThatPointsBackIsLeftOut) {
    // deep.bin: i_block indexes one node, whose first entry is made to name that node
    // again. The blocks it mapped read as zeros; the rest of the file is in place.
    std::string image = fixture("ext/deep.img");
    Volume probe(image);
    ASSERT_TRUE(probe.scan());
    auto paths = probe.paths();
    uint32_t number = probe.parser.entries.at(paths["deep.bin"]).inode;
    std::vector<uint8_t> inode;
    ASSERT_TRUE(probe.parser.readInode(number, inode));
    platform::ByteView iv(inode.data(), inode.size());
    ASSERT_EQ(iv.le16(40 + 6), 2u);
    uint64_t node = iv.le32(40 + 12 + 4);
    auto bytes = testsupport::readFile(image);
    size_t at = static_cast<size_t>(node * probe.parser.blockSize) + 12 + 4;
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(node >> (8 * k));
    Volume damaged(std::move(bytes));
    ASSERT_TRUE(damaged.scan());
    std::string target = testsupport::scratchDir("ext-extent-loop") + "/deep";
    ASSERT_TRUE(damaged.parser.extractFile(platform::fromUtf8(target), damaged.parser.entries.at(paths["deep.bin"])));
    EXPECT_TRUE(damaged.parser.lastExtractIncomplete);
    auto ours = testsupport::readFile(target);
    ASSERT_EQ(ours.size(), 819200u);
    for (size_t k = 0; k < 1024; ++k) ASSERT_EQ(ours[399 * 2048 + k], (399 * 7 + k) % 251) << k;
    EXPECT_EQ(ours[0], 0);
}

TEST(ExtDamage, ADirectoryEntryNamingAnAncestorMakesNoLoop) {
    // rev0's d/x.txt is made to name d itself, then the root directory.
    std::string image = fixture("ext/rev0.img");
    Volume probe(image);
    ASSERT_TRUE(probe.scan());
    auto paths = probe.paths();
    const ExtInodeRecord& d = probe.parser.entries.at(paths["d"]);
    uint32_t x = probe.parser.entries.at(paths["d/x.txt"]).inode;
    std::vector<uint8_t> inode;
    ASSERT_TRUE(probe.parser.readInode(d.inode, inode));
    std::vector<ext::BlockRun> runs;
    ASSERT_TRUE(probe.parser.collectBlocks(inode, runs));
    auto original = testsupport::readFile(image);
    size_t block = static_cast<size_t>(runs[0].physical * probe.parser.blockSize);
    for (uint32_t ancestor : {d.inode, 2u}) {
        auto bytes = original;
        bool patched = false;
        for (size_t pos = block; pos < block + probe.parser.blockSize;) {
            platform::ByteView v(bytes.data() + pos, 8);
            if (v.le32(0) == x) {
                for (int k = 0; k < 4; ++k) bytes[pos + k] = static_cast<uint8_t>(ancestor >> (8 * k));
                patched = true;
                break;
            }
            if (v.le16(4) == 0) break;
            pos += v.le16(4);
        }
        ASSERT_TRUE(patched);
        Volume damaged(std::move(bytes));
        ASSERT_TRUE(damaged.scan());
        auto found = damaged.paths();
        EXPECT_EQ(found.count("d"), 1u);
        EXPECT_EQ(found.count("d/x.txt"), 0u);
        EXPECT_EQ(found.count("t"), 1u);
        EXPECT_LT(found.size(), 10u);
    }
}

TEST(ExtTree, RootWithItsDotEntryAndTheTopLevel) {
    Volume v(fixture("ext/ext2.img"));
    ASSERT_TRUE(v.scan());
    // ROOT at the top with the root directory's entries below it, then expanded.
    ASSERT_FALSE(v.tree.order.empty());
    const auto& root = v.tree.items[v.tree.order[0]];
    EXPECT_EQ(root.text, L"ROOT");
    EXPECT_EQ(root.value, static_cast<uint64_t>(v.parser.rootPosition()));
    EXPECT_TRUE(root.expanded);
    std::set<std::wstring> top;
    for (size_t i = 1; i < v.tree.order.size(); ++i) {
        const auto& item = v.tree.items[v.tree.order[i]];
        EXPECT_EQ(item.parent, v.tree.order[0]);
        top.insert(item.text);
    }
    EXPECT_EQ(top, (std::set<std::wstring>{L".", L"lost+found", L"Dir", L"triple.bin", L"link"}));
    EXPECT_EQ(v.parser.entries.at(v.parser.find(ext::kDotKey)).firstChild, -1);
}

TEST(ExtNames, Utf8WhenValidTheCodePageOtherwise) {
    EXPECT_EQ(ext::decodeName("Ünïcødé"), L"Ünïcødé");
    EXPECT_EQ(ext::decodeName(std::string("caf\xe9", 4)), L"café");
    EXPECT_EQ(ext::decodeName(std::string("\xc0\xaf", 2)), L"\u00c0\u00af");  // overlong '/'
    EXPECT_EQ(ext::decodeName(std::string("\xed\xa0\x80", 3)).size(), 3u);     // a surrogate
    EXPECT_EQ(ext::decodeName("日本"), L"日本");
}

}  // namespace

namespace {

// The browser's session over an ext volume: Standard only, the worker's texts, the
// tree's top level, folders and list rows through the adapter.
TEST(ExtSession, StandardScanThroughTheBrowsersDispatch) {
    using namespace browser;
    VolumeRecord volume;
    volume.fileSystemName = L"extX";
    volume.volumeNumberText = L"0";
    volume.sizeMbText = L"96   MB";
    MemoryReader reader;
    ASSERT_TRUE(reader.open(platform::fromUtf8(fixture("ext/ext4.img"))));
    {
        RecordingMessages messages;
        ScanSession deep;
        deep.messages = &messages;
        EXPECT_EQ(deep.open(volume, 3, &reader), ScanSession::Opening::NotValidDrive);
    }
    RecordingStatus status;
    RecordingMessages messages;
    RecordingTree tree;
    ScanSession session;
    session.status = &status;
    session.messages = &messages;
    session.tree = &tree;
    ASSERT_EQ(session.open(volume, 1, &reader), ScanSession::Opening::Scanning);
    session.runWorker();
    session.finish();
    EXPECT_FALSE(session.busy());
    EXPECT_EQ(status.last(), kDoneText);
    for (const wchar_t* text : {L"clearing vector....", L"Maintaining Parent Child....", L"filling root entries in  tree...."}) {
        EXPECT_NE(std::find(status.texts.begin(), status.texts.end(), text), status.texts.end()) << platform::toUtf8(text);
    }
    std::set<std::wstring> top;
    for (const TopLevelItem& item : session.topLevel()) top.insert(item.text);
    EXPECT_EQ(top, (std::set<std::wstring>{L".", L"lost+found", L"Docs", L"Huge", L"Empty", L"Many", L"Links", L"Special", L"Names"}));
    TreeRules& rules = *session.rules();
    EntryRef root = session.scan()->rootEntry();
    ASSERT_NE(root, kNoEntry);
    EXPECT_TRUE(rules.isExportableFolder(root));
    EntryRef special = kNoEntry, docs = kNoEntry;
    for (const TopLevelItem& item : session.topLevel()) {
        if (item.text == L"Special") special = item.entry;
        if (item.text == L"Docs") docs = item.entry;
    }
    // The FIFO and the socket are neither folder nor file: the folder shows nothing.
    EXPECT_TRUE(folderChildren(rules, special, false).empty());
    EXPECT_FALSE(folderHasChildren(rules, special));
    std::set<std::wstring> docsChildren;
    for (const TreeChild& c : folderChildren(rules, docs, false)) docsChildren.insert(c.text);
    EXPECT_EQ(docsChildren.count(L"small.txt"), 1u);
    EXPECT_EQ(docsChildren.count(L"Nested"), 1u);
    EXPECT_EQ(countFiles(rules, docs), 6);  // five in Docs, big.bin below Nested/Deep
}

}  // namespace
