// Drives the volume browser page under Wine through window messages, the way a user
// would: waits for the scan, opens and clicks folders in the tree, reads the file list,
// searches, saves a folder, writes a file by double-click, and presses Stop and Back
// during a scan. The runner (tests/gui/run-browser-tests.sh) prepares the image and the
// expected names, texts and files (from fls and grenvale-probe, computed natively).
//
//   browser_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   browser_driver --list                            the cases
//
// Environment from the runner: BRW_VDI (Windows path of the image), BRW_OUT (the output
// folder the folder chooser answers), BRW_DOCS_CHILDREN and BRW_DOCS_FILES (names below
// Docs, '|' between them), BRW_SMALL_SIZE and BRW_SMALL_MTIME (list texts of
// Docs/small.txt), BRW_PATTERN and BRW_HITS (a search
// pattern and the paths it finds). The road case writes the count the Save question
// gave into WORK_DIR\docs-count.txt for the runner.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser_support.h"
#include "driver_support.h"

namespace {

using namespace guitest;

constexpr DWORD kWaitMs = 60000;
constexpr int kTree = 1042, kList = 1268, kStatus = 1033, kSearchEdit = 1319, kSearch = 1318, kSave = 1269,
              kPause = 1060, kResume = 1061, kStop = 1059, kBack = 1057, kProgress = 1055, kParentMark = 1047,
              kSearchHint = 1320, kPageTemplate = 139;
const wchar_t kDone[] = L"Scanning processing done.Select save button to save the data.";
const wchar_t kWait[] = L"Please wait for other process to complete";

// ---------- the tree through memory in the program's process ----------

// The tree item's box: 1 unchecked, 2 checked, 3 partly (children differ).
int treeBox(HWND tree, HTREEITEM item) {
    return static_cast<int>(
        (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_STATEIMAGEMASK) >> 12) & 0xF);
}

int rowBox(HWND list, int row) {
    return static_cast<int>(
        (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) & 0xF);
}

// A press of the mouse at `at` (client coordinates of `window`); the cursor goes there
// first, since the page reads the click's position from the message queue.
void pressAt(HWND window, POINT at) {
    POINT screen = at;
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

// A point on the row's check box, found with the list's own hit test.
POINT rowBoxPoint(DWORD pid, HWND list, int row) {
    Remote remote(pid, sizeof(LVHITTESTINFO) + sizeof(RECT));
    RECT bounds = {};
    bounds.left = LVIR_BOUNDS;
    remote.write(&bounds, sizeof(bounds));
    if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), remote.at())) fail("the row has no rectangle");
    remote.read(&bounds, sizeof(bounds));
    int y = (bounds.top + bounds.bottom) / 2;
    for (int x = bounds.left; x < bounds.left + 40; ++x) {
        LVHITTESTINFO hit = {};
        hit.pt = {x, y};
        remote.write(&hit, sizeof(hit));
        int found = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, remote.at()));
        remote.read(&hit, sizeof(hit));
        if (found == row && (hit.flags & LVHT_ONITEMSTATEICON) != 0) return {x + 3, y};
    }
    fail("no check box on row " + std::to_string(row));
}

// The box in the header of the list's first column.
int headerBox(DWORD pid, HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    Remote remote(pid, sizeof(HDITEMW));
    HDITEMW item = {};
    item.mask = HDI_IMAGE;
    remote.write(&item, sizeof(item));
    if (!SendMessageW(header, HDM_GETITEMW, 0, remote.at())) fail("the list has no header item");
    remote.read(&item, sizeof(item));
    return item.iImage;
}

void pressHeaderBox(DWORD pid, HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    Remote remote(pid, sizeof(RECT));
    RECT rect = {};
    remote.write(&rect, sizeof(rect));
    if (!SendMessageW(header, HDM_GETITEMRECT, 0, remote.at())) fail("the header has no first item");
    remote.read(&rect, sizeof(rect));
    pressAt(header, {rect.left + 12, (rect.top + rect.bottom) / 2});
}

HWND startHost(const Context& context, Program& program, const std::wstring& arguments, bool paused,
               bool waitForPageWindow = true, bool holdSearch = false, const char* outputVariable = "BRW_OUT") {
    // The folder chooser's answer.
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", env(outputVariable).c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", paused ? L"1" : nullptr);
    SetEnvironmentVariableW(L"GRENVALE_TEST_SEARCH_HOLD", holdSearch ? L"1" : nullptr);
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\browser_page_host.exe", context.work,
          L"\"" + env("BRW_VDI") + L"\" " + arguments);
    if (!waitForPageWindow) return nullptr;
    return waitForPage(program, kTree, "browser page");
}

// The scan's done box answered, and the status line that follows it.
void waitForScanEnd(const Program& program, HWND page) {
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, L"Processing done...");
}

// ---------- cases ----------

void roadCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    context.shot(page, "scanning");
    waitForScanEnd(program, page);
    expect(enabled(page, kBack), "Back stays disabled after the scan");
    expect(!visible(page, kProgress) && !visible(page, kPause) && !visible(page, kStop),
           "the progress controls stay shown after the scan");
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expectSame(childTexts(pid, tree, docs), {L"..DUMY.."}, "Docs before it is opened");
    expect(childItems(tree, findChild(pid, tree, root, L"Empty")).empty(),
           "the empty folder has a child item");
    context.shot(page, "scanned");

    expandItem(tree, docs);
    expectSame(childTexts(pid, tree, docs), split(env("BRW_DOCS_CHILDREN")), "Docs opened");
    expect(redPixels(pid, tree, findChild(pid, tree, docs, L"todelete.txt"), 300) == 0,
           "a deleted child inserted by expansion is drawn red");
    HTREEITEM nested = findChild(pid, tree, docs, L"Nested");
    expectSame(childTexts(pid, tree, nested), {L"..DUMY.."}, "Nested before it is opened");
    expandItem(tree, docs);
    expect(childItems(tree, docs).size() == split(env("BRW_DOCS_CHILDREN")).size(),
           "a second opening inserted more");
    context.shot(page, "expanded");

    clickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of Docs");
    expectSame(columnTexts(pid, list, 0), split(env("BRW_DOCS_FILES")), "the file rows of Docs");
    int small = rowNamed(pid, list, L"small.txt");
    expect(cellText(pid, list, small, 4) == env("BRW_SMALL_SIZE"),
           "size of small.txt: " + narrow(cellText(pid, list, small, 4)));
    expect(cellText(pid, list, small, 3) == env("BRW_SMALL_MTIME"),
           "modification time of small.txt: " + narrow(cellText(pid, list, small, 3)));
    expect(!cellText(pid, list, small, 1).empty() && !cellText(pid, list, small, 5).empty(),
           "creation time or attributes of small.txt are empty");
    context.shot(page, "listed");

    setText(page, kSearchEdit, env("BRW_PATTERN"));
    clickPosted(page, kSearch);
    answerMessageBox(program, L"Searching Finished", IDOK, L"");
    expectSame(columnTexts(pid, list, 0), split(env("BRW_HITS")), "the search hits");
    expect(enabled(page, kTree) && enabled(page, kSearch) && enabled(page, kSave),
           "the search left controls disabled");
    context.shot(page, "searched");

    selectItem(tree, docs);
    clickPosted(page, kSave);
    std::wstring question;
    HWND box = waitUntilReady(waitFor([&] { return findMessageBox(pid, &question); }, "the count question"),
                              "the count question");
    question = textOf(GetDlgItem(box, 0xFFFF));
    const std::wstring head = L"number of files found inside this folder = ",
                       tail = L" .do u want to continue dumping these files..?";
    expect(question.compare(0, head.size(), head) == 0 && question.size() > head.size() + tail.size() &&
               question.compare(question.size() - tail.size(), tail.size(), tail) == 0,
           "the count question reads \"" + narrow(question) + "\"");
    std::wstring count = question.substr(head.size(), question.size() - head.size() - tail.size());
    HANDLE file = CreateFileW((context.work + L"\\docs-count.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, narrow(count).data(), static_cast<DWORD>(count.size()), &written, nullptr);
    CloseHandle(file);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); },
            "the question to close");
    answerMessageBox(program, L"work done", IDOK, L"Grenvale");
    context.shot(page, "saved");

    // The export wrote small.txt already: the double-clicked copy gets a name of its own.
    HTREEITEM smallItem = findChild(pid, tree, docs, L"small.txt");
    selectItem(tree, smallItem);
    doubleClickLabel(pid, tree, smallItem);
    waitFor(
        [&] { return text(page, kStatus).find(L"small (1).txt") != std::wstring::npos ? HWND(1) : nullptr; },
        "the double-click write (status \"" + narrow(text(page, kStatus)) + "\")");
    expectNoMessageBox(program);
    context.shot(page, "written");
    backAndClose(program, page);
}

void pausedCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 3", true);
    Sleep(500);
    expect(!enabled(page, kBack), "Back is enabled during the scan");
    expectNoMessageBox(program);
    clickPosted(page, kSearch);
    answerMessageBox(program, kWait, IDOK, L"Grenvale");
    HWND tree = control(page, kTree);
    selectItem(tree, nextItem(tree, nullptr, TVGN_ROOT));
    clickPosted(page, kSave);
    answerMessageBox(program, kWait, IDOK, L"Grenvale");
    context.shot(page, "paused");
    click(page, kResume);
    click(page, kPause);
    clickPosted(page, kStop);
    waitForScanEnd(program, page);
    expect(enabled(page, kBack), "Back stays disabled after Stop");
    context.shot(page, "stopped");
    backAndClose(program, page);
}

void backDuringScanCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 3", true);
    Sleep(500);
    expectNoMessageBox(program);
    // Back is disabled while the scan runs; its command still must not leave a worker
    // behind a destroyed page.
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(kBack, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(page, kBack)));
    HWND parent = waitForPage(program, kParentMark, "parent page", L"Browser host");
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "the browser page to be destroyed");
    expectNoMessageBox(program);
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    expect(waitForExit(program) == 0, "the host did not end cleanly");
}

// A search that holds after each hit (the host's test setting) until Stop or the page's
// leaving: started on the scanned volume, and seen running once its first hit is listed.
HWND startHeldSearch(const Context& context, Program& program) {
    HWND page = startHost(context, program, L"0 1", false, true, true);
    waitForScanEnd(program, page);
    setText(page, kSearchEdit, L"txt$");
    clickPosted(page, kSearch);
    HWND list = control(page, kList);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the search's first hit");
    expect(!enabled(page, kTree) && !enabled(page, kSearch), "the tree or Search is enabled during the search");
    return page;
}

// Back during a search leaves at once, whatever folders are left. Commands that reach
// the page while it waits for the search to end (a second Back, EXIT) are ignored, not
// run on a page that is being deleted.
void backDuringSearchCase(const Context& context) {
    Program program;
    HWND page = startHeldSearch(context, program);
    context.shot(page, "searching");
    for (int id : {kBack, kBack, static_cast<int>(IDOK)})
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    HWND parent = waitForPage(program, kParentMark, "parent page", L"Browser host");
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "the browser page to be destroyed");
    expectNoMessageBox(program);
    expect(program.running(), "the host ended on Back");
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    expect(waitForExit(program) == 0, "the host did not end cleanly");
}

// EXIT during a search ends the process at once, with exit code 0.
void exitDuringSearchCase(const Context& context) {
    Program program;
    HWND page = startHeldSearch(context, program);
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    expect(waitForExit(program) == 0, "EXIT ended the host with another exit code");
}

// The close question answered Yes during a search: the home page, and the process ends.
void closeDuringSearchCase(const Context& context) {
    Program program;
    HWND page = startHeldSearch(context, program);
    PostMessageW(page, WM_SYSCOMMAND, SC_CLOSE, 0);
    answerMessageBox(program, L"Do you want to Close Application ?", IDNO, L"Grenvale");
    expect(program.running() && IsWindowVisible(page), "No ended the program");
    PostMessageW(page, WM_SYSCOMMAND, SC_CLOSE, 0);
    answerMessageBox(program, L"Do you want to Close Application ?", IDYES, L"Grenvale");
    expect(waitForExit(program) == 0, "Yes ended the host with another exit code");
    HANDLE file = CreateFileW((context.work + L"\\" + widen(context.name) + L"-shell.log").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    char opened[256] = {};
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, opened, sizeof(opened) - 1, &got, nullptr);
        CloseHandle(file);
    }
    expect(std::strncmp(opened, "https://grenvale.example/", 25) == 0, "Yes did not open the home page");
}

// The top-level folder of a hit's path "ROOT\folder\...".
std::wstring topFolderOf(const std::wstring& path) {
    size_t first = path.find(L'\\');
    size_t second = first == std::wstring::npos ? std::wstring::npos : path.find(L'\\', first + 1);
    return second == std::wstring::npos ? std::wstring() : path.substr(first + 1, second - first - 1);
}

// Stop during a search ends the folder being searched; the next top-level folders are
// still searched. Each hit holds the search, and Stop is pressed at every one: so each
// top-level folder with hits lists exactly its first, and the search still finishes.
void stopDuringSearchCase(const Context& context) {
    Program program;
    HWND page = startHeldSearch(context, program);
    DWORD pid = program.pid();
    HWND list = control(page, kList);
    int stopped = 0;
    std::wstring seen;
    DWORD start = GetTickCount();
    while (findMessageBox(pid, &seen) == nullptr) {
        if (rowCount(list) > stopped) {
            ++stopped;
            clickPosted(page, kStop);
        }
        if (GetTickCount() - start > kWaitMs) fail("the search did not finish after Stop");
        Sleep(50);
    }
    answerMessageBox(program, L"Searching Finished", IDOK, L"");
    std::set<std::wstring> folders;
    for (int r = 0; r < rowCount(list); ++r) {
        std::wstring folder = topFolderOf(cellText(pid, list, r, 0));
        expect(folders.insert(folder).second, "two hits listed from " + narrow(folder) + " after Stop");
    }
    std::set<std::wstring> expected = split(env("BRW_TXT_FOLDERS"));
    for (const std::wstring& f : folders) expect(expected.count(f) == 1, "a hit from " + narrow(f));
    expect(folders.size() >= 2, "the search did not go on after Stop: " + joined(folders));
    waitForText(page, kStatus, L"Searching Finished");
    expect(enabled(page, kTree) && enabled(page, kSearch) && enabled(page, kSave),
           "the search left controls disabled");
    context.shot(page, "stopped-search");
    backAndClose(program, page);
}

// A pattern that is no regular expression: the message, and the page usable again.
void invalidPatternCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    waitForScanEnd(program, page);
    setText(page, kSearchEdit, L"*.txt");
    clickPosted(page, kSearch);
    answerMessageBox(program, L"such characters are not allowed for search.Try again with different pattern.", IDOK,
                     L"");
    expectNoMessageBox(program);
    expect(rowCount(control(page, kList)) == 0, "the invalid pattern listed rows");
    pressEnterAndEscape(page, kList, kBack);
    expectNoMessageBox(program);
    expect(program.running() && IsWindowVisible(page), "Enter or Escape acted on the scanned page");
    expect(enabled(page, kTree) && enabled(page, kSearch) && enabled(page, kSave),
           "the invalid pattern left controls disabled");
    context.shot(page, "invalid-pattern");
    backAndClose(program, page);
}

// A file written through a dangling symbolic link (the runner's, where the subfolder
// Nested would go): the name looks free, yet the folder cannot be made. The export goes
// on with the other files and does not say "work done".
void incompleteExportCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false, true, false, "BRW_OUT_BROKEN");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree);
    selectItem(tree, findChild(pid, tree, nextItem(tree, nullptr, TVGN_ROOT), L"Docs"));
    clickPosted(page, kSave);
    std::wstring question;
    HWND box = waitUntilReady(waitFor([&] { return findMessageBox(pid, &question); }, "the count question"),
                              "the count question");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "the question to close");
    std::wstring summary;
    HWND end = waitUntilReady(
        waitFor([&] { return findMessageBox(pid, &summary); }, "the export's closing message"),
        "the export's closing message");
    summary = textOf(GetDlgItem(end, 0xFFFF));
    expect(!summary.empty() && summary != L"work done", "the export says \"" + narrow(summary) + "\"");
    expect(textOf(end) == L"Grenvale", "the closing message's caption");
    context.shot(end, "incomplete-export");
    PostMessageW(end, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    waitFor([&] { return IsWindow(end) && IsWindowVisible(end) ? nullptr : HWND(1); }, "the message to close");
    std::wstring out = env("BRW_OUT_BROKEN");
    expect(GetFileAttributesW((out + L"\\small.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
           "the files beside the broken folder were not written");
    backAndClose(program, page);
}

// No current reader: the restart message, no scan, Back disabled and the page busy; the
// close question still ends the program.
void noReaderCase(const Context& context) {
    Program program;
    startHost(context, program, L"0 1 - no-reader", false, false);
    answerMessageBox(program, L"Please Restart the program to re begin necessary initialization...", IDOK, L"Grenvale");
    HWND page = waitForPage(program, kTree, "browser page");
    expect(!enabled(page, kBack), "Back is enabled without a reader");
    expect(SendMessageW(control(page, kTree), TVM_GETCOUNT, 0, 0) == 0, "the tree holds items without a reader");
    clickPosted(page, kSearch);
    answerMessageBox(program, kWait, IDOK, L"Grenvale");
    context.shot(page, "no-reader");
    PostMessageW(page, WM_SYSCOMMAND, SC_CLOSE, 0);
    answerMessageBox(program, L"Do you want to Close Application ?", IDYES, L"Grenvale");
    expect(waitForExit(program) == 0, "Yes ended the host with another exit code");
}

// A Deep-mode scan finds the records by their signature and, with no root folder to
// hang them from, lists them under ORPHAN_ENTRY: there are the volume's top-level
// folders, and Compressed opens to (at least) the names fls lists in it.
void deepScanCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 3", false);
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expectSame(childTexts(pid, tree, root), {L"ORPHAN_ENTRY"}, "the deep scan's top level");
    HTREEITEM orphans = findChild(pid, tree, root, L"ORPHAN_ENTRY");
    expandItem(tree, orphans);
    std::set<std::wstring> top = childTexts(pid, tree, orphans);
    for (const std::wstring& folder : split(env("BRW_TOP_FOLDERS")))
        expect(top.count(folder) == 1, "ORPHAN_ENTRY lacks " + narrow(folder) + ": " + joined(top));
    HTREEITEM compressed = findChild(pid, tree, orphans, L"Compressed");
    expandItem(tree, compressed);
    std::set<std::wstring> names = childTexts(pid, tree, compressed);
    for (const std::wstring& name : split(env("BRW_COMPRESSED_CHILDREN")))
        expect(names.count(name) == 1, "Compressed lacks " + narrow(name) + " after a deep scan: " + joined(names));
    context.shot(page, "deep-scanned");
    backAndClose(program, page);
}

void notValidCase(const Context& context) {
    Program program;
    // The page says so while it opens, before it shows.
    startHost(context, program, L"0 1 FAT12", false, false);
    answerMessageBox(program, L"not a valid drive.", IDOK, L"Grenvale");
    HWND page = waitForPage(program, kTree, "browser page");
    waitForText(page, kStatus, L"Not a valid Drive .Go back");
    expect(enabled(page, kBack), "Back is disabled for a volume that is not valid");
    expectBannerAcrossPage(page);
    // Enter (the hidden EXIT) and Escape (the close question) do nothing.
    pressEnterAndEscape(page, kSearchEdit, kBack);
    expectNoMessageBox(program);
    expect(program.running() && IsWindowVisible(page), "Enter or Escape acted on the page");
    clickPosted(page, kSearch);
    answerMessageBox(program, kWait, IDOK, L"Grenvale");
    context.shot(page, "not-valid");
    backAndClose(program, page);
}

// A double-click on a folder nobody opened, then the file list's boxes: a row's box
// checks its tree item, the header's box checks or clears every row and leaves the tree.
void checksCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM docs = findChild(pid, tree, nextItem(tree, nullptr, TVGN_ROOT), L"Docs");

    selectItem(tree, docs);
    doubleClickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the names listed by the double-click");
    expectSame(childTexts(pid, tree, docs), split(env("BRW_DOCS_CHILDREN")), "Docs after a double-click");
    HTREEITEM nested = findChild(pid, tree, docs, L"Nested");
    expectSame(childTexts(pid, tree, nested), {L"Deep"}, "Nested, filled along with Docs");
    expect((SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(nested), TVIS_EXPANDED) &
            TVIS_EXPANDED) == 0,
           "Nested was left expanded");
    expectSame(columnTexts(pid, list, 0), split(env("BRW_DOCS_FILES")), "the names listed by the double-click");
    // The double-click's first click was on the label: deleted children came in red.
    waitForRed(pid, tree, findChild(pid, tree, docs, L"todelete.txt"), "a deleted child inserted by a label click to be red");
    expect(redPixels(pid, tree, findChild(pid, tree, docs, L"small.txt"), 300) == 0, "a child in use is drawn red");
    expect(cellText(pid, list, rowNamed(pid, list, L"small.txt"), 4).empty(),
           "the double-click's list shows more than names");
    context.shot(page, "double-clicked");

    clickLabel(pid, tree, docs);
    waitFor([&] { return cellText(pid, list, 0, 4).empty() ? nullptr : HWND(1); }, "the file rows of Docs");
    HTREEITEM small = findChild(pid, tree, docs, L"small.txt");
    expect(treeBox(tree, small) == 1 && treeBox(tree, docs) == 1, "tree boxes checked before any click");
    expect(headerBox(pid, list) == 1, "the header's box is checked before any click");
    int row = rowNamed(pid, list, L"small.txt");
    pressAt(list, rowBoxPoint(pid, list, row));
    waitFor([&] { return treeBox(tree, small) == 2 ? HWND(1) : nullptr; },
            "the tree item of the checked row to be checked");
    expect(rowBox(list, row) == 2, "the row's box is not checked");
    expect(treeBox(tree, docs) == 3, "Docs is not partly checked with one child checked");
    context.shot(page, "row-checked");

    pressHeaderBox(pid, list);
    waitFor([&] { return headerBox(pid, list) == 2 ? HWND(1) : nullptr; }, "the header's box to be checked");
    for (int r = 0; r < rowCount(list); ++r) expect(rowBox(list, r) == 2, "a row stayed unchecked");
    pressHeaderBox(pid, list);
    waitFor([&] { return headerBox(pid, list) == 1 ? HWND(1) : nullptr; }, "the header's box to be cleared");
    for (int r = 0; r < rowCount(list); ++r) expect(rowBox(list, r) == 1, "a row stayed checked");
    expect(treeBox(tree, small) == 2, "the header's box changed the tree");
    context.shot(page, "header-box");

    // A name's first letter moves the focus to its row; the space bar turns its box over.
    int empty = rowNamed(pid, list, L"empty.txt");
    PostMessageW(list, WM_CHAR, L'e', 1);
    auto focused = [&] {
        return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    };
    waitFor([&] { return focused() == empty ? HWND(1) : nullptr; }, "the focus on the row typed for");
    PostMessageW(list, WM_KEYDOWN, VK_SPACE, 1);
    PostMessageW(list, WM_KEYUP, VK_SPACE, 0xC0000001);
    waitFor([&] { return rowBox(list, empty) == 2 ? HWND(1) : nullptr; },
            "the space bar to check the focused row");
    expect(rowBox(list, row) == 1 && headerBox(pid, list) == 1,
           "the space bar checked more than the focused row");
    PostMessageW(list, WM_KEYDOWN, VK_SPACE, 1);
    PostMessageW(list, WM_KEYUP, VK_SPACE, 0xC0000001);
    waitFor([&] { return rowBox(list, empty) == 1 ? HWND(1) : nullptr; },
            "the space bar to clear the focused row");
    backAndClose(program, page);
}

// Not a test: expands the folder BRW_BENCH_FOLDER of the top level once and prints how
// long the page took to insert its BRW_BENCH_ENTRIES children (bench/browser).
void benchExpandCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree);
    HTREEITEM folder = findChild(pid, tree, nextItem(tree, nullptr, TVGN_ROOT), env("BRW_BENCH_FOLDER"));
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder), SMTO_ABORTIFHUNG,
                             600000, &ignored))
        fail("the expansion did not return");
    // The tree paints again once the expansion has returned: that is part of it.
    SendMessageTimeoutW(tree, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 600000, &ignored);
    QueryPerformanceCounter(&after);
    size_t count = childItems(tree, folder).size();
    expect(count == static_cast<size_t>(std::wcstoull(env("BRW_BENCH_ENTRIES").c_str(), nullptr, 10)),
           "the folder shows " + std::to_string(count) + " children");
    double seconds = static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("expand %zu entries: %.2f s\n", count, seconds);
    context.shot(page, "bench-expanded");
    backAndClose(program, page);
}

// Not a test: clicks the label of the folder BRW_BENCH_FOLDER of the top level once and
// prints how long the page took to insert its BRW_BENCH_ENTRIES children into the tree
// and list them as rows of the file list, both repainted (bench/browser).
void benchListCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM folder = findChild(pid, tree, nextItem(tree, nullptr, TVGN_ROOT), env("BRW_BENCH_FOLDER"));
    const int wanted = static_cast<int>(std::wcstol(env("BRW_BENCH_ENTRIES").c_str(), nullptr, 10));
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    clickLabel(pid, tree, folder);
    // The rows come in one call once the folder is filled: the count is polled closely,
    // so the time is not rounded to a wait's step.
    const DWORD start = GetTickCount();
    while (rowCount(list) < wanted) {
        if (GetTickCount() - start > 600000) fail("the file list stayed at " + std::to_string(rowCount(list)) + " rows");
        Sleep(2);
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(list, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 600000, &ignored);
    SendMessageTimeoutW(tree, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 600000, &ignored);
    QueryPerformanceCounter(&after);
    int rows = rowCount(list);
    size_t children = childItems(tree, folder).size();
    expect(rows == wanted, "the file list shows " + std::to_string(rows) + " rows");
    expect(children == static_cast<size_t>(wanted), "the folder shows " + std::to_string(children) + " children");
    double seconds = static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("list %d entries: %.2f s\n", rows, seconds);
    context.shot(page, "bench-listed");
    backAndClose(program, page);
}

// Not a test: searches the whole volume for BRW_BENCH_PATTERN and prints how long the
// page took from Search to "Searching Finished" with its BRW_BENCH_HITS rows listed
// (bench/browser).
void benchSearchCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND list = control(page, kList);
    setText(page, kSearchEdit, env("BRW_BENCH_PATTERN"));
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    clickPosted(page, kSearch);
    std::wstring seen;
    waitFor([&] { return findMessageBox(pid, &seen); }, "the search to finish", 600000);
    // The list paints its last rows before the box is answered: that is part of it.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(list, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 600000, &ignored);
    QueryPerformanceCounter(&after);
    answerMessageBox(program, L"Searching Finished", IDOK, L"");
    int rows = rowCount(list);
    expect(rows == std::wcstol(env("BRW_BENCH_HITS").c_str(), nullptr, 10),
           "the search listed " + std::to_string(rows) + " hits");
    double seconds = static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("search %d hits: %.2f s\n", rows, seconds);
    context.shot(page, "bench-searched");
    backAndClose(program, page);
}


// ---------- exFAT (run by tests/gui/run-browser-exfat-tests.sh over the exFAT volume) ----------

// Scan, the worker's own box and the done box, a label click that inserts Docs's
// children (deleted ones red) and lists its files with their texts, an expansion that
// adds nothing and empties the list, Save of Docs (the runner compares the files with
// icat) and a double-click write told in a box.
void exfatRoadCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    answerMessageBox(program, L"done...", IDOK, L"Grenvale");
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, kDone);
    expect(enabled(page, kBack), "Back stays disabled after the scan");
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expectSame(childTexts(pid, tree, docs), {L"..DUMY.."}, "Docs before it is opened");
    context.shot(page, "scanned");

    clickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of Docs");
    expectSame(childTexts(pid, tree, docs), split(env("BRW_DOCS_CHILDREN")), "Docs clicked");
    expectSame(columnTexts(pid, list, 0), split(env("BRW_DOCS_FILES")), "the file rows of Docs");
    int small = rowNamed(pid, list, L"small.txt");
    expect(cellText(pid, list, small, 4) == env("BRW_SMALL_SIZE"),
           "size of small.txt: " + narrow(cellText(pid, list, small, 4)));
    expect(cellText(pid, list, small, 3) == env("BRW_SMALL_MTIME"),
           "modification time of small.txt: " + narrow(cellText(pid, list, small, 3)));
    expect(cellText(pid, list, small, 5) == L"-A", "attributes of small.txt: " + narrow(cellText(pid, list, small, 5)));
    context.shot(page, "listed");
    expandItem(tree, docs);
    expect(childItems(tree, docs).size() == split(env("BRW_DOCS_CHILDREN")).size(), "an opening inserted more");
    // Opening a folder with children empties the list, also one a label click filled.
    waitFor([&] { return rowCount(list) == 0 ? HWND(1) : nullptr; }, "the list emptied by opening Docs");
    waitForRed(pid, tree, findChild(pid, tree, docs, L"todelete.txt"), "a deleted child inserted by a label click to be red");
    expect(redPixels(pid, tree, findChild(pid, tree, docs, L"small.txt"), 300) == 0, "a live child is red");
    context.shot(page, "expanded");
    // DelDir lies below the root's several hundred files.
    HTREEITEM delDir = findChild(pid, tree, root, L"DelDir");
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(delDir));
    waitForRed(pid, tree, delDir, "the deleted top-level folder to be red");

    selectItem(tree, docs);
    clickPosted(page, kSave);
    std::wstring question;
    HWND box = waitFor([&] { return findMessageBox(pid, &question); }, "the count question");
    const std::wstring head = L"number of files found inside this folder = ",
                       tail = L" .do u want to continue dumping these files..?";
    expect(question.compare(0, head.size(), head) == 0 && question.size() > head.size() + tail.size(),
           "the count question reads \"" + narrow(question) + "\"");
    std::wstring count = question.substr(head.size(), question.size() - head.size() - tail.size());
    HANDLE file = CreateFileW((context.work + L"\\docs-count.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, narrow(count).data(), static_cast<DWORD>(count.size()), &written, nullptr);
    CloseHandle(file);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); },
            "the question to close");
    // deleted_big.bin was read past clusters other files hold now: it is written, and
    // reported incomplete by name.
    answerMessageBox(program,
                     L"Export incomplete: 10 of 11 files written; 0 could not be written, 1 are incomplete, 0 were "
                     L"skipped.\nIncomplete (zeros where their data could not be read):\ndeleted_big.bin",
                     IDOK, L"Grenvale");
    context.shot(page, "saved");
    // Save wrote small.txt already: the double-clicked copy gets a name of its own.
    expectFileWriteTold(program, page, tree, findChild(pid, tree, docs, L"small.txt"), env("BRW_OUT"),
                        L"small (1).txt");
    backAndClose(program, page);
}

// ---------- end of exFAT ----------

// The procedure of a dialog made from a page's template only to measure its controls.
INT_PTR CALLBACK templateCopyProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The hint beside the search pattern shows its whole text: laid out in the control's
// width as the static draws it (words wrapped), in the page's font, it needs no more
// than the control's height. A font of another process cannot be selected into a
// device context here: the page's template, read from the host's resources, is made
// into a hidden dialog of the driver's own, whose hint has the same size and font.
void searchHintCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    waitForScanEnd(program, page);
    HWND hint = control(page, kSearchHint);
    const std::wstring shown = textOf(hint);
    expect(shown.find(L"(jpg|png)") != std::wstring::npos, "the hint reads \"" + narrow(shown) + "\"");
    RECT box = {};
    GetClientRect(hint, &box);

    HMODULE host = LoadLibraryExW((context.bin + L"\\browser_page_host.exe").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (host == nullptr) fail("the host's resources cannot be read");
    HRSRC found = FindResourceW(host, MAKEINTRESOURCEW(kPageTemplate), MAKEINTRESOURCEW(5));  // RT_DIALOG
    HGLOBAL loaded = found != nullptr ? LoadResource(host, found) : nullptr;
    if (loaded == nullptr) fail("the host holds no page template");
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    HWND copy = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                           static_cast<const DLGTEMPLATE*>(LockResource(loaded)), nullptr,
                                           templateCopyProc, 0);
    if (copy == nullptr) fail("the page template makes no dialog in the driver");
    HWND copyHint = GetDlgItem(copy, kSearchHint);
    RECT copyBox = {};
    GetClientRect(copyHint, &copyBox);
    expect(copyBox.right == box.right && copyBox.bottom == box.bottom,
           "the hint is " + std::to_string(box.right) + "x" + std::to_string(box.bottom) + " on the page, " +
               std::to_string(copyBox.right) + "x" + std::to_string(copyBox.bottom) + " made from the template");
    HDC dc = GetDC(copyHint);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(copyHint, WM_GETFONT, 0, 0)));
    RECT needed = {0, 0, box.right, 0};
    DrawTextW(dc, shown.c_str(), -1, &needed, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, before);
    ReleaseDC(copyHint, dc);
    DestroyWindow(copy);
    FreeLibrary(host);
    expect(needed.right <= box.right && needed.bottom <= box.bottom,
           "the hint needs " + std::to_string(needed.right) + "x" + std::to_string(needed.bottom) +
               " pixels, its control has " + std::to_string(box.right) + "x" + std::to_string(box.bottom));
    context.shot(page, "search-hint");
    backAndClose(program, page);
}

const std::map<std::string, std::function<void(const Context&)>> kCases = {
    {"bench-search", benchSearchCase},
    {"bench-expand", benchExpandCase},
    {"bench-list", benchListCase},
    {"checks-and-double-click", checksCase},
    {"road", roadCase},
    {"paused-busy-stop", pausedCase},
    {"back-during-scan", backDuringScanCase},
    {"back-during-search", backDuringSearchCase},
    {"exit-during-search", exitDuringSearchCase},
    {"close-during-search", closeDuringSearchCase},
    {"stop-during-search", stopDuringSearchCase},
    {"invalid-pattern", invalidPatternCase},
    {"incomplete-export", incompleteExportCase},
    {"no-reader", noReaderCase},
    {"deep-scan-tree", deepScanCase},
    {"not-valid-drive", notValidCase},
    {"search-hint", searchHintCase},
    {"exfat-road", exfatRoadCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        // The exfat- cases are listed for the exFAT runner only (BRW_FILE_SYSTEM=exfat).
        wchar_t fileSystem[16] = {};
        const bool exfat = GetEnvironmentVariableW(L"BRW_FILE_SYSTEM", fileSystem, 16) > 0 &&
                           std::wstring(fileSystem) == L"exfat";
        for (const auto& [name, body] : kCases)
            if (name.rfind("bench-", 0) != 0 && (name.rfind("exfat-", 0) == 0) == exfat) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: browser_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
        return 2;
    }
    setDefaultWait(kWaitMs);
    Context context{argv[2], argv[3], argv[4], narrow(argv[1])};
    auto found = kCases.find(context.name);
    if (found == kCases.end()) {
        std::printf("FAIL %s: no such case\n", context.name.c_str());
        return 1;
    }
    return runCase(context.name, [&] { found->second(context); });
}
