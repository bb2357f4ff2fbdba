// Drives Grenvale's wizard pages under Wine through window messages, the way a user
// would: clicks buttons, reads control texts and list rows, answers message boxes by
// finding them. The runner (tests/gui/run-wizard-tests.sh) prepares the images, the
// expected rows (from mmls and fsstat) and qemu-img's raw copy of the disk.
//
//   wizard_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   wizard_driver --list                            the cases
//
// Environment from the runner: WIZ_MBR_VDI, WIZ_GPT_VDI (Windows paths), WIZ_MBR_ROWS,
// WIZ_GPT_ROWS (expected rows: start, length, file system, entry name; tab-separated),
// WIZ_MBR_RAW (qemu-img convert -O raw of the MBR image), WIZ_MBR_MB, WIZ_MBR_BLOCK,
// WIZ_MBR_BLOCKS (qemu-img info's size in MiB, cluster size and cluster count),
// WIZ_BIG_VDI (a large sparse disk whose search takes a while), WIZ_CUT_VDI (a FAT32
// disk whose image file was cut short), WIZ_CUT_SHORT (how much it lacks, as the
// page's size text gives it), WIZ_CUT_KEPT, WIZ_CUT_DISK and WIZ_CUT_DISK_BYTES (the
// rest of its disk and the whole, as sizes and in bytes), WIZ_DIFF_VDI (a differencing
// VDI), WIZ_DIFF_PARENT (its parent's UUID) and WIZ_DIFF_HELD (what only the parent
// holds, as a size text), WIZ_GPT_FIXED_VDI (the GPT disk as a fixed-size VDI),
// WIZ_GPT_MB (its size in MiB), WIZ_PLAIN_IMG (a file that is no VDI), WIZ_PLAIN_MB and
// WIZ_GPT_BACKUP_VDI (the GPT disk with its table at the start zeroed).
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace guitest;

constexpr DWORD kWaitMs = 30000;

// Controls by page (each page is found by a control only it has).
constexpr int kImagePageMark = 1270, kModesPageMark = 1322, kListPageMark = 1031, kModePageMark = 1047;
// The advanced options page's Next (1067 is a command without a control on the browser).
constexpr int kAdvancedPageMark = 1067;

std::string readText(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot read " + narrow(path));
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// ---------- list rows through memory in the program's process ----------

struct Row {
    std::wstring volume, fileSystem, size, start;
};

std::vector<Row> rows(DWORD pid, HWND list) {
    std::vector<Row> out;
    for (int i = 0; i < rowCount(list); ++i) {
        out.push_back({cellText(pid, list, i, 0), cellText(pid, list, i, 1), cellText(pid, list, i, 2),
                       cellText(pid, list, i, 3)});
    }
    return out;
}

void selectRow(DWORD pid, HWND list, int row) {
    Remote remote(pid, 256);
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    remote.write(&item, sizeof(item));
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), remote.at());
}

int selectedRow(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
}

// The tooltip text of a page's control: the page's tooltip window, asked through
// memory in the program's process.
struct TooltipWalk {
    DWORD pid;
    HWND owner;
    HWND found;
};

BOOL CALLBACK findTooltip(HWND window, LPARAM parameter) {
    auto* walk = reinterpret_cast<TooltipWalk*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == walk->pid && className(window) == L"tooltips_class32" &&
        GetWindow(window, GW_OWNER) == walk->owner) {
        walk->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring tooltipText(DWORD pid, HWND page, int id) {
    TooltipWalk walk{pid, page, nullptr};
    EnumWindows(&findTooltip, reinterpret_cast<LPARAM>(&walk));
    if (walk.found == nullptr) fail("the page has no tooltip window");
    Remote remote(pid, 2048);
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = page;
    info.uId = reinterpret_cast<UINT_PTR>(control(page, id));
    info.lpszText = reinterpret_cast<wchar_t*>(remote.at(512));
    remote.write(&info, sizeof(info));
    wchar_t zero = 0;
    remote.write(&zero, sizeof(zero), 512);
    SendMessageW(walk.found, TTM_GETTEXTW, 500, remote.at());
    wchar_t buffer[501] = {};
    remote.read(buffer, 1000, 512);
    return buffer;
}

void expectTooltips(DWORD pid, HWND page, const std::vector<std::pair<int, std::wstring>>& tips) {
    for (const auto& [id, tip] : tips) {
        std::wstring got = tooltipText(pid, page, id);
        expect(got == tip, "tooltip of " + std::to_string(id) + " is \"" + narrow(got) + "\"");
    }
}

// Starts Grenvale with the choosers' answers and waits for the image page.
HWND startGrenvale(const Context& context, Program& program, const std::wstring& openFile,
                   const std::wstring& folder = L"") {
    SetEnvironmentVariableW(L"GRENVALE_TEST_OPEN_FILE", openFile.empty() ? nullptr : openFile.c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", folder.empty() ? nullptr : folder.c_str());
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    DeleteFileW(shellLog.c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\Grenvale.exe", context.work);
    return waitForPage(program, kImagePageMark, "image page");
}

// ---------- expected rows ----------

struct Expected {
    long long start = 0, length = 0;
    std::wstring fileSystem, entryName;
};

std::vector<Expected> expectedRows(const char* variable) {
    std::vector<Expected> out;
    std::string all = readText(env(variable));
    size_t from = 0;
    while (from < all.size()) {
        size_t end = all.find('\n', from);
        std::string line = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? all.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t f = 0;
        for (;;) {
            size_t tab = line.find('\t', f);
            fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos) break;
            f = tab + 1;
        }
        if (fields.size() < 4) fail("bad expected row: " + line);
        out.push_back({std::stoll(fields[0]), std::stoll(fields[1]), widen(fields[2]), widen(fields[3])});
    }
    return out;
}

long long leadingNumber(const std::wstring& text) {
    long long value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == L' ') ++i;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
    return value;
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// The modes a file-system name must offer: Standard always; Advanced only where a
// parser has one (NTFS and the FAT family); Deep for NTFS, HFS+ and names the scans
// took from a GPT entry.
struct Modes {
    bool advanced, deep, formatted;
};
Modes modesFor(const std::wstring& name) {
    size_t at = name.find_first_not_of(L" \t");
    std::wstring prefix = lower(at == std::wstring::npos ? L"" : name.substr(at, 3));
    if (prefix == L"fat") return {true, false, true};
    if (prefix == L"exf") return {true, false, false};
    if (prefix == L"ext") return {false, false, false};
    if (prefix == L"hfs") return {false, true, false};
    if (prefix == L"ntf") return {true, true, false};
    return {false, true, false};
}

// ---------- the cases ----------

// Next on the image page, an image chosen: the drive parsing modes page (`what` names
// it when it does not come).
HWND nextToModesPage(Program& program, HWND image, const std::string& what = "drive parsing modes page") {
    clickPosted(image, 1053);
    return waitForPage(program, kModesPageMark, what);
}

// Image page → drive parsing modes → volume list; returns the list page.
HWND openVolumeList(const Context& context, Program& program, bool gpt, bool shots) {
    HWND image = findPage(program.pid(), kImagePageMark);
    click(image, 1106);
    expect(enabled(image, 1053), "Next stays disabled after choosing an image");
    if (shots) context.shot(image, "image-page");
    expectTooltips(program.pid(), image, {{1053, L"Next"}, {1326, L"Help"}});
    HWND modes = nextToModesPage(program, image);
    expect(!IsWindowVisible(image), "the image page stays visible under the next page");
    expect(checked(modes, 1322), "Standard Scan is not checked at first");
    expect(!enabled(modes, 1144) && !enabled(modes, 1153),
           "the advanced options are enabled under Standard Scan");
    expect(!visible(modes, 1027) && !visible(modes, 1327), "progress bar or Stop visible before a copy");
    expect(!enabled(modes, 1329), "Save Image enabled before Save Disk Image is checked");
    expectTooltips(program.pid(), modes,
                   {{1229, L"Next"}, {1051, L"Back"}, {1326, L"Help"}, {1327, L"Stop"}});
    // Enter and Escape do nothing on a page.
    pressEnterAndEscape(modes, 1322, 1051);
    expectNoMessageBox(program);
    expect(IsWindowVisible(modes) && findPage(program.pid(), kListPageMark) == nullptr,
           "Enter or Escape acted on the drive parsing modes page");
    if (gpt) click(modes, 1253);
    if (shots) context.shot(modes, "drive-parsing-modes");
    clickPosted(modes, 1229);
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    expect(!IsWindowVisible(modes), "the drive parsing modes page stays visible under the volume list");
    pressEnterAndEscape(list, 1031, 1046);
    expectNoMessageBox(program);
    expect(IsWindowVisible(list) && findPage(program.pid(), kModePageMark) == nullptr,
           "Enter or Escape acted on the volume list page");
    return list;
}

void checkRows(const Context& context, Program& program, HWND list, const char* expectedVariable, bool gpt) {
    std::vector<Expected> expected = expectedRows(expectedVariable);
    std::vector<Row> got = rows(program.pid(), control(list, 1031) ? GetDlgItem(list, 1031) : nullptr);
    // The GPT scan leaves out the "Microsoft reserved partition" entry.
    if (gpt) {
        expected.erase(
            std::remove_if(expected.begin(), expected.end(),
                           [](const Expected& e) { return e.entryName == L"Microsoft reserved partition"; }),
            expected.end());
    }
    expect(got.size() == expected.size(),
           "the list has " + std::to_string(got.size()) + " rows, mmls " + std::to_string(expected.size()));
    for (size_t i = 0; i < got.size(); ++i) {
        const Row& row = got[i];
        const Expected& e = expected[i];
        std::string where = "row " + std::to_string(i) + " (" + narrow(row.fileSystem) + "): ";
        expect(row.volume == std::to_wstring(i), where + "numbered " + narrow(row.volume));
        expect(row.start == std::to_wstring(e.start), where + "start " + narrow(row.start));
        bool named = row.fileSystem == e.fileSystem || (gpt && row.fileSystem == e.entryName);
        expect(named, where + "file system, expected " + narrow(e.fileSystem));
        long long mb = leadingNumber(row.size);
        bool bare = row.size.find(L"MB") == std::wstring::npos;
        if (!gpt) {
            expect(mb == e.length / 2048 && row.size == std::to_wstring(mb) + L"   MB",
                   where + "size " + narrow(row.size));
        } else if (bare) {
            // The entry's last sector counted in or not.
            expect(mb == e.length / 2048 || mb == (e.length - 1) / 2048, where + "size " + narrow(row.size));
        } else {
            // Sized from the volume's own boot sector, which lies inside the entry.
            expect(mb > 0 && mb <= e.length / 2048, where + "size " + narrow(row.size));
        }
    }
}

// Each row: Next opens the recovery-mode page with the modes of its file system;
// Back shows the list with its rows and selection as they were.
// Next under Standard opens the volume browser on the chosen volume: an NTFS volume is
// scanned and its tree filled, any other file system is not a valid drive in this build.
// Back from the browser shows the recovery-mode page again.
void browseAndComeBack(const Context& context, Program& program, HWND modePage, const std::wstring& fileSystem) {
    constexpr int kTree = 1042, kStatus = 1033, kBrowserBack = 1057;
    std::string name = narrow(fileSystem);
    clickPosted(modePage, 1053);
    // A file system with a parser scans and ends with the done box (FAT16 and exFAT say
    // "done..." first); the others say "not a valid drive.".
    const std::wstring done = L"Scanning processing done.Select save button to save the data.";
    std::wstring seen;
    for (;;) {
        waitFor([&] { return findMessageBox(program.pid(), &seen); }, name + ": the browser's box");
        answerMessageBox(program, seen, IDOK, L"Grenvale");
        if (seen != L"done...") break;
    }
    HWND browser = waitForPage(program, kTree, "volume browser");
    if (seen == done) {
        waitFor([&] { return text(browser, kStatus) == (fileSystem == L"NTFS" ? L"Processing done..." : done) ? HWND(1)
                                                                                                           : nullptr; },
                name + ": the browser's scan to end");
        if (fileSystem == L"NTFS") {
            expect(SendMessageW(GetDlgItem(browser, kTree), TVM_GETCOUNT, 0, 0) > 1,
                   name + ": the browser's tree holds no entries");
            static bool shotTaken = false;
            if (!shotTaken) {
                context.shot(browser, "volume-browser");
                // Enter (the hidden EXIT) and Escape (the close question) do nothing.
                pressEnterAndEscape(browser, kTree, kBrowserBack);
                expectNoMessageBox(program);
                expect(program.running() && IsWindowVisible(browser), "Enter or Escape acted on the volume browser");
            }
            shotTaken = true;
        }
    } else {
        expect(seen == L"not a valid drive.", name + ": the browser says \"" + narrow(seen) + "\"");
        expect(fileSystem != L"NTFS", name + ": the NTFS volume is not a valid drive");
        waitFor([&] { return text(browser, kStatus) == L"Not a valid Drive .Go back" ? HWND(1) : nullptr; },
                name + ": the browser's status");
    }
    expect(!IsWindowVisible(modePage), name + ": the recovery-mode page stays visible under the browser");
    expect(enabled(browser, kBrowserBack), name + ": the browser's Back is disabled");
    clickPosted(browser, kBrowserBack);
    waitFor([&] { return IsWindow(browser) ? nullptr : HWND(1); }, name + ": the browser page to go");
    waitFor([&] { return IsWindowVisible(modePage) ? HWND(1) : nullptr; },
            name + ": the recovery-mode page after the browser's Back");
}

// Next under Advanced opens the advanced options page. An NTFS volume is searched for
// MFT starts, which ends in the count's box and the filled lists; a file system the
// page has no search for leaves only Back. Back returns to the recovery-mode page.
void advancedPageAndBack(Program& program, HWND modePage, const std::wstring& fileSystem) {
    const std::string name = narrow(fileSystem);
    clickPosted(modePage, 1053);
    HWND page = waitForPage(program, kAdvancedPageMark, name + ": advanced options page");
    expect(!IsWindowVisible(modePage), name + ": the recovery-mode page stays visible under the advanced page");
    // A search ends in its box (the progress bar goes only after it); without a search
    // Back is enabled and the progress bar hidden at once.
    std::wstring seen;
    HWND box = waitFor(
        [&] {
            if (HWND b = findMessageBox(program.pid(), &seen)) return b;
            return enabled(page, 1051) && !visible(page, 1055) ? HWND(1) : nullptr;
        },
        name + ": the advanced page's search to end");
    const bool searched = box != HWND(1);
    if (fileSystem == L"NTFS") expect(searched, name + ": the NTFS volume is not searched");
    if (searched) answerMessageBox(program, seen, IDOK, L"Grenvale");
    if (fileSystem == L"NTFS") {
        const std::wstring prefix = L"Number of MFT-ENTRY found = ";
        expect(seen.compare(0, prefix.size(), prefix) == 0, name + ": the search says \"" + narrow(seen) + "\"");
        expect(text(page, 1033) == L"Parsing done.Click next to continue.", name + ": the final status");
        HWND candidates = control(page, 1063);
        expect(SendMessageW(candidates, CB_GETCOUNT, 0, 0) > 0, name + ": no MFT candidate listed");
        expect(SendMessageW(candidates, CB_GETCURSEL, 0, 0) == 0, name + ": the first candidate is not selected");
        expect(SendMessageW(control(page, 1069), CB_GETCOUNT, 0, 0) == 6, name + ": the cluster sizes");
        expect(enabled(page, 1067), name + ": Next stays disabled after the search");
        expect(!visible(page, 1077), name + ": the heap list is shown for NTFS");
    }
    waitFor([&] { return enabled(page, 1051) ? HWND(1) : nullptr; }, name + ": Back on the advanced page");
    expectNoMessageBox(program);
    clickPosted(page, 1051);
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, name + ": the advanced page to go");
    waitFor([&] { return IsWindowVisible(modePage) ? HWND(1) : nullptr; },
            name + ": the recovery-mode page after the advanced page's Back");
}

void checkModes(const Context& context, Program& program, HWND list) {
    HWND listView = GetDlgItem(list, 1031);
    std::vector<Row> before = rows(program.pid(), listView);
    bool shotTaken = false;
    for (int i = 0; i < static_cast<int>(before.size()); ++i) {
        selectRow(program.pid(), listView, i);
        std::wstring start = text(list, 1146);
        expect(start == before[i].start, "selecting a row shows start " + narrow(start));
        long long size = leadingNumber(before[i].size);
        std::wstring end = text(list, 1149);
        expect(end == std::to_wstring(size > 0 ? size * 2048 + leadingNumber(before[i].start) - 1 : 0),
               "selecting a row shows end " + narrow(end));
        clickPosted(list, 1046);
        HWND page = waitForPage(program, kModePageMark, "recovery-mode page");
        expect(!IsWindowVisible(list), "the volume list stays visible under the recovery-mode page");
        Modes modes = modesFor(before[i].fileSystem);
        std::string name = narrow(before[i].fileSystem);
        expect(visible(page, 1047), name + ": Standard hidden");
        expect(visible(page, 1048) == modes.advanced, name + ": Advanced shown wrongly");
        expect(visible(page, 1049) == modes.deep, name + ": Deep shown wrongly");
        expect(checked(page, 1047), name + ": Standard not chosen at first");
        expect(!visible(page, 1129) && !visible(page, 1255),
               name + ": advanced options shown under Standard");
        if (modes.advanced) {
            click(page, 1048);
            expect(visible(page, 1129) && text(page, 1129) == L"3", name + ": the count edit under Advanced");
            expect(visible(page, 1255) == modes.formatted, name + ": \"Is Drive Formated..?\" shown wrongly");
            if (!shotTaken && modes.formatted) {
                context.shot(page, "recovery-mode-advanced");
                shotTaken = true;
            }
            advancedPageAndBack(program, page, before[i].fileSystem);
            click(page, 1047);
            expect(!visible(page, 1255) && !checked(page, 1255),
                   name + ": Standard keeps the formatted check box");
        }
        if (i == 0) {
            context.shot(page, "recovery-mode");
            pressEnterAndEscape(page, 1047, 1051);
            expectNoMessageBox(program);
            expect(IsWindowVisible(page) && findPage(program.pid(), 1042) == nullptr,
                   "Enter or Escape acted on the recovery-mode page");
        }
        browseAndComeBack(context, program, page, before[i].fileSystem);
        clickPosted(page, 1051);
        HWND back = waitForPage(program, kListPageMark, "volume list after Back");
        expect(back == list, "Back shows another volume list");
        waitFor([&] { return findPage(program.pid(), kModePageMark) == nullptr ? HWND(1) : nullptr; },
                "the recovery-mode page to go");
        std::vector<Row> after = rows(program.pid(), listView);
        expect(after.size() == before.size() && selectedRow(listView) == i,
               "Back changed the list or its selection");
    }
}

// Presses one arrow of an up-down control with the mouse.
void pressArrow(HWND page, int id, bool up) {
    HWND spin = control(page, id);
    RECT rect;
    GetClientRect(spin, &rect);
    LPARAM at = MAKELPARAM((rect.right) / 2, up ? rect.bottom / 4 : rect.bottom * 3 / 4);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(spin, WM_LBUTTONDOWN, MK_LBUTTON, at, SMTO_ABORTIFHUNG, 5000, &ignored);
    SendMessageTimeoutW(spin, WM_LBUTTONUP, 0, at, SMTO_ABORTIFHUNG, 5000, &ignored);
}

// The custom settings of the MBR list: the up-down arrows, a forced file system that
// changes the offered modes, and the row's own values again once the box is cleared.
void customSettingsChecks(Program& program, HWND list) {
    HWND listView = GetDlgItem(list, 1031);
    std::vector<Row> all = rows(program.pid(), listView);
    selectRow(program.pid(), listView, 0);
    expect(all[0].fileSystem == L"NTFS", "the first MBR row is not NTFS");
    click(list, 1131);
    expect(enabled(list, 1146) && enabled(list, 1145) && enabled(list, 1152),
           "custom settings stay disabled");
    std::wstring start = text(list, 1146);
    pressArrow(list, 1145, true);
    expectText(list, 1146, std::to_wstring(leadingNumber(start) + 1));
    pressArrow(list, 1145, false);
    expectText(list, 1146, start);
    setText(list, 1149, L"0");
    pressArrow(list, 1151, false);
    expectText(list, 1149, L"0");
    pressArrow(list, 1151, true);
    expectText(list, 1149, L"1");
    // The end as the row gives it, and FAT32 forced: the FAT modes are offered.
    long long end = leadingNumber(all[0].size) * 2048 + leadingNumber(start) - 1;
    setText(list, 1149, std::to_wstring(end));
    HWND combo = control(list, 1152);
    int fat32 = static_cast<int>(
        SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"FAT32")));
    expect(fat32 >= 0, "the combo has no FAT32");
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(fat32), 0);
    clickPosted(list, 1046);
    HWND page = waitForPage(program, kModePageMark, "recovery-mode page for a forced FAT32");
    expect(visible(page, 1048) && !visible(page, 1049),
           "a volume forced to FAT32 is offered the wrong modes");
    clickPosted(page, 1051);
    waitForPage(program, kListPageMark, "volume list after Back");
    waitFor([&] { return findPage(program.pid(), kModePageMark) == nullptr ? HWND(1) : nullptr; },
            "the recovery-mode page to go");
    // Custom settings off: Next takes the row's own texts again (NTFS, all modes).
    click(list, 1131);
    clickPosted(list, 1046);
    page = waitForPage(program, kModePageMark, "recovery-mode page for the row's own values");
    expect(visible(page, 1048) && visible(page, 1049), "the row's own NTFS did not come back");
    clickPosted(page, 1051);
    waitForPage(program, kListPageMark, "volume list after Back");
    waitFor([&] { return findPage(program.pid(), kModePageMark) == nullptr ? HWND(1) : nullptr; },
            "the recovery-mode page to go");
    // RAW opens the raw recovery page; its Back comes back here.
    click(list, 1131);
    int raw = static_cast<int>(
        SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"RAW")));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(raw), 0);
    clickPosted(list, 1046);
    HWND rawPage = waitForPage(program, 1238, "raw recovery page for a volume forced to RAW");
    expect(!IsWindowVisible(list), "the volume list stays visible under the raw recovery page");
    clickPosted(rawPage, 1229);
    waitForPage(program, kListPageMark, "volume list after Back");
    waitFor([&] { return findPage(program.pid(), 1238) == nullptr ? HWND(1) : nullptr; },
            "the raw recovery page to go");
    click(list, 1131);
}

void volumeListCase(const Context& context, bool gpt) {
    Program program;
    startGrenvale(context, program, env(gpt ? "WIZ_GPT_VDI" : "WIZ_MBR_VDI"));
    HWND list = openVolumeList(context, program, gpt, true);
    expectNoMessageBox(program);
    expectText(list, 1316, L"Select volume and click next button...");
    expect(!visible(list, 1160), "Add Custom Volume is visible after a standard scan");
    expect(enabled(list, 1131) && !enabled(list, 1146), "custom settings controls in the wrong state");
    context.shot(list, "volume-list");
    expectTooltips(program.pid(), list,
                   {{1046, L"Next"},
                    {1036, L"Back"},
                    {1326, L"Help"},
                    {1034, L"Stop"},
                    {1229, L"Filter volume entries."},
                    {1160, L"Add Custom Volume entry."}});
    checkRows(context, program, list, gpt ? "WIZ_GPT_ROWS" : "WIZ_MBR_ROWS", gpt);
    checkModes(context, program, list);
    if (!gpt) customSettingsChecks(program, list);
    // Next without a selection.
    HWND listView = GetDlgItem(list, 1031);
    Remote remote(program.pid(), 256);
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    remote.write(&none, sizeof(none));
    SendMessageW(listView, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), remote.at());
    clickPosted(list, 1046);
    answerMessageBox(program, L"please select a valid volume.", IDOK, L"Grenvale");
    // Back to the drive page and to the image page, as they were left.
    clickPosted(list, 1036);
    HWND modes = waitForPage(program, kModesPageMark, "drive parsing modes after Back");
    expect(checked(modes, 1253) == gpt, "Back lost the GPT format choice");
    clickPosted(modes, 1051);
    HWND image = waitForPage(program, kImagePageMark, "image page after Back");
    expect(!text(image, 1276).empty(), "Back lost the image path");
}

// Grenvale started on the image in `imageVariable` (a Windows path), Dynamic Disk and
// Next: the drive parsing modes page.
HWND openModesPage(const Context& context, Program& program, const char* imageVariable,
                   const std::wstring& folder = L"") {
    HWND image = startGrenvale(context, program, env(imageVariable), folder);
    click(image, 1106);
    return nextToModesPage(program, image);
}

// A disk copy from the drive parsing modes page: Save Disk Image checked, Save Image
// clicked and its notice about the disk space needed answered.
void startDiskCopy(Program& program, HWND modes) {
    click(modes, 1255);
    clickPosted(modes, 1329);
    answerMessageBox(program, L"Make sure you have sufficient disk space at saving location of Image File", IDOK,
                     L"Grenvale");
}

// An image whose file lacks part of its disk: once the volume list is filled, one box,
// starting with `head`, says so (its text is returned); the FAT32 volume its file holds
// is listed as from the whole disk, and nothing is said again.
std::wstring volumeListSaysOnce(const Context& context, const char* imageVariable, const std::wstring& head,
                                const char* shot) {
    Program program;
    HWND modes = openModesPage(context, program, imageVariable);
    clickPosted(modes, 1229);
    const std::wstring said = answerMessageBoxStartingWith(program, head, IDOK, L"Grenvale");
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    expectText(list, 1316, L"Select volume and click next button...");
    std::vector<Row> got = rows(program.pid(), GetDlgItem(list, 1031));
    expect(got.size() == 1 && got[0].fileSystem == L"FAT32" && got[0].start == L"2048",
           std::string("the volume of ") + imageVariable + " is not listed as the whole disk's");
    expectNoMessageBox(program);
    context.shot(list, shot);
    return said;
}

// An image file cut short (a copy that stopped): the box says how much of its map the
// file lacks.
void cutImageCase(const Context& context) {
    const std::wstring head = L"The image file is " + env("WIZ_CUT_SHORT") + L" shorter than its own map";
    volumeListSaysOnce(context, "WIZ_CUT_VDI", head, "cut-image");
}

// A differencing (snapshot) VDI: the box says that only its parent holds part of its
// disk, names the parent by its UUID and says what to do.
void differencingImageCase(const Context& context) {
    const std::wstring said = volumeListSaysOnce(
        context, "WIZ_DIFF_VDI",
        L"This is a differencing (snapshot) image: it holds only what was written since its snapshot, and "
        L"only its parent image (UUID " +
            env("WIZ_DIFF_PARENT") + L") holds " + env("WIZ_DIFF_HELD") + L" of its disk.",
        "differencing-image");
    expect(said.find(L"Open the base image, or merge the snapshot chain first.") != std::wstring::npos,
           "the differencing image's box does not say what to do: " + narrow(said));
}

// A GPT disk whose table at the start is zeroed, its backup at the disk's end sound: the
// Standard Scan with GPT format says once that the table is damaged and lists every
// volume of the disk from the backup, as mmls lists the intact disk's.
void gptBackupCase(const Context& context) {
    Program program;
    HWND modes = openModesPage(context, program, "WIZ_GPT_BACKUP_VDI");
    click(modes, 1253);
    clickPosted(modes, 1229);
    answerMessageBox(program,
                     L"The GPT at the disk's start is damaged; the volumes are listed from its backup at the "
                     L"disk's end.",
                     IDOK, L"Grenvale");
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    expectText(list, 1316, L"Select volume and click next button...");
    checkRows(context, program, list, "WIZ_GPT_ROWS", true);
    expectNoMessageBox(program);
    context.shot(list, "gpt-backup");
}

// The copy of an image file cut short: named as partial from the start, it holds the
// whole disk's size, and it ends with a box that says how much the image file lacks and
// a status that calls it partial, never "Image Saved".
void diskCopyCutCase(const Context& context) {
    std::wstring folder = context.work + L"\\cut-copies";
    CreateDirectoryW(folder.c_str(), nullptr);
    Program program;
    HWND modes = openModesPage(context, program, "WIZ_CUT_VDI", folder);
    startDiskCopy(program, modes);
    std::wstring base = env("WIZ_CUT_VDI");
    std::wstring name = folder + L"\\" + base.substr(base.find_last_of(L'\\') + 1) + L".partial.img";
    answerMessageBox(program,
                     L"The copy is partial: the image file ends early (it was copied or downloaded only in "
                     L"part), and the " +
                         env("WIZ_CUT_SHORT") + L" of the disk it lacks could not be written. " + name +
                         L" holds the other " + env("WIZ_CUT_KEPT") + L" of the disk's " +
                         env("WIZ_CUT_DISK") + L", with zeros in place of what could not be written.",
                     IDOK, L"Grenvale");
    const std::wstring partial = L"Image saved in part: the disk image file is a partial copy.";
    waitFor([&] { return text(modes, 1074) == partial ? modes : nullptr; },
            "the partial copy's status (status \"" + narrow(text(modes, 1074)) + "\")");
    waitFor([&] { return enabled(modes, 1229) && !visible(modes, 1327) ? modes : nullptr; },
            "the page after the partial copy");
    expectText(modes, 1328, name);
    expectNoMessageBox(program);
    WIN32_FILE_ATTRIBUTE_DATA copied = {};
    expect(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &copied) != 0,
           "the partial copy is missing");
    const uint64_t got = (static_cast<uint64_t>(copied.nFileSizeHigh) << 32) | copied.nFileSizeLow;
    expect(std::to_wstring(got) == env("WIZ_CUT_DISK_BYTES"),
           "the partial copy holds " + std::to_string(got) + " bytes, not the disk's");
    context.shot(modes, "partial-copy");
}

void imagePageCase(const Context& context) {
    Program program;
    std::wstring mbr = env("WIZ_MBR_VDI");
    // First the chooser is cancelled, then the image is chosen, then a file not named .vdi.
    std::wstring other = context.work + L"\\not-an-image.img";
    CopyFileW(mbr.c_str(), other.c_str(), FALSE);
    HWND image = startGrenvale(context, program, L"<cancel>|" + mbr + L"|" + other + L"|" + mbr);
    const int values[] = {1112, 1113, 1114, 1116, 1117, 1118, 1119, 1120, 1121, 1122, 1330, 1328, 1329};
    for (int id : values) expect(!visible(image, id), "value " + std::to_string(id) + " visible at start");
    expect(!enabled(image, 1276) && !enabled(image, 1053), "path field or Next enabled at start");
    expect(enabled(image, 1106) && checked(image, 1270),
           "\"...\" disabled or Dynamic Disk unchecked at start");
    context.shot(image, "image-page-start");
    click(image, 1106);
    expect(!enabled(image, 1053) && text(image, 1276).empty(), "a cancelled chooser changed the page");
    click(image, 1106);
    expectNoMessageBox(program);
    expectText(image, 1276, mbr);
    expectText(image, 1118, L"65537");
    expectText(image, 1330, env("WIZ_MBR_MB"));
    expectText(image, 1328, env("WIZ_MBR_BLOCK"));
    expectText(image, 1329, env("WIZ_MBR_BLOCKS"));
    for (int id : values)
        expect(visible(image, id) == (id != 1122), "value " + std::to_string(id) + " shown wrongly");
    context.shot(image, "image-page-values");
    // Enter and Escape do nothing on a page.
    pressEnterAndEscape(image, 1053, 1053);
    expectNoMessageBox(program);
    expect(findPage(program.pid(), kModesPageMark) == nullptr, "Enter opened the next page");
    // A blank size stops Next.
    setText(image, 1330, L"");
    clickPosted(image, 1053);
    answerMessageBox(program, L"Hard disk Size cannot be left blank.", IDOK, L"Grenvale");
    setText(image, 1330, env("WIZ_MBR_MB"));
    setText(image, 1329, L"");
    clickPosted(image, 1053);
    answerMessageBox(program, L"Total number of Block count value cannot be left blank.", IDOK, L"Grenvale");
    setText(image, 1329, env("WIZ_MBR_BLOCKS"));
    // A file that is not named .vdi.
    PostMessageW(control(image, 1106), BM_CLICK, 0, 0);
    answerMessageBox(program, L"not a vdi file", IDOK, L"Grenvale");
    Sleep(300);
    expectNoMessageBox(program);
    // Fixed Disk: a VDI (VirtualBox's fixed-size disks are VDI files too) shows its
    // header's version and disk size, as its reader reads them; no block values.
    click(image, 1271);
    expect(enabled(image, 1276) && text(image, 1276).empty(), "Fixed Disk leaves the path field as it was");
    expect(!visible(image, 1330), "Fixed Disk leaves the values shown");
    click(image, 1106);
    expectText(image, 1276, mbr);
    expectText(image, 1330, env("WIZ_MBR_MB"));
    expectText(image, 1118, L"65537");
    expect(visible(image, 1330) && visible(image, 1118) && !visible(image, 1328) && !visible(image, 1329),
           "Fixed Disk shows the wrong values");
    context.shot(image, "image-page-fixed-disk");
    // Next checks the size only, and the next page shows the path.
    HWND modes = nextToModesPage(program, image, "drive parsing modes page from a fixed disk");
    expectText(modes, 1263, mbr);
    clickPosted(modes, 1051);
    waitForPage(program, kImagePageMark, "image page after Back");
    // Help -> About, through the menu's command.
    PostMessageW(image, WM_COMMAND, MAKEWPARAM(32772, 0), 0);
    HWND about = waitFor(
        [&] {
            for (HWND w : topWindows(program.pid())) {
                if (GetDlgItem(w, 1027) != nullptr && GetDlgItem(w, 1229) != nullptr) return w;
            }
            return HWND(nullptr);
        },
        "the About box");
    waitUntilReady(about, "the About box");
    expect(textOf(about) == L"Grenvale" && text(about, 1027) == L"Grenvale", "About box caption or title");
    context.shot(about, "about");
    PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    waitFor([&] { return IsWindow(about) ? nullptr : HWND(1); }, "the About box to close");
    // The close box: No keeps the program, Yes opens the home page and ends it.
    PostMessageW(image, WM_SYSCOMMAND, SC_CLOSE, 0);
    answerMessageBox(program, L"Do you want to Close Application ?", IDNO, L"Grenvale");
    Sleep(300);
    expect(program.running() && IsWindowVisible(image), "No ended the program");
    PostMessageW(image, WM_SYSCOMMAND, SC_CLOSE, 0);
    answerMessageBox(program, L"Do you want to Close Application ?", IDYES, L"Grenvale");
    expect(waitForExit(program) == 0, "Yes ended with another exit code");
    std::string opened = readText(context.work + L"\\" + widen(context.name) + L"-shell.log");
    expect(opened.find("https://grenvale.example/") == 0, "Yes did not open the home page");
}

// Image page → drive parsing modes (GPT format when `gpt`) → volume list, for an image
// chosen already; returns the list page.
HWND nextToVolumeList(Program& program, HWND image, bool gpt) {
    HWND modes = nextToModesPage(program, image);
    if (gpt) click(modes, 1253);
    clickPosted(modes, 1229);
    return waitForPage(program, kListPageMark, "volume list page");
}

// Back from the volume list and the drive parsing modes page to the image page.
HWND backToImagePage(Program& program, HWND list) {
    clickPosted(list, 1036);
    HWND modes = waitForPage(program, kModesPageMark, "drive parsing modes after Back");
    clickPosted(modes, 1051);
    return waitForPage(program, kImagePageMark, "image page after Back");
}

// One image at a time. The MBR disk is chosen under Dynamic Disk and scanned; back on
// the image page, the GPT disk as a fixed-size VDI (qemu-img's) under Fixed Disk shows
// its own header's values and the volume list its own volumes (mmls's rows, not the MBR
// disk's); then a file that is no VDI under Fixed Disk is read through no reader: the
// disk copy says "Information lost" and writes nothing, and the volume list's own box
// says so in front, owned by the page once it shows.
void oneImageCase(const Context& context) {
    const std::wstring folder = context.work + L"\\one-image-copies";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring fixedVdi = env("WIZ_GPT_FIXED_VDI"), plain = env("WIZ_PLAIN_IMG");
    Program program;
    HWND image = startGrenvale(context, program, env("WIZ_MBR_VDI") + L"|" + fixedVdi + L"|" + plain, folder);
    click(image, 1106);
    HWND list = nextToVolumeList(program, image, false);
    checkRows(context, program, list, "WIZ_MBR_ROWS", false);
    image = backToImagePage(program, list);

    click(image, 1271);
    click(image, 1106);
    expectText(image, 1276, fixedVdi);
    expectText(image, 1118, L"65537");
    expectText(image, 1330, env("WIZ_GPT_MB"));
    context.shot(image, "fixed-vdi");
    list = nextToVolumeList(program, image, true);
    expectNoMessageBox(program);
    checkRows(context, program, list, "WIZ_GPT_ROWS", true);
    image = backToImagePage(program, list);

    click(image, 1271);
    click(image, 1106);
    expectText(image, 1276, plain);
    expectText(image, 1330, env("WIZ_PLAIN_MB"));
    expectText(image, 1118, L"0");
    HWND modes = nextToModesPage(program, image, "drive parsing modes page for the plain file");
    startDiskCopy(program, modes);
    answerMessageBox(program, L"Information lost, please click Back button and parse again", IDOK, L"Grenvale");
    WIN32_FIND_DATAW found;
    HANDLE any = FindFirstFileW((folder + L"\\*.img").c_str(), &found);
    expect(any == INVALID_HANDLE_VALUE, "the copy wrote an image of a file it has no reader for");
    if (any != INVALID_HANDLE_VALUE) FindClose(any);
    clickPosted(modes, 1229);
    list = waitForPage(program, kListPageMark, "volume list page for the plain file");
    std::wstring said;
    HWND box = waitFor([&] { return findMessageBox(program.pid(), &said); }, "the volume list's box");
    expect(said == L"Information lost ..go back and parse again", "the volume list says \"" + narrow(said) + "\"");
    expect(GetWindow(box, GW_OWNER) == list && IsWindowVisible(list),
           "the box is not owned by the volume list page shown under it");
    context.shot(box, "information-lost");
    answerMessageBox(program, said, IDOK, L"Grenvale");
    expect(rowCount(GetDlgItem(list, 1031)) == 0, "the list holds rows of another image");
}

void singleInstanceCase(const Context& context) {
    Program first;
    HWND image = startGrenvale(context, first, L"");
    Program second;
    start(second, context.bin + L"\\Grenvale.exe", context.work);
    std::wstring seen;
    HWND box = waitUntilReady(waitFor([&] { return findMessageBox(second.pid(), &seen); }, "the second instance's notice"),
                              "the second instance's notice");
    seen = textOf(GetDlgItem(box, 0xFFFF));
    expect(seen == L"Another instance of application is already running", "notice \"" + narrow(seen) + "\"");
    expect(textOf(box) == L"Grenvale", "notice caption \"" + narrow(textOf(box)) + "\"");
    expect(findPage(second.pid(), kImagePageMark) == nullptr, "the second instance shows a page");
    context.shot(box, "second-instance");
    answerMessageBox(second, seen, IDOK, L"Grenvale");
    waitForExit(second);
    expect(first.running() && IsWindowVisible(image), "the first instance did not survive");
}

bool sameFiles(const std::wstring& a, const std::wstring& b) {
    HANDLE fa = CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE fb = CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    bool same = fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        DWORD ga = 0, gb = 0;
        ReadFile(fa, ba.data(), static_cast<DWORD>(ba.size()), &ga, nullptr);
        ReadFile(fb, bb.data(), static_cast<DWORD>(bb.size()), &gb, nullptr);
        if (ga != gb || memcmp(ba.data(), bb.data(), ga) != 0) same = false;
        if (ga == 0) break;
    }
    if (fa != INVALID_HANDLE_VALUE) CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE) CloseHandle(fb);
    return same;
}

void diskCopyCase(const Context& context) {
    std::wstring folder = context.work + L"\\copies";
    CreateDirectoryW(folder.c_str(), nullptr);
    Program program;
    HWND modes = openModesPage(context, program, "WIZ_MBR_VDI", L"<cancel>|" + folder);
    click(modes, 1255);
    expect(enabled(modes, 1329), "Save Disk Image does not enable Save Image");
    // The chooser cancelled: nothing starts.
    clickPosted(modes, 1329);
    answerMessageBox(program, L"Make sure you have sufficient disk space at saving location of Image File",
                     IDOK, L"Grenvale");
    Sleep(300);
    expect(enabled(modes, 1229) && !visible(modes, 1027), "a cancelled chooser started a copy");
    std::wstring base = env("WIZ_MBR_VDI");
    base = base.substr(base.find_last_of(L'\\') + 1);
    for (int round = 0; round < 2; ++round) {
        // The status line still holds the last copy's text: blank it to see this one end.
        setText(modes, 1074, L"");
        clickPosted(modes, 1329);
        answerMessageBox(program,
                         L"Make sure you have sufficient disk space at saving location of Image File", IDOK,
                         L"Grenvale");
        std::wstring name = folder + L"\\" + (round == 0 ? L"" : L"1") + base + L".img";
        waitFor(
            [&] {
                return text(modes, 1074) == L"Image Saved,Choose any one of the mode and click next."
                           ? modes
                           : nullptr;
            },
            "the copy to end", 120000);
        expectNoMessageBox(program);
        expectText(modes, 1328, name);
        expect(sameFiles(name, env("WIZ_MBR_RAW")), "the copy differs from qemu-img's raw output");
        expect(enabled(modes, 1229) && enabled(modes, 1051) && enabled(modes, 1329) && enabled(modes, 1255),
               "buttons stay disabled after the copy");
        expect(!visible(modes, 1027) && !visible(modes, 1327),
               "progress bar or Stop still shown after the copy");
        if (round == 0) context.shot(modes, "after-copy");
    }
    // After a copy there is no reader: the volume list builds its own.
    clickPosted(modes, 1229);
    HWND list = waitForPage(program, kListPageMark, "volume list after a copy");
    expectNoMessageBox(program);
    expect(rowCount(GetDlgItem(list, 1031)) == static_cast<int>(expectedRows("WIZ_MBR_ROWS").size()),
           "the volume list after a copy has the wrong number of rows");
}

// Stop during the copy: No lets it go on, Yes ends it with the partly written file left
// on disk and the page usable again. The copy holds after its first chunk (the program's
// test setting) until the stop flag is set.
void diskCopyStopCase(const Context& context) {
    std::wstring folder = context.work + L"\\stopped-copies";
    CreateDirectoryW(folder.c_str(), nullptr);
    Program program;
    SetEnvironmentVariableW(L"GRENVALE_TEST_COPY_HOLD", L"1");
    HWND modes = openModesPage(context, program, "WIZ_MBR_VDI", folder);
    SetEnvironmentVariableW(L"GRENVALE_TEST_COPY_HOLD", nullptr);
    startDiskCopy(program, modes);
    waitFor([&] { return visible(modes, 1327) && enabled(modes, 1327) ? modes : nullptr; }, "Stop during the copy");
    expect(!enabled(modes, 1229) && !enabled(modes, 1051), "Next or Back enabled during the copy");
    clickPosted(modes, 1327);
    answerMessageBox(program, L"Are you sure to stop the running process?", IDNO, L"Grenvale");
    drainPosted(modes, 1327);
    expect(visible(modes, 1327) && !enabled(modes, 1229), "No stopped the copy");
    context.shot(modes, "copy-running");
    clickPosted(modes, 1327);
    answerMessageBox(program, L"Are you sure to stop the running process?", IDYES, L"Grenvale");
    waitFor([&] { return text(modes, 1074) == L"Saving stopped: the image file is incomplete." ? modes : nullptr; },
            "the stopped copy's status (status \"" + narrow(text(modes, 1074)) + "\")");
    waitFor([&] { return enabled(modes, 1229) && !visible(modes, 1327) ? modes : nullptr; },
            "the page after the stopped copy");
    expectNoMessageBox(program);
    std::wstring base = env("WIZ_MBR_VDI");
    std::wstring name = folder + L"\\" + base.substr(base.find_last_of(L'\\') + 1) + L".img";
    WIN32_FILE_ATTRIBUTE_DATA copied = {}, raw = {};
    expect(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &copied) != 0, "the partly written image is gone");
    expect(GetFileAttributesExW(env("WIZ_MBR_RAW").c_str(), GetFileExInfoStandard, &raw) != 0, "no raw image");
    uint64_t got = (static_cast<uint64_t>(copied.nFileSizeHigh) << 32) | copied.nFileSizeLow;
    uint64_t whole = (static_cast<uint64_t>(raw.nFileSizeHigh) << 32) | raw.nFileSizeLow;
    expect(got > 0 && got < whole, "the stopped copy wrote " + std::to_string(got) + " of " + std::to_string(whole) +
                                       " bytes");
    context.shot(modes, "copy-stopped");
}

void advancedScanCase(const Context& context) {
    Program program;
    HWND modes = openModesPage(context, program, "WIZ_MBR_VDI");
    click(modes, 1323);
    expect(enabled(modes, 1144) && enabled(modes, 1153), "Advance Scan leaves its options disabled");
    click(modes, 1153);
    expect(enabled(modes, 1157) && enabled(modes, 1158), "Custom Setting leaves the range disabled");
    click(modes, 1322);
    expect(!checked(modes, 1153) && !enabled(modes, 1157), "Standard Scan keeps the custom range");
    click(modes, 1323);
    clickPosted(modes, 1229);
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    answerMessageBox(program, L"populated partitions....", IDOK, L"", 120000);
    waitFor([&] { return text(list, 1316) == L"Select volume and click next button..." ? list : nullptr; },
            "the search to end");
    expect(enabled(list, 1046) && enabled(list, 1036) && enabled(list, 1160),
           "buttons disabled after the search");
    std::vector<Row> found = rows(program.pid(), GetDlgItem(list, 1031));
    std::set<std::wstring> starts;
    for (const Row& row : found) starts.insert(row.start);
    for (const Expected& e : expectedRows("WIZ_MBR_ROWS")) {
        // The search looks for boot sectors and HFS+ headers; ext volumes have neither.
        if (e.fileSystem == L"extX") continue;
        expect(starts.count(std::to_wstring(e.start)) == 1,
               "the search did not find the volume at " + std::to_string(e.start));
    }
    context.shot(list, "advanced-search");
    // Add Custom Volume: a row on top, custom settings on, both edits 0.
    int before = rowCount(GetDlgItem(list, 1031));
    click(list, 1160);
    std::vector<Row> after = rows(program.pid(), GetDlgItem(list, 1031));
    expect(static_cast<int>(after.size()) == before + 1 && after[0].fileSystem == L"CUSTOM ",
           "no custom row on top");
    expect(checked(list, 1131) && text(list, 1146) == L"0" && text(list, 1149) == L"0",
           "custom settings not set");
}

// A long search on a large sparse disk: Stop enables Back at once; Back stops and waits
// for the search; EXIT during a search ends the program.
void stopSearchCase(const Context& context) {
    Program program;
    HWND modes = openModesPage(context, program, "WIZ_BIG_VDI");
    click(modes, 1323);
    clickPosted(modes, 1229);
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    expect(visible(list, 1034) && !enabled(list, 1036) && !enabled(list, 1046),
           "Stop hidden, or Back or Next enabled, while the search runs");
    context.shot(list, "searching");
    clickPosted(list, 1034);
    waitFor([&] { return enabled(list, 1036) ? list : nullptr; }, "Stop to enable Back", 5000);
    clickPosted(list, 1036);
    // The search may have ended on its own just before Back: then its notice is open.
    DWORD start = GetTickCount();
    for (;;) {
        if (findPage(program.pid(), kModesPageMark) != nullptr) break;
        std::wstring seen;
        if (findMessageBox(program.pid(), &seen) != nullptr) {
            answerMessageBox(program, L"populated partitions....", IDOK, L"");
        }
        if (GetTickCount() - start > kWaitMs)
            fail("Back during a search did not return to the previous page");
        Sleep(100);
    }
    std::printf("back after stop took %lu ms\n", GetTickCount() - start);
    expect(program.running(), "the program ended on Back");
    waitFor([&] { return findPage(program.pid(), kListPageMark) == nullptr ? HWND(1) : nullptr; },
            "the volume list to go");
    // Again, and EXIT while the search runs.
    clickPosted(modes, 1229);
    list = waitForPage(program, kListPageMark, "volume list page");
    expect(!enabled(list, 1036), "the second search is not running");
    PostMessageW(list, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    DWORD exitStart = GetTickCount();
    DWORD waited = WaitForSingleObject(program.info.hProcess, 90000);
    std::printf("exit took %lu ms\n", GetTickCount() - exitStart);
    if (waited != WAIT_OBJECT_0) {
        std::string left;
        for (HWND w : topWindows(program.pid()))
            left += " [" + narrow(className(w)) + " \"" + narrow(textOf(w)) + "\"]";
        HWND any = findPage(program.pid(), kModesPageMark);
        if (any) context.shot(any, "exit-hang");
        fail("EXIT during a search did not end the program; windows left:" + left);
    }
    DWORD code = 0;
    GetExitCodeProcess(program.info.hProcess, &code);
    expect(code == 0, "EXIT during a search ended with code " + std::to_string(code));
}

// Image → modes → volume list → the first volume's recovery-mode page with Advanced
// chosen → the advanced options page.
HWND openAdvancedPage(const Context& context, Program& program, const std::wstring& image,
                      const std::wstring& folder) {
    startGrenvale(context, program, image, folder);
    HWND list = openVolumeList(context, program, false, false);
    selectRow(program.pid(), GetDlgItem(list, 1031), 0);
    clickPosted(list, 1046);
    HWND modePage = waitForPage(program, kModePageMark, "recovery-mode page");
    click(modePage, 1048);
    clickPosted(modePage, 1053);
    HWND page = waitForPage(program, kAdvancedPageMark, "advanced options page");
    expectTooltips(program.pid(), page,
                   {{1060, L"Pause"}, {1061, L"Resume"}, {1059, L"Stop"}, {1067, L"Next"}, {1051, L"Back"},
                    {1326, L"Help"}});
    return page;
}

// A volume whose boot sector and its backup were zeroed: the advanced page finds the
// metadata's copy, Next opens the browser on it (with the cluster size at position
// `cluster` of the list), and Save writes Docs (or, with `saveRoot`, ROOT: the whole
// volume) into OUT_VARIABLE's folder (the runner compares the files with icat of the
// undamaged volume).
void advancedRoad(const Context& context, const char* imageVariable, const char* outVariable,
                  const std::wstring& message, const std::wstring& finalStatus, int clusters, int cluster,
                  bool saveRoot = false) {
    Program program;
    HWND page = openAdvancedPage(context, program, env(imageVariable), env(outVariable));
    answerMessageBox(program, message, IDOK, L"Grenvale");
    waitFor([&] { return !visible(page, 1055) ? HWND(1) : nullptr; }, "the progress bar to go");
    expectText(page, 1033, finalStatus);
    expect(!visible(page, 1060) && !visible(page, 1061) && !visible(page, 1059),
           "Pause, Resume or Stop still shown after the search");
    expect(visible(page, 1069) && !visible(page, 1077), "the cluster list hidden or the heap list shown");
    HWND sizes = control(page, 1069);
    expect(SendMessageW(sizes, CB_GETCOUNT, 0, 0) == clusters, "the cluster list's length");
    SendMessageW(sizes, CB_SETCURSEL, static_cast<WPARAM>(cluster), 0);
    context.shot(page, "advanced-options");
    clickPosted(page, 1067);
    HWND browser = waitForPage(program, 1042, "volume browser");
    expect(!IsWindowVisible(page), "the advanced page stays visible under the browser");
    answerMessageBox(program, L"Scanning processing done.Select save button to save the data.", IDOK,
                     L"Grenvale");
    expect(SendMessageW(control(browser, 1069), CB_GETCURSEL, 0, 0) == cluster,
           "the browser's copy of the cluster list lost its selection");
    HWND tree = control(browser, 1042);
    HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    HTREEITEM docs = nullptr;
    for (HTREEITEM c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                                reinterpret_cast<LPARAM>(root)));
         c != nullptr && docs == nullptr;
         c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
        if (treeItemText(program.pid(), tree, c) == L"Docs") docs = c;
    }
    expect(docs != nullptr, "no Docs folder below ROOT in Advanced mode");
    context.shot(browser, "advanced-browser");
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(saveRoot ? root : docs));
    clickPosted(browser, 1269);
    std::wstring question;
    HWND box = waitFor([&] { return findMessageBox(program.pid(), &question); }, "the count question");
    expect(question.rfind(L"number of files found inside this folder = ", 0) == 0,
           "the count question reads \"" + narrow(question) + "\"");
    if (saveRoot) {
        const std::wstring count = env("WIZ_FAT32_ROOT_FILES");
        expect(question.find(L"= " + count + L" .") != std::wstring::npos,
               "the count question for ROOT reads \"" + narrow(question) + "\", not " + narrow(count) + " files");
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "the question to close");
    answerMessageBox(program, L"work done", IDOK, L"Grenvale");
    // Back from the browser shows the advanced page with its lists as they were.
    clickPosted(browser, 1057);
    waitFor([&] { return IsWindow(browser) ? nullptr : HWND(1); }, "the browser to go");
    waitFor([&] { return IsWindowVisible(page) ? HWND(1) : nullptr; }, "the advanced page after Back");
    expect(SendMessageW(control(page, 1063), CB_GETCURSEL, 0, 0) == 0, "the candidate's selection was lost");
    clickPosted(page, 1051);
    waitForPage(program, kModePageMark, "recovery-mode page after the advanced page's Back");
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "the advanced page to go");
}

void advancedNtfsRoadCase(const Context& context) {
    advancedRoad(context, "WIZ_NOBOOT_VDI", "WIZ_ADV_OUT",
                 L"Number of MFT-ENTRY found = 1 . Please select the choice from combo box and click Next button to "
                 L"proceed.",
                 L"Parsing done.Click next to continue.", 6, 0);
}

// FAT32: no boot sector, so the list holds the page's sizes only; 8 sectors stands before 1.
void advancedFat32RoadCase(const Context& context) {
    advancedRoad(context, "WIZ_FAT32_NOBOOT_VDI", "WIZ_FAT32_OUT",
                 L"Number of FAT32-ENTRY found = 1 . Please select the choice from combo box and click Next button "
                 L"to proceed.",
                 L"Parsing done.Click Next to continue.", 7, 5);
}

// The same volume with ROOT saved: every file of the volume, below the root as on it.
void advancedFat32RootCase(const Context& context) {
    advancedRoad(context, "WIZ_FAT32_ROOT_VDI", "WIZ_FAT32_ROOT_OUT",
                 L"Number of FAT32-ENTRY found = 1 . Please select the choice from combo box and click Next button "
                 L"to proceed.",
                 L"Parsing done.Click Next to continue.", 7, 5, true);
}

// A search over a large empty NTFS partition: Pause and Resume say so, Stop enables
// Next and Back at once and the search still ends with its box; Back during a second
// search returns to the recovery-mode page at once, with no box.
void advancedStopCase(const Context& context) {
    Program program;
    HWND page = openAdvancedPage(context, program, env("WIZ_BIGNTFS_VDI"), env("WIZ_ADV_OUT"));
    expect(visible(page, 1055) && visible(page, 1059), "the progress bar or Stop hidden during the search");
    context.shot(page, "advanced-searching");
    click(page, 1060);
    expectText(page, 1033, L"Pause button pressed");
    click(page, 1061);
    expectText(page, 1033, L"Resume button pressed");
    click(page, 1060);
    clickPosted(page, 1059);
    waitFor([&] { return enabled(page, 1051) && enabled(page, 1067) ? HWND(1) : nullptr; },
            "Stop to enable Next and Back", 5000);
    answerMessageBox(program,
                     L"Number of MFT-ENTRY found = 0 . Please select the choice from combo box and click Next "
                     L"button to proceed.",
                     IDOK, L"Grenvale");
    // No candidate: Next does nothing.
    clickPosted(page, 1067);
    expect(findPage(program.pid(), 1042) == nullptr, "Next without a candidate opened the browser");
    HWND modePage = nullptr;
    clickPosted(page, 1051);
    modePage = waitForPage(program, kModePageMark, "recovery-mode page after Back");
    clickPosted(modePage, 1053);
    page = waitForPage(program, kAdvancedPageMark, "advanced options page again");
    // Back is disabled while the search runs; its command still arrives as the page's
    // own (as after Stop, before the worker has ended): the search stops and the page goes.
    expect(!enabled(page, 1051), "Back enabled during the search");
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(1051, BN_CLICKED), reinterpret_cast<LPARAM>(control(page, 1051)));
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "Back during the search to leave the page");
    waitFor([&] { return IsWindowVisible(modePage) ? HWND(1) : nullptr; }, "the recovery-mode page");
    expectNoMessageBox(program);
    expect(program.running(), "the program ended on Back");
    // EXIT during a search ends the program at once, with exit code 0.
    clickPosted(modePage, 1053);
    page = waitForPage(program, kAdvancedPageMark, "advanced options page a third time");
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    expect(WaitForSingleObject(program.info.hProcess, kWaitMs) == WAIT_OBJECT_0,
           "EXIT during the search did not end the program");
    DWORD code = 1;
    GetExitCodeProcess(program.info.hProcess, &code);
    expect(code == 0, "EXIT during the search ended with code " + std::to_string(code));
}

struct Case {
    const char* name;
    void (*run)(const Context&);
};

const Case kCases[] = {
    {"wizard-single-instance", singleInstanceCase},
    {"wizard-image-page", imagePageCase},
    {"wizard-one-image", oneImageCase},
    {"wizard-cut-image", cutImageCase},
    {"wizard-differencing-image", differencingImageCase},
    {"wizard-disk-copy-cut", diskCopyCutCase},
    {"wizard-volume-list-mbr", [](const Context& c) { volumeListCase(c, false); }},
    {"wizard-volume-list-gpt", [](const Context& c) { volumeListCase(c, true); }},
    {"wizard-gpt-backup", gptBackupCase},
    {"wizard-disk-copy", diskCopyCase},
    {"wizard-disk-copy-stop", diskCopyStopCase},
    {"wizard-advanced-search", advancedScanCase},
    {"wizard-stop-search", stopSearchCase},
    {"wizard-advanced-ntfs", advancedNtfsRoadCase},
    {"wizard-advanced-fat32", advancedFat32RoadCase},
    {"wizard-advanced-fat32-root", advancedFat32RootCase},
    {"wizard-advanced-stop", advancedStopCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const Case& c : kCases) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: wizard_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
        return 2;
    }
    setDefaultWait(kWaitMs);
    std::string name = narrow(argv[1]);
    Context context{argv[2], argv[3], argv[4], name};
    for (const Case& c : kCases) {
        if (name == c.name) return runCase(name, [&] { c.run(context); });
    }
    std::printf("FAIL %s: no such case\n", name.c_str());
    return 1;
}
