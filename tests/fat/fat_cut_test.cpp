// Standard mode on FAT volumes whose VDI image file was cut short: volumes made by
// mkfs.fat and mtools in an order that puts a folder's second cluster and two large
// files where a cut can fall between them, the places found with fsstat and istat, and
// each image cut at one of them. fls on the whole volume is the oracle for the listing,
// the files put in for the bytes. And a volume whose FAT cannot be read, as the
// Standard scan and the formatted drive's reading see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "browser/folder_walk.h"
#include "browser/root_folder.h"
#include "core/shared_state.h"
#include "filesystems/parser_common.h"
#include "platform/text.h"
#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using testsupport::shellQuote;
using namespace fattest;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes src/ and vol.img in `dir`: DOCS, DOCS/OLD and LATE with small files, then
// BIG1.BIN in the root, then LATE's files L11 to L18, whose data lies behind BIG1's and
// whose last four entries fill LATE's second cluster, then DOCS/BIG2.BIN last. fls.txt
// lists the whole volume. The volume goes into disk.vdi (one partition at sector 2048),
// and three copies are cut:
// cut-data.vdi inside BIG2 (behind all of the metadata), cut-folder.vdi inside BIG1
// (before LATE's second cluster), cut-fat.vdi where the second FAT copy begins; the
// two files keep kKeptBytes before their cuts.
constexpr long long kKeptBytes = 70000;

bool makeCutDisks(const std::string& dir, int bits) {
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C; cd " + shellQuote(dir) + "\n";
    script += "rm -rf src vol.img disk.raw *.vdi; mkdir -p src/DOCS/OLD src/LATE\n";
    script += std::string("truncate -s ") + (bits == 32 ? "40M" : "20M") + " vol.img\n";
    script += "mkfs.fat -F " + std::to_string(bits) + " -s 1 vol.img >/dev/null\n";
    script += R"sh(rnd() { head -c "$1" /dev/urandom; }
for k in 1 2 3 4; do rnd $((k * 1500)) > src/DOCS/A$k.TXT; done
for k in 1 2; do rnd $((k * 900 + 7)) > src/DOCS/OLD/B$k.TXT; done
for k in $(seq 1 18); do rnd $((k * 211 + 3)) > "src/LATE/L$(printf %02d $k).TXT"; done
rnd 2500 > src/R1.TXT; rnd 300000 > src/BIG1.BIN; rnd 200000 > src/DOCS/BIG2.BIN
mmd -i vol.img ::/DOCS ::/DOCS/OLD ::/LATE
mcopy -i vol.img src/DOCS/A?.TXT ::/DOCS/
mcopy -i vol.img src/DOCS/OLD/B?.TXT ::/DOCS/OLD/
mcopy -i vol.img src/LATE/L0?.TXT src/LATE/L10.TXT ::/LATE/
mcopy -i vol.img src/R1.TXT src/BIG1.BIN ::/
mcopy -i vol.img src/LATE/L1[1-8].TXT ::/LATE/
mcopy -i vol.img src/DOCS/BIG2.BIN ::/DOCS/
fls -r -p -l vol.img > fls.txt
sectors() { istat vol.img "$(ifind -n "$1" vol.img)" | sed -n '/^Sectors:/,$p' | tail -n +2 | tr -s ' ' '\n' | grep .; }
first() { sectors "$1" | head -1; }
last() { sectors "$1" | tail -1; }
count() { sectors "$1" | wc -l; }
# The order the cuts rely on: every folder's first cluster before BIG1, LATE's second
# cluster between BIG1 and BIG2, and both files in one run of sectors.
late2=$(sectors LATE | sed -n 2p)
for d in DOCS DOCS/OLD LATE; do [ "$(first $d)" -lt "$(first BIG1.BIN)" ]; done
[ "$late2" -gt "$(last BIG1.BIN)" ]
[ "$late2" -lt "$(first DOCS/BIG2.BIN)" ]
for f in BIG1.BIN DOCS/BIG2.BIN; do [ $(( $(last $f) - $(first $f) + 1 )) -eq "$(count $f)" ]; done
fat2=$(fsstat vol.img | sed -n 's/^\* FAT 1: \([0-9]*\) - .*/\1/p')
[ -n "$fat2" ]
)sh";
    script += wrapVolumeLines("vol.img", "disk.vdi", bits == 32 ? "0c" : "06");
    script += R"sh(# The image file's byte that holds virtual byte $1 (qemu-img map: runs of the disk and
# where the file holds them).
host() { qemu-img map --output=json disk.vdi | awk -v v="$1" '
  match($0, /"start": [0-9]+/) { s = substr($0, RSTART + 9, RLENGTH - 9) + 0 }
  match($0, /"length": [0-9]+/) { l = substr($0, RSTART + 10, RLENGTH - 10) + 0 }
  match($0, /"offset": [0-9]+/) { o = substr($0, RSTART + 10, RLENGTH - 10) + 0; if (v >= s && v < s + l) { printf "%d\n", o + v - s; exit } }'; }
cut() { at=$(host "$2"); [ -n "$at" ]; cp disk.vdi "$1"; truncate -s "$at" "$1"; }
big2=$(( (2048 + $(first DOCS/BIG2.BIN)) * 512 )); big1=$(( (2048 + $(first BIG1.BIN)) * 512 ))
cut cut-data.vdi $(( big2 + keep )); cut cut-folder.vdi $(( big1 + keep )); cut cut-fat.vdi $(( (2048 + fat2) * 512 ))
)sh";
    std::string out;
    const std::string vars = "keep=" + std::to_string(kKeptBytes) + "\n";
    const bool made = testsupport::run(vars + script + " 2>&1", &out) == 0;
    EXPECT_TRUE(made) << out;
    return made;
}

// A cut behind every folder and the FAT loses file data only: the listing is the whole
// volume's with exit 0, and the export ends 1 with the cut file counted incomplete and
// its bytes before the cut its own. A cut before a folder's second cluster keeps the
// entries of its first and says what could not be read and why; a cut where the second
// FAT copy begins, before the root folder, refuses the volume naming the image file's
// early end rather than blaming the volume's layout.
TEST(FatCut, AnImageCutShortIsReadForWhatItHoldsAndSaysWhatItLacks) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::string dir = testsupport::scratchDir("fat-cut-" + std::to_string(bits));
        if (!makeCutDisks(dir, bits)) continue;
        const Listing whole = readFls(dir + "/fls.txt");
        ASSERT_EQ(whole.size(), 30u);
        auto exported = [&](const char* cut, const char* out, int status) {
            return probe("export " + shellQuote(dir + "/" + cut) + " --volume 0 --path ROOT --out " +
                             shellQuote(dir + "/" + out),
                         status);
        };
        // Every file `listing` holds against the one put in: whole, or for those in
        // `cut` (path -> bytes before the cut) of full size with those bytes its own.
        auto checkFiles = [&](const Listing& listing, const std::string& out,
                              const std::map<std::string, long long>& cut) {
            for (const auto& [key, entry] : listing) {
                if (entry.folder) continue;
                std::string path = key;  // the keys leave out the dot of the 8.3 names
                path.insert(path.size() - 3, ".");
                const std::string put = fileText(dir + "/src/" + path),
                                  got = fileText(dir + "/" + out + "/" + path);
                auto partial = cut.find(path);
                if (partial == cut.end()) {
                    EXPECT_EQ(got, put) << path;
                    continue;
                }
                const size_t kept = static_cast<size_t>(partial->second);
                EXPECT_EQ(got.size(), put.size()) << path;
                EXPECT_EQ(got.substr(0, kept), put.substr(0, kept)) << path << ": the bytes before the cut";
                EXPECT_NE(got, put) << path;
            }
        };

        {
            SCOPED_TRACE("cut inside the last file, behind all of the metadata");
            const std::string cut = shellQuote(dir + "/cut-data.vdi") + " --volume 0";
            EXPECT_EQ(compare(parseProbeList(probe("list " + cut, 0)), whole), "");
            const std::string text = exported("cut-data.vdi", "out-data", 1);
            const testsupport::ExportCounts c = testsupport::parseExportCounts(text);
            EXPECT_EQ(c.files, 27) << text;
            EXPECT_EQ(c.written, 26) << text;
            EXPECT_EQ(c.incomplete, 1) << text;
            EXPECT_EQ(c.failed, 0) << text;
            EXPECT_EQ(text.find("scan is incomplete"), std::string::npos) << text;
            checkFiles(whole, "out-data", {{"DOCS/BIG2.BIN", kKeptBytes}});
        }
        {
            SCOPED_TRACE("cut before a folder's second cluster");
            const std::string cut = shellQuote(dir + "/cut-folder.vdi") + " --volume 0";
            const std::string listed = probe("list " + cut, 1);
            EXPECT_NE(
                listed.find("The scan is incomplete: 1 part of a folder could not be read, because the image "
                            "file ends before it."),
                std::string::npos)
                << listed;
            // LATE keeps the entries of its first cluster, L01 to L14.
            Listing expected = whole;
            for (int k = 15; k <= 18; ++k) expected.erase("LATE/L" + std::to_string(k) + "TXT");
            EXPECT_EQ(compare(parseProbeList(listed), expected), "");
            const std::string text = exported("cut-folder.vdi", "out-folder", 1);
            const testsupport::ExportCounts c = testsupport::parseExportCounts(text);
            EXPECT_EQ(c.files, 23) << text;
            EXPECT_EQ(c.written, 17) << text;
            EXPECT_EQ(c.incomplete, 6) << text;
            EXPECT_NE(text.find("1 part of a folder could not be read"), std::string::npos) << text;
            checkFiles(expected, "out-folder",
                       {{"BIG1.BIN", kKeptBytes},
                        {"DOCS/BIG2.BIN", 0},
                        {"LATE/L11.TXT", 0},
                        {"LATE/L12.TXT", 0},
                        {"LATE/L13.TXT", 0},
                        {"LATE/L14.TXT", 0}});
        }
        {
            SCOPED_TRACE("cut where the second FAT copy begins, before the root folder");
            const std::string cut = shellQuote(dir + "/cut-fat.vdi") + " --volume 0";
            const std::string root = bits == 32 ? "its first cluster 2 at byte " : "its area at byte ";
            for (const std::string& said :
                 {probe("list " + cut, 1), exported("cut-fat.vdi", "out-fat", 1),
                  probe("extract " + cut + " --path ROOT/R1.TXT --out " + shellQuote(dir + "/r1.out"), 1)}) {
                EXPECT_NE(said.find("The root folder of this volume could not be read: " + root),
                          std::string::npos)
                    << said;
                EXPECT_NE(
                    said.find(" could not be read (the image file ends before it: the image was copied or "
                              "downloaded only in part)."),
                    std::string::npos)
                    << said;
                EXPECT_EQ(said.find("no FAT begins"), std::string::npos) << said;
                EXPECT_EQ(said.find("ROOT/"), std::string::npos) << said;
            }
        }
    }
}

// A volume made by mkfs.fat (one sector per cluster) with the folder DIR of 20 files, 14
// of them in its first cluster, its image's bytes.
std::vector<uint8_t> dirVolume(int bits) {
    const std::string dir = testsupport::scratchDir("fat-hole-" + std::to_string(bits));
    std::string out;
    const bool made = testsupport::run("set -e; export MTOOLS_SKIP_CHECK=1; cd " + shellQuote(dir) +
                                           "; rm -rf src vol.img; truncate -s " + (bits == 32 ? "40M" : "20M") +
                                           " vol.img; mkfs.fat -F " + std::to_string(bits) +
                                           " -s 1 vol.img >/dev/null; mmd -i vol.img ::/DIR; mkdir src; "
                                           "for k in $(seq 10 29); do head -c $((k * 97)) /dev/urandom > "
                                           "src/D$k.BIN; done; mcopy -i vol.img src/* ::/DIR/ 2>&1",
                                       &out) == 0;
    EXPECT_TRUE(made) << out;
    const std::string image = made ? fileText(dir + "/vol.img") : std::string();
    return std::vector<uint8_t>(image.begin(), image.end());
}

// A scan of the FAT volume `reader` holds, as the browser's worker runs it.
struct ReaderScan {
    browser::TopLevelRecorder top;
    RecordingMessages messages;
    std::unique_ptr<browser::VolumeScan> scan;
    ReaderScan(readWriteInterface& reader, int bits, browser::ScanMode mode = browser::ScanMode::Standard) {
        browser::ScanFeed feed;
        feed.volume.fileSystemName = bits == 32 ? L"FAT32" : L"FAT16";
        feed.volume.sizeMbText = std::to_wstring(reader.diskBytes() >> 20) + L"   MB";
        feed.reader = &reader;
        feed.tree = &top;
        feed.messages = &messages;
        scan = bits == 32 ? browser::makeFat32Scan(feed) : browser::makeFat16Scan(feed);
        browser::ScanChoice choice;
        choice.clusterSectors = 1;
        std::string why;
        EXPECT_TRUE(browser::runGuarded(*scan, mode, choice, why)) << why;
    }
    // What the scan said: its box when it refused the volume, else its incomplete text
    // (empty for a whole scan).
    std::string said() {
        if (scan->refused()) return messages.shown.empty() ? "" : platform::toUtf8(messages.shown.back().text);
        return scan->incomplete() ? platform::toUtf8(scan->incompleteText()) : "";
    }
};

// The first FAT copy unreadable under a folder of two clusters (14 of its 20 files in
// the first): the chain ends where the FAT could not be read, and the Standard scan
// says so under the FAT's own noun. The formatted drive's reading follows no chain, so
// reads the folder's first cluster alone whatever the FAT holds, and is complete.
TEST(FatCut, AnUnreadableFatLeavesAScanIncompleteOnlyWhereChainsAreFollowed) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::vector<uint8_t> bytes = dirVolume(bits);
        ASSERT_FALSE(bytes.empty());
        auto u16 = [&](size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; };
        const uint64_t fatStart = uint64_t{u16(0x0E)} * u16(0x0B);
        const uint64_t fatSectors = bits == 32 ? (u16(0x24) | uint64_t{u16(0x26)} << 16) : u16(0x16);
        for (const bool formatted : {false, true}) {
            SCOPED_TRACE(formatted ? "formatted" : "standard");
            CauseReader reader(bytes, {{fatStart, fatStart + fatSectors * u16(0x0B), ReadFailure::Unreadable}});
            browser::TopLevelRecorder top;
            browser::ScanFeed feed;
            feed.volume.fileSystemName = bits == 32 ? L"FAT32" : L"FAT16";
            feed.volume.sizeMbText = std::to_wstring(bytes.size() >> 20) + L"   MB";
            feed.reader = &reader;
            feed.tree = &top;
            auto scan = bits == 32 ? browser::makeFat32Scan(feed) : browser::makeFat16Scan(feed);
            sharedState().driveFormatted = formatted ? 1 : 0;
            std::string why;
            const bool ran = browser::runGuarded(*scan, browser::ScanMode::Standard, {}, why);
            sharedState().driveFormatted = 0;
            ASSERT_TRUE(ran) << why;
            ASSERT_FALSE(scan->refused());
            browser::TreeRules& a = scan->adapter();
            size_t files = 0;
            for (const browser::TopLevelItem& item : top.items()) {
                if (fscommon::trimmed(a.text(item.entry)) != L"DIR") continue;
                for (browser::EntryRef e = a.firstChild(item.entry); e != browser::kNoEntry;
                     e = a.nextSibling(e)) {
                    files += a.isFile(e) ? 1 : 0;
                }
            }
            EXPECT_EQ(files, 14u);
            if (formatted) {
                EXPECT_FALSE(scan->incomplete()) << platform::toUtf8(scan->incompleteText());
            } else {
                EXPECT_TRUE(scan->incomplete());
                EXPECT_EQ(
                    platform::toUtf8(scan->incompleteText()),
                    "The scan is incomplete: 1 part of the FAT could not be read. The tree shows only what "
                    "could be read.");
            }
        }
    }
}

// What only the parent of a differencing image holds fails to read with that cause: each
// part of the metadata so lost is counted under it, and each refusal names it (the DIR
// volume above, one part held by the parent at a time: DIR's first cluster, the FAT, the
// root folder, the boot sector, and in Advanced mode the part of the volume searched for
// entries that holds DIR).
TEST(FatCut, WhatOnlyTheParentImageHoldsIsCountedAndNamedSo) {
    const std::string parent =
        "only the parent image holds it: this is a differencing (snapshot) image; open its base image, or merge "
        "the snapshot chain first";
    const std::string snapshot =
        " This is a differencing (snapshot) image: open its base image, or merge the snapshot chain first. The "
        "tree shows only what could be read.";
    for (int bits : {32, 16}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        Volume v(dirVolume(bits));
        ASSERT_GT(v.bytes().size(), 0u);
        v.run();
        const browser::EntryRef dir = v.find(L"DIR        ");
        ASSERT_NE(dir, browser::kNoEntry);
        const uint64_t folder = v.clusterAt(v.parser().workingRecords[dir].firstCluster());
        const uint64_t root = bits == 32 ? v.clusterAt(2) : v.dataStart() - uint64_t{v.u16(0x11)} * 32;
        struct Case {
            const char* what;
            uint64_t from, to;
            browser::ScanMode mode;
            std::string said;  // the whole text, or (refusals) its start and end
            std::string end;
        } cases[] = {
            {"DIR's first cluster", folder, folder + v.clusterBytes(), browser::ScanMode::Standard,
             "The scan is incomplete: 1 folder could not be read, because only the parent image holds it." +
                 snapshot,
             std::string()},
            {"the FAT", v.fatStart(), v.fatStart() + v.fatSectors() * 512, browser::ScanMode::Standard,
             "The scan is incomplete: 1 part of the FAT could not be read, because only the parent image holds "
             "it." + snapshot,
             std::string()},
            {"the root folder", root, v.dataStart() + (bits == 32 ? v.clusterBytes() : 0),
             browser::ScanMode::Standard, "The root folder of this volume could not be read: ",
             " could not be read (" + parent + "). Advanced mode may still find its files."},
            {"the boot sector", 0, 512, browser::ScanMode::Standard,
             "The boot sector of this volume could not be read (" + parent + ").", std::string()},
            {"the part searched for entries that holds DIR", folder, folder + 512, browser::ScanMode::Advanced,
             "The scan is incomplete: 1 part of the volume searched for entries could not be read, because only "
             "the parent image holds it." + snapshot,
             std::string()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            CauseReader reader(v.bytes(), {{c.from, c.to, ReadFailure::ParentImage}});
            ReaderScan scan(reader, bits, c.mode);
            const std::string said = scan.said();
            if (c.end.empty()) {
                EXPECT_EQ(said, c.said);
            } else {
                EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
                ASSERT_GE(said.size(), c.end.size()) << said;
                EXPECT_EQ(said.substr(said.size() - c.end.size()), c.end) << said;
            }
        }
    }
}

// Folders whose first cluster cannot be read (mkfs.fat and mtools: DOCS/OLD and LATE,
// beside a folder made empty and one with files): each is named, by its path in the
// tree, where the scan's box says how many could not be read, and the export makes no
// empty folder in its place but names it in its summary, while every file that could
// be read is written and the folder the volume holds empty is made.
TEST(FatCut, FoldersThatCouldNotBeReadAreNamedAndNotMadeEmpty) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::string dir = testsupport::scratchDir("fat-unread-folders-" + std::to_string(bits));
        std::string out;
        ASSERT_EQ(testsupport::run(
                      "set -e; export MTOOLS_SKIP_CHECK=1; cd " + shellQuote(dir) +
                          "; rm -rf vol.img out; truncate -s " + (bits == 32 ? "40M" : "20M") +
                          " vol.img; mkfs.fat -F " + std::to_string(bits) +
                          " -s 1 vol.img >/dev/null; mmd -i vol.img ::/DOCS ::/DOCS/OLD ::/EMPTY ::/LATE\n"
                          "for f in DOCS/A1.TXT DOCS/OLD/B1.TXT LATE/L1.TXT LATE/L2.TXT R1.TXT; do\n"
                          "  head -c 3000 /dev/urandom > x; mcopy -i vol.img x ::/$f; done 2>&1",
                      &out),
                  0)
            << out;
        Volume v(dir + "/vol.img");
        v.run();
        auto firstCluster = [&](const wchar_t* path) {
            const browser::EntryRef e = v.find(path);
            EXPECT_NE(e, browser::kNoEntry) << platform::toUtf8(path);
            return e == browser::kNoEntry ? 0 : v.clusterAt(v.parser().workingRecords[e].firstCluster());
        };
        const uint64_t old = firstCluster(L"DOCS       /OLD        "), late = firstCluster(L"LATE       ");
        ASSERT_GT(old, 0u);
        CauseReader reader(v.bytes(), {{old, old + v.clusterBytes(), ReadFailure::Unreadable},
                                       {late, late + v.clusterBytes(), ReadFailure::Unreadable}});
        ReaderScan scan(reader, bits);
        EXPECT_EQ(
            scan.said(),
            "The scan is incomplete: 2 folders could not be read. The tree shows only what could be read.");
        browser::TreeRules& a = scan.scan->adapter();
        EXPECT_EQ(platform::toUtf8(browser::unreadFoldersOfVolume(a, scan.scan->rootEntry(), scan.top.items(),
                                                                  L"ROOT", L'\\')),
                  "\nFolders that could not be read:\nROOT\\DOCS\\OLD\nROOT\\LATE");

        browser::ExportStart start =
            browser::exportStart(a, browser::kNoEntry, true, scan.scan->rootEntry(), scan.top.items());
        std::filesystem::create_directories(dir + "/out");
        browser::FolderExport exporter;
        exporter.entries = start.entries;
        exporter.scanIncomplete = scan.scan->incompleteText();
        browser::ExportResult result;
        ASSERT_TRUE(exporter.run(start.folder, platform::fromUtf8(dir + "/out"), result));
        EXPECT_FALSE(result.complete());
        EXPECT_EQ(result.files, 2);
        EXPECT_EQ(result.written, 2);
        EXPECT_EQ(result.unreadFolders, 2);
        const std::string summary = platform::toUtf8(browser::exportSummary(result));
        EXPECT_EQ(summary,
                  "Export incomplete: 2 of 2 files written; 0 could not be written, 0 are incomplete, 0 were "
                  "skipped; 2 folders could not be read. " +
                      platform::toUtf8(exporter.scanIncomplete) +
                      "\nFolders that could not be read (not made):\nDOCS/OLD\nLATE");
        EXPECT_FALSE(std::filesystem::exists(dir + "/out/DOCS/OLD"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/out/LATE"));
        EXPECT_TRUE(std::filesystem::is_directory(dir + "/out/EMPTY"));
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/out/DOCS/A1.TXT"));
    }
}

// A read that fails and is not counted gives its cause to no later count. The check of
// an empty root reads the first sector of each FAT copy to tell where the FATs begin; on
// a dynamic image the block of the second copy's may lie in the part of the file that a
// copy cut short lost, while the first copy's second MiB fails for another reason: the
// FAT's part is counted as unreadable, not as lost with the image's end. (A FAT32 volume
// of 300 MiB at one sector per cluster, freshly formatted, has a FAT of more than 2 MiB.)
TEST(FatCut, AFailedReadNotCountedGivesItsCauseToNoLaterCount) {
    const std::string dir = testsupport::scratchDir("fat-uncounted");
    std::string out;
    ASSERT_EQ(testsupport::run("set -e; cd " + shellQuote(dir) +
                                   "; rm -f vol.img; truncate -s 300M vol.img; mkfs.fat -F 32 -s 1 vol.img "
                                   ">/dev/null 2>&1",
                               &out),
              0)
        << out;
    std::vector<uint8_t> first(512);
    std::ifstream(dir + "/vol.img", std::ios::binary).read(reinterpret_cast<char*>(first.data()), 512);
    Volume boot(first);
    const uint64_t fat = boot.fatStart(), fatBytes = boot.fatSectors() * 512;
    ASSERT_GT(fatBytes, uint64_t{2} << 20);
    CauseReader reader({}, {{fat + fatBytes, fat + fatBytes + 512, ReadFailure::ImageEnd},
                            {fat + (1 << 20), fat + (2 << 20), ReadFailure::Unreadable}});
    ASSERT_TRUE(reader.open(platform::fromUtf8(dir + "/vol.img")));
    ReaderScan scan(reader, 32);
    EXPECT_EQ(scan.said(),
              "The scan is incomplete: 1 part of the FAT could not be read. The tree shows only what could be "
              "read.");
}

}  // namespace
