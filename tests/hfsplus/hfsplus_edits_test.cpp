// Cases no formatter makes, from small byte edits of an xorriso volume, each checked
// with The Sleuth Kit on the edited image: a file continued in the extents-overflow
// file, a catalog file in two fragments, a stale copy of a leaf in a free node, and
// damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using namespace hfstest;
using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

using Image = std::vector<uint8_t>;


uint32_t blockSizeOf(const Image& img) { return be32(img, kBlockSize); }

// Appends `count` zero blocks to the volume; returns the first one.
uint32_t appendBlocks(Image& img, uint32_t count) {
    const uint32_t bs = blockSizeOf(img);
    const uint32_t first = static_cast<uint32_t>(img.size() / bs);
    img.resize(size_t{first + count} * bs, 0);
    put32(img, kTotalBlocks, first + count);
    return first;
}

std::string saveImage(const Image& img, const std::string& name) {
    const std::string path = testsupport::scratchDir("hfs-edits-" + name) + "/" + name + ".img";
    EXPECT_TRUE(testsupport::writeFile(path, std::vector<unsigned char>(img.begin(), img.end())));
    return path;
}

uint32_t folderId(const Image& img, uint32_t parent, const std::string& name) {
    RecordPlace p;
    EXPECT_TRUE(findRecord(img, parent, name, p)) << name;
    return be32(img, p.data + 8);
}

std::vector<uint8_t> icat(const std::string& image, const std::string& inode) {
    const std::string out = image + "." + inode + ".icat";
    run("icat -f hfs " + shellQuote(image) + " " + inode + " > " + shellQuote(out));
    auto bytes = testsupport::readFile(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> extract(Scan& scan, browser::EntryRef entry, browser::WriteResult& result) {
    // One folder per test (the tests run in parallel), made once.
    static std::string dir, owner;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (owner != test) {
        dir = testsupport::scratchDir(std::string("hfs-extract-") + test);
        owner = test;
    }
    const std::string target = dir + "/file";
    std::remove(target.c_str());
    result = scan.adapter().writeFile(entry, platform::fromUtf8(target));
    auto bytes = testsupport::readFile(target);
    std::remove(target.c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> source(const std::string& path) {
    auto bytes = testsupport::readFile(fixture("hfsplus/src/" + path));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void expectSame(const Listing& oracle, const Listing& ours) {
    EXPECT_EQ(oracle.size(), ours.size());
    for (const auto& [path, e] : oracle) {
        auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        EXPECT_EQ(it->second.folder, e.folder) << path;
        EXPECT_EQ(it->second.size, e.size) << path;
    }
}

// Scans `img` in Standard and in Deep mode and holds each listing (the orphan folder left
// out) to `oracle`; `more` checks the rest of each scan.
void expectBothModesList(const Image& img, const Listing& oracle, const std::function<void(Scan&, const Listing&)>& more) {
    for (browser::ScanMode mode : {browser::ScanMode::Standard, browser::ScanMode::Deep}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto scan = scanBytes(img, mode);
        Listing ours = scan->listing();
        ours.erase("ORPHAN_ENTRY");
        expectSame(oracle, ours);
        more(*scan, ours);
    }
}

// The catalog's header-node places.
struct TreeHead {
    size_t node;  // image offset of the header node
    uint16_t nodeSize;
};
TreeHead catalogHead(const Image& img) {
    const size_t node = size_t{be32(img, kCatalogFork + 16)} * blockSizeOf(img);
    return {node, be16(img, node + 14 + 18)};
}

}  // namespace

// frag.bin keeps 4 blocks in its catalog record; the other 20, moved elsewhere, are
// named by an overflow record in a new leaf of the extents file.
TEST(HfsEdits, OverflowExtentsContinueTheDataFork) {
    Image img = defaultImage();
    const uint32_t bs = blockSizeOf(img);
    ASSERT_EQ(bs, 2048u);
    RecordPlace frag;
    ASSERT_TRUE(findRecord(img, folderId(img, 2, "Frag"), "frag.bin", frag));
    const uint32_t fileId = be32(img, frag.data + 8);
    const size_t extents = frag.data + 104;
    const uint32_t start = be32(img, extents);
    ASSERT_EQ(be32(img, extents + 4), 24u);
    // The rest of the data somewhere else, the old place wiped.
    const uint32_t moved = appendBlocks(img, 20);
    std::memcpy(&img[size_t{moved} * bs], &img[size_t{start + 4} * bs], size_t{20} * bs);
    std::memset(&img[size_t{start + 4} * bs], 0, size_t{20} * bs);
    put32(img, extents + 4, 4);
    // A catalog record that claims more blocks than its size needs is held to its size.
    put32(img, frag.data + 100, 1000);

    // The extents file grows by one node (node 1, a leaf).
    const uint32_t leafBlock = appendBlocks(img, 1);
    put64(img, kExtentsFork, 2 * bs);
    put32(img, kExtentsFork + 12, 2);
    put32(img, kExtentsFork + 24, leafBlock);
    put32(img, kExtentsFork + 28, 1);
    const size_t head = size_t{be32(img, kExtentsFork + 16)} * bs;
    put16(img, head + 14, 1);       // depth
    put32(img, head + 14 + 2, 1);   // root
    put32(img, head + 14 + 6, 1);   // leaf records
    put32(img, head + 14 + 10, 1);  // first leaf
    put32(img, head + 14 + 14, 1);  // last leaf
    put32(img, head + 14 + 22, 2);  // total nodes
    put32(img, head + 14 + 26, 0);  // free nodes
    img[head + be16(img, head + bs - 6)] |= 0x40;  // node 1 in use in the map record
    const size_t leaf = size_t{leafBlock} * bs;
    img[leaf + 8] = 0xFF;
    img[leaf + 9] = 1;
    put16(img, leaf + 10, 1);
    put16(img, leaf + 14, 10);
    put32(img, leaf + 18, fileId);
    put32(img, leaf + 22, 4);
    put32(img, leaf + 26, moved);
    put32(img, leaf + 30, 20);
    put16(img, leaf + bs - 2, 14);
    put16(img, leaf + bs - 4, 14 + 12 + 64);

    const std::string path = saveImage(img, "overflow");
    const Listing oracle = flsOf(path);
    ASSERT_EQ(icat(path, oracle.at("Frag/frag.bin").inode), source("Frag/frag.bin"));
    for (browser::ScanMode mode : {browser::ScanMode::Standard, browser::ScanMode::Deep}) {
        auto scan = scanBytes(img, mode);
        Listing ours = scan->listing();
        browser::WriteResult result;
        EXPECT_EQ(extract(*scan, ours.at("Frag/frag.bin").ref, result), source("Frag/frag.bin"));
        EXPECT_EQ(result, browser::WriteResult::Written);
    }

    // The header's first leaf 0 while the index (its root, the leaf itself) names the
    // leaf: the leaf is live, the file whole, and the chain that misses it damage found.
    {
        Image unchained = img;
        put32(unchained, head + 14 + 10, 0);
        auto scan = scanBytes(unchained, browser::ScanMode::Standard);
        browser::WriteResult result;
        EXPECT_EQ(extract(*scan, scan->listing().at("Frag/frag.bin").ref, result), source("Frag/frag.bin"));
        EXPECT_EQ(scan->parser().unread().text(), L"1 extents-overflow leaf node off the leaf chain was found");
    }

    // Without the overflow record the missing blocks are zeros and the file is
    // incomplete, still of its full size.
    img[leaf + 8] = 0;
    auto scan = scanBytes(img, browser::ScanMode::Standard);
    browser::WriteResult result;
    auto data = extract(*scan, scan->listing().at("Frag/frag.bin").ref, result);
    EXPECT_EQ(result, browser::WriteResult::Incomplete);
    ASSERT_EQ(data.size(), 49152u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4 * bs, source("Frag/frag.bin").begin()));
    EXPECT_EQ(std::count(data.begin() + 4 * bs, data.end(), 0), 20 * bs);
}

// The catalog file in two fragments: its second half moved behind the volume's end.
TEST(HfsEdits, FragmentedCatalogIsReadThroughItsExtents) {
    Image img = defaultImage();
    const uint32_t bs = blockSizeOf(img);
    const uint32_t start = be32(img, kCatalogFork + 16), count = be32(img, kCatalogFork + 20);
    ASSERT_GE(count, 8u);
    const uint32_t half = count / 2;
    const uint32_t moved = appendBlocks(img, count - half);
    std::memcpy(&img[size_t{moved} * bs], &img[size_t{start + half} * bs], size_t{count - half} * bs);
    std::memset(&img[size_t{start + half} * bs], 0, size_t{count - half} * bs);
    put32(img, kCatalogFork + 20, half);
    put32(img, kCatalogFork + 24, moved);
    put32(img, kCatalogFork + 28, count - half);

    const std::string path = saveImage(img, "fragcat");
    const Listing oracle = flsOf(path);
    ASSERT_GT(oracle.size(), 330u);
    for (browser::ScanMode mode : {browser::ScanMode::Standard, browser::ScanMode::Deep}) {
        auto scan = scanBytes(img, mode);
        Listing ours = scan->listing();
        ours.erase("ORPHAN_ENTRY");
        expectSame(oracle, ours);
        // Row texts read the record's node again through the same extents.
        EXPECT_EQ(scan->adapter().rowTexts(ours.at("Many/f300.txt").ref).attributeText.empty(), false);
    }
}

// The leaf that holds Docs/small.txt moves to a new node at the catalog's end; its old
// node, now free, keeps a stale copy in which small.txt has another name and
// empty.txt has become "stale.txt" with an id nobody uses. The live leaf wins although
// the stale copy comes first; the stale-only record is listed as deleted.
TEST(HfsEdits, LiveLeavesWinOverStaleCopiesInFreeNodes) {
    Image img = defaultImage();
    const uint32_t bs = blockSizeOf(img);
    const TreeHead h = catalogHead(img);
    const uint32_t docs = folderId(img, 2, "Docs");
    RecordPlace small, empty;
    ASSERT_TRUE(findRecord(img, docs, "small.txt", small));
    ASSERT_TRUE(findRecord(img, docs, "empty.txt", empty));
    ASSERT_EQ(small.node, empty.node);
    const uint32_t catalogStart = be32(img, kCatalogFork + 16);
    const uint32_t oldNode = static_cast<uint32_t>((small.node - size_t{catalogStart} * bs) / h.nodeSize);
    const uint32_t totalNodes = be32(img, h.node + 14 + 22);
    ASSERT_EQ(be32(img, kCatalogFork + 12) * bs / h.nodeSize, totalNodes);

    // One more node in a second extent of the catalog file.
    const uint32_t perNode = h.nodeSize / bs;
    const uint32_t added = appendBlocks(img, perNode);
    put64(img, kCatalogFork, (uint64_t{totalNodes} + 1) * h.nodeSize);
    put32(img, kCatalogFork + 12, be32(img, kCatalogFork + 12) + perNode);
    put32(img, kCatalogFork + 24, added);
    put32(img, kCatalogFork + 28, perNode);
    const uint32_t newNode = totalNodes;
    const size_t moved = size_t{added} * bs;
    std::memcpy(&img[moved], &img[small.node], h.nodeSize);
    put32(img, h.node + 14 + 22, totalNodes + 1);
    put32(img, h.node + 14 + 26, be32(img, h.node + 14 + 26) + 1);
    // The chain and the index now lead to the new node.
    auto nodeAt = [&](uint32_t n) { return size_t{catalogStart} * bs + size_t{n} * h.nodeSize; };
    const uint32_t fLink = be32(img, moved), bLink = be32(img, moved + 4);
    if (fLink != 0) put32(img, nodeAt(fLink) + 4, newNode);
    if (bLink != 0) put32(img, nodeAt(bLink), newNode);
    if (be32(img, h.node + 14 + 10) == oldNode) put32(img, h.node + 14 + 10, newNode);
    if (be32(img, h.node + 14 + 14) == oldNode) put32(img, h.node + 14 + 14, newNode);
    int pointers = 0;
    for (uint32_t n = 1; n < totalNodes; ++n) {
        const size_t node = nodeAt(n);
        if (img[node + 8] != 0) continue;  // index nodes only
        for (uint16_t i = 0; i < be16(img, node + 10); ++i) {
            const size_t rec = node + be16(img, node + h.nodeSize - 2 * (i + 1));
            const size_t pointer = rec + 2 + be16(img, rec);
            if (be32(img, pointer) == oldNode) {
                put32(img, pointer, newNode);
                ++pointers;
            }
        }
    }
    ASSERT_EQ(pointers, 1);
    // The stale copy in the old node.
    img[small.key + 8 + 5] = 'A';  // "smAll.txt"
    img[small.key + 8 + 7] = 'L';  // "smALL.txt"
    const char* staleName = "stale.txt";
    for (int k = 0; k < 9; ++k) img[empty.key + 9 + 2 * k] = static_cast<uint8_t>(staleName[k]);
    put32(img, empty.data + 8, 5000);

    const std::string path = saveImage(img, "stale");
    const Listing oracle = flsOf(path);
    ASSERT_TRUE(oracle.count("Docs/small.txt"));
    ASSERT_FALSE(oracle.count("Docs/stale.txt"));
    for (browser::ScanMode mode : {browser::ScanMode::Standard, browser::ScanMode::Deep}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto scan = scanBytes(img, mode);
        Listing ours = scan->listing();
        ours.erase("ORPHAN_ENTRY");
        ASSERT_TRUE(ours.count("Docs/stale.txt"));
        EXPECT_TRUE(ours.at("Docs/stale.txt").deleted);
        ours.erase("Docs/stale.txt");
        expectSame(oracle, ours);
        EXPECT_FALSE(ours.at("Docs/small.txt").deleted);
        browser::WriteResult result;
        EXPECT_EQ(extract(*scan, ours.at("Docs/small.txt").ref, result), source("Docs/small.txt"));
    }
}

// A leaf chain broken while the index still names every leaf: the first leaf's forward
// link 0 or pointing at itself, a middle leaf's link 0. Every leaf the index reaches is
// live, so the listing in both modes is the sound volume's (fls's of the unedited image),
// none deleted; the leaves the chain misses are damage found, so the scan is incomplete.
TEST(HfsEdits, ABrokenLeafChainLeavesTheIndexedLeavesLive) {
    const Image base = defaultImage();
    const TreeHead h = catalogHead(base);
    const uint32_t firstLeaf = be32(base, h.node + 14 + 10);
    auto nodeAt = [&](uint32_t n) { return h.node + size_t{n} * h.nodeSize; };
    // The leaves along the chain from the first, as the image links them.
    auto chain = [&](const Image& img) {
        std::vector<uint32_t> leaves;
        for (uint32_t n = firstLeaf; n != 0 && leaves.size() < 1000; n = be32(img, nodeAt(n))) {
            if (std::find(leaves.begin(), leaves.end(), n) != leaves.end()) break;
            leaves.push_back(n);
        }
        return leaves;
    };
    const std::vector<uint32_t> sound = chain(base);
    ASSERT_GT(sound.size(), 10u);
    const Listing oracle = flsOf(fixture("hfsplus/default.img"));
    struct Case {
        const char* what;
        uint32_t leaf;  // the leaf whose forward link is edited
        uint32_t link;
    };
    const Case cases[] = {{"first leaf links to none", sound[0], 0},
                          {"first leaf links to itself", sound[0], sound[0]},
                          {"a middle leaf links to none", sound[sound.size() / 2], 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = base;
        put32(img, nodeAt(c.leaf), c.link);
        const size_t missed = sound.size() - chain(img).size();
        ASSERT_GT(missed, 0u);
        expectBothModesList(img, oracle, [&](Scan& scan, const Listing& ours) {
            for (const auto& [path, e] : ours) EXPECT_FALSE(e.deleted) << path;
            EXPECT_TRUE(scan.scan->incomplete());
            EXPECT_NE(utf8(scan.scan->incompleteText())
                          .find(std::to_string(missed) + (missed == 1 ? " catalog leaf node off the leaf chain was found"
                                                                       : " catalog leaf nodes off the leaf chain were found")),
                      std::string::npos)
                << utf8(scan.scan->incompleteText());
        });
    }
    // Through the probe: the listing, then the damage found, exit 1.
    Image img = base;
    put32(img, nodeAt(sound[0]), 0);
    const Disk d = gptDisk(img, "edits-chain");
    std::string said;
    EXPECT_EQ(probe(d, "list --mode standard", &said), 1) << said;
    EXPECT_EQ(probeListing(said).size(), oracle.size()) << said;
    EXPECT_NE(said.find(std::to_string(sound.size() - 1) + " catalog leaf nodes off the leaf chain were found"),
              std::string::npos)
        << said;
}

// Damage that must not cost what can still be read.
TEST(HfsEdits, DamagedHeadersAreBounded) {
    const Image base = defaultImage();
    const Listing oracle = flsOf(fixture("hfsplus/default.img"));
    const TreeHead h = catalogHead(base);
    const size_t extentsHead = size_t{be32(base, kExtentsFork + 16)} * blockSizeOf(base);
    const size_t firstLeaf = h.node + size_t{be32(base, h.node + 14 + 10)} * h.nodeSize;
    struct Case {
        const char* what;
        std::function<void(Image&)> edit;
        bool allListed;  // Standard mode still lists every entry
    };
    const Case cases[] = {
        {"extents header wiped", [&](Image& i) { std::memset(&i[extentsHead], 0, 512); }, true},
        {"catalog total nodes huge", [&](Image& i) { put32(i, h.node + 14 + 22, 0xFFFFFFFF); }, true},
        {"catalog extent huge", [&](Image& i) { put32(i, kCatalogFork + 20, 0xFFFFFFFF); }, true},
        {"first leaf linked to itself", [&](Image& i) { put32(i, firstLeaf, be32(i, h.node + 14 + 10)); }, true},
        {"leaf claims 65535 records", [&](Image& i) { put16(i, firstLeaf + 10, 0xFFFF); }, false},
        {"catalog node size 3000", [&](Image& i) { put16(i, h.node + 14 + 18, 3000); }, false},
        {"catalog node size 65536", [&](Image& i) { put16(i, h.node + 14 + 18, 0); }, false},
        {"block size 1000", [&](Image& i) { put32(i, kBlockSize, 1000); }, false},
        {"block size 0", [&](Image& i) { put32(i, kBlockSize, 0); }, false},
        {"volume header wiped", [&](Image& i) { std::memset(&i[kHeader], 0, 512); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = base;
        c.edit(img);
        for (browser::ScanMode mode : {browser::ScanMode::Standard, browser::ScanMode::Deep}) {
            auto scan = scanBytes(img, mode);
            Listing ours = scan->listing();
            ours.erase("ORPHAN_ENTRY");
            if (c.allListed && mode == browser::ScanMode::Standard) expectSame(oracle, ours);
            for (const auto& [p, e] : ours) {
                if (e.folder || e.size > 1000000) continue;
                browser::WriteResult result;
                auto data = extract(*scan, e.ref, result);
                if (result != browser::WriteResult::Failed) {
                    EXPECT_EQ(data.size(), e.size) << p;
                }
            }
        }
    }
}

// A record that names a file as its parent, from one damaged field of the catalog: the
// folder Deep whose type field reads "file" (its thread and the records under it say
// folder, and so does fls on the edited image), and small.txt whose parent field names
// big.bin (whose thread says file; fls on the edited image loses its way at the key out
// of order, so the undamaged volume's listing less small.txt is what is left to show).
// Both modes list that, Deep as a folder with no size and what lies below it under it,
// big.bin as the file it is, and the scan is incomplete for the damaged record, so the
// probe ends 1.
TEST(HfsEdits, ARecordWhoseParentIsAFileIsReportedDamaged) {
    const Image base = defaultImage();
    const uint32_t docs = folderId(base, 2, "Docs");
    struct Case {
        const char* what;
        std::function<void(Image&)> edit;
        const char* lost;  // the entry no longer listed (null: fls on the edited image)
    };
    const Case cases[] = {
        {"a folder typed as a file",
         [](Image& i) {
             RecordPlace deep;
             ASSERT_TRUE(findRecord(i, 2, "Deep", deep));
             ASSERT_EQ(be16(i, deep.data), 1);
             put16(i, deep.data, 2);
         },
         nullptr},
        {"a file whose parent is a file",
         [&](Image& i) {
             RecordPlace small, big;
             ASSERT_TRUE(findRecord(i, docs, "small.txt", small));
             ASSERT_TRUE(findRecord(i, docs, "big.bin", big));
             put32(i, small.key + 2, be32(i, big.data + 8));
         },
         "Docs/small.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = base;
        c.edit(img);
        const std::string name = "parent-" + std::to_string(&c - cases);
        Listing oracle = flsOf(c.lost == nullptr ? saveImage(img, name) : fixture("hfsplus/default.img"));
        ASSERT_TRUE(oracle.at("Deep").folder);
        if (c.lost == nullptr) {
            // fls gives the folder the size a file record would hold there, from the
            // bytes that follow the folder record: a folder has none.
            EXPECT_GT(oracle.at("Deep").size, img.size());
            oracle["Deep"].size = 0;
        } else {
            ASSERT_EQ(oracle.erase(c.lost), 1u);
        }
        const Disk d = gptDisk(img, name);
        for (const char* mode : {"standard", "deep"}) {
            SCOPED_TRACE(mode);
            std::string said;
            EXPECT_EQ(probe(d, std::string("list --mode ") + mode, &said), 1) << said;
            EXPECT_NE(said.find("The scan is incomplete: 1 damaged catalog record was found."),
                      std::string::npos)
                << said;
            Listing ours = probeListing(said);
            ours.erase("ORPHAN_ENTRY");
            // Deep mode hangs a record whose parent is not a folder under the orphan folder.
            ours.erase("ORPHAN_ENTRY/small.txt");
            expectSame(oracle, ours);
        }
    }
}

// Deep mode finds the leaves when the catalog's header node is gone; Standard mode then
// has nothing to walk.
TEST(HfsEdits, DeepScanFindsLeavesWithoutTheCatalogHeader) {
    Image img = defaultImage();
    std::memset(&img[catalogHead(img).node], 0, catalogHead(img).nodeSize);
    EXPECT_TRUE(scanBytes(img, browser::ScanMode::Standard)->listing().empty());
    auto deep = scanBytes(img, browser::ScanMode::Deep);
    Listing ours = deep->listing();
    ours.erase("ORPHAN_ENTRY");
    expectSame(flsOf(fixture("hfsplus/default.img")), ours);
    browser::WriteResult result;
    EXPECT_EQ(extract(*deep, ours.at("Docs/big.bin").ref, result), source("Docs/big.bin"));
}

// Extraction: an empty file is written empty; a block outside the volume reads as
// zeros and makes the file incomplete; a target that cannot be created is a failure.
TEST(HfsEdits, ExtractionReportsWhatItCouldNotDo) {
    Image img = defaultImage();
    RecordPlace ten;
    ASSERT_TRUE(findRecord(img, folderId(img, 2, "Docs"), "ten-thousand.bin", ten));
    put32(img, ten.data + 104, 0x7FFFFFF0);
    auto scan = scanBytes(img, browser::ScanMode::Standard);
    Listing ours = scan->listing();
    browser::WriteResult result;
    auto data = extract(*scan, ours.at("Docs/ten-thousand.bin").ref, result);
    EXPECT_EQ(result, browser::WriteResult::Incomplete);
    EXPECT_EQ(data, std::vector<uint8_t>(10000, 0));
    data = extract(*scan, ours.at("Docs/empty.txt").ref, result);
    EXPECT_EQ(result, browser::WriteResult::Written);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(scan->adapter().writeFile(ours.at("Docs/small.txt").ref, L"/nonexistent-folder/x"),
              browser::WriteResult::Failed);
    // A size beyond the volume's is not believed: at most the volume's bytes are listed
    // and written.
    RecordPlace big;
    ASSERT_TRUE(findRecord(img, folderId(img, 2, "Docs"), "big.bin", big));
    put64(img, big.data + 88, uint64_t{1} << 50);
    auto huge = scanBytes(img, browser::ScanMode::Standard);
    EXPECT_EQ(huge->listing().at("Docs/big.bin").size, img.size());
    EXPECT_EQ(huge->adapter().sizeText(huge->listing().at("Docs/big.bin").ref), fscommon::formatSize(img.size()));
    data = extract(*huge, huge->listing().at("Docs/big.bin").ref, result);
    EXPECT_EQ(result, browser::WriteResult::Incomplete);
    EXPECT_EQ(data.size(), img.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 300000, source("Docs/big.bin").begin()));
    // A header that names a block size that is not a power of two aborts the scan.
    img[kBlockSize + 2] = 0x03;
    RecordingStatus status;
    HFSP p;
    MemoryReader reader(img);
    p.statusControl = &status;
    p.reader = &reader;
    EXPECT_EQ(hfsscan::run(p, &reader, hfsscan::Mode::Standard), hfsscan::Result::Aborted);
    EXPECT_EQ(status.last(), L"Running process Aborted....");
}

namespace {

// A volume no formatter makes: 4096-byte blocks and a catalog of 512-byte nodes, so
// the leaf (node 1) starts inside the catalog's first block. Root folder "V" (id 2)
// and the file a.txt (id 16, mode 0644) whose five bytes lie in block 2.
Image smallNodeVolume() {
    Image img(4 * 4096, 0);
    put16(img, kHeader, 0x482B);
    put16(img, kHeader + 2, 4);
    put32(img, kBlockSize, 4096);
    put32(img, kTotalBlocks, 4);
    put64(img, kCatalogFork, 4096);
    put32(img, kCatalogFork + 12, 1);
    put32(img, kCatalogFork + 16, 1);
    put32(img, kCatalogFork + 20, 1);
    const size_t head = 4096;
    img[head + 8] = 1;
    put16(img, head + 10, 3);
    put16(img, head + 14, 1);        // depth
    put32(img, head + 14 + 2, 1);    // root
    put32(img, head + 14 + 10, 1);   // first leaf
    put32(img, head + 14 + 14, 1);   // last leaf
    put16(img, head + 14 + 18, 512); // node size
    put16(img, head + 14 + 20, 516);
    put32(img, head + 14 + 22, 8);   // total nodes
    put32(img, head + 14 + 26, 6);   // free nodes
    put16(img, head + 510, 14);
    put16(img, head + 508, 120);
    put16(img, head + 506, 248);
    img[head + 248] = 0xC0;  // nodes 0 and 1 in use
    const size_t leaf = head + 512;
    img[leaf + 8] = 0xFF;
    img[leaf + 9] = 1;
    // Records in key order (parent id, name), each with its offset at the node's end;
    // the threads are what other readers look folders and files up by.
    size_t at = 14;
    int count = 0;
    auto key = [&](uint32_t parent, const std::string& name) {
        put16(img, leaf + 510 - 2 * count, static_cast<uint16_t>(at));
        ++count;
        put16(img, leaf + at, static_cast<uint16_t>(6 + 2 * name.size()));
        put32(img, leaf + at + 2, parent);
        put16(img, leaf + at + 6, static_cast<uint16_t>(name.size()));
        for (size_t k = 0; k < name.size(); ++k) put16(img, leaf + at + 8 + 2 * k, static_cast<uint8_t>(name[k]));
        at += 8 + 2 * name.size();
        return leaf + at;
    };
    auto thread = [&](uint16_t type, uint32_t parent, const std::string& name) {
        const size_t d = at + leaf;
        put16(img, d, type);
        put32(img, d + 4, parent);
        put16(img, d + 8, static_cast<uint16_t>(name.size()));
        for (size_t k = 0; k < name.size(); ++k) put16(img, d + 10 + 2 * k, static_cast<uint8_t>(name[k]));
        at += 10 + 2 * name.size();
    };
    size_t d = key(1, "V");
    put16(img, d, 1);      // folder record
    put32(img, d + 4, 1);  // valence
    put32(img, d + 8, 2);  // folder id
    at += 88;
    key(2, "");
    thread(3, 1, "V");
    d = key(2, "a.txt");
    put16(img, d, 2);                       // file record
    put32(img, d + 8, 16);                  // file id
    for (int k = 0; k < 4; ++k) put32(img, d + 12 + 4 * k, 3'800'000'000u);
    put16(img, d + 42, 0x81A4);             // regular file, 0644
    put64(img, d + 88, 5);
    put32(img, d + 100, 1);
    put32(img, d + 104, 2);
    put32(img, d + 108, 1);
    at += 248;
    key(16, "");
    thread(4, 2, "a.txt");
    put16(img, leaf + 10, static_cast<uint16_t>(count));
    put16(img, leaf + 510 - 2 * count, static_cast<uint16_t>(at));
    put32(img, head + 14 + 6, static_cast<uint32_t>(count));
    std::memcpy(&img[2 * 4096], "hello", 5);
    return img;
}

}  // namespace

// Nodes smaller than blocks are found by their byte offset in both modes.
TEST(HfsEdits, NodesSmallerThanBlocksAreReadByByteOffset) {
    const Image img = smallNodeVolume();
    const std::string path = saveImage(img, "small-nodes");
    const Listing oracle = flsOf(path);
    ASSERT_TRUE(oracle.count("a.txt"));
    ASSERT_EQ(icat(path, oracle.at("a.txt").inode), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    expectBothModesList(img, oracle, [&](Scan& scan, const Listing& ours) {
        browser::WriteResult result;
        EXPECT_EQ(extract(scan, ours.at("a.txt").ref, result), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(result, browser::WriteResult::Written);
        EXPECT_EQ(scan.adapter().rowTexts(ours.at("a.txt").ref).attributeText, L"-Owner:W-Owner:R-OR-GR");
        EXPECT_EQ(scan.parser().catalogRecords.at(16).nodeOffset, 4096u + 512u);
    });
}
