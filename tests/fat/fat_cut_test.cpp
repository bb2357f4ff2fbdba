// Standard mode on FAT volumes whose VDI image file was cut short: volumes made by
// mkfs.fat and mtools in an order that puts a folder's second cluster and two large
// files where a cut can fall between them, the places found with fsstat and istat, and
// each image cut at one of them. fls on the whole volume is the oracle for the listing,
// the files put in for the bytes. And a volume whose FAT cannot be read, as the
// Standard scan and the formatted drive's reading see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
sectors=$(( $(stat -c %s vol.img) / 512 ))
truncate -s $(( (sectors + 4096) * 512 )) disk.raw
printf 'label: dos\nunit: sectors\nstart=2048, size=%d, type=%s\n' $sectors $type | sfdisk -q disk.raw
dd if=vol.img of=disk.raw bs=1M seek=1 conv=notrunc,sparse status=none
qemu-img convert -f raw -O vdi disk.raw disk.vdi; rm -f disk.raw
# The image file's byte that holds virtual byte $1 (qemu-img map: runs of the disk and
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
    const std::string vars =
        std::string("type=") + (bits == 32 ? "0c" : "06") + "; keep=" + std::to_string(kKeptBytes) + "\n";
    const bool made = testsupport::run(vars + script + " 2>&1", &out) == 0;
    EXPECT_TRUE(made) << out;
    return made;
}

struct Counts {
    long long files = -1, written = -1, incomplete = -1, failed = -1;
};

Counts countsOf(const std::string& text) {
    Counts c;
    const size_t at = text.rfind("files ");
    if (at != std::string::npos) {
        std::sscanf(text.c_str() + at, "files %lld written %lld incomplete %lld failed %lld", &c.files,
                    &c.written, &c.incomplete, &c.failed);
    }
    return c;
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
            const Counts c = countsOf(text);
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
            const Counts c = countsOf(text);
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

// A volume in memory whose bytes in [from, to) cannot be read.
class HoleReader : public MemoryReader {
public:
    HoleReader(std::vector<uint8_t> bytes, uint64_t from, uint64_t to)
        : MemoryReader(std::move(bytes)), from_(from), to_(to) {}
    bool read(void* buffer, uint32_t count) override {
        const int64_t at = position();
        const bool ok = MemoryReader::read(buffer, count);
        if (at < 0) return ok;
        const uint64_t begin = std::max<uint64_t>(static_cast<uint64_t>(at), from_);
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(at) + count, to_);
        if (begin >= end) return ok;
        std::memset(static_cast<uint8_t*>(buffer) + (begin - static_cast<uint64_t>(at)), 0, end - begin);
        return false;
    }

private:
    uint64_t from_, to_;
};

// The first FAT copy unreadable under a folder of two clusters (14 of its 20 files in
// the first): the chain ends where the FAT could not be read, and the Standard scan
// says so under the FAT's own noun. The formatted drive's reading follows no chain, so
// reads the folder's first cluster alone whatever the FAT holds, and is complete.
TEST(FatCut, AnUnreadableFatLeavesAScanIncompleteOnlyWhereChainsAreFollowed) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::string dir = testsupport::scratchDir("fat-hole-" + std::to_string(bits));
        std::string out;
        ASSERT_EQ(testsupport::run(
                      "set -e; export MTOOLS_SKIP_CHECK=1; cd " + shellQuote(dir) + "; truncate -s " +
                          (bits == 32 ? "40M" : "20M") + " vol.img; mkfs.fat -F " + std::to_string(bits) +
                          " -s 1 vol.img >/dev/null; mmd -i vol.img ::/DIR; mkdir src; "
                          "for k in $(seq 10 29); do head -c $((k * 97)) /dev/urandom > src/D$k.BIN; "
                          "done; mcopy -i vol.img src/* ::/DIR/ 2>&1",
                      &out),
                  0)
            << out;
        std::vector<uint8_t> bytes;
        {
            const std::string image = fileText(dir + "/vol.img");
            bytes.assign(image.begin(), image.end());
        }
        auto u16 = [&](size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; };
        const uint64_t fatStart = uint64_t{u16(0x0E)} * u16(0x0B);
        const uint64_t fatSectors = bits == 32 ? (u16(0x24) | uint64_t{u16(0x26)} << 16) : u16(0x16);
        for (const bool formatted : {false, true}) {
            SCOPED_TRACE(formatted ? "formatted" : "standard");
            HoleReader reader(bytes, fatStart, fatStart + fatSectors * u16(0x0B));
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

}  // namespace
