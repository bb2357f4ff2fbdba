// grenvale-probe volumes and dump, run as a program.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/vdi_reader.h"
#include "tests/disk/disk_test_util.h"

using testsupport::fixture;
using testsupport::ProbeOutput;
using testsupport::probePath;
using testsupport::run;
using testsupport::runProbe;
using testsupport::scratchDir;
using testsupport::shellQuote;

namespace {

// Runs the probe binary with the given arguments and returns only its stdout, because stderr goes
// to /dev/null; the exit status is stored in rc only when a pointer is passed.
std::string probe(const std::string& args, int* rc = nullptr) {
    std::string out;
    // shellQuote wraps the binary path so that a path with spaces still runs as one word.
    int status = run(shellQuote(probePath()) + " " + args + " 2>/dev/null", &out);
    if (rc != nullptr) *rc = status;
    return out;
}

// Each line of the volume list is tab-separated: an index, a type, a size and a start sector, as
// the expected strings show. The MBR list must match exactly, line by line.
TEST(ProbeVolumes, TableScanLines) {
    int rc = -1;
    EXPECT_EQ(probe("volumes " + shellQuote(fixture("disk/mbr.vhd")), &rc),
              "0\tNTFS\t8   MB\t2048\n"
              "1\tFAT16\t25   MB\t22528\n"
              "2\textX\t8   MB\t75776\n"
              "3\tFAT64\t8   MB\t94208\n"
              "4\tFAT32\t34   MB\t112640\n");
    EXPECT_EQ(rc, 0);
    std::string gpt = probe("volumes " + shellQuote(fixture("disk/gpt.vmdk")) + " --gpt", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(gpt.find("5\textX\t8\t215040\n"), std::string::npos) << gpt;
    EXPECT_NE(gpt.find("6\tHFS+\t2\t231424\n"), std::string::npos) << gpt;
}

// The GPT table in this image is wiped, so volumes can only come from the advanced search. The
// expected list shows hits numbered from 0 in disk order.
TEST(ProbeVolumes, AdvancedSearchLines) {
    int rc = -1;
    const std::string image = shellQuote(fixture("disk/gpt-wiped.vdi"));
    EXPECT_EQ(probe("volumes " + image + " --advanced --skip", &rc),
              "0\tNTFS\t7   MB\t2048\n"
              "1\tFAT16\t25  MB\t22528\n"
              "2\tFAT32\t34  MB\t75776\n"
              "3\tFAT16\t25  MB\t145408\n"
              "4\tFAT64\t8  MB\t198656\n"
              "5\tHFS+\t1  MB\t231424\n");
    EXPECT_EQ(rc, 0);
    // With --range, the list is numbered from 0 again. It holds two FAT32 hits whose starts are 6
    // sectors apart.
    EXPECT_EQ(probe("volumes " + image + " --advanced --range 75000 75100", &rc),
              "0\tFAT32\t34  MB\t75776\n"
              "1\tFAT32\t34  MB\t75782\n");
}

// A VHDX image (qemu-img's) is named as what it is, which is not read; a file that is
// no image at all stays "not a disk image".
TEST(ProbeVolumes, VhdxIsNamedAndNotRead) {
    // Each test gets its own scratch directory, so files made by different tests do not collide.
    const std::string dir = scratchDir("probe-vhdx");
    const std::string vhdx = dir + "/disk.vhdx", plain = dir + "/plain.img";
    // This needs qemu-img on PATH. The plain file is 1 MiB of random bytes, which the test expects
    // to match no image format.
    ASSERT_EQ(run("qemu-img create -q -f vhdx " + shellQuote(vhdx) + " 64M && head -c 1048576 /dev/urandom > " +
                  shellQuote(plain)),
              0);
    // runProbe returns the exit code, stdout and stderr separately, so each can be checked on its
    // own.
    const ProbeOutput said = runProbe("volumes " + shellQuote(vhdx), dir);
    // Exit 2 is a refusal: nothing goes to stdout, and stderr carries one explaining line.
    EXPECT_EQ(said.rc, 2);
    EXPECT_EQ(said.out, "");
    EXPECT_EQ(said.err, "grenvale-probe: " + vhdx +
                            ": This file is a VHDX image (Hyper-V's format); VHDX images are not read. Convert it "
                            "to a VDI, a dynamic VHD or a VMDK image first.\n");
    const ProbeOutput none = runProbe("volumes " + shellQuote(plain), dir);
    EXPECT_EQ(none.rc, 2);
    EXPECT_EQ(none.err, "grenvale-probe: not a disk image " + plain + "\n");
}

TEST(ProbeDump, WholeDiskEqualsQemuAndNeverOverwrites) {
    const std::string dir = scratchDir("probe-dump");
    const std::string image = fixture("disk/scattered.vdi");
    int rc = -1;
    // Only the exit code of this dump matters here; stdout is ignored.
    probe("dump " + shellQuote(image) + " " + shellQuote(dir + "/out.img"), &rc);
    ASSERT_EQ(rc, 0);
    // cmp -s exits 0 only when the two files are byte-identical, so the dump must equal qemu-img's
    // flat copy exactly.
    const std::string raw = disktest::qemuRaw(image, dir);
    EXPECT_EQ(run("cmp -s " + shellQuote(raw) + " " + shellQuote(dir + "/out.img")), 0);

    // The target file already exists. The dump must refuse it with exit 2 and leave its four bytes
    // unchanged.
    testsupport::writeFile(dir + "/keep.img", {'k', 'e', 'e', 'p'});
    probe("dump " + shellQuote(image) + " " + shellQuote(dir + "/keep.img"), &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(testsupport::readFile(dir + "/keep.img"), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Images as VirtualBox and VMware keep a VM's disk, each over the same FAT32 disk of
// five 3 MB files and one with 3 MiB of zeros in its middle: VirtualBox's zero blocks
// read as zeros, so the list, the export and the copy are whole; a snapshot child
// (a differencing VDI, VMware's VMDK children) is named once with how much only its
// parent holds, and what it does not hold is never written as data: the export is
// incomplete and says why, the copy is partial and says so, both exit 1.
TEST(ProbeSnapshots, WhatOnlyTheParentHoldsIsNeverTakenForZeros) {
    const std::string dir = scratchDir("probe-snapshots");
    // All four cases are images of the same disk, so qemu's flat copy of snap-zero.vdi is the
    // reference for every copy's size and bytes.
    const std::string disk = disktest::qemuRaw(fixture("disk/snap-zero.vdi"), dir);
    const std::vector<unsigned char> raw = testsupport::readFile(disk);
    // Common start of the differencing notice; each case appends how it names the parent (a UUID
    // or a file name).
    const std::string differencing =
        "grenvale-probe: This is a differencing (snapshot) image: it holds only what was "
        "written since its snapshot, and only its parent image (";
    // A null exported means no export or extract is run, because the bare child lists no volume. A
    // null copySays means the image holds the whole disk.
    const struct Case {
        const char* image;
        const char* listed;
        std::string notice;    // the volume list's stderr starts so
        const char* holds;     // and says
        const char* exported;  // the export's counts
        const char* copySays;  // the copy's stderr, after "The copy is partial: "
    } cases[] = {
        {"snap-zero.vdi", "0\tFAT32\t64   MB\t2048\n", "", "", "files 6 written 6 incomplete 0", nullptr},
        {"snap-diff.vdi", "0\tFAT32\t64   MB\t2048\n", differencing + "UUID ",
         ") holds 16.00 MB of its disk.", "files 6 written 0 incomplete 6",
         "this is a differencing (snapshot) image, and the 16.00 MB of the disk that only its parent image "
         "(UUID "},
        {"snap-child.vmdk", "0\tFAT32\t64   MB\t2048\n", differencing + "snap-base.vmdk",
         ") holds 62.00 MB of its disk.", "files 6 written 0 incomplete 6",
         "this is a differencing (snapshot) image, and the 62.00 MB of the disk that only its parent image "
         "(snap-base.vmdk) holds could not be written"},
        {"snap-child-bare.vmdk", "", differencing + "snap-base.vmdk", ") holds 66.00 MB of its disk.",
         nullptr,
         "this is a differencing (snapshot) image, and the 66.00 MB of the disk that only its parent image "
         "(snap-base.vmdk) holds could not be written"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure in this iteration with the image name.
        SCOPED_TRACE(c.image);
        const std::string image = shellQuote(fixture(std::string("disk/") + c.image));
        const ProbeOutput volumes = runProbe("volumes " + image, dir);
        EXPECT_EQ(volumes.rc, 0);
        EXPECT_EQ(volumes.out, c.listed);
        if (c.notice.empty()) {
            EXPECT_EQ(volumes.err, "");
        } else {
            // Position 0 means stderr begins with the notice. The newline count of 1 below means
            // the notice takes exactly one line.
            EXPECT_EQ(volumes.err.find(c.notice), 0u) << volumes.err;
            EXPECT_TRUE(contains(volumes.err, c.holds)) << volumes.err;
            EXPECT_EQ(std::count(volumes.err.begin(), volumes.err.end(), '\n'), 1) << volumes.err;
        }

        if (c.exported != nullptr) {
            const std::string out = dir + "/" + c.image + ".files";
            const ProbeOutput exported =
                runProbe("export " + image + " --volume 0 --path ROOT --out " + shellQuote(out), dir);
            // The counts line shows whether any file was written whole. For example, the children
            // report "files 6 written 0 incomplete 6".
            EXPECT_TRUE(contains(exported.out, c.exported)) << exported.out;
            if (c.copySays == nullptr) {
                EXPECT_EQ(exported.rc, 0);
                // In a whole export, stdout starts with "work done". Then each of the six files
                // must match its fixture byte for byte.
                EXPECT_EQ(exported.out.find("work done\n"), 0u) << exported.out;
                for (const char* name :
                     {"file1.bin", "file2.bin", "file3.bin", "file4.bin", "file5.bin", "zeros.bin"}) {
                    EXPECT_EQ(testsupport::readFile(out + "/" + name),
                              testsupport::readFile(fixture(std::string("disk/snap-files/") + name)))
                        << name;
                }
            } else {
                // A partial export exits 1 rather than 2, which is for refusals.
                EXPECT_EQ(exported.rc, 1);
                // An export that is not whole says so on stderr.
                EXPECT_TRUE(contains(exported.err,
                                     "This is a differencing (snapshot) image: what only its parent "
                                     "image holds was written as zeros, and the files with such parts "
                                     "are incomplete."))
                    << exported.err;
            }
            // One file, as extract writes it: whole from the zero blocks' image, otherwise
            // incomplete, with the same note.
            const ProbeOutput extracted =
                runProbe("extract " + image + " --volume 0 --path ROOT/file2.bin --out " +
                             shellQuote(out + "/extracted.bin"),
                         dir);
            // file2.bin is extracted on its own. It is whole only from the zero-block image; from
            // the children it yields exactly two stderr lines.
            if (c.copySays == nullptr) {
                EXPECT_EQ(extracted.rc, 0) << extracted.err;
                EXPECT_EQ(testsupport::readFile(out + "/extracted.bin"),
                          testsupport::readFile(fixture("disk/snap-files/file2.bin")));
            } else {
                EXPECT_EQ(extracted.rc, 1);
                EXPECT_EQ(extracted.err,
                          "grenvale-probe: ROOT/file2.bin was not written completely\n"
                          "grenvale-probe: This is a differencing (snapshot) image: what only its parent image "
                          "holds was written as zeros, and the files with such parts are incomplete.\n");
            }
        }

        const std::string copy = dir + "/" + c.image + ".img";
        // The dump runs for every case, the bare child included, even though that child has no
        // volume to list.
        const ProbeOutput dumped = runProbe("dump " + image + " " + shellQuote(copy), dir);
        const std::vector<unsigned char> copied = testsupport::readFile(copy);
        // A partial copy still has the full disk size: what the parent holds is written as zeros,
        // not left out. ASSERT ends the whole test if the sizes differ.
        ASSERT_EQ(copied.size(), raw.size());
        if (c.copySays == nullptr) {
            EXPECT_EQ(dumped.rc, 0);
            EXPECT_EQ(dumped.err, "");
            EXPECT_TRUE(copied == raw);
        } else {
            EXPECT_EQ(dumped.rc, 1);
            EXPECT_EQ(dumped.err.find(std::string("grenvale-probe: The copy is partial: ") + c.copySays), 0u)
                << dumped.err;
            // The children hold the disk's first 4 MiB (the bare one nothing); the
            // parent's part is zeros in the copy.
            const size_t held = contains(c.image, "bare") ? 0 : 4 << 20;
            EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + held, raw.begin()));
            // From 4 MiB to 18 MiB the copy must be all zeros while the reference is not. This
            // proves the zeros come from the missing parent and not from data that happened to be
            // zero.
            EXPECT_TRUE(std::all_of(copied.begin() + (4 << 20), copied.begin() + (18 << 20),
                                    [](unsigned char b) { return b == 0; }));
            EXPECT_FALSE(std::all_of(raw.begin() + (4 << 20), raw.begin() + (18 << 20),
                                     [](unsigned char b) { return b == 0; }));
        }
    }
}

// The copy of an image file cut short keeps every byte the file still holds: each block
// the cut left whole is the disk's, the rest zeros; it is reported as partial, with how
// much of the disk the file lacks, and exits 1.
TEST(ProbeDump, CutImageIsCopiedAsFarAsItsFileGoesAndCalledPartial) {
    const std::string dir = scratchDir("probe-dump-cut");
    const std::string image = fixture("disk/mbr.vdi");
    const std::string rawPath = disktest::qemuRaw(image, dir);
    const std::vector<unsigned char> raw = testsupport::readFile(rawPath);
    std::vector<unsigned char> bytes = testsupport::readFile(image);
    // The cut falls at 60 % of the file plus 100 bytes. For a file of 10,000,000 bytes, that is
    // 6,000,100.
    const uint64_t cutAt = bytes.size() * 6 / 10 + 100;
    bytes.resize(cutAt);
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.vdi", bytes));
    const ProbeOutput dumped =
        runProbe("dump " + shellQuote(dir + "/cut.vdi") + " " + shellQuote(dir + "/cut.img"), dir);
    EXPECT_EQ(dumped.rc, 1);
    EXPECT_EQ(
        dumped.err.find("grenvale-probe: The copy is partial: the image file ends early (it was copied or "
                        "downloaded only in part), and the "),
        0u)
        << dumped.err;
    const std::vector<unsigned char> copied = testsupport::readFile(dir + "/cut.img");
    ASSERT_EQ(copied.size(), raw.size());

    // The uncut image is opened directly to read its block map, so the test knows where each disk
    // block sits in the file.
    PellicorShared shared;
    FileReadSeekVdi whole{shared};
    ASSERT_TRUE(whole.open(platform::fromUtf8(image)));
    const uint64_t block = whole.blockSize();
    uint64_t kept = 0, lost = 0;
    for (uint64_t k = 0; k < whole.blockMapCount; ++k) {
        const auto first = copied.begin() + k * block, last = first + block;
        const uint32_t entry = whole.blockMap[k];
        // A block's file offset is the data offset plus its map entry times the block size. With 1
        // MiB blocks, entry 3 starts 3 MiB past dataOffset.
        const uint64_t at = whole.dataOffset() + uint64_t{entry} * block;
        // An unallocated block reads as zeros whether or not the file is cut. A block that ends at
        // or before the cut is still whole. Both must equal the reference.
        if (entry == FileReadSeekVdi::kUnallocatedBlock || at + block <= cutAt) {
            EXPECT_TRUE(std::equal(first, last, raw.begin() + k * block)) << "block " << k;
            // kept counts only allocated blocks that survived, so unallocated ones cannot satisfy
            // the check at the end.
            kept += entry != FileReadSeekVdi::kUnallocatedBlock;
        } else {
            // This is the part of the block still in the file. If a block starts 1000 bytes before
            // the cut, its first 1000 bytes must match the reference and the rest must be zero.
            const uint64_t inFile = at < cutAt ? cutAt - at : 0;
            EXPECT_TRUE(std::equal(first, first + inFile, raw.begin() + k * block)) << "block " << k;
            EXPECT_TRUE(std::all_of(first + inFile, last, [](unsigned char b) { return b == 0; }))
                << "block " << k;
            ++lost;
        }
    }
    // Both counts must be above zero, which proves the cut split the allocated data rather than
    // landing after it or before all of it.
    EXPECT_GT(kept, 0u);
    EXPECT_GT(lost, 0u);
}

TEST(Probe, BadInputExitsTwo) {
    const std::string dir = scratchDir("probe-bad");
    testsupport::writeFile(dir + "/text.img", std::vector<unsigned char>(4096, 'x'));
    // Each case must be refused: a missing file, a non-image, unsupported image kinds, a missing
    // argument, an unknown flag, --skip without --advanced, a non-numeric range end, a dump with
    // no output path, and a dump from a missing image.
    const std::string cases[] = {
        "volumes " + shellQuote(dir + "/missing.vdi"),
        "volumes " + shellQuote(dir + "/text.img"),
        "volumes " + shellQuote(fixture("disk/stream.vmdk")),
        "volumes " + shellQuote(fixture("disk/fixed.vhd")),
        "volumes",
        "volumes " + shellQuote(fixture("disk/mbr.vdi")) + " --bogus",
        "volumes " + shellQuote(fixture("disk/mbr.vdi")) + " --skip",
        "volumes " + shellQuote(fixture("disk/mbr.vdi")) + " --advanced --range 5 x",
        "dump " + shellQuote(fixture("disk/mbr.vdi")),
        "dump " + shellQuote(dir + "/missing.vdi") + " " + shellQuote(dir + "/out.img"),
    };
    for (const auto& c : cases) {
        std::string err;
        // The order of redirections matters: stderr is pointed at the capture pipe first, and then
        // stdout is discarded. So err holds only stderr.
        int rc = run(shellQuote(probePath()) + " " + c + " 2>&1 >/dev/null", &err);
        EXPECT_EQ(rc, 2) << c;
        // Each refusal prints exactly one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c << ": " << err;
    }
    // The dump from the missing image must leave no bytes at out.img.
    EXPECT_FALSE(testsupport::readFile(dir + "/out.img").size() > 0);
}

}  // namespace
