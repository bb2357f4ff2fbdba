/*
 * Tests the export path rules. platform::sanitizeFileName turns any entry name into one plain
 * component: separators, colons, wildcards and control characters become underscores, trailing
 * dots and spaces are dropped, blank or dot-only names become "_", and device names get a leading
 * underscore. It also cuts names to 255 UTF-16 units while keeping the extension. ExportPaths
 * hands out child paths under its root, numbering clashes without regard to case and asking a
 * callback what is on disk. isUsableOutputFolder refuses blank, root and relative folders.
 */
#include "browser/export_paths.h"
#include "platform/path_names.h"

#include <gtest/gtest.h>

#include <set>

using namespace browser;

TEST(SanitizeFileName, HostileNamesBecomeOnePlainComponent) {
    struct Row {
        std::wstring in;
        std::wstring out;
    } rows[] = {
        {L"..\\..\\evil.txt", L".._.._evil.txt"},
        {L"../../etc/passwd", L".._.._etc_passwd"},
        {L"a:b.txt", L"a_b.txt"},  // no alternate data stream
        {L"q*?\"<>|.doc", L"q______.doc"},
        {L"tab\there\x01", L"tab_here_"},
        {L"trail. ", L"trail"},
        {L"...", L"_"},
        {L".", L"_"},
        {L"..", L"_"},
        {L"", L"_"},
        {L"   ", L"_"},
        {L"CON", L"_CON"},
        {L"nul.txt", L"_nul.txt"},
        {L"COM1.log", L"_COM1.log"},
        {L"conout$", L"_conout$"},
        {L"CONSOLE.txt", L"CONSOLE.txt"},
        {L".hidden", L".hidden"},
        {L"Readme", L"Readme"},
    };
    // Rows are checked one by one; "trail. ", for example, loses its trailing dot and space.
    for (const auto& row : rows) EXPECT_EQ(platform::sanitizeFileName(row.in), row.out);
}

TEST(SanitizeFileName, LongNamesKeepTheirExtensionWithin255Units) {
    // 300 x's plus ".jpeg" is 305 units, so 50 come off the stem: 250 x's and the 5-unit extension
    // make 255.
    std::wstring longName(300, L'x');
    std::wstring cut = platform::sanitizeFileName(longName + L".jpeg");
    EXPECT_EQ(platform::utf16Units(cut), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 5), L".jpeg");
    std::wstring exact(255, L'y');
    EXPECT_EQ(platform::sanitizeFileName(exact), exact);
    // Characters outside the BMP count two units each and are never split.
    std::wstring wide;
    // A 4-byte wchar_t holds each character whole; a 2-byte one needs the surrogate pair written
    // out.
    for (int i = 0; i < 200; ++i) wide += sizeof(wchar_t) == 4 ? std::wstring(1, static_cast<wchar_t>(0x1F600))
                                                                : std::wstring(L"\xD83D\xDE00");
    std::wstring w = platform::sanitizeFileName(wide + L".txt");
    // 200 characters are 400 units; 251 units are left for the stem, whole pairs fill 250, so the
    // result is 254 and only LE can hold.
    EXPECT_LE(platform::utf16Units(w), 255u);
    EXPECT_EQ(w.substr(w.size() - 4), L".txt");
}

TEST(ExportPaths, SecondEntryOfTheSameNameNeverOverwritesTheFirst) {
    std::set<std::wstring> onDisk = {L"/out/exists.txt", L"/out/Taken"};
    // The callback reports a path as taken when it is in onDisk.
    ExportPaths paths(L"/out/", [&](const std::wstring& p) { return onDisk.count(p) != 0; });
    ASSERT_TRUE(paths.valid());
    EXPECT_EQ(paths.childPath(L"/out", L"README", false), L"/out/README");
    // "Readme" clashes with "README" when case is ignored and gets (1); "readme" then gets (2).
    EXPECT_EQ(paths.childPath(L"/out", L"Readme", false), L"/out/Readme (1)");
    EXPECT_EQ(paths.childPath(L"/out", L"readme", false), L"/out/readme (2)");
    // Files are created new, which refuses a name taken on disk; asked again for the
    // same name, the next one is handed out.
    EXPECT_EQ(paths.childPath(L"/out", L"exists.txt", false), L"/out/exists.txt");
    // The number goes before the extension.
    EXPECT_EQ(paths.childPath(L"/out", L"exists.txt", false), L"/out/exists (1).txt");
    // A folder's name must also be free on disk.
    EXPECT_EQ(paths.childPath(L"/out", L"Taken", true), L"/out/Taken (1)");
    // A folder of the same name as a folder made before is the same folder.
    std::wstring docs = paths.childPath(L"/out", L"Docs", true);
    EXPECT_EQ(docs, L"/out/Docs");
    // Asking again for a folder name returns the same path unnumbered.
    EXPECT_EQ(paths.childPath(L"/out", L"Docs", true), docs);
    // A file may not take the folder's name.
    EXPECT_EQ(paths.childPath(L"/out", L"docs", false), L"/out/docs (1)");
    // ".." becomes "_" inside Docs, not Docs' parent.
    EXPECT_EQ(paths.childPath(docs, L"..", true), L"/out/Docs/_");
    EXPECT_EQ(paths.childPath(docs, L"..\\..\\evil.txt", false), L"/out/Docs/.._.._evil.txt");
}

TEST(ExportPaths, NothingLandsOutsideTheRoot) {
    // No existence callback is given here.
    ExportPaths paths(L"C:\\Recovered", nullptr);
    ASSERT_TRUE(paths.valid());
    EXPECT_EQ(paths.childPath(L"C:\\Recovered", L"a.txt", false), L"C:\\Recovered\\a.txt");
    // A parent outside the root yields an empty path, as does one that climbs out through "..".
    EXPECT_TRUE(paths.childPath(L"C:\\Elsewhere", L"a.txt", false).empty());
    EXPECT_TRUE(paths.childPath(L"C:\\Recovered\\..", L"a.txt", false).empty());
    // Sharing the root's text as a prefix is not enough; the next character must be a separator.
    EXPECT_FALSE(paths.isUnderRoot(L"C:\\RecoveredX\\a"));
    // x\..\..\a resolves to C:\a, above the root.
    EXPECT_FALSE(paths.isUnderRoot(L"C:\\Recovered\\x\\..\\..\\a"));
    EXPECT_TRUE(paths.isUnderRoot(L"C:\\Recovered\\x\\a"));
}

TEST(ExportPaths, BlankOrRootOutputFoldersAreRefused) {
    // Each refused folder must also leave ExportPaths invalid; the folder is printed with a
    // failure.
    for (const wchar_t* folder : {L"", L"   ", L"C:", L"C:\\", L"c:/", L"/", L"relative\\dir", L"temp"}) {
        EXPECT_FALSE(isUsableOutputFolder(folder)) << folder;
        EXPECT_FALSE(ExportPaths(folder, nullptr).valid()) << folder;
    }
    // A trailing separator, a network share and an absolute POSIX path are all accepted.
    for (const wchar_t* folder : {L"C:\\out", L"D:\\Recovered files\\", L"\\\\server\\share", L"/tmp/out"}) {
        EXPECT_TRUE(isUsableOutputFolder(folder)) << folder;
    }
}
