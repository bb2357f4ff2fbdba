// Run lists, LZNT1 and the update sequence from plain bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filesystems/ntfs/lznt1.h"
#include "filesystems/ntfs/ntfs_record.h"

using ntfsrec::decodeRuns;
using ntfsrec::RunPair;

namespace {

std::vector<RunPair> runs(std::vector<uint8_t> bytes, uint64_t maxClusters = ~uint64_t{0}) {
    return decodeRuns(bytes.data(), bytes.size(), maxClusters);
}

TEST(RunList, DecodesPairs) {
    auto r = runs({0x21, 0x18, 0x34, 0x56, 0x00});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].count, 0x18u);
    EXPECT_EQ(r[0].lcn, 0x5634);
    EXPECT_FALSE(r[0].sparse);

    // A negative delta, a sparse run between two runs, a 3-byte count.
    r = runs({0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x01, 0x04, 0x13, 0x01, 0x00, 0x01, 0x10, 0x00});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].lcn, 0x30);
    EXPECT_TRUE(r[2].sparse);
    EXPECT_EQ(r[2].count, 4u);
    EXPECT_EQ(r[3].count, 0x10001u);
    EXPECT_EQ(r[3].lcn, 0x40);  // relative to the run before the sparse one
}

TEST(RunList, ClusterZeroIsRealAndArithmeticIs64Bit) {
    // A delta back to cluster 0 is the boot sector's cluster, not a hole.
    auto r = runs({0x11, 0x01, 0x05, 0x11, 0x01, 0xFB, 0x00});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].lcn, 0);
    EXPECT_FALSE(r[1].sparse);
    // A 5-byte start cluster beyond 2^32.
    r = runs({0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].lcn, int64_t{1} << 32);
}

TEST(RunList, MalformedAndOversizedListsEnd) {
    // Counts past the VCN range are cut there.
    auto r = runs({0x11, 0x10, 0x05, 0x11, 0x10, 0x20, 0x00}, 20);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].count + r[1].count, 20u);
    // A field wider than 8 bytes, or a pair that runs past the list, ends it.
    EXPECT_TRUE(runs({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).empty());
    EXPECT_TRUE(runs({0x21, 0x18, 0x34}).empty());
    // A pair whose count is 0 ends the list: its delta (+0x50) is neither skipped
    // (which would put the next run at 0x110 instead of 0x160) nor trusted.
    r = runs({0x21, 0x04, 0x00, 0x01, 0x11, 0x00, 0x50, 0x11, 0x03, 0x10, 0x00});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].lcn, 0x100);
    EXPECT_EQ(r[0].count, 4u);
    // A huge count stays a huge count (no 32-bit wrap) and is cut by the range.
    r = runs({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 1000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].count, 1000u);
}

TEST(Lznt1, StoredChunkIsCopied) {
    std::vector<uint8_t> in(2 + 4096);
    in[0] = 0xFF;
    in[1] = 0x3F;  // 0x3FFF: bit 15 clear, 4096 data bytes
    for (size_t i = 0; i < 4096; ++i) in[2 + i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(65536);
    bool damaged = true;
    size_t n = ntfsrec::lznt1Decompress(in.data(), in.size(), out.data(), out.size(), damaged);
    EXPECT_FALSE(damaged);
    ASSERT_EQ(n, 4096u);
    EXPECT_EQ(std::memcmp(out.data(), in.data() + 2, 4096), 0);
}

TEST(Lznt1, BackReferencesAndDamage) {
    // "abc" then a back-reference of length 9 at displacement 3: "abcabcabcabc".
    // Token with 12 length bits (3 bytes produced): ((3-1) << 12) | (9-3).
    std::vector<uint8_t> in = {0x00, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    in[0] = static_cast<uint8_t>(in.size() - 3);
    std::vector<uint8_t> out(4096);
    bool damaged = true;
    size_t n = ntfsrec::lznt1Decompress(in.data(), in.size(), out.data(), out.size(), damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), "abcabcabcabc");

    // A reference before the start of the output is damage, not a read before the buffer.
    std::vector<uint8_t> bad = {0x03, 0xB0, 0x01, 0x00, 0x70};
    n = ntfsrec::lznt1Decompress(bad.data(), bad.size(), out.data(), out.size(), damaged);
    EXPECT_TRUE(damaged);
    EXPECT_EQ(n, 0u);
    // A chunk that claims more bytes than the input holds.
    std::vector<uint8_t> cut = {0xFF, 0xBF, 0x00, 'x'};
    ntfsrec::lznt1Decompress(cut.data(), cut.size(), out.data(), out.size(), damaged);
    EXPECT_TRUE(damaged);
}

TEST(Lznt1, ShortChunkIsPaddedWhenAnotherFollows) {
    // Two compressed chunks of one literal each: the first stands for 4096 bytes.
    std::vector<uint8_t> in = {0x01, 0xB0, 0x00, 'A', 0x01, 0xB0, 0x00, 'B'};
    std::vector<uint8_t> out(8192, 0xEE);
    bool damaged = false;
    size_t n = ntfsrec::lznt1Decompress(in.data(), in.size(), out.data(), out.size(), damaged);
    EXPECT_FALSE(damaged);
    ASSERT_EQ(n, 4097u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[4096], 'B');
}

TEST(Fixups, NeverReachPastTheRecord) {
    std::vector<uint8_t> rec(1024, 0);
    std::memcpy(rec.data(), "FILE", 4);
    rec[4] = 0x30;
    rec[6] = 3;  // three entries: the sequence number and two saved words
    rec[0x32] = 0xAA;
    rec[0x33] = 0xBB;
    rec[0x34] = 0xCC;
    rec[0x35] = 0xDD;
    ASSERT_TRUE(ntfsrec::applyFixups(rec.data(), rec.size()));
    EXPECT_EQ(rec[510], 0xAA);
    EXPECT_EQ(rec[1023], 0xDD);
    // A count that names strides beyond the record, with its table at the record's end.
    rec[4] = 0xFE;
    rec[5] = 0x03;
    rec[6] = 0xFF;
    rec[7] = 0x00;
    EXPECT_TRUE(ntfsrec::applyFixups(rec.data(), rec.size()));
    rec[4] = 0x31;  // odd offset: impossible
    EXPECT_FALSE(ntfsrec::applyFixups(rec.data(), rec.size()));
}

}  // namespace
