// The advanced options page's engine: the lists and texts it builds from a search, the
// edit it reads, and a real NTFS volume whose boot sectors were zeroed, searched as the
// page does and recovered through the browser's Advanced road (checked against sigfind
// and the undamaged volume's fls listing).
#include "wizard/advanced_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "browser/scan_session.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"

using browser::CandidateSearch;
using browser::ParserKind;
using namespace wizard;
using namespace testsupport;

namespace {

std::vector<std::wstring> texts(std::initializer_list<const wchar_t*> list) {
    return std::vector<std::wstring>(list.begin(), list.end());
}

CandidateSearch copies(size_t n, bool bootRead = false, int bootValue = 0) {
    CandidateSearch f;
    for (size_t i = 0; i < n; ++i) f.candidateOffsets.push_back(static_cast<int64_t>(i) * 4096);
    f.bootRead = bootRead;
    f.bootClusterValue = bootValue;
    return f;
}

TEST(AdvancedLists, EachFileSystemsListsAndTexts) {
    AdvancedLists ntfs = buildAdvancedLists(ParserKind::Ntfs, copies(2));
    EXPECT_EQ(ntfs.candidates, texts({L"MFT_ENTRY:0", L"MFT_ENTRY:1"}));
    EXPECT_EQ(ntfs.clusters, texts({L"8", L"4", L"2", L"16", L"32", L"64"}));
    EXPECT_EQ(ntfs.message,
              L"Number of MFT-ENTRY found = 2 . Please select the choice from combo box and click Next button to "
              L"proceed.");
    EXPECT_EQ(ntfs.finalStatus, L"Parsing done.Click next to continue.");
    EXPECT_TRUE(ntfs.heaps.empty());

    AdvancedLists twelve = buildAdvancedLists(ParserKind::Ntfs, copies(12));
    ASSERT_EQ(twelve.candidates.size(), 12u);
    EXPECT_EQ(twelve.candidates[10], L"MFT_ENTRY:10");
    EXPECT_EQ(twelve.candidates[11], L"MFT_ENTRY:11");

    struct ClusterCase {
        ParserKind kind;
        bool bootRead;
        int bootValue;
        std::vector<std::wstring> clusters;
    } cases[] = {
        {ParserKind::Fat16, true, 4, texts({L"4", L"4", L"8", L"16", L"2", L"32", L"64", L"128", L"1"})},
        {ParserKind::Fat16, true, 1, texts({L"1", L"4", L"8", L"16", L"2", L"32", L"64", L"128", L"1"})},
        {ParserKind::Fat16, false, 4, texts({L"4", L"8", L"16", L"2", L"32", L"64", L"128", L"1"})},
        {ParserKind::Fat32, true, 8, texts({L"8", L"2", L"4", L"16", L"32", L"64", L"8", L"1"})},
        {ParserKind::Fat32, true, 0, texts({L"2", L"4", L"16", L"32", L"64", L"8", L"1"})},
        {ParserKind::Fat64, true, 3, texts({L"3", L"8", L"9", L"10", L"11"})},
        {ParserKind::Fat64, false, 3, texts({L"8", L"9", L"10", L"11"})},
    };
    for (const ClusterCase& c : cases) {
        EXPECT_EQ(buildAdvancedLists(c.kind, copies(1, c.bootRead, c.bootValue)).clusters, c.clusters)
            << static_cast<int>(c.kind) << " " << c.bootValue;
    }
    // FAT: the boot sector's sectors per cluster comes first, and so is the page's
    // default, whenever it is a value a FAT volume can have (a power of two from 1 to
    // 128); any other value read is not offered.
    for (ParserKind kind : {ParserKind::Fat16, ParserKind::Fat32}) {
        const std::vector<std::wstring> fixed = buildAdvancedLists(kind, copies(1)).clusters;
        for (int value = 0; value <= 255; ++value) {
            std::vector<std::wstring> expected = fixed;
            if (value >= 1 && value <= 128 && (value & (value - 1)) == 0) {
                expected.insert(expected.begin(), std::to_wstring(value));
            }
            EXPECT_EQ(buildAdvancedLists(kind, copies(1, true, value)).clusters, expected)
                << static_cast<int>(kind) << " " << value;
        }
    }

    AdvancedLists fat16 = buildAdvancedLists(ParserKind::Fat16, copies(3));
    EXPECT_EQ(fat16.candidates, texts({L"FAT_ENTRY:0", L"FAT_ENTRY:1", L"FAT_ENTRY:2"}));
    EXPECT_EQ(fat16.finalStatus, L"Parsing done.Click Next to continue.");

    AdvancedLists fat32 = buildAdvancedLists(ParserKind::Fat32, copies(2));
    EXPECT_EQ(fat32.candidates, texts({L"FAT32_ENTRY:0", L"FAT32_ENTRY:1"}));
    EXPECT_EQ(fat32.message,
              L"Number of FAT32-ENTRY found = 2 . Please select the choice from combo box and click Next button to "
              L"proceed.");
    AdvancedLists none = buildAdvancedLists(ParserKind::Fat32, copies(0));
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.message, L"NO FAT  FAT32-ENTRY found ..");
    EXPECT_TRUE(none.finalStatus.empty());
    EXPECT_EQ(none.clusters, texts({L"2", L"4", L"16", L"32", L"64", L"8", L"1"}));

    CandidateSearch exfat = copies(2, true, 3);
    exfat.heapOffsets = {1 << 20, 2 << 20, 3 << 20};
    AdvancedLists fat64 = buildAdvancedLists(ParserKind::Fat64, exfat);
    EXPECT_EQ(fat64.candidates, texts({L"FAT64_ENTRY:0", L"FAT64_ENTRY:1"}));
    EXPECT_EQ(fat64.heaps, texts({L"HEAP_OFFSET_ENTRY:0", L"HEAP_OFFSET_ENTRY:1", L"HEAP_OFFSET_ENTRY:2"}));
    EXPECT_EQ(fat64.message,
              L"Number of FAT64-ENTRY found = 2 and Number of HeapOffset-ENTRY found =  3  . Please select the choice "
              L"from ( Entry and Heap ) Combobox and click Next button to proceed.");
}

TEST(AdvancedLists, TheEditAndTheListTexts) {
    struct Case {
        const wchar_t* text;
        int value;
        int wanted;
    } cases[] = {
        {L"", 0, 3}, {L"0", 0, 3}, {L"-4", -4, 3}, {L"5", 5, 5}, {L"  12abc", 12, 12}, {L"x7", 0, 3},
        // the low 32 bits of a longer number
        {L"4294967297", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maxFileSystemsFromText(c.text), c.value) << platform::toUtf8(c.text);
        EXPECT_EQ(wantedCopies(maxFileSystemsFromText(c.text)), c.wanted) << platform::toUtf8(c.text);
    }
    EXPECT_EQ(leadingNumber(L"16"), 16);
    EXPECT_EQ(leadingNumber(L"MFT_ENTRY:3"), 0);
    EXPECT_EQ(leadingNumber(L"99999999999"), 0);
}

TEST(AdvancedOptionsOpen, WhatEachFileSystemBuilds) {
    MemoryReader reader(std::vector<uint8_t>(1 << 16, 0));
    struct Case {
        const wchar_t* name;
        int mode;
        bool reader;
        AdvancedOptions::Opening outcome;
        bool restartBox;
    } cases[] = {
        {L"NTFS", 2, true, AdvancedOptions::Opening::Searching, false},
        {L"NTFS", 2, false, AdvancedOptions::Opening::NoReader, true},
        {L"NTFS", 1, true, AdvancedOptions::Opening::NothingToDo, false},
        {L"FAT12", 2, true, AdvancedOptions::Opening::NothingToDo, false},
        {L"extX", 2, true, AdvancedOptions::Opening::NothingToDo, false},
        {L"CUSTOM ", 2, true, AdvancedOptions::Opening::NothingToDo, false},
        {L"Basic data partition", 2, true, AdvancedOptions::Opening::NothingToDo, false},
    };
    for (const Case& c : cases) {
        RecordingMessages messages;
        RecordingStatus status;
        AdvancedOptions page;
        page.messages = &messages;
        page.status = &status;
        VolumeRecord v;
        v.fileSystemName = c.name;
        v.sizeMbText = L"1   MB";
        EXPECT_EQ(page.open(v, c.mode, c.reader ? &reader : nullptr), c.outcome) << platform::toUtf8(c.name);
        EXPECT_EQ(page.hasParser(), c.outcome == AdvancedOptions::Opening::Searching);
        EXPECT_EQ(messages.shown.size(), c.restartBox ? 1u : 0u);
        if (c.restartBox) {
            EXPECT_EQ(messages.shown[0].text, browser::kRestartText);
        }
        // Without a parser there is nothing to search.
        if (!page.hasParser()) {
            EXPECT_FALSE(page.runWorker(3)) << platform::toUtf8(c.name);
        }
        // Stop and leave are harmless whatever was built, and a worker that runs after
        // the page was left ends without touching its lists.
        page.stop();
        page.leave();
        EXPECT_FALSE(page.runWorker(3)) << platform::toUtf8(c.name);
        EXPECT_TRUE(page.lists().candidates.empty() && page.lists().clusters.empty() &&
                    page.lists().message.empty())
            << platform::toUtf8(c.name);
    }
}

std::set<std::string> flsPaths(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string p = line.substr(tab + 1);
        if (p.find(':') != std::string::npos || p.rfind("$OrphanFiles", 0) == 0) continue;
        // Record 0 ends every child chain of the table, so the browser never lists $MFT.
        if (p == "$MFT") continue;
        paths.insert(p);
    }
    return paths;
}

std::set<std::string> probePaths(const std::string& output) {
    std::istringstream in(output);
    std::set<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        size_t last = line.rfind('\t');
        if (last == std::string::npos) continue;
        std::string p = line.substr(last + 1);
        if (p.rfind("ROOT/", 0) == 0) paths.insert(p.substr(5));
    }
    return paths;
}

TEST(AdvancedOptionsNtfs, ZeroedBootSectorsAreRecoveredFromTheMftCopy) {
    const std::string image = fixture("advanced/ntfs-noboot.vdi");
    std::set<int64_t> fileRecords;
    {
        std::ifstream in(fixture("advanced/ntfs-noboot.sigfind"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Block: ", 0) == 0) fileRecords.insert(std::stoll(line.substr(7)) * 512);
        }
    }
    ASSERT_FALSE(fileRecords.empty());

    std::string out;
    ASSERT_EQ(run(shellQuote(probePath()) + " candidates " + shellQuote(image) + " --volume 0", &out), 0);
    std::istringstream lines(out);
    int candidates = 0;
    std::vector<std::string> clusters;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        ASSERT_EQ(f.size(), 4u) << line;
        if (f[0] == "candidate") {
            EXPECT_EQ(f[2], "MFT_ENTRY:" + f[1]);
            // Every MFT start found is a FILE record sigfind sees too.
            EXPECT_EQ(fileRecords.count(std::stoll(f[3])), 1u) << line;
            ++candidates;
        } else if (f[0] == "cluster") {
            clusters.push_back(f[2]);
            EXPECT_EQ(f[3], "-");
        } else {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_GE(candidates, 1);
    EXPECT_EQ(clusters, (std::vector<std::string>{"8", "4", "2", "16", "32", "64"}));

    // Every path of the undamaged volume comes back through the Advanced road, whichever
    // cluster size was picked from the list first.
    std::set<std::string> wanted = flsPaths(fixture("advanced/ntfs-noboot.undamaged.fls"));
    ASSERT_GT(wanted.size(), 10u);
    ASSERT_EQ(run(shellQuote(probePath()) + " list " + shellQuote(image) +
                      " --volume 0 --mode advanced --candidate 0 --cluster-sectors 8",
                  &out),
              0);
    std::set<std::string> ours = probePaths(out);
    for (const std::string& p : wanted) EXPECT_EQ(ours.count(p), 1u) << "missing " << p;
}

TEST(AdvancedOptionsFat32, ZeroedBootSectorsAreRecoveredFromTheFatCopy) {
    const std::string image = fixture("advanced/fat32-noboot.vdi");
    std::string out;
    ASSERT_EQ(run(shellQuote(probePath()) + " candidates " + shellQuote(image) + " --volume 0", &out), 0);
    // Without a boot sector the cluster list holds the page's sizes only; the true size
    // (8 sectors) stands before the closing 1.
    EXPECT_NE(out.find("candidate\t0\tFAT32_ENTRY:0\t"), std::string::npos) << out;
    EXPECT_NE(out.find("cluster\t0\t2\t-\ncluster\t1\t4\t-\ncluster\t2\t16\t-\ncluster\t3\t32\t-\n"
                       "cluster\t4\t64\t-\ncluster\t5\t8\t-\ncluster\t6\t1\t-\n"),
              std::string::npos)
        << out;
    std::set<std::string> wanted = flsPaths(fixture("advanced/fat32-noboot.undamaged.fls"));
    ASSERT_GT(wanted.size(), 40u);
    ASSERT_EQ(run(shellQuote(probePath()) + " list " + shellQuote(image) +
                      " --volume 0 --mode advanced --candidate 0 --cluster-sectors 8",
                  &out),
              0);
    std::set<std::string> ours = probePaths(out);
    for (const std::string& p : wanted) {
        // fls's volume label and its virtual entries are no files of the volume.
        if (p.rfind("$", 0) == 0 || p.find("(Volume Label Entry)") != std::string::npos) continue;
        EXPECT_EQ(ours.count(p), 1u) << "missing " << p;
    }
}

TEST(AdvancedOptionsNtfs, TheBrowserBorrowsThePagesScan) {
    MemoryReader reader;
    const std::string image = fixture("advanced/ntfs-noboot.vdi");
    // The VDI is read through the project's own reader by the probe; here the volume
    // bytes come from the probe's flat dump of the same disk.
    const std::string flat = scratchDir("advanced-borrow") + "/disk.raw";
    ASSERT_EQ(run(shellQuote(probePath()) + " dump " + shellQuote(image) + " " + shellQuote(flat)), 0);
    ASSERT_TRUE(reader.open(std::wstring(flat.begin(), flat.end())));
    VolumeRecord v;
    v.fileSystemName = L"NTFS";
    v.volumeNumberText = L"0";
    v.sizeMbText = L"48   MB";
    v.startSector = 2048;

    RecordingStatus pageStatus;
    RecordingMessages pageMessages;
    AdvancedOptions page;
    page.status = &pageStatus;
    page.messages = &pageMessages;
    ASSERT_EQ(page.open(v, 2, &reader), AdvancedOptions::Opening::Searching);
    EXPECT_EQ(pageStatus.last(), L"ntfs partition selected....");
    ASSERT_TRUE(page.runWorker(0));
    ASSERT_FALSE(page.lists().candidates.empty());

    RecordingStatus status;
    RecordingMessages messages;
    browser::ScanSession session;
    session.status = &status;
    session.messages = &messages;
    browser::ScanChoice choice;
    choice.candidate = 0;
    choice.clusterSectors = leadingNumber(page.lists().clusters[0]);
    session.borrowAdvanced(page.scan(), choice);
    ASSERT_EQ(session.open(v, 2, &reader), browser::ScanSession::Opening::Scanning);
    session.runWorker();
    session.finish();
    EXPECT_FALSE(session.busy());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, browser::kDoneText);
    std::set<std::wstring> top;
    for (const browser::TopLevelItem& item : session.topLevel()) top.insert(item.text);
    EXPECT_EQ(top.count(L"Docs"), 1u);
    // The page's parser now reports to the browser, and the restart runs it again.
    EXPECT_EQ(&session.scan()->parser(), &page.scan()->parser());
    EXPECT_TRUE(session.restartAdvanced(choice));
    EXPECT_FALSE(session.restartAdvanced(choice));  // busy until the worker's end
    session.runWorker();
    session.finish();
    top.clear();
    for (const browser::TopLevelItem& item : session.topLevel()) top.insert(item.text);
    EXPECT_EQ(top.count(L"Docs"), 1u);

    // Nothing picked (no candidate, a cluster size that is no power of two): the steps
    // have nothing to read, and the worker still reaches the common end, with the scan
    // refused (its box says why), no done box and nothing to save.
    browser::ScanChoice nothing;
    nothing.candidate = -1;
    nothing.clusterSectors = 3;
    for (int candidate : {-1, 99}) {
        nothing.candidate = candidate;
        ASSERT_TRUE(session.restartAdvanced(nothing));
        messages.shown.clear();
        session.runWorker();
        session.finish();
        EXPECT_FALSE(session.busy());
        ASSERT_EQ(messages.shown.size(), 1u) << candidate;
        EXPECT_EQ(messages.shown[0].text,
                  fscommon::nothingFoundText(L"Advanced", L"no copy of the MFT's start was picked"));
        EXPECT_FALSE(session.hasSavableTree());
    }
}

}  // namespace
