#include "browser/folder_walk.h"
#include "browser/recycle_bin.h"
#include "browser/root_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "platform/output_file.h"
#include "platform/text.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using namespace browser;

namespace {

// A volume table written by hand: entry 0 is the root; links are indices, kNoEntry ends.
struct FakeVolume : VolumeEntries {
    struct Entry {
        std::wstring name;
        bool folder = false;
        EntryRef first = kNoEntry;
        EntryRef next = kNoEntry;
        std::string data;
        bool failWrite = false;
        bool selfEntry = false;  // a folder's entry for itself (NTFS: the root's ".")
    };
    std::vector<Entry> table{Entry{L"", true, kNoEntry, kNoEntry, "", false}};
    std::vector<EntryRef> writes;

    EntryRef add(EntryRef parent, const std::wstring& name, bool folder, std::string data = "") {
        table.push_back(Entry{name, folder, kNoEntry, kNoEntry, std::move(data)});
        EntryRef id = table.size() - 1;
        if (table[parent].first == kNoEntry) {
            table[parent].first = id;
        } else {
            EntryRef at = table[parent].first;
            while (table[at].next != kNoEntry) at = table[at].next;
            table[at].next = id;
        }
        return id;
    }

    bool exists(EntryRef e) const override { return e < table.size(); }
    bool isExportableFolder(EntryRef e) const override { return exists(e) && table[e].folder; }
    bool isFolder(EntryRef e) const override { return table[e].folder; }
    bool isFile(EntryRef e) const override { return !table[e].folder; }
    bool skipDescent(EntryRef e) const override { return table[e].selfEntry; }
    EntryRef firstChild(EntryRef e) const override { return table[e].first; }
    EntryRef nextSibling(EntryRef e) const override { return table[e].next; }
    std::wstring fileName(EntryRef e) const override { return table[e].name; }
    std::wstring folderName(EntryRef e) const override { return table[e].name; }
    const wchar_t* skipWrite(EntryRef e) const override {
        return table[e].name == L"$BadClus" ? L"$BadClus (the volume's bad-cluster list)" : nullptr;
    }
    std::wstring sizeText(EntryRef e) const override { return platform::formatText("%zu Bytes", table[e].data.size()); }
    WriteResult writeFile(EntryRef e, const std::wstring& target) override {
        writes.push_back(e);
        if (table[e].failWrite) return WriteResult::Failed;
        platform::OutputFile out;
        if (!out.create(target, platform::OutputFile::Mode::CreateNew)) {
            return out.lastError() == platform::kErrorFileExists ? WriteResult::TargetExists : WriteResult::Failed;
        }
        if (!out.write(table[e].data.data(), table[e].data.size())) return WriteResult::Failed;
        return out.close() ? WriteResult::Written : WriteResult::Failed;
    }
    bool readSmallFile(EntryRef e, size_t maxBytes, std::vector<uint8_t>& data) override {
        if (table[e].data.size() > maxBytes) return false;
        data.assign(table[e].data.begin(), table[e].data.end());
        return true;
    }
    bool rename(EntryRef e, const std::wstring& name) override {
        table[e].name = name;
        return true;
    }
};

// A version-2 information record holding `path`.
std::string infoRecord(const std::u16string& path) {
    std::string r(28, '\0');
    r[0] = 2;
    r[24] = static_cast<char>(path.size() + 1);
    for (char16_t c : path) {
        r.push_back(static_cast<char>(c & 0xFF));
        r.push_back(static_cast<char>(c >> 8));
    }
    r.append(2, '\0');
    return r;
}

std::string slurp(const std::string& path) {
    auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool isFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(FolderExport, RecreatesTheTreeBelowTheOutputFolderWithoutOverwriting) {
    FakeVolume v;
    EntryRef docs = v.add(0, L"Docs", true);
    v.add(docs, L"a.txt", false, "first");
    v.add(docs, L"A.TXT", false, "second");  // same name but for case
    EntryRef sub = v.add(docs, L"Sub", true);
    v.add(sub, L"deep.bin", false, "deep");
    EntryRef blank = v.add(docs, L"", true);  // no folder of its own
    v.add(blank, L"joined.txt", false, "joined");
    v.add(docs, L"..\\..\\evil.txt", false, "evil");
    v.add(docs, L"CON", false, "device");
    EntryRef self = v.add(docs, L".", true);  // the folder's entry for itself
    v.table[self].selfEntry = true;
    v.table[self].first = v.table[docs].first;
    EntryRef dot = v.add(docs, L".", true);  // folders merely named "." and ".."
    v.add(dot, L"one.txt", false, "one");
    v.add(dot, L"same.txt", false, "same 1");
    v.add(v.add(dot, L"Inner", true), L"x.txt", false, "x 1");
    EntryRef dotdot = v.add(docs, L"..", true);
    v.add(dotdot, L"two.txt", false, "two");
    // Met again after the first folder of that name was done: still unique, case aside.
    v.add(dotdot, L"SAME.TXT", false, "same 2");
    v.add(v.add(dotdot, L"inner", true), L"X.TXT", false, "x 2");

    std::string out = testsupport::scratchDir("folder-export");
    ASSERT_TRUE(testsupport::writeFile(out + "/a.txt", {'o', 'l', 'd'}));  // already there
    ASSERT_TRUE(testsupport::writeFile(out + "/a (1).txt", {'o', 'l', 'd'}));
    RecordingStatus status, size;
    RecordingProgress progress;
    FolderExport exp;
    exp.entries = &v;
    exp.status = &status;
    exp.sizeLine = &size;
    exp.progress = &progress;
    ExportResult r;
    ASSERT_TRUE(exp.run(docs, platform::fromUtf8(out), r));
    EXPECT_EQ(r.files, 12);  // the self entry is not descended into
    EXPECT_EQ(r.written, 12);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(exportSummary(r), L"work done");
    EXPECT_EQ(slurp(out + "/a.txt"), "old");
    EXPECT_EQ(slurp(out + "/a (1).txt"), "old");
    EXPECT_EQ(slurp(out + "/a (2).txt"), "first");
    EXPECT_EQ(slurp(out + "/_/one.txt"), "one");
    EXPECT_EQ(slurp(out + "/_/two.txt"), "two");  // both names become the same placeholder folder
    EXPECT_EQ(slurp(out + "/_/same.txt"), "same 1");
    EXPECT_EQ(slurp(out + "/_/SAME (1).TXT"), "same 2");
    EXPECT_EQ(slurp(out + "/_/Inner/x.txt"), "x 1");
    EXPECT_EQ(slurp(out + "/_/Inner/X (1).TXT"), "x 2");
    // The names tried for "a.txt" count as taken, compared without regard to case.
    EXPECT_EQ(slurp(out + "/A (3).TXT"), "second");
    EXPECT_EQ(slurp(out + "/Sub/deep.bin"), "deep");
    EXPECT_EQ(slurp(out + "/joined.txt"), "joined");
    EXPECT_EQ(slurp(out + "/.._.._evil.txt"), "evil");
    EXPECT_EQ(slurp(out + "/_CON"), "device");
    EXPECT_EQ(progress.ranges, std::vector<uint64_t>{12});
    EXPECT_EQ(size.last(), L"");
    bool sawSaving = false;
    for (const auto& t : status.texts) sawSaving = sawSaving || t.rfind(L"saving File  ", 0) == 0;
    EXPECT_TRUE(sawSaving);
    std::string listing;
    testsupport::run("cd " + testsupport::shellQuote(out) + " && find . | sort", &listing);
    EXPECT_EQ(listing.find(".."), listing.find("./.._.._evil.txt") + 2);  // the only ".." is inside that name
}

TEST(FolderExport, FailuresAreCountedAndNeverReportedAsWorkDone) {
    FakeVolume v;
    EntryRef f = v.add(0, L"F", true);
    v.add(f, L"ok.txt", false, "ok");
    EntryRef bad = v.add(f, L"bad.txt", false, "bad");
    v.table[bad].failWrite = true;
    EntryRef sub = v.add(f, L"Locked", true);
    v.add(sub, L"x", false, "x");
    v.add(sub, L"y", false, "y");
    FolderExport exp;
    exp.entries = &v;
    exp.makeDirectory = [](const std::wstring&) { return false; };
    ExportResult r;
    ASSERT_TRUE(exp.run(f, platform::fromUtf8(testsupport::scratchDir("export-failures")), r));
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.failed, 3);
    EXPECT_EQ(r.folderFailures, 1);
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(exportSummary(r),
              L"Export incomplete: 1 of 4 files written; 3 could not be written, 0 are incomplete, 0 were skipped; 1 "
              L"folders could not be created.");
}

// A file the adapter leaves out by design (a system file that holds no user's data) is
// counted, never written and no loss: the export is whole, and its summary names it,
// also after the counts of an export that is not.
TEST(FolderExport, FilesSkippedByDesignAreNamedAndLoseNothing) {
    FakeVolume v;
    EntryRef f = v.add(0, L"F", true);
    v.add(f, L"ok.txt", false, "ok");
    v.add(f, L"$BadClus", false, "bad");
    std::string out = testsupport::scratchDir("export-skipped");
    FolderExport exp;
    exp.entries = &v;
    ExportResult r;
    ASSERT_TRUE(exp.run(f, platform::fromUtf8(out), r));
    EXPECT_EQ(r.files, 2);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_FALSE(isFile(out + "/$BadClus"));
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(exportSummary(r), L"work done. $BadClus (the volume's bad-cluster list) was not written.");
    r.failed = 1;
    EXPECT_EQ(exportSummary(r), L"Export incomplete: 1 of 2 files written; 1 could not be written, 0 are incomplete, "
                                L"1 were skipped. $BadClus (the volume's bad-cluster list) was not written.");
}

TEST(FolderExport, BadOutputFoldersAndStaleStopFlags) {
    FakeVolume v;
    EntryRef f = v.add(0, L"F", true);
    v.add(f, L"a", false, "a");
    FolderExport exp;
    exp.entries = &v;
    ExportResult r;
    for (const wchar_t* folder : {L"", L"   ", L"C:\\", L"/"}) EXPECT_FALSE(exp.run(f, folder, r)) << folder;
    EXPECT_TRUE(v.writes.empty());
    // A Stop pressed during an earlier run does not end this one.
    platform::StopFlag stop{1};
    exp.stopRequested = &stop;
    ASSERT_TRUE(exp.run(f, platform::fromUtf8(testsupport::scratchDir("export-stop")), r));
    EXPECT_EQ(r.written, 1);
    EXPECT_FALSE(r.stopped);
}

TEST(FolderWalks, CyclesAndSelfLinksEndInsteadOfLooping) {
    FakeVolume v;
    EntryRef f = v.add(0, L"F", true);
    EntryRef a = v.add(f, L"a", false, "a");
    EntryRef b = v.add(f, L"b", false, "b");
    v.table[b].next = a;  // sibling loop
    EntryRef self = v.add(0, L"Self", true);
    v.table[self].first = self;  // a folder that holds itself
    EntryRef loopA = v.add(0, L"LA", true);
    EntryRef loopB = v.add(loopA, L"LB", true);
    v.table[loopB].first = loopA;  // two folders holding each other
    v.add(loopB, L"inside", false, "i");
    v.table[f].next = kNoEntry;
    EXPECT_EQ(countFiles(v, f), 2);
    EXPECT_EQ(countFiles(v, self), 0);
    EXPECT_EQ(countFiles(v, loopA), 0);  // LB's chain starts at LA, already visited
    EntryRef dangling = v.add(0, L"D", true);
    v.table[dangling].first = 999;  // a link past the table
    EXPECT_EQ(countFiles(v, dangling), 0);

    FolderExport exp;
    exp.entries = &v;
    ExportResult r;
    ASSERT_TRUE(exp.run(loopA, platform::fromUtf8(testsupport::scratchDir("export-cycle")), r));
    EXPECT_TRUE(r.complete());
}

// A top level that holds one entry twice (a damaged root folder can list an entry
// twice): the folder over it gives each entry once, in the order of its first place, and
// the count, the export and the name search each meet every entry once, also the
// entries after the second place.
TEST(RootFolder, AnEntryTheTopLevelHoldsTwiceIsMetOnce) {
    FakeVolume v;
    EntryRef docs = v.add(0, L"Docs", true);
    EntryRef inner = v.add(docs, L"inner.txt", false, "inner");
    EntryRef loose = v.add(0, L"loose.txt", false, "loose");
    EntryRef last = v.add(0, L"last.txt", false, "last");
    const std::vector<TopLevelItem> top = {
        {L"Docs", docs, true}, {L"loose.txt", loose, false}, {L"Docs", docs, true}, {L"last.txt", last, false}};
    RootFolder root(v, top);

    std::vector<EntryRef> chain;
    for (EntryRef e = root.firstChild(RootFolder::kRoot); e != kNoEntry && chain.size() < 10; e = root.nextSibling(e)) {
        chain.push_back(e);
    }
    EXPECT_EQ(chain, (std::vector<EntryRef>{docs, loose, last}));

    EXPECT_EQ(countFiles(root, RootFolder::kRoot), 3);
    const std::string out = testsupport::scratchDir("root-folder-twice");
    FolderExport exp;
    exp.entries = &root;
    ExportResult r;
    ASSERT_TRUE(exp.run(RootFolder::kRoot, platform::fromUtf8(out), r));
    EXPECT_EQ(r.written, 3);
    EXPECT_TRUE(r.complete());
    std::vector<EntryRef> writes = v.writes;
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ(writes, (std::vector<EntryRef>{inner, loose, last}));
    EXPECT_EQ(slurp(out + "/Docs/inner.txt"), "inner");
    EXPECT_EQ(slurp(out + "/last.txt"), "last");

    std::vector<EntryRef> found;
    std::vector<std::wstring> hits;
    NameSearch search;
    search.onHit = [&](const SearchHit& h) {
        found.push_back(h.entry);
        hits.push_back(h.path);
    };
    search.entries = &root;
    ASSERT_EQ(search.run(L"txt", {{L"All", RootFolder::kRoot, true}}), NameSearch::Outcome::Finished);
    EXPECT_EQ(found, (std::vector<EntryRef>{inner, loose, last}));
    // The page searches the tree's top-level items themselves.
    hits.clear();
    search.entries = &v;
    ASSERT_EQ(search.run(L"txt", top), NameSearch::Outcome::Finished);
    EXPECT_EQ(hits, (std::vector<std::wstring>{L"ROOT\\Docs\\inner.txt", L"ROOT\\loose.txt", L"ROOT\\last.txt"}));
}

TEST(NameSearch, HitsStopInvalidPatternsAndTopLevelNames) {
    FakeVolume v;
    EntryRef photos = v.add(0, L"Photos", true);
    v.add(photos, L"Beach.JPG", false);
    v.add(photos, L"notes.txt", false);
    EntryRef trip = v.add(photos, L"Trip", true);
    v.add(trip, L"map.png", false);
    EntryRef empty = v.add(0, L"EmptyJpg", true);
    EntryRef loose = v.add(0, L"cover.jpg", false);
    std::vector<TopLevelItem> top = {
        {L"Photos", photos, true}, {L"EmptyJpg", empty, false}, {L"cover.jpg", loose, false}};

    std::vector<std::wstring> hits;
    int greyed = 0;
    NameSearch search;
    search.entries = &v;
    search.onHit = [&](const SearchHit& h) { hits.push_back(h.path); };
    search.folderSearch = [&](bool on) { greyed += on ? 1 : -1; };
    ASSERT_EQ(search.run(L"jpg|png", top), NameSearch::Outcome::Finished);
    EXPECT_EQ(hits, (std::vector<std::wstring>{L"ROOT\\Photos\\Beach.JPG", L"ROOT\\Photos\\Trip\\map.png",
                                               L"ROOT\\EmptyJpg", L"ROOT\\cover.jpg"}));
    EXPECT_EQ(greyed, 0);  // every folder's grey-out was undone

    hits.clear();
    EXPECT_EQ(search.run(L"*.txt", top), NameSearch::Outcome::InvalidPattern);
    EXPECT_TRUE(hits.empty());

    // Stop ends the current top-level folder only; the flag is cleared afterwards.
    platform::StopFlag stop{0};
    search.stopRequested = &stop;
    search.onHit = [&](const SearchHit& h) {
        hits.push_back(h.path);
        stop = 1;
    };
    ASSERT_EQ(search.run(L"\\.", top), NameSearch::Outcome::Finished);
    EXPECT_EQ(hits, (std::vector<std::wstring>{L"ROOT\\Photos\\Beach.JPG", L"ROOT\\cover.jpg"}));
}

// Leaving the page is not Stop: the search ends at once, in the folder or between top-level
// items, no later item is tested, and neither flag is cleared for the next folder.
TEST(NameSearch, LeavingEndsTheWholeSearch) {
    FakeVolume v;
    EntryRef a = v.add(0, L"A", true);
    v.add(a, L"a1.txt", false);
    v.add(a, L"a2.txt", false);
    EntryRef b = v.add(0, L"B", true);
    v.add(b, L"b1.txt", false);
    EntryRef loose = v.add(0, L"top.txt", false);
    std::vector<TopLevelItem> top = {{L"A", a, true}, {L"top.txt", loose, false}, {L"B", b, true}};

    for (int leaveAtHit : {1, 3}) {
        SCOPED_TRACE(leaveAtHit);
        platform::StopFlag stop{0}, leave{0};
        std::vector<std::wstring> hits;
        int greyed = 0;
        NameSearch search;
        search.entries = &v;
        search.stopRequested = &stop;
        search.leaveRequested = &leave;
        search.folderSearch = [&](bool on) { greyed += on ? 1 : -1; };
        search.onHit = [&](const SearchHit& h) {
            hits.push_back(h.path);
            if (static_cast<int>(hits.size()) == leaveAtHit) {
                // What the page does on Back: the parser's flag and the leave flag.
                stop = 1;
                leave = 1;
            }
        };
        EXPECT_EQ(search.run(L"txt", top), NameSearch::Outcome::Left);
        EXPECT_EQ(static_cast<int>(hits.size()), leaveAtHit);
        EXPECT_EQ(stop.load(), 1);
        EXPECT_EQ(greyed, 0);
    }
    // Left before the search began: nothing is tested.
    platform::StopFlag leave{1};
    int called = 0;
    NameSearch search;
    search.entries = &v;
    search.leaveRequested = &leave;
    search.onHit = [&](const SearchHit&) { ++called; };
    EXPECT_EQ(search.run(L"txt", top), NameSearch::Outcome::Left);
    EXPECT_EQ(called, 0);
}

TEST(RecycleBin, DataEntriesGetTheirFormerNames) {
    FakeVolume v;
    EntryRef bin = v.add(0, L"$RECYCLE.BIN", true);
    EntryRef sid = v.add(bin, L"S-1-5-21-1", true);
    v.add(sid, L"$IAB12CD.txt", false, infoRecord(u"C:\\Users\\ann\\report.txt"));
    EntryRef data = v.add(sid, L"$RAB12CD.txt", false, "report body");
    v.add(sid, L"$IZZ.txt", false, infoRecord(u"C:\\x\\"));  // no name: twin keeps its own
    EntryRef keeps = v.add(sid, L"$RZZ.txt", false, "z");
    EntryRef direct = v.add(bin, L"$RDIRECT.txt", false, "d");
    v.add(bin, L"$IDIRECT.txt", false, infoRecord(u"C:\\direct.txt"));
    EntryRef other = v.add(0, L"$Recycle.Bin", true);  // case differs: not a bin
    v.add(other, L"$IQ.txt", false, infoRecord(u"C:\\q.txt"));
    EntryRef q = v.add(other, L"$RQ.txt", false, "q");
    std::vector<TopLevelItem> top = {{L"$RECYCLE.BIN", bin, true}, {L"$Recycle.Bin", other, true}};

    EXPECT_EQ(restoreRecycleBinNames(v, top, RecycleLayout::PerUserFolders), 1);
    EXPECT_EQ(v.table[data].name, L"report.txt");
    EXPECT_EQ(v.table[keeps].name, L"$RZZ.txt");
    EXPECT_EQ(v.table[direct].name, L"$RDIRECT.txt");  // NTFS reads only the per-user folders
    EXPECT_EQ(v.table[q].name, L"$RQ.txt");
    // FAT32 and exFAT keep the pairs in the bin itself.
    EXPECT_EQ(restoreRecycleBinNames(v, top, RecycleLayout::BinItself), 1);
    EXPECT_EQ(v.table[direct].name, L"direct.txt");
}
