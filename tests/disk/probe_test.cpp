// grenvale-probe volumes and dump, run as a program.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/vdi_reader.h"
#include "tests/disk/disk_test_util.h"

using testsupport::fixture;
using testsupport::probePath;
using testsupport::run;
using testsupport::scratchDir;
using testsupport::shellQuote;

namespace {

std::string probe(const std::string& args, int* rc = nullptr) {
    std::string out;
    int status = run(shellQuote(probePath()) + " " + args + " 2>/dev/null", &out);
    if (rc != nullptr) *rc = status;
    return out;
}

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
    EXPECT_EQ(probe("volumes " + image + " --advanced --range 75000 75100", &rc),
              "0\tFAT32\t34  MB\t75776\n"
              "1\tFAT32\t34  MB\t75782\n");
}

TEST(ProbeDump, WholeDiskEqualsQemuAndNeverOverwrites) {
    const std::string dir = scratchDir("probe-dump");
    const std::string image = fixture("disk/scattered.vdi");
    int rc = -1;
    probe("dump " + shellQuote(image) + " " + shellQuote(dir + "/out.img"), &rc);
    ASSERT_EQ(rc, 0);
    const std::string raw = disktest::qemuRaw(image, dir);
    EXPECT_EQ(run("cmp -s " + shellQuote(raw) + " " + shellQuote(dir + "/out.img")), 0);

    testsupport::writeFile(dir + "/keep.img", {'k', 'e', 'e', 'p'});
    probe("dump " + shellQuote(image) + " " + shellQuote(dir + "/keep.img"), &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(testsupport::readFile(dir + "/keep.img"), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

// What a command says on stderr, prints on stdout and exits with.
struct Said {
    int rc = -1;
    std::string out, err;
};
Said probeSaid(const std::string& args) {
    const std::string dir = scratchDir("probe-said");
    Said said;
    said.rc = run(shellQuote(probePath()) + " " + args + " 2>" + shellQuote(dir + "/err"), &said.out);
    const std::vector<unsigned char> err = testsupport::readFile(dir + "/err");
    said.err.assign(err.begin(), err.end());
    return said;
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
    const uint64_t cutAt = bytes.size() * 6 / 10 + 100;
    bytes.resize(cutAt);
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.vdi", bytes));
    const Said dumped = probeSaid("dump " + shellQuote(dir + "/cut.vdi") + " " + shellQuote(dir + "/cut.img"));
    EXPECT_EQ(dumped.rc, 1);
    EXPECT_EQ(dumped.err.find("grenvale-probe: The copy is partial: the image file ends early (it was copied or "
                              "downloaded only in part), and the "),
              0u)
        << dumped.err;
    const std::vector<unsigned char> copied = testsupport::readFile(dir + "/cut.img");
    ASSERT_EQ(copied.size(), raw.size());

    PellicorShared shared;
    FileReadSeekVdi whole{shared};
    ASSERT_TRUE(whole.open(platform::fromUtf8(image)));
    const uint64_t block = whole.blockSize();
    uint64_t kept = 0, lost = 0;
    for (uint64_t k = 0; k < whole.blockMapCount; ++k) {
        const auto first = copied.begin() + k * block, last = first + block;
        const uint32_t entry = whole.blockMap[k];
        const uint64_t at = whole.dataOffset() + uint64_t{entry} * block;
        if (entry == FileReadSeekVdi::kUnallocatedBlock || at + block <= cutAt) {
            EXPECT_TRUE(std::equal(first, last, raw.begin() + k * block)) << "block " << k;
            kept += entry != FileReadSeekVdi::kUnallocatedBlock;
        } else {
            const uint64_t inFile = at < cutAt ? cutAt - at : 0;
            EXPECT_TRUE(std::equal(first, first + inFile, raw.begin() + k * block)) << "block " << k;
            EXPECT_TRUE(std::all_of(first + inFile, last, [](unsigned char b) { return b == 0; })) << "block " << k;
            ++lost;
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(lost, 0u);
}

TEST(Probe, BadInputExitsTwo) {
    const std::string dir = scratchDir("probe-bad");
    testsupport::writeFile(dir + "/text.img", std::vector<unsigned char>(4096, 'x'));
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
        int rc = run(shellQuote(probePath()) + " " + c + " 2>&1 >/dev/null", &err);
        EXPECT_EQ(rc, 2) << c;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c << ": " << err;
    }
    EXPECT_FALSE(testsupport::readFile(dir + "/out.img").size() > 0);
}

}  // namespace
