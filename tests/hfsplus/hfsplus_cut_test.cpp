// Disks whose image file ends early, as a copy or a download that stopped leaves them:
// the HFS+ disk of the cut-image fixtures (xorriso's volume of the 160-file cut tree at
// sector 2048 of an MBR disk, as a VDI), its file cut inside the catalog and behind it,
// run through the probe in both modes, and a reader that fails chosen reads with the
// cause it gives them (the image's end, the parent image of a differencing image).
// What the parser should have read is worked out from the volume's own bytes (the
// catalog node of each record, the blocks of each file's data) and the files put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "core/shared_state.h"
#include "disk/vdi_reader.h"
#include "platform/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/test_support.h"

using namespace hfstest;
using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

constexpr uint64_t kVolumeStart = 2048 * 512;

// One file of the tree: the catalog node that holds its record, where its data lies
// on the disk and its bytes as put in.
struct TreeFile {
    uint64_t recordNode = 0;
    uint64_t folderNode = 0;  // the node of its folder's record
    std::vector<std::pair<uint64_t, uint64_t>> data;  // disk byte ranges, in file order
    std::vector<unsigned char> bytes;
};

// Where a VDI keeps the bytes of its disk.
struct VdiMap {
    uint64_t dataOffset = 0;
    uint64_t blockBytes = 0;
    std::vector<uint32_t> blocks;
    VdiMap() = default;
    explicit VdiMap(FileReadSeekVdi& vdi) : dataOffset(vdi.dataOffset()), blockBytes(vdi.blockSize()), blocks(vdi.blockMap) {
        // qemu-img writes the blocks in disk order: a cut of the file ends the disk's
        // allocated bytes at one place.
        uint32_t last = 0;
        for (uint32_t b : blocks) {
            if (b == FileReadSeekVdi::kUnallocatedBlock) continue;
            EXPECT_GE(b, last);
            last = b;
        }
    }
    uint64_t fileOffset(uint64_t diskOffset) const {
        const uint32_t b = blocks.at(diskOffset / blockBytes);
        EXPECT_NE(b, FileReadSeekVdi::kUnallocatedBlock);
        return dataOffset + uint64_t{b} * blockBytes + diskOffset % blockBytes;
    }
};

struct CutDisk {
    std::string vdi;
    std::vector<uint8_t> volume;
    uint64_t catalogStart = 0;  // volume byte offset of the catalog file
    uint64_t nodeSize = 0;
    uint32_t totalNodes = 0;
    uint32_t freeNodes = 0;
    std::map<std::string, TreeFile> files;  // path below ROOT
    VdiMap map;
    uint64_t fileOffset(uint64_t diskOffset) const { return map.fileOffset(diskOffset); }
};

const CutDisk& cutDisk() {
    static const CutDisk d = [] {
        CutDisk d;
        d.vdi = fixture("cut/hfsplus.vdi");
        PellicorShared shared;
        FileReadSeekVdi vdi{shared};
        EXPECT_TRUE(vdi.open(platform::fromUtf8(d.vdi)));
        d.map = VdiMap(vdi);
        std::vector<uint8_t> header(1536);
        EXPECT_TRUE(vdi.seek(kVolumeStart, 0) && vdi.read(header.data(), 1536));
        const uint64_t bytes = uint64_t{be32(header, kTotalBlocks)} * be32(header, kBlockSize);
        d.volume.resize(bytes);
        EXPECT_TRUE(vdi.seek(kVolumeStart, 0) && vdi.read(d.volume.data(), static_cast<uint32_t>(bytes)));
        const std::vector<uint8_t>& v = d.volume;
        const uint32_t bs = be32(v, kBlockSize);
        d.catalogStart = uint64_t{be32(v, kCatalogFork + 16)} * bs;
        d.nodeSize = be16(v, d.catalogStart + 14 + 18);
        d.totalNodes = be32(v, d.catalogStart + 14 + 22);
        d.freeNodes = be32(v, d.catalogStart + 14 + 26);
        auto nodeOf = [&](const RecordPlace& p) { return (p.node - d.catalogStart) / d.nodeSize; };
        for (const char* folder : {"Documents", "Photos", "Music", "Projects"}) {
            RecordPlace f;
            EXPECT_TRUE(findRecord(v, hfs::kRootFolderId, folder, f)) << folder;
            const uint32_t folderId = be32(v, f.data + 8);
            for (int i = 1; i <= 40; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "%s item %02d with a long name.txt", folder, i);
                RecordPlace r;
                EXPECT_TRUE(findRecord(v, folderId, name, r)) << name;
                TreeFile t;
                t.recordNode = nodeOf(r);
                t.folderNode = nodeOf(f);
                uint64_t left = uint64_t{be32(v, r.data + 88)} << 32 | be32(v, r.data + 92);
                for (int e = 0; e < 8 && left > 0; ++e) {
                    const uint64_t at = kVolumeStart + uint64_t{be32(v, r.data + 104 + 8 * e)} * bs;
                    const uint64_t n = std::min<uint64_t>(left, uint64_t{be32(v, r.data + 108 + 8 * e)} * bs);
                    t.data.emplace_back(at, at + n);
                    left -= n;
                }
                EXPECT_EQ(left, 0u) << name;
                const std::string path = std::string(folder) + "/" + name;
                t.bytes = testsupport::readFile(fixture("cut/src/" + path));
                d.files[path] = std::move(t);
            }
        }
        return d;
    }();
    return d;
}

// A copy of a disk's image file cut after `fileBytes` bytes.
std::string cutCopy(const std::string& vdi, uint64_t fileBytes, const std::string& name) {
    const std::string dir = testsupport::scratchDir("hfs-cut-" + name);
    const std::string cut = dir + "/cut.vdi";
    EXPECT_EQ(run("cp " + shellQuote(vdi) + " " + shellQuote(cut) + " && truncate -s " + std::to_string(fileBytes) +
                  " " + shellQuote(cut)),
              0);
    return cut;
}

struct Said {
    int rc = -1;
    std::string text;  // stdout and stderr
    std::map<std::string, uint64_t> files;  // path below ROOT -> size
    std::set<std::string> folders;
};

// One probe command on volume 0 of `image` ("list --mode deep": the command, then its
// options; `disk` "--gpt" for a GPT disk).
Said probeOn(const std::string& image, const std::string& args, const std::string& disk = "") {
    Said s;
    s.rc = run("timeout 600 " + shellQuote(testsupport::probePath()) + " " + args.substr(0, args.find(' ')) + " " +
                   shellQuote(image) + " " + disk + " --volume 0" + args.substr(args.find(' ')) + " 2>&1",
               &s.text);
    for (const auto& e : testsupport::parseProbeListing(s.text)) {
        if (e.path.rfind("ROOT/", 0) != 0) continue;
        const std::string path = e.path.substr(5);
        if (e.folder) s.folders.insert(path);
        else s.files[path] = e.size;
    }
    return s;
}

}  // namespace

// The image file ends in the middle of a catalog node: the nodes before it are read and
// kept, the node cut in its middle and all after it are counted, and both modes say the
// scan is incomplete because the image file ends early. Exactly the files whose records
// (and whose folders' records) lie in the nodes read are listed, with their sizes.
TEST(HfsCut, ACutInsideTheCatalogKeepsWhatWasRead) {
    const CutDisk& d = cutDisk();
    ASSERT_EQ(d.files.size(), 160u);
    ASSERT_EQ(d.freeNodes, 0u);  // every node is in use: each one past the cut is lost
    const uint64_t cutNode = d.totalNodes / 2;
    const std::string cut =
        cutCopy(d.vdi, d.fileOffset(kVolumeStart + d.catalogStart + cutNode * d.nodeSize + d.nodeSize / 2), "catalog");
    std::map<std::string, uint64_t> kept;
    std::set<std::string> keptFolders;
    for (const auto& [path, f] : d.files) {
        if (f.folderNode < cutNode) keptFolders.insert(path.substr(0, path.find('/')));
        if (f.recordNode < cutNode && f.folderNode < cutNode) kept[path] = f.bytes.size();
    }
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), d.files.size());

    const Said standard = probeOn(cut, "list --mode standard");
    EXPECT_EQ(standard.rc, 1) << standard.text;
    EXPECT_NE(standard.text.find("The scan is incomplete: "), std::string::npos) << standard.text;
    EXPECT_NE(standard.text.find(std::to_string(d.totalNodes - cutNode) + " catalog nodes"), std::string::npos)
        << standard.text;
    EXPECT_NE(standard.text.find("because the image file ends before them"), std::string::npos) << standard.text;
    EXPECT_EQ(standard.files, kept);
    EXPECT_EQ(standard.folders, keptFolders);

    // The Deep scan finds the same leaves and says which part of the volume it could
    // not search: every block from the cut to the volume's end, which hold the nodes of
    // both B-trees it could not read too (each counted once).
    const Said deep = probeOn(cut, "list --mode deep");
    EXPECT_EQ(deep.rc, 1) << deep.text;
    const uint64_t bs = be32(d.volume, kBlockSize);
    const uint64_t cutBlock = (d.catalogStart + cutNode * d.nodeSize + d.nodeSize / 2) / bs;
    const uint64_t unreadBlocks = be32(d.volume, kTotalBlocks) - cutBlock;
    EXPECT_NE(deep.text.find("The scan is incomplete: " + std::to_string(unreadBlocks) +
                             " blocks of the volume could not be read, because the image file ends before them."),
              std::string::npos)
        << deep.text;
    EXPECT_EQ(deep.files, kept);
}

// The image file ends in the files' data, behind all of the catalog: Standard mode
// lists the whole volume with status 0, and its export ends 1 with the files past the
// cut written as far as the image holds them and counted incomplete; the Deep scan,
// which searches the whole volume, lists every file but says it could not search all.
TEST(HfsCut, ACutBehindTheCatalogListsTheWholeVolume) {
    const CutDisk& d = cutDisk();
    ASSERT_EQ(d.files.size(), 160u);
    // In the middle of the data of the file that lies halfway into the volume, not at
    // a sector's end.
    const uint64_t middle = kVolumeStart + d.volume.size() / 2;
    uint64_t at = 0;
    for (const auto& [path, f] : d.files) {
        for (const auto& [first, end] : f.data) {
            if (first <= middle && middle < end) at = first + (end - first) / 2 + 123;
        }
    }
    ASSERT_NE(at, 0u);
    const std::string cut = cutCopy(d.vdi, d.fileOffset(at), "data");

    const Said listed = probeOn(cut, "list --mode standard");
    EXPECT_EQ(listed.rc, 0) << listed.text;
    std::map<std::string, uint64_t> all;
    for (const auto& [path, f] : d.files) all[path] = f.bytes.size();
    EXPECT_EQ(listed.files, all);

    const std::string out = testsupport::scratchDir("hfs-cut-data-export");
    const Said exported = probeOn(cut, "export --mode standard --path ROOT --out " + shellQuote(out));
    EXPECT_EQ(exported.rc, 1) << exported.text;
    size_t whole = 0, partial = 0;
    for (const auto& [path, f] : d.files) {
        SCOPED_TRACE(path);
        const std::vector<unsigned char> got = testsupport::readFile(out + "/" + path);
        ASSERT_EQ(got.size(), f.bytes.size());
        // The bytes of the file that lie before the cut, in file order.
        uint64_t before = 0;
        for (const auto& [first, end] : f.data) {
            if (at <= first) break;
            before += std::min(end, at) - first;
            if (end > at) break;
        }
        if (before == f.bytes.size()) {
            ++whole;
            EXPECT_TRUE(got == f.bytes);
        } else {
            ++partial;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(before), f.bytes.begin()));
        }
    }
    EXPECT_GT(whole, 0u);
    EXPECT_GT(partial, 0u);
    EXPECT_NE(exported.text.find("files 160 written " + std::to_string(whole) + " incomplete " +
                                 std::to_string(partial) + " failed 0"),
              std::string::npos)
        << exported.text;

    const Said deep = probeOn(cut, "list --mode deep");
    EXPECT_EQ(deep.rc, 1) << deep.text;
    EXPECT_NE(deep.text.find("blocks of the volume could not be read, because the image file ends before them"),
              std::string::npos)
        << deep.text;
    EXPECT_EQ(deep.files, all);
}

namespace {

std::map<std::string, uint64_t> filesOf(Scan& scan) {
    std::map<std::string, uint64_t> files;
    for (const auto& [path, e] : scan.listing()) {
        if (!e.folder) files[path] = e.size;
    }
    return files;
}

}  // namespace

// A leaf the reader cannot give counts whether the tree's bitmap marks it in use or
// free: a leaf freed by deletions keeps the records they left, which the listing shows
// as deleted (xorriso deletes nothing, so the cut volume's leaf that holds the records of
// Photos items 11 to 20 or so is taken off the leaf chain and out of its index node and
// marked free, as a deletion leaves it). Read, its files are listed, as deleted once it is free; unread, they are
// not, and the scan says a catalog node could not be read.
TEST(HfsCut, AnUnreadableLeafCountsWhetherInUseOrFree) {
    const CutDisk& d = cutDisk();
    const size_t head = d.catalogStart;
    const uint64_t leaf = d.files.at("Photos/Photos item 20 with a long name.txt").recordNode;
    auto nodeAt = [&](uint64_t n) { return head + n * d.nodeSize; };
    const uint32_t fLink = be32(d.volume, nodeAt(leaf)), bLink = be32(d.volume, nodeAt(leaf) + 4);
    ASSERT_NE(fLink, 0u);
    ASSERT_NE(bLink, 0u);
    std::map<std::string, uint64_t> all, inLeaf;
    for (const auto& [path, f] : d.files) {
        all[path] = f.bytes.size();
        if (f.recordNode == leaf) inLeaf[path] = f.bytes.size();
    }
    ASSERT_GE(inLeaf.size(), 2u);
    const uint64_t hole = nodeAt(leaf) + d.nodeSize / 2;
    for (const bool free : {false, true}) {
        std::vector<uint8_t> v = d.volume;
        if (free) {
            put32(v, nodeAt(bLink), fLink);
            put32(v, nodeAt(fLink) + 4, bLink);
            put32(v, head + 14 + 26, be32(v, head + 14 + 26) + 1);
            const size_t map = head + be16(v, head + d.nodeSize - 6);  // the header node's third record
            v[map + leaf / 8] = static_cast<uint8_t>(v[map + leaf / 8] & ~(0x80 >> (leaf % 8)));
            // The index record that names the leaf goes: the offsets of the records after
            // it (and of the free space) move up one place.
            int removed = 0;
            for (uint64_t n = 1; n < d.totalNodes; ++n) {
                const size_t node = nodeAt(n);
                if (v[node + 8] != 0) continue;  // index nodes only
                const uint16_t records = be16(v, node + 10);
                for (uint16_t i = 0; i < records; ++i) {
                    const size_t rec = node + be16(v, node + d.nodeSize - 2 * (i + 1));
                    if (be32(v, rec + 2 + be16(v, rec)) != leaf) continue;
                    for (uint16_t k = i; k < records; ++k) {
                        put16(v, node + d.nodeSize - 2 * (k + 1), be16(v, node + d.nodeSize - 2 * (k + 2)));
                    }
                    put16(v, node + 10, records - 1);
                    ++removed;
                    break;
                }
            }
            ASSERT_EQ(removed, 1);
        }
        for (const bool readable : {true, false}) {
            SCOPED_TRACE(std::string(free ? "free" : "in use") + (readable ? ", read" : ", not read"));
            std::vector<CauseReader::Range> holes;
            if (!readable) holes.push_back({hole, hole + d.nodeSize / 2, ReadFailure::Unreadable});
            auto scan = scanWith(std::make_unique<CauseReader>(v, holes), browser::ScanMode::Standard);
            EXPECT_EQ(scan->parser().scanIncomplete(), !readable);
            if (!readable) {
                EXPECT_EQ(scan->parser().unread().text(), L"1 catalog node could not be read");
            }
            std::map<std::string, uint64_t> want = all;
            if (!readable) {
                for (const auto& [path, size] : inLeaf) want.erase(path);
            }
            EXPECT_EQ(filesOf(*scan), want);
            const Listing listed = scan->listing();
            if (readable) {
                for (const auto& [path, size] : inLeaf) EXPECT_EQ(listed.at(path).deleted, free) << path;
            }
        }
    }
}

// Each failed read counts under its own cause, and only its own: bytes only the parent of
// a differencing image holds (the reader fails them with that cause) are counted or
// refused naming the parent; a read that fails and is not counted (the volume header,
// whose alternate copy at the volume's end is read in its place) gives its cause to no
// later count; and the Deep scan, which counts the volume's blocks it could not read,
// does not count a B-tree node in those blocks again.
TEST(HfsCut, EachUnreadPartIsCountedOnceWithTheCauseOfItsOwnRead) {
    const CutDisk& d = cutDisk();
    const uint64_t bs = be32(d.volume, kBlockSize);
    const uint64_t leaf =
        d.catalogStart + d.files.at("Music/Music item 20 with a long name.txt").recordNode * d.nodeSize;
    const uint64_t extentsHead = uint64_t{be32(d.volume, kExtentsFork + 16)} * bs;
    const uint64_t end = d.volume.size();
    const ReadFailure parent = ReadFailure::ParentImage;
    const std::wstring byParent = L", because only the parent image holds it";
    struct Case {
        const char* what;
        std::vector<CauseReader::Range> holes;
        browser::ScanMode mode;
        std::wstring unread;   // what the scan could not read (empty: refused)
        std::wstring refusal;  // the box of a refused scan
    };
    const Case cases[] = {
        {"a catalog leaf held by the parent", {{leaf, leaf + d.nodeSize, parent}}, browser::ScanMode::Standard,
         L"1 catalog node could not be read" + byParent, L""},
        {"the second block of a catalog leaf held by the parent, Deep",
         {{leaf + bs, leaf + d.nodeSize, parent}}, browser::ScanMode::Deep,
         L"1 block of the volume could not be read" + byParent, L""},
        {"the extents-overflow header node held by the parent", {{extentsHead, extentsHead + bs, parent}},
         browser::ScanMode::Standard, L"1 extents-overflow node could not be read" + byParent, L""},
        {"the extents-overflow header node held by the parent, Deep", {{extentsHead, extentsHead + bs, parent}},
         browser::ScanMode::Deep, L"1 block of the volume could not be read" + byParent, L""},
        {"the catalog's header node held by the parent",
         {{d.catalogStart, d.catalogStart + d.nodeSize, parent}}, browser::ScanMode::Standard, L"",
         fscommon::unreadableRootText(
             fscommon::withCause(L"the catalog's header node could not be read", parent), L"Deep")},
        {"both volume headers held by the parent", {{1024, 1536, parent}, {end - 1024, end - 512, parent}},
         browser::ScanMode::Deep, L"",
         fscommon::unreadableRootText(fscommon::withCause(L"the volume header could not be read", parent), nullptr)},
        {"the volume header past the image's end, the extents-overflow header node unreadable",
         {{1024, 1536, ReadFailure::ImageEnd}, {extentsHead, extentsHead + bs, ReadFailure::Unreadable}},
         browser::ScanMode::Standard, L"1 extents-overflow node could not be read", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto scan = scanWith(std::make_unique<CauseReader>(d.volume, c.holes), c.mode);
        EXPECT_EQ(scan->scan->refused(), !c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(scan->parser().unread().text(), c.unread);
            EXPECT_GT(filesOf(*scan).size(), 100u);
        } else {
            EXPECT_EQ(scan->messages.shown.size(), 1u);
            if (!scan->messages.shown.empty()) {
                EXPECT_EQ(scan->messages.shown.back().text, c.refusal);
            }
            EXPECT_TRUE(scan->top.items().empty());
        }
    }
}
