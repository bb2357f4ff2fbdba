// Volumes the table scan and the sector-by-sector search must see as the tools make
// them: mkfs.fat's own OEM name, ext under a GPT entry named by Linux, HFS+ in an MBR
// disk, and FAT32, exFAT and HFS+ volumes whose first boot sector or volume header is
// gone while the backup remains. Disks are made here with truncate, sgdisk/sfdisk,
// mkfs.fat + mcopy, mke2fs -d, and the exFAT and HFS+ fixture volumes; each volume's
// files are checked through grenvale-probe's list and export against the files put in
// (FAT32, ext4, HFS+) or tsk_recover's copy of the intact volume (exFAT).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::probePath;
using testsupport::run;
using testsupport::scratchDir;
using testsupport::shellQuote;

namespace {

std::string probe(const std::string& args, int* rc = nullptr) {
    std::string out;
    const int status = run(shellQuote(probePath()) + " " + args + " 2>&1", &out);
    if (rc != nullptr) *rc = status;
    return out;
}

// Runs a bash script with `dir` as its working folder; the test fails when it fails.
void script(const std::string& dir, const std::string& body) {
    std::string out;
    const int rc = run("cd " + shellQuote(dir) + " && bash -euo pipefail -c " + shellQuote(body) + " 2>&1", &out);
    ASSERT_EQ(rc, 0) << out;
}

// The disks, made once for the suite: gpt*.vdi and mbr*.vdi with FAT32, ext4 (1 KiB
// blocks: a backup superblock in group 1), exFAT and HFS+ in this order; *-damaged.vdi
// with the first boot sector of the FAT32 and exFAT volumes, the ext4 superblock and
// the HFS+ volume header zeroed. truth/<fs>/ holds each volume's files.
const std::string& disks() {
    static const std::string dir = [] {
        // ctest runs each test as a process of its own: each makes its own disks.
        const std::string d =
            scratchDir(std::string("volume-visibility-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string exfat = fixture("exfat/main.img");
        const std::string hfs = fixture("hfsplus/default.img");
        const std::string hfsSrc = fixture("hfsplus/src");
        script(d, R"(
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
mkdir -p src/Docs "src/Deep/sub folder/inner folder" truth
printf 'a small text file\n' > src/Docs/small.txt
head -c 300000 /dev/urandom > src/Docs/big.bin
head -c 70001 /dev/urandom > "src/Deep/sub folder/inner folder/odd.bin"
: > src/Docs/empty.txt
truncate -s 64M fat32.img
mkfs.fat -F 32 -n VISFAT32 fat32.img >/dev/null
mcopy -s -i fat32.img src/Docs src/Deep ::/
mke2fs -q -F -t ext4 -b 1024 -d src ext4.img 16M
cp ')" + exfat + R"(' exfat.img
cp ')" + hfs + R"(' hfs.img
mkdir -p truth/fat32 truth/ext4 truth/exfat truth/hfs
cp -r src/. truth/fat32/; cp -r src/. truth/ext4/
# tsk_recover also writes the volume's own metadata files, which are no files of it.
tsk_recover -f exfat -a exfat.img truth/exfat >/dev/null
rm -f truth/exfat/'$ALLOC_BITMAP' truth/exfat/'$UPCASE_TABLE'
# The export gives the recycle bin's data file its former name (tested with the bin).
rm -f truth/exfat/'$RECYCLE.BIN/$RAB12CD.txt'
cp -r ')" + hfsSrc + R"('/Docs/. truth/hfs/

# The volumes one after another from sector 2048, each at a whole MiB.
starts=(); sectors=(); at=2048
for v in fat32 ext4 exfat hfs; do
    n=$(( $(stat -c %s $v.img) / 512 )); starts+=($at); sectors+=($n)
    at=$(( at + (n + 2047) / 2048 * 2048 ))
done
echo "${starts[*]}" > starts.txt
total=$(( at + 2048 ))
place() { dd if=$1.img of=$2 bs=512 seek=$3 conv=notrunc,sparse status=none; }
types=(0700 8300 0700 af00)
names=("" "Linux filesystem" "Basic data partition" "Apple HFS")
truncate -s $(( total * 512 )) gpt.raw
args=()
for i in 0 1 2 3; do
    args+=(-n $((i + 1)):${starts[$i]}:$(( starts[i] + sectors[i] - 1 )) -t $((i + 1)):${types[$i]})
    [ -n "${names[$i]}" ] && args+=(-c $((i + 1)):"${names[$i]}")
done
sgdisk -o "${args[@]}" gpt.raw >/dev/null
truncate -s $(( total * 512 )) mbr.raw
{ echo "label: dos"; echo "unit: sectors"
  t=(c 83 7 af); for i in 0 1 2 3; do echo "start=${starts[$i]}, size=${sectors[$i]}, type=${t[$i]}"; done
} | sfdisk -q mbr.raw
for disk in gpt mbr; do
    i=0; for v in fat32 ext4 exfat hfs; do place $v $disk.raw ${starts[$i]}; i=$((i + 1)); done
    cp --sparse=always $disk.raw $disk-damaged.raw
    dd if=/dev/zero of=$disk-damaged.raw bs=512 seek=${starts[0]} count=1 conv=notrunc status=none
    dd if=/dev/zero of=$disk-damaged.raw bs=512 seek=$(( starts[1] + 2 )) count=2 conv=notrunc status=none
    dd if=/dev/zero of=$disk-damaged.raw bs=512 seek=${starts[2]} count=1 conv=notrunc status=none
    dd if=/dev/zero of=$disk-damaged.raw bs=512 seek=$(( starts[3] + 2 )) count=1 conv=notrunc status=none
    for k in $disk $disk-damaged; do qemu-img convert -f raw -O vdi $k.raw $k.vdi; rm -f $k.raw; done
done
)");
        return d;
    }();
    return dir;
}

struct Listed {
    bool folder;
    uint64_t size;
};

// probe list: path below ROOT -> entry.
std::map<std::string, Listed> listing(const std::string& out) {
    std::map<std::string, Listed> entries;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = testsupport::splitTabs(line);
        if (f.size() != 4 || f[3].rfind("ROOT/", 0) != 0) continue;
        entries[f[3].substr(5)] = {f[0] == "D", std::stoull(f[2])};
    }
    return entries;
}

// Every file under `truth` (relative path -> size), from find.
std::map<std::string, uint64_t> filesUnder(const std::string& truth) {
    std::string out;
    run("cd " + shellQuote(truth) + " && find . -type f -printf '%P\\t%s\\n'", &out);
    std::map<std::string, uint64_t> files;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = testsupport::splitTabs(line);
        if (f.size() == 2) files[f[0]] = std::stoull(f[1]);
    }
    return files;
}

// Lists and exports volume `index` and compares both with the files of `truth`:
// every file listed with its size and written byte for byte.
void expectVolumeFiles(const std::string& image, int index, bool gpt, const std::string& truth,
                       const std::string& exportRoot) {
    const std::string volume = " --volume " + std::to_string(index) + (gpt ? " --gpt" : "");
    int rc = -1;
    const std::string listed = probe("list " + shellQuote(image) + volume, &rc);
    ASSERT_EQ(rc, 0) << listed;
    const std::map<std::string, Listed> entries = listing(listed);
    const std::map<std::string, uint64_t> files = filesUnder(truth);
    ASSERT_GE(files.size(), 3u) << truth;
    const std::string prefix = exportRoot == "ROOT" ? "" : exportRoot.substr(5) + "/";
    for (const auto& [path, size] : files) {
        auto it = entries.find(prefix + path);
        if (it == entries.end()) {
            ADD_FAILURE() << "not listed: " << prefix + path;
            continue;
        }
        EXPECT_FALSE(it->second.folder) << path;
        EXPECT_EQ(it->second.size, size) << path;
    }
    static int exports = 0;
    const std::string out = scratchDir("volume-visibility-export-" + std::to_string(++exports)) + "/out";
    const std::string exported =
        probe("export " + shellQuote(image) + volume + " --path " + exportRoot + " --out " + shellQuote(out), &rc);
    // The exFAT volume holds deleted files whose clusters others took since: they are
    // written and reported incomplete. Every file in use must still come out whole.
    if (truth.find("/exfat") != std::string::npos) {
        ASSERT_TRUE(rc == 0 || (rc == 1 && exported.find(" failed 0 skipped 0") != std::string::npos)) << exported;
    } else {
        ASSERT_EQ(rc, 0) << exported;
    }
    std::string differing;
    run("bash -c " + shellQuote("cd " + shellQuote(truth) +
                                " && find . -type f -print0 | while IFS= read -r -d '' f; do cmp -s \"$f\" " +
                                shellQuote(out) + "/\"$f\" || echo \"$f\"; done"),
        &differing);
    EXPECT_EQ(differing, "") << "files missing or different in the export of " << exportRoot;
}

std::vector<std::string> volumeNames(const std::string& image, bool gpt) {
    int rc = -1;
    const std::string out = probe("volumes " + shellQuote(image) + (gpt ? " --gpt" : ""), &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = testsupport::splitTabs(line);
        if (f.size() == 4) names.push_back(f[1]);
    }
    return names;
}

// The table scan names every volume by what it holds, with the first boot sector or
// volume header intact or zeroed, and the parser it chooses lists and writes the files
// the volume holds.
TEST(VolumeVisibility, TableScanNamesEachVolumeAndItsParserReadsIt) {
    const std::string& dir = disks();
    const std::vector<std::string> want = {"FAT32", "extX", "FAT64", "HFS+"};
    struct Volume {
        const char* truth;
        const char* exportRoot;
    };
    const Volume volumes[] = {{"fat32", "ROOT"}, {"ext4", "ROOT"}, {"exfat", "ROOT"}, {"hfs", "ROOT/Docs"}};
    for (const char* disk : {"gpt", "gpt-damaged", "mbr", "mbr-damaged"}) {
        SCOPED_TRACE(disk);
        const bool gpt = std::string(disk).rfind("gpt", 0) == 0;
        const std::string image = dir + "/" + disk + ".vdi";
        ASSERT_EQ(volumeNames(image, gpt), want);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(volumes[i].truth);
            expectVolumeFiles(image, i, gpt, dir + "/truth/" + volumes[i].truth, volumes[i].exportRoot);
        }
    }
}

// The sizes the table scan gives the volumes it names by their contents: FAT and exFAT
// from their boot sectors (the backups' when the first is zeroed), the rest from the
// GPT entry, in MiB.
TEST(VolumeVisibility, GptRowsTakeTheBackupBootSectorsSizes) {
    const std::string& dir = disks();
    std::ifstream startsFile(dir + "/starts.txt");
    std::vector<long long> starts(4);
    for (long long& s : starts) startsFile >> s;
    for (const char* disk : {"gpt", "gpt-damaged"}) {
        EXPECT_EQ(probe("volumes " + shellQuote(dir + "/" + disk + ".vdi") + " --gpt"),
                  "0\tFAT32\t64  MB\t" + std::to_string(starts[0]) + "\n1\textX\t16\t" + std::to_string(starts[1]) +
                      "\n2\tFAT64\t24  MB\t" + std::to_string(starts[2]) + "\n3\tHFS+\t1\t" +
                      std::to_string(starts[3]) + "\n")
            << disk;
    }
}

// The sector-by-sector search knows FAT volumes by their parameter blocks: mkfs.fat's
// FAT16 and FAT32 volumes of common sizes (their FATs of every size mkfs.fat chooses)
// are each listed once from their first sector, with the table gone, and with the size
// minfo reads from the boot sector (mkfs.fat leaves a partial cluster out).
TEST(VolumeVisibility, AdvancedSearchFindsMkfsFatVolumesOfCommonSizes) {
    const std::string dir = scratchDir("volume-visibility-search");
    struct Fat {
        int bits;
        int mib;
    };
    const Fat fats[] = {{16, 16}, {16, 100}, {16, 260}, {32, 64}, {32, 300}, {32, 1024}};
    std::string body = "export MTOOLS_SKIP_CHECK=1; at=2048; : > expected.txt; i=0\n";
    for (const Fat& f : fats) {
        body += "truncate -s " + std::to_string(f.mib) + "M v.img; mkfs.fat -F " + std::to_string(f.bits) +
                " v.img >/dev/null\n"
                "truncate -s $(( (at + " + std::to_string(f.mib) + " * 2048 + 2048) * 512 )) disk.raw\n"
                "dd if=v.img of=disk.raw bs=512 seek=$at conv=notrunc,sparse status=none\n"
                "n=$(minfo -i v.img | awk '/^(small|big) size:/ && $3 > 0 {print $3}'); rm v.img\n"
                "printf '%d\\tFAT" + std::to_string(f.bits) + "\\t%d  MB\\t%d\\n' $i $(( n / 2048 )) $at >> expected.txt\n"
                "at=$(( at + " + std::to_string(f.mib) + " * 2048 + 2048 )); i=$((i + 1))\n";
    }
    body += "qemu-img convert -f raw -O vdi disk.raw disk.vdi; rm disk.raw\n";
    script(dir, body);
    std::string expected;
    run("cat " + shellQuote(dir + "/expected.txt"), &expected);
    int rc = -1;
    EXPECT_EQ(probe("volumes " + shellQuote(dir + "/disk.vdi") + " --advanced --skip", &rc), expected);
    EXPECT_EQ(rc, 0);
}

}  // namespace
