// The HFS+ parser over volumes made by xorriso (the Apple_HFS partition of a hybrid
// ISO), against The Sleuth Kit: listings against fls, contents against icat, dates
// against istat; through grenvale-probe on GPT disks and through the scan directly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "disk/vdi_reader.h"
#include "platform/filetime.h"
#include "platform/path_names.h"
#include "platform/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/test_support.h"

using hfstest::Listing;
using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

Listing probeList(const std::string& disk, const std::string& mode) {
    std::string text;
    EXPECT_EQ(run(shellQuote(testsupport::probePath()) + " list " + shellQuote(disk) + " --gpt --volume 0 --mode " + mode,
                  &text),
              0);
    Listing out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '\t')) parts.push_back(part);
        if (parts.size() != 4 || parts[3].rfind("ROOT/", 0) != 0) {
            ADD_FAILURE() << "bad line: " << line;
            continue;
        }
        hfstest::Entry e;
        e.folder = parts[0] == "D";
        e.deleted = parts[1] == "1";
        e.size = std::stoull(parts[2]);
        out[testsupport::unprintPath(parts[3].substr(5))] = e;
    }
    return out;
}

void expectSameListing(const Listing& oracle, const Listing& ours) {
    EXPECT_EQ(oracle.size(), ours.size());
    for (const auto& [path, want] : oracle) {
        auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        EXPECT_EQ(it->second.folder, want.folder) << path;
        EXPECT_EQ(it->second.size, want.size) << path;
        EXPECT_FALSE(it->second.deleted) << path;
    }
    for (const auto& [path, e] : ours) {
        if (!oracle.count(path)) ADD_FAILURE() << "extra " << path;
    }
}

struct Volume {
    const char* image;
    const char* disk;
};
const Volume kVolumes[] = {{"hfsplus/default.img", "hfsplus/gpt.vdi"}, {"hfsplus/b512.img", "hfsplus/gpt512.vdi"}};

}  // namespace

TEST(HfsVolume, GptDisksNameTheirHfsVolumes) {
    for (const Volume& v : kVolumes) {
        std::string out;
        ASSERT_EQ(run(shellQuote(testsupport::probePath()) + " volumes " + shellQuote(fixture(v.disk)) + " --gpt", &out), 0);
        EXPECT_EQ(out.substr(0, out.find('\t', 2) + 1), "0\tHFS+\t") << out;
    }
}

// Standard mode lists what fls lists; Deep mode too, with the (empty) orphan folder
// added: every leaf of these volumes is live and every parent was found.
TEST(HfsVolume, ListingsMatchFlsInBothModes) {
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.image);
        const Listing oracle = hfstest::flsOf(fixture(v.image));
        ASSERT_GT(oracle.size(), 330u);
        expectSameListing(oracle, probeList(fixture(v.disk), "standard"));
        Listing deep = probeList(fixture(v.disk), "deep");
        ASSERT_TRUE(deep.count("ORPHAN_ENTRY"));
        EXPECT_TRUE(deep["ORPHAN_ENTRY"].folder);
        deep.erase("ORPHAN_ENTRY");
        expectSameListing(oracle, deep);
    }
}

// Names as stored: decomposed accents, a surrogate pair, and the catalog's slash shown
// as the colon it stands for (as fls shows it).
TEST(HfsVolume, NamesAreDecodedAsStored) {
    const Listing ours = probeList(fixture("hfsplus/gpt.vdi"), "standard");
    EXPECT_TRUE(ours.count("Names/cafe\xCC\x81.txt"));
    EXPECT_TRUE(ours.count("Names/\xF0\x9F\x98\x80smile.txt"));
    EXPECT_TRUE(ours.count("Names/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"));
    EXPECT_TRUE(ours.count("Names/colon:name.txt"));
    EXPECT_TRUE(ours.count("Names/back\\slash.txt"));
}

// Children are listed in descending catalog node id order (the last linked first), and
// the orphan folder takes the id after the largest one.
TEST(HfsVolume, ChildrenComeInDescendingIdOrderAndTheOrphanIdFollowsTheLargest) {
    auto bytes = testsupport::readFile(fixture("hfsplus/default.img"));
    auto scan = hfstest::scanBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), browser::ScanMode::Standard);
    std::vector<std::string> order;
    scan->listing(&order);
    std::vector<std::string> many;
    for (const std::string& p : order) {
        if (p.rfind("Many/", 0) == 0) many.push_back(p);
    }
    ASSERT_EQ(many.size(), 320u);
    EXPECT_EQ(many.front(), "Many/f320.txt");
    EXPECT_EQ(many.back(), "Many/f001.txt");

    auto deep = hfstest::scanBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), browser::ScanMode::Deep);
    HFSP& p = deep->parser();
    ASSERT_TRUE(p.catalogRecords.count(static_cast<uint32_t>(p.orphanId)));
    EXPECT_EQ(p.catalogRecords.at(static_cast<uint32_t>(p.orphanId)).wideName(), L"ORPHAN_ENTRY");
    EXPECT_EQ(p.orphanId, int64_t{std::prev(p.catalogRecords.end(), 2)->first} + 1);
}

// Every file exported from ROOT equals icat's bytes for its inode, under its sanitised
// name; the written file's times come from the record (UTC, 1904 epoch).
TEST(HfsVolume, ExportMatchesIcatByteForByte) {
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.image);
        const std::string out = testsupport::scratchDir(std::string("hfs-export-") + (v.disk + 8));
        std::string said;
        ASSERT_EQ(run(shellQuote(testsupport::probePath()) + " export " + shellQuote(fixture(v.disk)) +
                          " --gpt --volume 0 --path ROOT --out " + shellQuote(out + "/o"),
                      &said),
                  0);
        EXPECT_NE(said.find("incomplete 0 failed 0"), std::string::npos) << said;
        const Listing oracle = hfstest::flsOf(fixture(v.image));
        // tsk_recover writes what icat would give for each file; icat for the names it
        // passes over.
        ASSERT_EQ(run("tsk_recover -f hfs -a " + shellQuote(fixture(v.image)) + " " + shellQuote(out + "/tsk") +
                      " >/dev/null 2>&1"),
                  0);
        int compared = 0;
        for (const auto& [path, e] : oracle) {
            if (e.folder) continue;
            std::string target = out + "/o";
            std::stringstream parts(path);
            std::string part;
            while (std::getline(parts, part, '/')) {
                target += "/" + platform::toUtf8(platform::sanitizeFileName(platform::fromUtf8(part)));
            }
            std::string expected = out + "/tsk/" + path;
            struct stat st {};
            if (::stat(expected.c_str(), &st) != 0) {
                expected = out + "/icat.bin";
                run("icat -f hfs " + shellQuote(fixture(v.image)) + " " + e.inode + " > " + shellQuote(expected));
            }
            EXPECT_EQ(testsupport::readFile(target), testsupport::readFile(expected)) << path;
            EXPECT_EQ(testsupport::readFile(target).size(), e.size) << path;
            ++compared;
        }
        EXPECT_GT(compared, 330);
        // The modification stamp is the record's attribute-modification date.
        struct stat st {};
        ASSERT_EQ(::stat((out + "/o/Docs/small.txt").c_str(), &st), 0);
        std::string istat;
        run("TZ=UTC istat -f hfs " + shellQuote(fixture(v.image)) + " " + oracle.at("Docs/small.txt").inode +
                " | sed -n 's/^Attributes Modified:[[:space:]]*//p'",
            &istat);
        std::string ours;
        run("TZ=UTC date -u -d @" + std::to_string(st.st_mtime) + " '+%Y-%m-%d %H:%M:%S'", &ours);
        EXPECT_EQ(istat.substr(0, 19), ours.substr(0, 19));
    }
}

// A name already taken in the output folder is never overwritten: the file is created
// new, refused, and written under the next unique name.
TEST(HfsVolume, ExportMovesPastNamesTakenOnDisk) {
    const std::string out = testsupport::scratchDir("hfs-export-taken");
    ASSERT_EQ(run("mkdir " + shellQuote(out + "/o")), 0);
    ASSERT_TRUE(testsupport::writeFile(out + "/o/small.txt", {'o', 'l', 'd'}));
    std::string said;
    ASSERT_EQ(run(shellQuote(testsupport::probePath()) + " export " + shellQuote(fixture("hfsplus/gpt.vdi")) +
                      " --gpt --volume 0 --path ROOT/Docs --out " + shellQuote(out + "/o"),
                  &said),
              0)
        << said;
    EXPECT_NE(said.find("work done"), std::string::npos) << said;
    EXPECT_EQ(testsupport::readFile(out + "/o/small.txt"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    const Listing oracle = hfstest::flsOf(fixture("hfsplus/default.img"));
    std::string icat;
    run("icat -f hfs " + shellQuote(fixture("hfsplus/default.img")) + " " + oracle.at("Docs/small.txt").inode, &icat);
    EXPECT_EQ(testsupport::readFile(out + "/o/small (1).txt"), std::vector<unsigned char>(icat.begin(), icat.end()));
}

// The row texts: the three dates in the shared format (UTC here) and the mode letters
// in their fixed order, read again from the record's node.
TEST(HfsVolume, RowTextsShowDatesAndModeLetters) {
    auto bytes = testsupport::readFile(fixture("hfsplus/default.img"));
    auto scan = hfstest::scanBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), browser::ScanMode::Standard);
    Listing ours = scan->listing();
    const FileRowTexts small = scan->adapter().rowTexts(ours.at("Docs/small.txt").ref);
    // 0640: owner read and write, group read.
    EXPECT_EQ(small.attributeText, L"-Owner:W-Owner:R-GR");
    EXPECT_EQ(small.modificationTimeText, L"02/29/2020  12:34 AM");
    // 0755.
    EXPECT_EQ(scan->adapter().rowTexts(ours.at("Docs/ten-thousand.bin").ref).attributeText,
              L"-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR");
    const FileRowTexts big = scan->adapter().rowTexts(ours.at("Docs/big.bin").ref);
    EXPECT_EQ(big.modificationTimeText, L"12/31/1999  11:59 PM");
    EXPECT_EQ(scan->adapter().listSizeText(ours.at("Docs/big.bin").ref), L"292.97 KB");
    EXPECT_EQ(scan->adapter().listSizeText(ours.at("Docs").ref), L"0 Bytes");
    std::string created;
    run("TZ=UTC istat -f hfs " + shellQuote(fixture("hfsplus/default.img")) + " " +
            hfstest::flsOf(fixture("hfsplus/default.img")).at("Docs/big.bin").inode +
            " | sed -n 's/^Created:[[:space:]]*//p'",
        &created);
    ASSERT_GE(created.size(), 16u);
    // "YYYY-MM-DD HH:MM" -> "MM/DD/YYYY  HH:MM"
    const int hour = std::stoi(created.substr(11, 2));
    const std::string want = created.substr(5, 2) + "/" + created.substr(8, 2) + "/" + created.substr(0, 4) + "  " +
                             platform::toUtf8(platform::formatText("%02d", hour > 12 ? hour - 12 : hour)) + ":" +
                             created.substr(14, 2) + (hour > 12 ? " PM" : " AM");
    EXPECT_EQ(hfstest::utf8(big.creationTimeText), want);
}

// In an MBR disk the table scan names the 0xAF entry by its volume header, the advanced
// search finds the header, and the scan reads the volume through the disk's reader from
// its start sector.
TEST(HfsVolume, MbrDiskVolumeIsReadFromItsStartSector) {
    std::string out;
    ASSERT_EQ(run(shellQuote(testsupport::probePath()) + " volumes " + shellQuote(fixture("hfsplus/mbr.vdi")), &out), 0);
    EXPECT_EQ(out, "0\tHFS+\t1   MB\t2048\n");
    ASSERT_EQ(run(shellQuote(testsupport::probePath()) + " volumes " + shellQuote(fixture("hfsplus/mbr.vdi")) + " --advanced",
                  &out),
              0);
    EXPECT_NE(out.find("HFS+\t1  MB\t2048"), std::string::npos) << out;

    FileReadSeekVdi reader;
    ASSERT_TRUE(reader.open(platform::fromUtf8(fixture("hfsplus/mbr.vdi"))));
    hfstest::Scan s;
    browser::ScanFeed feed;
    feed.volume.fileSystemName = L"HFS+";
    feed.volume.startSector = 2048;
    feed.volume.sizeMbText = L"1";
    feed.reader = &reader;
    feed.tree = &s.top;
    s.scan = browser::makeHfsScan(feed);
    s.scan->run(browser::ScanMode::Standard, {});
    expectSameListing(hfstest::flsOf(fixture("hfsplus/default.img")), s.listing());
}
