/*
 * Checks the rules behind the volume list and recovery pages: numbers read from edits and rows,
 * end sectors and sizes derived from start and size texts, prefix search of the file-system combo,
 * which partition records are kept, which recovery modes each file system offers, and which names
 * count as device or plain file names. Each check calls one rule with fixed inputs and compares
 * its result.
 */
#include <gtest/gtest.h>

#include "platform/path_names.h"
#include "wizard/recovery_modes.h"
#include "wizard/volume_list_rules.h"

using namespace wizard;

TEST(VolumeListRules, NumbersFromEditsAndRows) {
    // Reads a leading signed integer, skipping spaces and stopping at the first non-digit. It
    // saturates at INT64_MAX, and text with no digits gives 0.
    EXPECT_EQ(leadingInt64(L"100   MB"), 100);
    EXPECT_EQ(leadingInt64(L"  -5x"), -5);
    EXPECT_EQ(leadingInt64(L"MB"), 0);
    EXPECT_EQ(leadingInt64(L"99999999999999999999999"), INT64_MAX);
    // Pasted text and values that do not fit read 0 ("take the header's value").
    EXPECT_EQ(editNumberOrZero(L" 2048 "), 2048);
    EXPECT_EQ(editNumberOrZero(L"20x48"), 0);
    EXPECT_EQ(editNumberOrZero(L"-1"), 0);
    EXPECT_EQ(editNumberOrZero(L"99999999999999999999"), 0);
    EXPECT_EQ(editNumberOrZero(L""), 0);
}

TEST(VolumeListRules, EndSectorAndUpDown) {
    // The end sector is start + size in MB × 2048 - 1: 2048 + 204800 - 1 = 206847. A size of 0, or
    // one whose sector count overflows, gives 0.
    EXPECT_EQ(volumeEndSector(L"100   MB", L"2048"), 2048 + 100 * 2048 - 1);
    EXPECT_EQ(volumeEndSector(L"0", L"2048"), 0);
    EXPECT_EQ(volumeEndSector(L"5000000000000000000", L"1"), 0);  // no overflow
    // A negative step counts up and a positive one counts down, and the value does not go below 0.
    EXPECT_EQ(upDownValue(7, -1), 8);
    EXPECT_EQ(upDownValue(7, 1), 6);
    EXPECT_EQ(upDownValue(0, 1), 0);
}

TEST(VolumeListRules, ComboSearchStartsAfterTheFirstEntryAndWraps) {
    const auto& items = fileSystemChoices();
    struct Row {
        const wchar_t* text;
        int index;
    } rows[] = {{L"NTFS", 5}, {L"extX", 0}, {L"", 1}, {L"FAT32", 2}, {L"fat64", 3},
                {L"HFS+", 4}, {L"FAT12", -1}, {L"Basic data partition", -1}, {L"RAW", 6}};
    // Matching is by prefix, without regard to case. An empty text finds index 1, and extX at
    // index 0 is found only by wrapping round. No match gives -1.
    for (const auto& row : rows) EXPECT_EQ(comboPrefixSearch(items, row.text), row.index) << row.text;
}

TEST(VolumeListRules, FilterEntriesKeepsRecordsOnePastThePrevious) {
    std::vector<VolumeRecord> volumes(4);
    const int64_t starts[] = {63, 64, 2048, 2049};
    for (int i = 0; i < 4; ++i) volumes[i].startSector = starts[i];
    // A record is kept only if it starts one sector after the one before. 64 after 63 and 2049
    // after 2048 give rows 1 and 3, and each kept record's number text is its index.
    std::vector<size_t> rows = filterEntries(volumes);
    ASSERT_EQ(rows, (std::vector<size_t>{1, 3}));  // inserted in this order, so 2049 ends on top
    EXPECT_EQ(volumes[1].volumeNumberText, L"1");
    EXPECT_EQ(volumes[3].volumeNumberText, L"3");
    std::vector<VolumeRecord> single(1);
    EXPECT_TRUE(filterEntries(single).empty());
}

TEST(VolumeListRules, CustomVolumeAndSettings) {
    std::vector<VolumeRecord> volumes;
    VolumeRecord& added = addCustomVolume(volumes);
    EXPECT_EQ(added.fileSystemName, L"CUSTOM ");
    EXPECT_EQ(added.volumeNumberText, L"0");
    EXPECT_EQ(added.sizeMbText, L"0");

    VolumeRecord r;
    r.fileSystemName = L"NTFS";
    // Start 2048 to end 206847 is 204800 sectors, or 100 MiB. The name takes the spelling shown:
    // FAT32 becomes fat32. In these rows, true comes back only with RAW.
    EXPECT_FALSE(applyCustomSettings(r, L"2048", L"206847", L"FAT32"));
    EXPECT_EQ(r.startSector, 2048);
    EXPECT_EQ(r.sizeMbText, L"100");
    EXPECT_EQ(r.fileSystemName, L"fat32");
    // The size text gives whole MiB; the sectors up to the end sector are kept too.
    EXPECT_FALSE(applyCustomSettings(r, L"2048", L"207359", L"FAT32"));
    EXPECT_EQ(r.sizeMbText, L"100");
    // 207359 - 2048 + 1 = 205312 sectors, which is 100 MiB and 512 sectors. The size text still
    // says 100.
    EXPECT_EQ(r.sectorCount, 205312);
    // The edits as the row fills them in (whole MiB) keep the record's own sectors.
    r.sectorCount = 204800 + 300;
    EXPECT_TRUE(applyCustomSettings(r, L"2048", L"206847", L"RAW"));
    EXPECT_EQ(r.sectorCount, 204800 + 300);
    EXPECT_EQ(r.sizeMbText, L"100");
    EXPECT_FALSE(applyCustomSettings(r, L"2048", L"207359", L"FAT32"));
    EXPECT_EQ(r.sectorCount, 205312);
    rebuildFromRow(r, L"2", L"FAT32", L"100  MB", L"2048");
    EXPECT_EQ(r.sectorCount, 205312);
    // A start that no longer matches the record's own drops the sector count to 0.
    rebuildFromRow(r, L"2", L"FAT32", L"100  MB", L"4096");
    EXPECT_EQ(r.sectorCount, 0);
    // An end before the start gives size 0 and no sectors. EXTX is spelled extX.
    EXPECT_FALSE(applyCustomSettings(r, L"5000", L"100", L"EXTX"));
    EXPECT_EQ(r.sizeMbText, L"0");
    EXPECT_EQ(r.sectorCount, 0);
    EXPECT_EQ(r.fileSystemName, L"extX");
    EXPECT_TRUE(applyCustomSettings(r, L"0", L"0", L"RAW"));
    EXPECT_EQ(r.fileSystemName, L"RAW");
    EXPECT_EQ(nextPageFor(r, true), NextPage::RawRecovery);

    rebuildFromRow(r, L"2", L"NTFS", L"300   MB", L"63");
    EXPECT_EQ(r.sizeMbText, L"300");
    EXPECT_EQ(r.startSector, 63);
    r.fileSystemName = L"UNKNOWN";
    EXPECT_EQ(nextPageFor(r, false), NextPage::UnknownVolume);
    r.fileSystemName = L"Unknown";
    EXPECT_EQ(nextPageFor(r, false), NextPage::UnknownVolume);
}

TEST(RecoveryModes, OfferTableByFileSystem) {
    struct Row {
        const wchar_t* name;
        bool standard, advanced, deep, formatted;
    } rows[] = {
        {L"NTFS", true, true, true, false},  {L"ntfs", true, true, true, false},
        {L"FAT32", true, true, false, true}, {L"FAT16", true, true, false, true},
        {L"FAT64", true, true, false, true}, {L"  fat16", true, true, false, true},
        {L"extX", true, false, false, false}, {L"HFS+", true, false, true, false},
        // A volume named by its GPT entry has no parser with an Advanced mode.
        {L"Basic data partition", true, false, true, false}, {L"CUSTOM ", true, false, true, false},
    };
    for (const auto& row : rows) {
        OfferedModes m = offeredModes(row.name);
        EXPECT_EQ(m.standard, row.standard) << row.name;
        EXPECT_EQ(m.advanced, row.advanced) << row.name;
        EXPECT_EQ(m.deep, row.deep) << row.name;
        EXPECT_EQ(m.formattedCheck, row.formatted) << row.name;
    }
    // The prefix drops leading spaces and the trailing '+'.
    EXPECT_EQ(fileSystemPrefix(L"   HFS+"), L"HFS");
}

TEST(PathNames, DeviceNamesAndPlainNames) {
    // Reserved names match in any case, with an extension or a trailing space, and include CONIN$
    // and CONOUT$. COM0, COM10 and a bare LPT do not match.
    for (const wchar_t* name : {L"CON", L"con.txt", L"Nul", L"COM1", L"lpt9.log", L"CONIN$", L"conout$", L"AUX "}) {
        EXPECT_TRUE(platform::isReservedDeviceName(name)) << name;
    }
    for (const wchar_t* name : {L"CONSOLE", L"COM0", L"COM10", L"LPT", L"nullable.txt", L"disk.vdi"}) {
        EXPECT_FALSE(platform::isReservedDeviceName(name)) << name;
    }
    // Empty and dot names, separators, a colon, a trailing dot or space, '?' and device names are
    // all refused.
    for (const wchar_t* name : {L"", L".", L"..", L"a:b", L"a/b", L"a\\b", L"trail.", L"trail ", L"q?", L"CON"}) {
        EXPECT_FALSE(platform::isPlainFileName(name)) << name;
    }
    EXPECT_TRUE(platform::isPlainFileName(L"disk.vdi"));
    EXPECT_EQ(platform::lastPathComponent(L"C:\\images/disk.vdi"), L"disk.vdi");
}
