// FAT volumes through the session the browser page drives: the worker's texts and
// boxes (of whole, refused and incomplete scans), the recycle-bin names on FAT32 (none
// on FAT16), and the lazy tree's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "browser/scan_session.h"
#include "disk/vdi_reader.h"
#include "filesystems/fat/fat_run.h"
#include "platform/text.h"
#include "tests/fat/fat_support.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using namespace browser;

namespace {

struct Session {
    MemoryReader reader;
    RecordingStatus status;
    RecordingMessages messages;
    RecordingProgress progress;
    RecordingTree tree;
    ScanSession session;

    // A volume read through a reader of the caller's: open() it, then scan().
    Session() = default;
    // A Standard scan of the volume image `image`, read into memory.
    Session(const std::string& image, const wchar_t* fileSystem) {
        EXPECT_TRUE(reader.open(std::wstring(image.begin(), image.end())));
        VolumeRecord v;
        v.fileSystemName = fileSystem;
        v.volumeNumberText = L"0";
        v.sizeMbText = std::to_wstring(reader.bytes().size() >> 20) + L"   MB";
        EXPECT_EQ(open(v, &reader), ScanSession::Opening::Scanning);
        scan();
    }
    // Opens `v` through `disk` for a Standard scan, the sinks in place.
    ScanSession::Opening open(const VolumeRecord& v, readWriteInterface* disk) {
        session.status = &status;
        session.messages = &messages;
        session.progress = &progress;
        session.tree = &tree;
        return session.open(v, 1, disk);
    }
    // Runs the opened scan to its end, as the page's worker and its end do.
    void scan() {
        session.runWorker();
        session.finish();
    }
    EntryRef top(const std::wstring& name) {
        for (const TopLevelItem& item : session.topLevel())
            if (item.text == name) return item.entry;
        return kNoEntry;
    }
    std::vector<std::wstring> boxes() const {
        std::vector<std::wstring> out;
        for (const auto& m : messages.shown) out.push_back(m.text);
        return out;
    }
    bool said(const std::wstring& text) const {
        return std::find(status.texts.begin(), status.texts.end(), text) != status.texts.end();
    }
};

TEST(FatSession, Fat32RecycleBinDataEntriesTakeTheirFormerNames) {
    Session s(testsupport::fixture("fat/fat32-recycle.img"), L"FAT32");
    EXPECT_EQ(s.session.recycleNamesRestored(), 1);
    EntryRef bin = s.top(L"$RECYCLEBIN");
    ASSERT_NE(bin, kNoEntry);
    std::set<std::wstring> names;
    for (const TreeChild& c : folderChildren(*s.session.rules(), bin, false)) names.insert(c.text);
    EXPECT_EQ(names, (std::set<std::wstring>{L"$IAB12CD.txt", L"report.txt"}));
    // The new name is the record's own: the list and the export use it.
    auto* parser = static_cast<FatParser*>(&s.session.scan()->parser());
    size_t found = 0;
    for (const FatDirRecord& r : parser->workingRecords) found += r.name == L"report.txt" ? 1 : 0;
    EXPECT_EQ(found, 1u);
}

TEST(FatSession, WorkerTextsAndBoxes) {
    Session fat32(testsupport::fixture("fat/fat32.img"), L"FAT32");
    EXPECT_TRUE(fat32.said(L"Finding Fat32 File And Directory entries recursively...."));
    EXPECT_TRUE(fat32.said(L"maintaining tree Structure in vector..."));
    EXPECT_TRUE(fat32.said(L"Creating Tree Structure...."));
    EXPECT_TRUE(fat32.said(L"Tree Structure Created."));
    EXPECT_EQ(fat32.boxes(), std::vector<std::wstring>{kDoneText});
    EXPECT_FALSE(fat32.session.busy());

    // FAT16: "done..." before the done box, the bar full, no recycle-bin pass.
    Session fat16(testsupport::fixture("fat/fat16.img"), L"FAT16");
    EXPECT_TRUE(fat16.said(L"Finding Fat16 File And Directory entries recursively...."));
    EXPECT_EQ(fat16.boxes(), (std::vector<std::wstring>{fatscan::kFat16DoneText, kDoneText}));
    ASSERT_FALSE(fat16.progress.ranges.empty());
    EXPECT_EQ(fat16.progress.ranges.back(), 100u);
    EXPECT_EQ(fat16.progress.positions.back(), 100u);
    EXPECT_EQ(fat16.session.scan()->recycleLayout(), std::nullopt);

    // A FAT32 volume opened as FAT16 is refused with the worker's box.
    Session wrong(testsupport::fixture("fat/fat32.img"), L"FAT16");
    // The worker's box alone: a refused volume gets no done box.
    EXPECT_EQ(wrong.boxes(), std::vector<std::wstring>{fatscan::kNotFat16Text});
    EXPECT_TRUE(wrong.session.topLevel().empty());
}

// A volume whose root folder cannot be read is refused as one with a bad boot sector is:
// the worker's one box says why and points to Advanced mode, no done box follows, the
// tree keeps no top level and the page keeps its scan controls.
TEST(FatSession, AVolumeWhoseRootCannotBeReadIsRefusedWithoutTheDoneBox) {
    const std::string dir = testsupport::scratchDir("fat-session-root");
    struct Case {
        const char* image;
        const wchar_t* fileSystem;
        const char* patch;  // on vol.img
        const wchar_t* reason;
    } cases[] = {
        // Root entry count 0.
        {"fat/fat16.img", L"FAT16", "printf '\\0\\0' | dd of=vol.img bs=1 seek=17 conv=notrunc status=none",
         L"the boot sector gives it no entries"},
        // Root cluster 0x0FFFFFF0.
        {"fat/fat32.img", L"FAT32", "printf '\\360\\377\\377\\017' | dd of=vol.img bs=1 seek=44 conv=notrunc status=none",
         L"its first cluster 268435440 is no cluster of the volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string volume = dir + "/vol.img";
        ASSERT_EQ(testsupport::run("cd " + testsupport::shellQuote(dir) + " && cp " +
                                   testsupport::shellQuote(testsupport::fixture(c.image)) + " vol.img && " + c.patch),
                  0);
        Session s(volume, c.fileSystem);
        const std::vector<std::wstring> boxes = s.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::wstring& box = boxes.front();
        EXPECT_EQ(box.rfind(L"The root folder of this volume could not be read: ", 0), 0u);
        EXPECT_NE(box.find(c.reason), std::wstring::npos);
        EXPECT_NE(box.find(L"Advanced mode may still find its files."), std::wstring::npos);
        EXPECT_TRUE(s.session.scan()->refused());
        EXPECT_TRUE(s.session.keepsScanControls());
        EXPECT_TRUE(s.session.topLevel().empty());
        EXPECT_FALSE(s.said(kDoneText));
    }
}

// A Standard scan that could not read all of its folders (the cut-image fixtures' disks,
// each image file cut to 90 %, through one folder's clusters) ends with the incomplete
// text in place of every done box: FAT16's own "done..." too. The tree keeps the top
// level read.
TEST(FatSession, AnIncompleteScanShowsNoDoneBox) {
    for (const char* fileSystem : {"fat16", "fat32"}) {
        SCOPED_TRACE(fileSystem);
        const std::string whole = testsupport::fixture(std::string("cut/") + fileSystem + ".vdi");
        const std::string disk =
            testsupport::scratchDir(std::string("fat-session-cut-") + fileSystem) + "/cut.vdi";
        ASSERT_EQ(testsupport::cutCopy(whole, disk, 90), 0);
        PellicorShared shared;
        FileReadSeekVdi reader(shared);
        ASSERT_TRUE(reader.open(platform::fromUtf8(disk)));
        VolumeRecord v;
        v.fileSystemName = fileSystem[3] == '1' ? L"FAT16" : L"FAT32";
        v.volumeNumberText = L"0";
        v.sizeMbText = L"64   MB";
        v.startSector = 2048;
        Session s;
        ASSERT_EQ(s.open(v, &reader), ScanSession::Opening::Scanning);
        s.scan();
        ASSERT_TRUE(s.session.incomplete());
        const std::wstring text = s.session.incompleteText();
        EXPECT_NE(text.find(L"image file ends"), std::wstring::npos) << platform::toUtf8(text);
        EXPECT_EQ(s.boxes(), std::vector<std::wstring>{text});
        EXPECT_EQ(s.status.last(), text);
        EXPECT_EQ(s.session.topLevel().size(), 4u);
    }
}

TEST(FatSession, TreeRulesDeletedChildrenRedAndTheListEmptiedOnExpansion) {
    Session s(testsupport::fixture("fat/fat16.img"), L"FAT16");
    TreeRules& rules = *s.session.rules();
    EXPECT_TRUE(rules.expansionClearsList());
    EXPECT_FALSE(rules.childrenInheritCheck());
    // Top-level deleted entries are red in the tree.
    size_t redTop = 0;
    for (const auto& [id, item] : s.tree.items) redTop += item.red ? 1 : 0;
    EXPECT_EQ(redTop, 2u);  // the two deleted folders
    // A label click reddens deleted children, and every file under a deleted folder.
    EntryRef docs = s.top(L"Docs");
    std::set<std::wstring> red;
    for (const TreeChild& c : folderChildren(rules, docs, true))
        if (c.red) red.insert(c.text);
    EXPECT_EQ(red, (std::set<std::wstring>{std::wstring(1, wchar_t(0xFFE5)) + L"odelete.txt",
                                           L"Deleted big file.bin"}));
    EntryRef deletedFolder = s.top(L"Deleted folder with a long name");
    ASSERT_NE(deletedFolder, kNoEntry);
    auto children = folderChildren(rules, deletedFolder, true);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(children[0].red);
    // Folders with children get the placeholder; the list shows only files.
    EXPECT_TRUE(folderHasChildren(rules, docs));
    EXPECT_FALSE(rules.isListFile(s.top(L"Many")));
    EXPECT_TRUE(rules.isListFile(s.top(L"RO.TXT")));
}

}  // namespace
