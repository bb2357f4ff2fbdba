// A volume whose root folder cannot be read from its catalog is refused in Standard
// mode, never listed or exported as an empty one: the xorriso volume damaged in the
// catalog's header node, its fork in the volume header, its first leaf, or cut short by
// the disk, placed in a GPT disk and run through the probe. A volume whose root is read
// and holds nothing (made from an empty folder) is an empty tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/test_support.h"

using namespace hfstest;
using testsupport::fixture;
using testsupport::shellQuote;

namespace {

using Image = std::vector<uint8_t>;

constexpr char kRefused[] = "The root folder of this volume could not be read: ";
constexpr char kDeepHint[] = "Deep mode may still find its files.";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Lines of a probe listing that name an entry below the root.
int entriesListed(const std::string& text) {
    int n = 0;
    for (const auto& e : testsupport::parseProbeListing(text)) n += e.path.rfind("ROOT/", 0) == 0 ? 1 : 0;
    return n;
}

// Seeded noise over [at, at + count).
void scramble(Image& img, size_t at, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < count && at + i < img.size(); ++i) img[at + i] = static_cast<uint8_t>(random());
}

}  // namespace

// Each damage leaves the root folder unreadable: list, extract and export in Standard
// mode end with status 1 and the refusal, which names what could not be read, and
// write nothing; Deep mode still scans the volume, and refuses it when it finds no
// record at all.
TEST(HfsRoot, StandardModeRefusesAVolumeWhoseRootCannotBeRead) {
    const Image base = defaultImage();
    const uint32_t bs = be32(base, kBlockSize);
    const size_t head = size_t{be32(base, kCatalogFork + 16)} * bs;
    const uint16_t nodeSize = be16(base, head + 14 + 18);
    const size_t firstLeaf = head + size_t{be32(base, head + 14 + 10)} * nodeSize;
    const size_t catalogBytes = size_t{be32(base, kCatalogFork + 20)} * bs;
    enum Deep { FindsFiles, ListsOthers, FindsNothing };
    struct Case {
        const char* what;
        std::function<void(Image&)> edit;
        const char* said;  // what the refusal says could not be read
        uint64_t cutAt;    // the disk ends after this many bytes (0: whole)
        Deep deep;         // Deep mode lists Docs/small.txt, other records, or refuses
    };
    const Case cases[] = {
        {"catalog header node zeroed", [&](Image& i) { std::memset(&i[head], 0, nodeSize); },
         "the catalog's header node fails its checks", 0, FindsFiles},
        {"node size 0", [&](Image& i) { put16(i, head + 14 + 18, 0); },
         "the catalog's node size (0) is not valid", 0, FindsFiles},
        {"node size 1", [&](Image& i) { put16(i, head + 14 + 18, 1); },
         "the catalog's node size (1) is not valid", 0, FindsFiles},
        {"node size 0xFFFF", [&](Image& i) { put16(i, head + 14 + 18, 0xFFFF); },
         "the catalog's node size (65535) is not valid", 0, FindsFiles},
        {"catalog's first extent empty", [](Image& i) { put32(i, kCatalogFork + 20, 0); },
         "the catalog file has no extents", 0, FindsFiles},
        {"catalog's first extent past the disk", [](Image& i) { put32(i, kCatalogFork + 16, 0x00FFFFF0); },
         "the catalog file starts at block 16777200, past the", 0, FindsFiles},
        {"catalog size 0", [](Image& i) { put64(i, kCatalogFork, 0); }, "the catalog file's size is 0", 0,
         FindsFiles},
        {"first leaf's kind invalid", [&](Image& i) { i[firstLeaf + 8] = 0x7F; },
         "the catalog holds neither the root folder's record (CNID 2) nor its thread", 0, ListsOthers},
        {"first leaf's record offsets random",
         [&](Image& i) {
             const size_t count = 2 * (size_t{be16(i, firstLeaf + 10)} + 1);
             scramble(i, firstLeaf + nodeSize - count, count, 7);
         },
         "the catalog holds neither the root folder's record (CNID 2) nor its thread", 0, ListsOthers},
        {"random catalog", [&](Image& i) { scramble(i, head, catalogBytes, 11); },
         "the catalog's header node fails its checks", 0, FindsNothing},
        // The disk ends two blocks into the volume: the catalog's header node is on it,
        // none of its leaves.
        {"disk cut inside the volume", [](Image&) {}, "no leaf node of the catalog could be read",
         (uint64_t{1} << 20) + 2 * bs, FindsNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = base;
        c.edit(img);
        const Disk d = gptDisk(img, "root-" + std::to_string(&c - cases), 0, 0, c.cutAt);
        const std::string refusal = std::string(kRefused) + c.said;
        std::string said;
        EXPECT_EQ(probe(d, "list --mode standard", &said), 1) << said;
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_NE(said.find(kDeepHint), std::string::npos) << said;
        EXPECT_EQ(entriesListed(said), 0) << said;

        const std::string one = d.dir + "/one";
        EXPECT_EQ(
            probe(d, "extract --mode standard --path ROOT/Docs/small.txt --out " + shellQuote(one), &said), 1)
            << said;
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_FALSE(exists(one));

        const std::string out = d.dir + "/export";
        EXPECT_EQ(probe(d, "export --mode standard --path ROOT --out " + shellQuote(out), &said), 1) << said;
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_EQ(said.find("files 0"), std::string::npos) << said;

        // Deep mode needs no root folder: it scans for the catalog's leaves as before.
        // Where it finds no record it says so and lists nothing, as a refused scan.
        EXPECT_EQ(probe(d, "list --mode deep", &said), c.deep == FindsNothing ? 1 : 0) << said;
        EXPECT_EQ(said.find(kRefused), std::string::npos) << said;
        if (c.deep == FindsFiles) {
            EXPECT_NE(said.find("/Docs/small.txt"), std::string::npos) << said;
        }
        if (c.deep == FindsNothing) {
            EXPECT_NE(said.find(platform::toUtf8(fscommon::nothingFoundText(
                          L"Deep", L"no catalog leaf node with a folder or file record was found"))),
                      std::string::npos)
                << said;
            EXPECT_EQ(entriesListed(said), 0) << said;
        }
    }
}

// The refusal offers Deep mode only where that scan has blocks to search: a volume whose
// header claims no blocks, in a partition entry under 1 MiB (the volume list's size reads
// 0 MiB), leaves Deep mode nothing, so the refusal points to raw recovery, and Deep mode
// says why it found nothing instead of ending with the abort text. (Where Deep mode can
// read, the refusals above offer it.)
TEST(HfsRoot, DeepModeIsOfferedOnlyWhereItCanRead) {
    Image img = defaultImage();
    put32(img, kTotalBlocks, 0);
    const Disk d = gptDisk(img, "root-offer", 0, 2000);
    std::string out;
    EXPECT_EQ(probe(d, "list --mode standard", &out), 1) << out;
    EXPECT_NE(out.find(std::string(kRefused) + "the catalog file starts at block " +
                       std::to_string(be32(img, kCatalogFork + 16)) + ", past the 0 blocks of the volume the disk holds."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kDeepHint), std::string::npos) << out;
    EXPECT_NE(out.find("Raw recovery may still find files by their signatures."), std::string::npos) << out;

    EXPECT_EQ(probe(d, "list --mode deep", &out), 1) << out;
    EXPECT_EQ(out.find(platform::toUtf8(fscommon::kAbortedStatus)), std::string::npos) << out;
    const std::string what = "the volume, as its partition entry, its header (0 blocks of " +
                             std::to_string(be32(img, kBlockSize)) +
                             " bytes) and the disk give it, holds no whole block to search";
    EXPECT_NE(out.find(platform::toUtf8(fscommon::nothingFoundText(L"Deep", platform::fromUtf8(what)))),
              std::string::npos)
        << out;
    EXPECT_EQ(entriesListed(out), 0) << out;
}

// A root folder that is read stays a tree in Standard mode: the empty volume lists and
// exports nothing with status 0, and the undamaged volume lists what fls lists and
// exports every file byte for byte.
TEST(HfsRoot, AReadRootIsListedEvenWhenEmpty) {
    const auto empty = testsupport::readFile(fixture("hfsplus/empty.img"));
    const Disk e = gptDisk(Image(empty.begin(), empty.end()), "root-empty");
    for (const char* mode : {"standard", "deep"}) {
        SCOPED_TRACE(mode);
        std::string said;
        EXPECT_EQ(probe(e, "list --mode " + std::string(mode), &said), 0) << said;
        EXPECT_EQ(said.find(kRefused), std::string::npos) << said;
        if (std::string(mode) == "standard") {
            EXPECT_EQ(entriesListed(said), 0) << said;
        }
        EXPECT_EQ(probe(e,
                        "export --mode " + std::string(mode) + " --path ROOT --out " +
                            shellQuote(e.dir + "/export-" + mode),
                        &said),
                  0)
            << said;
        if (std::string(mode) == "standard") {
            EXPECT_NE(said.find("files 0 written 0 incomplete 0 failed 0"), std::string::npos) << said;
        }
    }

    const Disk d = gptDisk(defaultImage(), "root-whole");
    const Listing oracle = flsOf(fixture("hfsplus/default.img"));
    std::string said;
    ASSERT_EQ(probe(d, "list --mode standard", &said), 0) << said;
    const Listing listed = probeListing(said);
    EXPECT_EQ(listed.size(), oracle.size());
    for (const auto& [path, entry] : oracle) {
        auto it = listed.find(path);
        if (it == listed.end()) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        EXPECT_EQ(it->second.folder, entry.folder) << path;
    }
    const std::string out = d.dir + "/export";
    ASSERT_EQ(probe(d, "export --mode standard --path ROOT --out " + shellQuote(out), &said), 0) << said;
    for (const auto& [path, entry] : oracle) {
        if (entry.folder || path.rfind("Names/", 0) == 0) continue;  // sanitised names: see the volume tests
        EXPECT_EQ(testsupport::readFile(out + "/" + path),
                  testsupport::readFile(fixture("hfsplus/src/" + path)))
            << path;
    }
}
