// Sizes and counts an HFS+ volume claims beyond what the disk holds: an xorriso volume
// with its header, its B-tree files or a file's fork patched, placed in a GPT disk (as
// the fixtures make them), run through every probe command. Each command ends, writes
// no more than the disk holds, reports what it could not read, and the files the edit
// did not touch still come out byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>

#include "browser/scan_session.h"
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


std::vector<unsigned char> source(const std::string& path) { return testsupport::readFile(fixture("hfsplus/src/" + path)); }

Listing probeList(const Disk& d, const std::string& mode, int& status) {
    std::string text;
    status = probe(d, "list --mode " + mode, &text);
    return probeListing(text);
}

uint32_t folderId(const Image& img, uint32_t parent, const std::string& name) {
    RecordPlace p;
    EXPECT_TRUE(findRecord(img, parent, name, p)) << name;
    return be32(img, p.data + 8);
}

// Bytes a folder's files take on the disk and their apparent sizes.
void sizesUnder(const std::string& dir, uint64_t& allocated, uint64_t& apparent) {
    std::string text;
    run("find " + shellQuote(dir) + " -type f -printf '%b %s\\n'", &text);
    allocated = apparent = 0;
    std::stringstream in(text);
    uint64_t blocks = 0, size = 0;
    while (in >> blocks >> size) {
        allocated += blocks * 512;
        apparent += size;
    }
}

}  // namespace

// Each edit claims far more than the 3 MiB of disk the volume has; every probe command
// on it ends, lists what the intact catalog holds, writes at most the disk's bytes per
// file and the files the edit did not reach byte for byte.
TEST(HfsClaims, ClaimsBeyondTheDiskAreCutAtItsEnd) {
    const Image base = defaultImage();
    const Listing oracle = flsOf(fixture("hfsplus/default.img"));
    const uint32_t docs = folderId(base, 2, "Docs");
    RecordPlace big, ten;
    ASSERT_TRUE(findRecord(base, docs, "big.bin", big));
    ASSERT_TRUE(findRecord(base, docs, "ten-thousand.bin", ten));
    const uint32_t bs = be32(base, kBlockSize);
    const size_t catalogHead = size_t{be32(base, kCatalogFork + 16)} * bs;
    const size_t extentsHead = size_t{be32(base, kExtentsFork + 16)} * bs;
    auto hostileFork = [](Image& i, size_t fork) {
        put64(i, fork, uint64_t{1} << 62);       // logical size
        put32(i, fork + 12, 0xFFFFFFFF);         // total blocks
        put32(i, fork + 20, 0xFFFFFFFF);         // first extent's block count
    };
    struct Case {
        const char* what;
        std::function<void(Image&)> edit;
        uint64_t claimedEnd;       // the GPT entry's last sector (0: as made)
        const char* damagedFile;   // the file the edit reaches (written incomplete), or null
    };
    const Case cases[] = {
        {"header claims 2^32 blocks", [](Image& i) { put32(i, kTotalBlocks, 0xFFFFFFFF); }, 0, nullptr},
        {"catalog claims 2^32 nodes in a fork of 2^32 blocks",
         [&](Image& i) {
             put32(i, kTotalBlocks, 0xFFFFFFFF);
             put32(i, catalogHead + 14 + 22, 0xFFFFFFFF);
             hostileFork(i, kCatalogFork);
         },
         0, nullptr},
        {"extents file claims 2^32 nodes in a fork of 2^32 blocks",
         [&](Image& i) {
             put32(i, kTotalBlocks, 0xFFFFFFFF);
             put32(i, extentsHead + 14 + 22, 0xFFFFFFFF);
             hostileFork(i, kExtentsFork);
         },
         0, nullptr},
        {"a file claims 64 GiB in an extent of 2^32 blocks",
         [&](Image& i) {
             put32(i, kTotalBlocks, 0xFFFFFFFF);
             put64(i, big.data + 88, uint64_t{64} << 30);
             put32(i, big.data + 100, 0xFFFFFFFF);
             put32(i, big.data + 108, 0xFFFFFFFF);
         },
         0, "Docs/big.bin"},
        {"an extent starts at block 0", [&](Image& i) { put32(i, ten.data + 104, 0); }, 0, "Docs/ten-thousand.bin"},
        {"the GPT entry ends at sector 2^40", [](Image&) {}, uint64_t{1} << 40, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = base;
        c.edit(img);
        const Disk d = gptDisk(img, "claims-" + std::to_string(&c - cases), c.claimedEnd);
        for (const char* mode : {"standard", "deep"}) {
            SCOPED_TRACE(mode);
            int status = 0;
            const Listing ours = probeList(d, mode, status);
            EXPECT_EQ(status, 0);
            // Every entry of the intact catalog, with the sizes the records give.
            for (const auto& [path, e] : oracle) {
                auto it = ours.find(path);
                if (it == ours.end()) {
                    ADD_FAILURE() << "missing " << path;
                    continue;
                }
                EXPECT_EQ(it->second.folder, e.folder) << path;
                if (c.damagedFile == nullptr || path != c.damagedFile) {
                    EXPECT_EQ(it->second.size, e.size) << path;
                }
            }

            std::string said;
            const std::string out = d.dir + "/export-" + mode;
            const int exported = probe(d, "export --mode " + std::string(mode) + " --path ROOT --out " + shellQuote(out),
                                       &said);
            EXPECT_EQ(exported, c.damagedFile != nullptr ? 1 : 0) << said;
            EXPECT_NE(said.find(c.damagedFile != nullptr ? "incomplete 1 failed 0" : "incomplete 0 failed 0"),
                      std::string::npos)
                << said;
            for (const auto& [path, e] : oracle) {
                if (e.folder || path.rfind("Names/", 0) == 0) continue;  // sanitised names: see the volume tests
                if (c.damagedFile != nullptr && path == c.damagedFile) continue;
                EXPECT_EQ(testsupport::readFile(out + "/" + path), source(path)) << path;
            }
            if (c.damagedFile != nullptr) {
                struct stat st {};
                EXPECT_EQ(::stat((out + "/" + c.damagedFile).c_str(), &st), 0);
                EXPECT_LE(static_cast<uint64_t>(st.st_size), d.bytes);
                EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, d.bytes);
                const auto data = st.st_size <= static_cast<off_t>(d.bytes) ? testsupport::readFile(out + "/" + c.damagedFile)
                                                                          : std::vector<unsigned char>();
                const auto want = source(c.damagedFile);
                if (std::string(c.damagedFile) == "Docs/big.bin") {
                    // The fork's blocks on the disk come first, then what the disk ends.
                    EXPECT_GE(data.size(), want.size());
                    EXPECT_TRUE(data.size() >= want.size() && std::equal(want.begin(), want.end(), data.begin()));
                } else {
                    // Block 0 is never file data: a hole of the file's size, not the
                    // boot blocks and the volume header.
                    EXPECT_EQ(data, std::vector<unsigned char>(want.size(), 0));
                }
            }
            uint64_t allocated = 0, apparent = 0;
            sizesUnder(out, allocated, apparent);
            EXPECT_LE(allocated, d.bytes + 2 * img.size());

            // One file on its own, through extract.
            const std::string one = c.damagedFile != nullptr ? c.damagedFile : "Docs/small.txt";
            const std::string target = d.dir + "/one-" + mode;
            const int extracted =
                probe(d, "extract --mode " + std::string(mode) + " --path ROOT/" + one + " --out " + shellQuote(target));
            EXPECT_EQ(extracted, c.damagedFile != nullptr ? 1 : 0);
            if (c.damagedFile == nullptr) EXPECT_EQ(testsupport::readFile(target), source(one));
            else EXPECT_EQ(testsupport::readFile(target), testsupport::readFile(out + "/" + one));
        }
    }
}

namespace {

// A reader whose reads past `limit` fail as an allocation would.
class RefusingReader : public MemoryReader {
public:
    RefusingReader(std::vector<uint8_t> bytes, uint64_t limit) : MemoryReader(std::move(bytes)), limit_(limit) {}
    bool seek(int64_t offset, uint32_t origin) override {
        at_ = offset + baseOffset;
        return MemoryReader::seek(offset, origin);
    }
    bool read(void* buffer, uint32_t count) override {
        if (static_cast<uint64_t>(at_) + count > limit_) throw std::bad_alloc();
        return MemoryReader::read(buffer, count);
    }

private:
    int64_t at_ = 0;
    uint64_t limit_;
};

}  // namespace

// A step that fails on the way ends the scan with the abort text: no done box, no
// tree of what was left, and the probe's exit status 1.
TEST(HfsClaims, AFailedScanStepAbortsTheScan) {
    // The Deep scan's window reaches the volume's end; the walks before it stay in the
    // first half.
    const Image img = defaultImage();
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        RefusingReader reader(img, mode == 3 ? img.size() / 2 : 0);
        RecordingStatus status;
        RecordingMessages messages;
        browser::ScanSession session;
        session.status = &status;
        session.messages = &messages;
        VolumeRecord v;
        v.fileSystemName = L"HFS+";
        v.sizeMbText = L"1";
        ASSERT_EQ(session.open(v, mode, &reader), browser::ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
        EXPECT_EQ(status.last(), L"Running process Aborted....");
        for (const auto& m : messages.shown) EXPECT_NE(m.text, browser::kDoneText);
        EXPECT_FALSE(session.busy());
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The probe in too little memory for the Deep scan's window (the volume claims the
    // 200 MiB of its entry): it says why and ends with status 1 instead of an empty
    // listing.
    Image large = img;
    put32(large, kTotalBlocks, static_cast<uint32_t>((uint64_t{200} << 20) / be32(img, kBlockSize)));
    const Disk d = gptDisk(large, "claims-nomemory", 0, 200 * 2048);
    std::string said;
    const int status = run("ulimit -v 40000; " + shellQuote(testsupport::probePath()) + " list " + shellQuote(d.vdi) +
                               " --gpt --volume 0 --mode deep 2>&1",
                           &said);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("Running process Aborted...."), std::string::npos) << said;
    // With room for it the same scan lists the volume.
    EXPECT_EQ(run(shellQuote(testsupport::probePath()) + " list " + shellQuote(d.vdi) + " --gpt --volume 0 --mode deep",
                  &said),
              0);
    EXPECT_NE(said.find("ROOT/Docs/big.bin"), std::string::npos);
#endif
}
