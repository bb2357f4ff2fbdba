// Standard mode on volumes whose root folder cannot be read where the boot sector puts
// it: volumes made by mkfs.fat and mcopy, damaged here (a partition cut short by the end
// of the disk, a patched parameter block), each refused by list, export and extract with
// the reason; and the volumes that must still be read (freshly formatted and empty,
// formatted with 4096-byte sectors, cut short behind their root).
#include <gtest/gtest.h>

#include <string>

#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using testsupport::shellQuote;
using namespace fattest;

namespace {

struct RootCase {
    const char* name;
    int sizeMiB;
    const char* mkfs;
    const char* type;    // the partition's type
    bool withFile;       // hello.txt in the root
    const char* damage;  // shell lines run on vol.img (put8, put16, put32 OFFSET VALUE)
    // The disk ends `cut` 512-byte sectors after the partition's start (Start) or its
    // first data sector (Data), or behind the whole partition (Whole). The VDI reader maps
    // whole blocks of 1 MiB, so a disk that is to end a few sectors into the volume ends
    // on a block's end: the partition then starts `cut` sectors before its second MiB
    // ends (otherwise at sector 2048).
    long cut;
    enum { Whole, Start, Data } from;
    // Refused: the text the refusal must hold; null: read, with hello.txt whole.
    const char* refusal;
};

// Makes vol.img as the case says, damages it and wraps it into disk.vdi (one MBR
// partition); returns the case's folder.
std::string makeDisk(const RootCase& c, bool& made) {
    const std::string dir = testsupport::scratchDir(std::string("fat-root-") + c.name);
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C; cd " + shellQuote(dir) + "\n";
    script += R"sh(put() { for i in $(seq 0 $(($3 - 1))); do
  printf "\\$(printf '%03o' $(( ($2 >> (8 * i)) & 255 )))" | dd of=vol.img bs=1 seek=$(($1 + i)) conv=notrunc status=none
done; }
put8() { put $1 $2 1; }; put16() { put $1 $2 2; }; put32() { put $1 $2 4; }
u8() { od -An -tu1 -j$1 -N1 vol.img | tr -d ' '; }; u16() { od -An -tu2 -j$1 -N2 vol.img | tr -d ' '; }
u32() { od -An -tu4 -j$1 -N4 vol.img | tr -d ' '; }
rm -f vol.img disk.raw disk.vdi
)sh";
    script += "truncate -s " + std::to_string(c.sizeMiB) + "M vol.img\nmkfs.fat " + c.mkfs + " vol.img >/dev/null\n";
    script += "head -c 7000 /dev/urandom > hello.txt\n";
    if (c.withFile) script += "mcopy -i vol.img hello.txt ::/\n";
    // The first data sector in 512-byte units, from the fields before the damage.
    script += R"sh(bps=$(u16 11); fat=$(u16 22); [ "$fat" -eq 0 ] && fat=$(u32 36)
data=$(( ($(u16 14) + $(u8 16) * fat) * bps / 512 + ($(u16 17) * 32 + 511) / 512 ))
)sh";
    script += std::string(c.damage) + "\n";
    script += "cut=" + (c.from == RootCase::Whole ? std::string("whole") : std::to_string(c.cut));
    script += std::string("; from=") + (c.from == RootCase::Data ? "$data" : "0");
    script += "; start=" + std::to_string(c.from == RootCase::Start ? 4096 - c.cut : 2048) + "\n";
    script += R"sh(sectors=$(( $(stat -c %s vol.img) / 512 ))
truncate -s $(( (sectors + start + 2048) * 512 )) disk.raw
)sh";
    script += "printf 'label: dos\\nunit: sectors\\nstart=%d, size=%d, type=" + std::string(c.type) +
              "\\n' $start $sectors | sfdisk -q disk.raw\n";
    script += R"sh(dd if=vol.img of=disk.raw bs=1M oflag=seek_bytes seek=$((start * 512)) conv=notrunc,sparse status=none
[ "$cut" != whole ] && truncate -s $(( (start + from + cut) * 512 )) disk.raw
qemu-img convert -f raw -O vdi disk.raw disk.vdi; rm -f disk.raw
)sh";
    std::string out;
    made = testsupport::run(script + " 2>&1", &out) == 0;
    EXPECT_TRUE(made) << c.name << "\n" << out;
    return dir;
}

// A root folder that cannot be read refuses the volume: no empty tree called done, and
// the reason names what could not be read and Advanced mode. A volume whose root can be
// read is not refused, however empty, small-sectored or cut short behind the root.
TEST(FatRoot, AVolumeWhoseRootCannotBeReadIsRefused) {
    const RootCase cases[] = {
        // The disk ends behind the boot sector: neither the FAT nor the root is on it.
        {"fat16-disk-ends-after-boot", 20, "-F 16 -s 4", "06", true, "", 1, RootCase::Start,
         "its area at byte 43008 lies beyond the end of the disk (512 bytes)"},
        {"fat32-disk-ends-before-fat", 40, "-F 32 -s 1", "0c", true, "", 16, RootCase::Start,
         "the FAT entry of its first cluster at byte 16392 lies beyond the end of the disk"},
        {"fat32-disk-ends-before-data", 300, "-F 32 -s 1", "0c", true, "", -2048, RootCase::Data,
         "its first cluster at byte"},
        // Parameter blocks patched: the FATs and the root land elsewhere on the volume.
        {"fat16-4096-byte-sectors", 20, "-F 16 -s 4", "06", true, "put16 11 4096", 0, RootCase::Whole,
         "FAT copy 1 of 2 at byte 16384, where no FAT begins"},
        {"fat16-reserved-ffff", 50, "-F 16 -s 4", "06", true, "put16 14 65535", 0, RootCase::Whole,
         "FAT copy 1 of 2 at byte 33553920, where no FAT begins"},
        {"fat16-255-fats", 20, "-F 16 -s 4", "06", true, "put8 16 255", 0, RootCase::Whole, "FAT copy 3 of 255"},
        {"fat16-no-root-entries", 20, "-F 16 -s 4", "06", true, "put16 17 0", 0, RootCase::Whole, "gives it no entries"},
        {"fat32-4096-byte-sectors", 40, "-F 32 -s 1", "0c", true, "put16 11 4096", 0, RootCase::Whole,
         "FAT copy 1 of 2 at byte 131072, where no FAT begins"},
        {"fat32-reserved-ffff", 40, "-F 32 -s 1", "0c", true, "put16 14 65535", 0, RootCase::Whole, "FAT copy 1 of 2"},
        {"fat32-root-cluster-out-of-range", 40, "-F 32 -s 1", "0c", true, "put32 44 268435440", 0, RootCase::Whole,
         "its first cluster 268435440 is no cluster of the volume"},
        // The root's entries zeroed, the FAT still giving the file its cluster.
        {"fat16-root-wiped", 20, "-F 16 -s 4", "06", true,
         "dd if=/dev/zero of=vol.img bs=512 seek=$(( ($(u16 14) + $(u8 16) * fat) * bps / 512 )) "
         "count=$(( ($(u16 17) * 32 + 511) / 512 )) conv=notrunc status=none",
         0, RootCase::Whole, "its entries are all zero, while the FAT gives cluster"},
        {"fat32-root-wiped", 40, "-F 32 -s 1", "0c", true,
         "dd if=/dev/zero of=vol.img bs=512 seek=$data count=$(u8 13) conv=notrunc status=none", 0, RootCase::Whole,
         "its entries are all zero, while the FAT gives cluster"},
        // Read as they are.
        {"fat16-empty", 20, "-F 16 -s 4", "06", false, "", 0, RootCase::Whole, nullptr},
        {"fat32-empty", 40, "-F 32 -s 1", "0c", false, "", 0, RootCase::Whole, nullptr},
        {"fat16-sectors-of-4096", 64, "-F 16 -S 4096 -s 1", "06", true, "", 0, RootCase::Whole, nullptr},
        {"fat32-sectors-of-4096", 300, "-F 32 -S 4096 -s 1", "0c", true, "", 0, RootCase::Whole, nullptr},
        // The partition runs past the disk's end, but the FAT, the root and the file are on it.
        {"fat16-disk-ends-behind-root", 20, "-F 16 -s 4", "06", true, "", 64, RootCase::Data, nullptr},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = false;
        const std::string dir = makeDisk(c, made);
        if (!made) continue;
        const std::string disk = shellQuote(dir + "/disk.vdi") + " --volume 0";
        const int status = c.refusal != nullptr ? 1 : 0;
        const std::string listed = probe("list " + disk, status);
        const std::string exported = probe("export " + disk + " --path ROOT --out " + shellQuote(dir + "/out"), status);
        const std::string extracted =
            probe("extract " + disk + " --path ROOT/hello.txt --out " + shellQuote(dir + "/hello.out"),
                  c.refusal != nullptr ? 1 : c.withFile ? 0 : 2);
        if (c.refusal != nullptr) {
            for (const std::string* said : {&listed, &exported, &extracted}) {
                EXPECT_NE(said->find("The root folder of this volume could not be read: "), std::string::npos) << *said;
                EXPECT_NE(said->find(c.refusal), std::string::npos) << *said;
                EXPECT_NE(said->find("Advanced mode may still find its files."), std::string::npos) << *said;
            }
            EXPECT_EQ(listed.find("ROOT/"), std::string::npos) << listed;
            EXPECT_EQ(exported.find("files "), std::string::npos) << exported;
            continue;
        }
        if (!c.withFile) {
            EXPECT_EQ(listed, "");
            EXPECT_NE(exported.find("files 0 written 0 incomplete 0 failed 0"), std::string::npos) << exported;
            continue;
        }
        EXPECT_EQ(listed, "F\t0\t7000\tROOT/hello.txt\n");
        EXPECT_NE(exported.find("files 1 written 1 incomplete 0 failed 0"), std::string::npos) << exported;
        EXPECT_EQ(testsupport::run("cmp " + shellQuote(dir + "/hello.txt") + " " + shellQuote(dir + "/hello.out") +
                                   " && cmp " + shellQuote(dir + "/hello.txt") + " " + shellQuote(dir + "/out/hello.txt")),
                  0);
    }
}

}  // namespace
