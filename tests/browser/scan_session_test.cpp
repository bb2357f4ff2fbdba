// The browser's scan of real NTFS volumes (mkntfs and ntfs-3g) through the session the
// page drives: dispatch by name, the worker's texts, the busy flag, Pause and Stop, the
// lazy tree's children against fls, the recycle-bin names; and the tree walks over a
// hand-made looped table.
#include "browser/scan_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "browser/folder_walk.h"
#include "browser/ntfs_adapter.h"
#include "disk/vdi_reader.h"
#include "browser/root_folder.h"
#include "filesystems/ntfs/ntfs.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using namespace browser;

namespace {

VolumeRecord ntfsVolume() {
    VolumeRecord v;
    v.fileSystemName = L"NTFS";
    v.volumeNumberText = L"0";
    v.sizeMbText = L"64   MB";
    v.startSector = 0;
    return v;
}

// Names fls lists directly below `folder` ("" for the root), streams left out.
std::set<std::wstring> flsChildren(const std::string& flsPath, const std::string& folder) {
    std::ifstream in(flsPath);
    std::set<std::wstring> names;
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string path = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
        if (path.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0) continue;
        std::string prefix = folder.empty() ? "" : folder + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = path.substr(prefix.size());
        if (rest.empty() || rest.find('/') != std::string::npos) continue;
        names.insert(platform::fromUtf8(rest));
    }
    return names;
}

struct Scanned {
    MemoryReader reader;
    RecordingStatus status;
    RecordingMessages messages;
    RecordingProgress progress;
    ScanSession session;

    explicit Scanned(const std::string& image, int mode = 1) {
        EXPECT_TRUE(reader.open(std::wstring(image.begin(), image.end())));
        session.status = &status;
        session.messages = &messages;
        session.progress = &progress;
        EXPECT_EQ(session.open(ntfsVolume(), mode, &reader), ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
    }
    EntryRef topLevel(const std::wstring& name) {
        for (const TopLevelItem& item : session.topLevel())
            if (item.text == name) return item.entry;
        return kNoEntry;
    }
    std::set<std::wstring> childNames(EntryRef folder) {
        std::set<std::wstring> names;
        for (const TreeChild& c : folderChildren(*session.rules(), folder, false)) names.insert(c.text);
        return names;
    }
};

bool contains(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(ScanDispatch, NamesCompareWithoutCaseAndUnknownNamesAreNoDrive) {
    struct Case {
        const wchar_t* name;
        bool known;
        ParserKind kind;
    } cases[] = {
        {L"NTFS", true, ParserKind::Ntfs},
        {L"ntfs", true, ParserKind::Ntfs},
        {L"FAT64", true, ParserKind::Fat64},
        {L"exfat", true, ParserKind::Fat64},
        {L"FAT", true, ParserKind::Fat16},
        {L"fat16", true, ParserKind::Fat16},
        {L"FAT32", true, ParserKind::Fat32},
        {L"EXTX", true, ParserKind::Ext},
        {L"hfs+", true, ParserKind::Hfs},
        {L"FAT12", false, ParserKind::Ntfs},
        {L"UNKNOWN", false, ParserKind::Ntfs},
        {L"CUSTOM ", false, ParserKind::Ntfs},
        {L"Basic data partition", false, ParserKind::Ntfs},
        {L"", false, ParserKind::Ntfs},
    };
    for (const Case& c : cases) {
        const FileSystemRow* row = fileSystemRow(c.name);
        ASSERT_EQ(row != nullptr, c.known) << std::string(c.name, c.name + wcslen(c.name));
        if (row != nullptr) {
            EXPECT_EQ(row->kind, c.kind);
        }
    }
}

TEST(ScanSessionOpen, VolumesWithoutAWorkerStayBusyWithTheirMessages) {
    struct Case {
        const wchar_t* name;
        int mode;
        bool reader;
        ScanSession::Opening outcome;
        const wchar_t* box;
        const wchar_t* status;
    } cases[] = {
        {L"FAT12", 1, true, ScanSession::Opening::NotValidDrive, kNotValidDriveText, kNotValidDriveStatus},
        {L"UNKNOWN", 1, true, ScanSession::Opening::NotValidDrive, kNotValidDriveText, kNotValidDriveStatus},
        // A mode the file system does not offer takes the same road.
        {L"FAT32", 3, true, ScanSession::Opening::NotValidDrive, kNotValidDriveText, kNotValidDriveStatus},
        // HFS+ needs no reader; without a lent scan its Advanced mode is no road either.
        {L"HFS+", 2, false, ScanSession::Opening::NotValidDrive, kNotValidDriveText, kNotValidDriveStatus},
        {L"NTFS", 1, false, ScanSession::Opening::NoReader, kRestartText, nullptr},
        // Advanced mode runs only on the scan the advanced options page lends.
        {L"ntfs", 2, true, ScanSession::Opening::NotValidDrive, kNotValidDriveText, kNotValidDriveStatus},
    };
    MemoryReader reader(std::vector<uint8_t>(4096, 0));
    for (const Case& c : cases) {
        RecordingStatus status;
        RecordingMessages messages;
        ScanSession session;
        session.status = &status;
        session.messages = &messages;
        VolumeRecord v = ntfsVolume();
        v.fileSystemName = c.name;
        EXPECT_EQ(session.open(v, c.mode, c.reader ? &reader : nullptr), c.outcome);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, c.box);
        EXPECT_EQ(messages.shown[0].caption, L"Grenvale");
        EXPECT_EQ(messages.shown[0].icon, platform::MessageIcon::Information);
        if (c.status != nullptr) {
            EXPECT_EQ(status.last(), c.status);
        } else {
            EXPECT_TRUE(status.texts.empty());
        }
        EXPECT_FALSE(session.workerReady());
        // No worker ran, so nothing clears the busy flag: the search keeps refusing.
        EXPECT_TRUE(session.busy());
        session.stop();
        session.pause();
        EXPECT_EQ(messages.shown.size(), 1u);
    }
}

TEST(ScanSessionNtfs, StandardScanShowsItsTextsAndTheTopLevelOfFls) {
    Scanned s(testsupport::fixture("ntfs/main.img"));
    EXPECT_TRUE(contains(s.status.texts, L"ntfs partition selected...."));
    EXPECT_TRUE(contains(s.status.texts, L" ParsingBasedOnMFT is going on...."));
    EXPECT_EQ(s.status.last(), kNtfsProcessingDone);
    EXPECT_TRUE(contains(s.status.texts, kDoneText));
    ASSERT_FALSE(s.messages.shown.empty());
    EXPECT_EQ(s.messages.shown.back().text, kDoneText);
    EXPECT_EQ(s.messages.shown.back().caption, L"Grenvale");
    EXPECT_FALSE(s.session.busy());

    std::set<std::wstring> top;
    for (const TopLevelItem& item : s.session.topLevel()) top.insert(item.text);
    for (const std::wstring& name : flsChildren(testsupport::fixture("ntfs/main.fls"), "")) {
        // Child chains end at row index 0, so $MFT (record 0) is never a child.
        if (name == L"$MFT") continue;
        EXPECT_TRUE(top.count(name)) << std::string(name.begin(), name.end());
    }
    // One level at a time, as expansion inserts it: Docs and Docs/Nested against fls.
    EntryRef docs = s.topLevel(L"Docs");
    ASSERT_NE(docs, kNoEntry);
    EXPECT_EQ(s.childNames(docs), flsChildren(testsupport::fixture("ntfs/main.fls"), "Docs"));
    EntryRef nested = kNoEntry;
    for (const TreeChild& c : folderChildren(*s.session.rules(), docs, false)) {
        if (c.text == L"Nested") {
            nested = c.entry;
            EXPECT_TRUE(c.isFolder);
            EXPECT_TRUE(c.hasChildren);
        }
        if (c.text == L"small.txt") {
            EXPECT_FALSE(c.isFolder);
            EXPECT_FALSE(c.hasChildren);
            EXPECT_TRUE(s.session.rules()->isListFile(c.entry));
        }
    }
    ASSERT_NE(nested, kNoEntry);
    EXPECT_EQ(s.childNames(nested), flsChildren(testsupport::fixture("ntfs/main.fls"), "Docs/Nested"));
    // The empty folder gets no placeholder.
    EntryRef empty = s.topLevel(L"Empty");
    ASSERT_NE(empty, kNoEntry);
    EXPECT_FALSE(folderHasChildren(*s.session.rules(), empty));
    EXPECT_EQ(s.childNames(s.topLevel(L"Many")).size(),
              flsChildren(testsupport::fixture("ntfs/main.fls"), "Many").size());
}

TEST(ScanSessionNtfs, DeepScanSaysSoAndStillEnds) {
    Scanned s(testsupport::fixture("ntfs/main.img"), 3);
    EXPECT_TRUE(contains(s.status.texts, L" scanning for mft entries in deep mode ...."));
    EXPECT_FALSE(contains(s.status.texts, L" ParsingBasedOnMFT is going on...."));
    EXPECT_EQ(s.status.last(), kNtfsProcessingDone);
    EXPECT_FALSE(s.session.busy());
    EXPECT_FALSE(s.session.topLevel().empty());
}

TEST(ScanSessionNtfs, RecycleBinDataEntriesTakeTheirFormerNames) {
    Scanned s(testsupport::fixture("browser/hostile.img"));
    EXPECT_EQ(s.session.recycleNamesRestored(), 2);
    EntryRef bin = s.topLevel(L"$RECYCLE.BIN");
    ASSERT_NE(bin, kNoEntry);
    std::vector<TreeChild> users = folderChildren(*s.session.rules(), bin, false);
    ASSERT_EQ(users.size(), 1u);
    std::set<std::wstring> names = s.childNames(users[0].entry);
    EXPECT_TRUE(names.count(L"report.txt"));
    EXPECT_TRUE(names.count(L"evil.jpg"));
    EXPECT_TRUE(names.count(L"$IAB12CD.txt"));
    // A record whose path ends in a backslash names nothing: the twin keeps its name.
    EXPECT_TRUE(names.count(L"$RNONAME.dat"));
    EXPECT_FALSE(names.count(L"$RAB12CD.txt"));
}

TEST(ScanSessionNtfs, StopEndsTheScanAndTheCommonEndStillRuns) {
    MemoryReader reader;
    std::string image = testsupport::fixture("ntfs/main.img");
    ASSERT_TRUE(reader.open(std::wstring(image.begin(), image.end())));
    RecordingStatus status;
    RecordingMessages messages;
    ScanSession session;
    session.status = &status;
    session.messages = &messages;
    ASSERT_EQ(session.open(ntfsVolume(), 1, &reader), ScanSession::Opening::Scanning);
    session.stop();
    EXPECT_EQ(status.last(), kStopStatus);
    // Stop is not leaving: a name search after it goes on with its next folder.
    EXPECT_EQ(session.leaveFlag()->load(), 0);
    session.runWorker();
    session.finish();
    EXPECT_FALSE(session.busy());
    EXPECT_EQ(messages.shown.back().text, kDoneText);
    // Leaving raises the flag that ends a running name search, and it stays raised.
    session.stopForExit();
    EXPECT_EQ(status.last(), kAllStoppedStatus);
    EXPECT_EQ(session.leaveFlag()->load(), 1);
    EXPECT_EQ(session.parserStopFlag()->load(), 1);
}

TEST(ScanSessionNtfs, PauseHoldsTheWorkerUntilResume) {
    MemoryReader reader;
    std::string image = testsupport::fixture("ntfs/main.img");
    ASSERT_TRUE(reader.open(std::wstring(image.begin(), image.end())));
    RecordingStatus status;
    ScanSession session;
    ASSERT_EQ(session.open(ntfsVolume(), 1, &reader), ScanSession::Opening::Scanning);
    session.pause();
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        session.runWorker();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(ended.load());
    session.resume();
    worker.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(session.topLevel().empty());
}

// A table written by hand: rows linked into a sibling loop and a folder that holds itself.
struct LoopedTable {
    ntfs parser;
    LoopedTable() {
        parser.entryTable.resize(12);
        const wchar_t* names[12] = {L"$MFT", L"", L"", L"", L"", L".", L"a", L"b", L"self", L"", L"", L"c"};
        for (int i = 0; i < 12; ++i) {
            MftEntryRow& r = parser.entryTable[i];
            std::memcpy(r.signature, "FILE", 4);
            r.ownIndex = i;
            r.name = names[i];
            r.recordFlags = 1;
        }
        auto& t = parser.entryTable;
        t[5].directoryMark = 'D';
        t[5].firstChild = 6;
        t[6].nextSibling = 7;
        t[7].nextSibling = 6;  // back to the first: a loop
        t[7].recordFlags = 0;  // not in use: red when a click inserts it
        t[8].directoryMark = 'D';
        t[8].firstChild = 8;  // holds itself
        t[6].directoryMark = 'D';
        t[6].firstChild = 11;
        t[11].nextSibling = 9;  // a row without a name ends the walk
        t[9].nextSibling = 10;
        std::memcpy(t[10].signature, "BAAD", 4);
    }
};

TEST(TreeRulesNtfs, LoopsAndSelfLinksEndAndPlaceholdersOnlyWhereChildrenAre) {
    LoopedTable table;
    NtfsAdapter rules(table.parser);
    std::vector<TreeChild> root = folderChildren(rules, 5, true);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].text, L"a");
    EXPECT_TRUE(root[0].hasChildren);
    EXPECT_FALSE(root[0].red);
    EXPECT_EQ(root[1].text, L"b");
    EXPECT_TRUE(root[1].red);
    EXPECT_FALSE(folderChildren(rules, 5, false)[1].red);
    EXPECT_TRUE(folderChildren(rules, 8, false).empty());
    EXPECT_FALSE(folderHasChildren(rules, 8));
    std::vector<TreeChild> a = folderChildren(rules, 6, false);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text, L"c");
    EXPECT_FALSE(rules.usable(10));
    EXPECT_FALSE(rules.usable(12));
    EXPECT_FALSE(rules.usable(kNoEntry));
    EXPECT_TRUE(folderChildren(rules, 12, false).empty());
    EXPECT_TRUE(isPlaceholderText(L"..DUMY.."));
    EXPECT_FALSE(isPlaceholderText(L"..DUMY..x"));
    EXPECT_FALSE(isPlaceholderText(L"..DUMY."));
}

struct CountingRules : TreeRules {
    int asked = 0;
    bool exists(EntryRef e) const override { return e < 3; }
    bool isExportableFolder(EntryRef) const override { return false; }
    bool isFile(EntryRef) const override { return true; }
    std::wstring fileName(EntryRef) const override { return L"x"; }
    std::wstring folderName(EntryRef) const override { return L"x"; }
    std::wstring sizeText(EntryRef) const override { return L"1 Bytes"; }
    WriteResult writeFile(EntryRef, const std::wstring&) override { return WriteResult::Failed; }
    bool usable(EntryRef e) const override { return e < 3; }
    bool isFolder(EntryRef) const override { return false; }
    bool isListFile(EntryRef) const override { return true; }
    EntryRef firstChild(EntryRef) const override { return kNoEntry; }
    EntryRef nextSibling(EntryRef) const override { return kNoEntry; }
    std::wstring text(EntryRef) const override { return L"x"; }
    bool hasChildren(EntryRef) const override { return false; }
    FileRowTexts rowTexts(EntryRef e) override {
        ++asked;
        return {L"c" + std::to_wstring(e), L"a", L"m", L"A"};
    }
    std::wstring listSizeText(EntryRef) override { return L"1 Bytes"; }
};

TEST(RowTextCache, EachEntryIsAskedOnce) {
    CountingRules rules;
    RowTextCache cache(&rules);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(cache.row(1).times.creationTimeText, L"c1");
        EXPECT_EQ(cache.row(2).size, L"1 Bytes");
    }
    EXPECT_EQ(rules.asked, 2);
    EXPECT_TRUE(cache.row(7).times.creationTimeText.empty());
    cache.clear();
    cache.row(1);
    EXPECT_EQ(rules.asked, 3);
}

// A step that throws ends the scan as failed with its reason, whatever it throws; a
// scan whose steps return is not.
TEST(ScanGuard, AFailingStepEndsTheScanWithItsReason) {
    struct Scan : VolumeScan {
        int what = 0;
        fscommon::ParserBase base;
        CountingRules rules;
        fscommon::ParserBase& parser() override { return base; }
        TreeRules& adapter() override { return rules; }
        void run(ScanMode, const ScanChoice&) override {
            if (what == 1) throw std::bad_alloc();
            if (what == 2) throw std::length_error("vector");
            if (what == 3) throw 7;
        }
    };
    const struct {
        int what;
        bool ok;
        const char* why;
    } cases[] = {{0, true, ""}, {1, false, "out of memory"}, {2, false, "vector"}, {3, false, "unknown failure"}};
    for (const auto& c : cases) {
        Scan scan;
        scan.what = c.what;
        std::string why;
        EXPECT_EQ(runGuarded(scan, ScanMode::Standard, ScanChoice{}, why), c.ok) << c.what;
        EXPECT_EQ(why, c.why);
    }
}

// The status line as it reads when each box shows.
struct StatusAtBox : platform::MessageSink {
    RecordingStatus* status = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> shown;  // {box, status then}
    platform::MessageResult show(const std::wstring& text, const std::wstring&, platform::MessageIcon,
                                 platform::MessageButtons) override {
        shown.push_back({text, status->last()});
        return platform::MessageResult::Ok;
    }
};

// How the common end treats a refused volume and the ext scan's done text: FAT16, FAT32
// and exFAT refuse a volume of zeros before the common end (the progress controls stay
// shown, no done box); a failed HFS+ scan ends in its own end, which hides them; the
// ext scan puts the done text in the status line before its done box stands over it.
TEST(ScanSessionEnd, RefusalsKeepTheControlsAndExtSaysDoneFirst) {
    struct Case {
        const wchar_t* fileSystem;
        std::string image;  // empty: 4 MiB of zeros
        bool keepsControls;
        const wchar_t* firstBox;
        std::wstring statusAtDoneBox;  // empty: no done box
    } cases[] = {
        {L"FAT32", "", true, L"Selected Drive is not in Fat32 Format", L""},
        {L"FAT", "", true, L"Selected Drive is not in Fat16 Format", L""},
        {L"exFAT", "", true, L"Selected Drive is not in exFat Format", L""},
        {L"HFS+", "", false, nullptr, L""},
        {L"EXTX", "ext/ext4.img", false, kDoneText, kDoneText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.fileSystem));
        MemoryReader reader(std::vector<uint8_t>(4 << 20, 0));
        if (!c.image.empty()) {
            std::string image = testsupport::fixture(c.image);
            ASSERT_TRUE(reader.open(std::wstring(image.begin(), image.end())));
        }
        RecordingStatus status;
        StatusAtBox messages;
        messages.status = &status;
        ScanSession session;
        session.status = &status;
        session.messages = &messages;
        VolumeRecord v;
        v.fileSystemName = c.fileSystem;
        v.volumeNumberText = L"0";
        v.sizeMbText = c.image.empty()
                           ? L"4   MB"
                           : platform::formatText("%llu   MB",
                                                  static_cast<unsigned long long>(reader.diskBytes() >> 20));
        ASSERT_EQ(session.open(v, 1, &reader), ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
        EXPECT_FALSE(session.busy());
        EXPECT_EQ(session.keepsScanControls(), c.keepsControls);
        if (c.firstBox != nullptr) {
            ASSERT_FALSE(messages.shown.empty());
            EXPECT_EQ(messages.shown.front().first, c.firstBox);
        }
        bool doneBox = false;
        for (const auto& [box, statusThen] : messages.shown) {
            if (box != kDoneText) continue;
            doneBox = true;
            EXPECT_EQ(statusThen, c.statusAtDoneBox);
        }
        EXPECT_EQ(doneBox, !c.statusAtDoneBox.empty());
        // A refused volume leaves nothing for Save; a scan that ran to its end does.
        EXPECT_EQ(session.hasSavableTree(), !c.statusAtDoneBox.empty());
    }
}

// The Standard scan of the FAT32 volume at `startSector` run to its end as the page runs
// it, its boxes and status line recorded.
struct Fat32SessionRun {
    RecordingStatus status;
    RecordingMessages messages;
    ScanSession session;
    Fat32SessionRun(readWriteInterface& reader, const wchar_t* sizeMbText, int64_t startSector) {
        session.status = &status;
        session.messages = &messages;
        VolumeRecord v;
        v.fileSystemName = L"FAT32";
        v.volumeNumberText = L"0";
        v.sizeMbText = sizeMbText;
        v.startSector = startSector;
        EXPECT_EQ(session.open(v, 1, &reader), ScanSession::Opening::Scanning);
        session.runWorker();
        session.finish();
    }
};

// A FAT32 disk whose image file was cut short through one folder's clusters (the
// mkfs.fat and mcopy volume of the cut-image fixtures, its VDI cut to 90 %): the page's
// end shows what could not be read in place of the done box, the tree keeps what was
// found, and a Save of it ends without "work done", saying why.
TEST(ScanSessionEnd, ACutImageIsAnIncompleteScan) {
    const std::string dir = testsupport::scratchDir("session-cut");
    const std::string disk = dir + "/cut.vdi";
    const std::string whole = testsupport::fixture("cut/fat32.vdi");
    ASSERT_EQ(testsupport::cutCopy(whole, disk, 90), 0);
    PellicorShared shared;
    FileReadSeekVdi reader(shared);
    ASSERT_TRUE(reader.open(platform::fromUtf8(disk)));
    Fat32SessionRun run(reader, L"64   MB", 2048);
    ScanSession& session = run.session;
    const RecordingStatus& status = run.status;
    const RecordingMessages& messages = run.messages;
    ASSERT_TRUE(session.incomplete());
    const std::wstring text = session.incompleteText();
    EXPECT_NE(text.find(L"could not be read"), std::wstring::npos) << platform::toUtf8(text);
    EXPECT_NE(text.find(L"image file ends"), std::wstring::npos) << platform::toUtf8(text);
    bool doneBox = false, incompleteBox = false;
    for (const auto& shown : messages.shown) {
        doneBox = doneBox || shown.text == kDoneText;
        incompleteBox = incompleteBox || shown.text == text;
    }
    EXPECT_FALSE(doneBox);
    EXPECT_TRUE(incompleteBox);
    EXPECT_EQ(status.last(), text);
    EXPECT_FALSE(session.topLevel().empty()) << "what was read is kept";
    EXPECT_TRUE(session.hasSavableTree()) << "what was read can be saved";

    // Save with ROOT selected, as the page runs it.
    ExportStart start =
        exportStart(*session.rules(), kNoEntry, true, session.scan()->rootEntry(), session.topLevel());
    ASSERT_NE(start.folder, kNoEntry);
    FolderExport exporter;
    exporter.entries = start.entries;
    exporter.scanIncomplete = session.incompleteText();
    ExportResult result;
    ASSERT_TRUE(exporter.run(start.folder, platform::fromUtf8(dir + "/out"), result));
    EXPECT_FALSE(result.complete());
    const std::wstring summary = exportSummary(result);
    EXPECT_EQ(summary.find(L"work done"), std::wstring::npos) << platform::toUtf8(summary);
    EXPECT_NE(summary.find(text), std::wstring::npos) << platform::toUtf8(summary);
}

// A FAT32 volume made by mkfs.fat and mtools whose folder DOCS/OLD cannot be read (its
// first cluster, found with istat, fails through the reader): the page's box names it by
// its path in the tree after the incomplete scan's text, which the status line shows.
TEST(ScanSessionEnd, TheBoxNamesTheFoldersThatCouldNotBeRead) {
    const std::string dir = testsupport::scratchDir("session-unread-folder");
    const std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1; cd " + testsupport::shellQuote(dir) + R"sh(
rm -f vol.img; truncate -s 40M vol.img; mkfs.fat -F 32 -s 1 vol.img >/dev/null
mmd -i vol.img ::/DOCS ::/DOCS/OLD ::/NEW; echo kept > a.txt; mcopy -i vol.img a.txt ::/DOCS/
istat vol.img "$(ifind -n DOCS/OLD vol.img)" | sed -n '/^Sectors:/{n;p}' | awk '{print $1}' > old.sector
)sh";
    std::string out;
    ASSERT_EQ(testsupport::run(script + " 2>&1", &out), 0) << out;
    std::ifstream sectorFile(dir + "/old.sector");
    uint64_t sector = 0;
    ASSERT_TRUE(sectorFile >> sector);
    CauseReader reader(testsupport::readFile(dir + "/vol.img"),
                       {{sector * 512, sector * 512 + 512, ReadFailure::Unreadable}});
    Fat32SessionRun run(reader, L"40   MB", 0);
    ASSERT_TRUE(run.session.incomplete());
    const std::wstring text = run.session.incompleteText();
    EXPECT_EQ(platform::toUtf8(text),
              "The scan is incomplete: 1 folder could not be read. The tree shows only what could be read.");
    ASSERT_FALSE(run.messages.shown.empty());
    EXPECT_EQ(platform::toUtf8(run.messages.shown.back().text),
              platform::toUtf8(text) + "\nFolders that could not be read:\nROOT\\DOCS\\OLD");
    EXPECT_EQ(run.status.last(), text);
}

// A scan whose step fails ends aborted: no done box and no tree for Save, which before
// the common end has none either; the same scan run again to its end has one.
TEST(ScanSessionEnd, AnAbortedScanLeavesNothingToSave) {
    struct Scan : VolumeScan {
        bool fail = true;
        fscommon::ParserBase base;
        CountingRules rules;
        fscommon::ParserBase& parser() override { return base; }
        TreeRules& adapter() override { return rules; }
        void run(ScanMode, const ScanChoice&) override {
            if (fail) throw std::length_error("vector");
        }
    } scan;
    MemoryReader reader(std::vector<uint8_t>(1 << 20, 0));
    RecordingStatus status;
    RecordingMessages messages;
    ScanSession session;
    session.status = &status;
    session.messages = &messages;
    session.borrowAdvanced(&scan, ScanChoice{});
    ASSERT_EQ(session.open(ntfsVolume(), 2, &reader), ScanSession::Opening::Scanning);
    EXPECT_FALSE(session.hasSavableTree());
    session.runWorker();
    session.finish();
    EXPECT_TRUE(session.aborted());
    EXPECT_EQ(status.last(), kAbortedStatus);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(session.hasSavableTree());
    scan.fail = false;
    ASSERT_TRUE(session.restartAdvanced(ScanChoice{}));
    EXPECT_FALSE(session.hasSavableTree());
    session.runWorker();
    session.finish();
    EXPECT_TRUE(session.hasSavableTree());
}

}  // namespace
