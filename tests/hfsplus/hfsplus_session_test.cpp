// The browser's scan session over an HFS+ volume: the worker's texts, the top level and
// one level at a time as the tree inserts it, and the abort text of a scan that cannot
// start.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "browser/scan_session.h"
#include "platform/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using namespace browser;

namespace {

struct Session {
    explicit Session(std::vector<uint8_t> bytes, int mode) : reader(std::move(bytes)) {
        session.status = &status;
        session.messages = &messages;
        VolumeRecord v;
        v.fileSystemName = L"HFS+";
        v.sizeMbText = L"1";
        opening = session.open(v, mode, &reader);
        session.runWorker();
        session.finish();
    }
    MemoryReader reader;
    RecordingStatus status;
    RecordingMessages messages;
    ScanSession session;
    ScanSession::Opening opening;

    EntryRef topLevel(const std::wstring& name) {
        for (const TopLevelItem& item : session.topLevel()) {
            if (item.text == name) return item.entry;
        }
        return kNoEntry;
    }
};

// A scan that ended with the abort text: no top level, and not busy.
void expectAborted(const Session& s) {
    EXPECT_EQ(s.status.last(), L"Running process Aborted....");
    EXPECT_TRUE(s.session.topLevel().empty());
    EXPECT_FALSE(s.session.busy());
}

// The same after one box, `box`, that says why.
void expectRefused(const Session& s, const std::wstring& box) {
    ASSERT_EQ(s.messages.shown.size(), 1u);
    EXPECT_EQ(s.messages.shown[0].text, box);
    expectAborted(s);
}

std::vector<uint8_t> volume() {
    auto bytes = testsupport::readFile(testsupport::fixture("hfsplus/default.img"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(HfsSession, StandardScanShowsTheRootFoldersContents) {
    Session s(volume(), 1);
    ASSERT_EQ(s.opening, ScanSession::Opening::Scanning);
    EXPECT_EQ(s.status.texts.front(), L"HFS+ partition selected....");
    EXPECT_EQ(s.status.last(), kDoneText);
    ASSERT_FALSE(s.messages.shown.empty());
    EXPECT_EQ(s.messages.shown.back().text, kDoneText);
    EXPECT_FALSE(s.session.busy());

    const hfstest::Listing oracle = hfstest::flsOf(testsupport::fixture("hfsplus/default.img"));
    std::set<std::string> want, got;
    for (const auto& [path, e] : oracle) {
        if (path.find('/') == std::string::npos) want.insert(path);
    }
    for (const TopLevelItem& item : s.session.topLevel()) got.insert(platform::toUtf8(item.text));
    EXPECT_EQ(got, want);

    TreeRules& rules = *s.session.rules();
    EXPECT_TRUE(rules.expansionClearsList());
    const EntryRef docs = s.topLevel(L"Docs");
    ASSERT_NE(docs, kNoEntry);
    std::vector<std::wstring> names;
    for (const TreeChild& c : folderChildren(rules, docs, true)) {
        names.push_back(c.text);
        EXPECT_FALSE(c.red);
        EXPECT_FALSE(c.isFolder);
    }
    // Descending id order: the files were added in name order.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ten-thousand.bin", L"small.txt", L"empty.txt", L"big.bin"}));
    EXPECT_TRUE(folderHasChildren(rules, s.topLevel(L"Deep")));
    EXPECT_FALSE(folderHasChildren(rules, s.topLevel(L"Empty folder")));
}

TEST(HfsSession, DeepScanAddsTheOrphanFolder) {
    Session s(volume(), 3);
    ASSERT_EQ(s.opening, ScanSession::Opening::Scanning);
    EXPECT_NE(s.topLevel(L"ORPHAN_ENTRY"), kNoEntry);
    EXPECT_NE(s.topLevel(L"Docs"), kNoEntry);
    EXPECT_EQ(s.session.topLevel().back().text, L"ORPHAN_ENTRY");
}

TEST(HfsSession, AScanThatCannotStartEndsWithTheAbortText) {
    std::vector<uint8_t> bytes = volume();
    // Both volume headers: the one 1024 bytes in and the alternate 1024 bytes before the end.
    std::fill(bytes.begin() + 1024, bytes.begin() + 1536, 0);
    std::fill(bytes.end() - 1024, bytes.end() - 512, 0);
    for (int mode : {1, 3}) {
        Session s(bytes, mode);
        expectAborted(s);
        for (const auto& shown : s.messages.shown) EXPECT_NE(shown.text, kDoneText);
    }
}

// A Standard scan that cannot read the root folder ends with the box that says so, no
// done box and an empty tree; the Deep scan of the same volume ends as any other.
TEST(HfsSession, AnUnreadableRootIsRefusedInStandardModeOnly) {
    std::vector<uint8_t> bytes = volume();
    const size_t head =
        size_t{hfstest::be32(bytes, hfstest::kCatalogFork + 16)} * hfstest::be32(bytes, hfstest::kBlockSize);
    std::fill(bytes.begin() + head, bytes.begin() + head + hfstest::be16(bytes, head + 14 + 18), 0);
    Session standard(bytes, 1);
    ASSERT_NO_FATAL_FAILURE(
        expectRefused(standard, fscommon::unreadableRootText(L"the catalog's header node fails its checks", L"Deep")));

    Session deep(bytes, 3);
    ASSERT_FALSE(deep.messages.shown.empty());
    EXPECT_EQ(deep.messages.shown.back().text, kDoneText);
    EXPECT_NE(deep.topLevel(L"ORPHAN_ENTRY"), kNoEntry);
}

// A Deep scan that finds no folder or file record (the catalog file zeroed) ends with
// the box that says so, no done box and an empty tree, as a refused volume.
TEST(HfsSession, ADeepScanThatFindsNothingIsRefused) {
    std::vector<uint8_t> bytes = volume();
    const uint32_t bs = hfstest::be32(bytes, hfstest::kBlockSize);
    const size_t head = size_t{hfstest::be32(bytes, hfstest::kCatalogFork + 16)} * bs;
    const size_t catalogBytes = size_t{hfstest::be32(bytes, hfstest::kCatalogFork + 20)} * bs;
    std::fill(bytes.begin() + head, bytes.begin() + head + catalogBytes, 0);
    Session deep(bytes, 3);
    ASSERT_NO_FATAL_FAILURE(expectRefused(
        deep, fscommon::nothingFoundText(L"Deep", L"no catalog leaf node with a folder or file record was found")));
}

// The name search walks the HFS+ folders through the same adapter: hits carry their
// paths below ROOT with backslashes.
TEST(HfsSession, NameSearchFindsFilesBelowTheTopLevel) {
    Session s(volume(), 1);
    std::set<std::string> hits;
    NameSearch search;
    search.entries = s.session.entries();
    search.stopRequested = s.session.parserStopFlag();
    search.onHit = [&](const SearchHit& hit) { hits.insert(platform::toUtf8(hit.path)); };
    ASSERT_EQ(search.run(L"f31|smile$|SMILE\\.txt", s.session.topLevel()), NameSearch::Outcome::Finished);
    std::set<std::string> want;
    for (int i = 310; i <= 319; ++i) want.insert("ROOT\\Many\\f" + std::to_string(i) + ".txt");
    want.insert("ROOT\\Names\\\xF0\x9F\x98\x80smile.txt");
    EXPECT_EQ(hits, want);
}
