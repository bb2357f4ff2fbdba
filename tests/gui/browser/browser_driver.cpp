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

#include "driver_support.h"

namespace {

using namespace guitest;

constexpr DWORD kWaitMs = 60000;
constexpr int kTree = 1042, kList = 1268, kStatus = 1033, kSearchEdit = 1319, kSearch = 1318, kSave = 1269,
              kPause = 1060, kResume = 1061, kStop = 1059, kBack = 1057, kProgress = 1055, kParentMark = 1047;
const wchar_t kDone[] = L"Scanning processing done.Select save button to save the data.";
const wchar_t kWait[] = L"Please wait for other process to complete";

// ---------- the tree through memory in the program's process ----------

HTREEITEM nextItem(HWND tree, HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

std::wstring itemText(DWORD pid, HWND tree, HTREEITEM item) {
    Remote remote(pid, 4096);
    TVITEMW query = {};
    query.mask = TVIF_TEXT | TVIF_HANDLE;
    query.hItem = item;
    query.cchTextMax = 1000;
    query.pszText = reinterpret_cast<wchar_t*>(remote.at(512));
    remote.write(&query, sizeof(query));
    SendMessageW(tree, TVM_GETITEMW, 0, remote.at());
    wchar_t buffer[1001] = {};
    remote.read(buffer, 2000, 512);
    return buffer;
}

std::vector<HTREEITEM> childItems(HWND tree, HTREEITEM parent) {
    std::vector<HTREEITEM> items;
    for (HTREEITEM c = nextItem(tree, parent, TVGN_CHILD); c != nullptr; c = nextItem(tree, c, TVGN_NEXT))
        items.push_back(c);
    return items;
}

std::set<std::wstring> childTexts(DWORD pid, HWND tree, HTREEITEM parent) {
    std::set<std::wstring> texts;
    for (HTREEITEM c : childItems(tree, parent)) texts.insert(itemText(pid, tree, c));
    return texts;
}

HTREEITEM findChild(DWORD pid, HWND tree, HTREEITEM parent, const std::wstring& text) {
    for (HTREEITEM c : childItems(tree, parent))
        if (itemText(pid, tree, c) == text) return c;
    fail("no tree item \"" + narrow(text) + "\"");
}

POINT labelCentre(DWORD pid, HWND tree, HTREEITEM item) {
    Remote remote(pid, 64);
    // TVM_GETITEMRECT takes the item in the first bytes of the rectangle.
    RECT rect = {};
    std::memcpy(&rect, &item, sizeof(item));
    remote.write(&rect, sizeof(rect));
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, remote.at())) fail("the tree item is not visible");
    remote.read(&rect, sizeof(rect));
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void clickLabel(DWORD pid, HWND tree, HTREEITEM item) {
    POINT p = labelCentre(pid, tree, item);
    PostMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

void doubleClickLabel(DWORD pid, HWND tree, HTREEITEM item) {
    POINT p = labelCentre(pid, tree, item);
    PostMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

void expandItem(HWND tree, HTREEITEM item) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item), SMTO_ABORTIFHUNG,
                             30000, &ignored))
        fail("the expansion did not return");
}

void selectItem(HWND tree, HTREEITEM item) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

std::set<std::wstring> split(const std::wstring& text) {
    std::set<std::wstring> parts;
    size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        size_t bar = text.find(L'|', from);
        parts.insert(text.substr(from, bar == std::wstring::npos ? std::wstring::npos : bar - from));
        if (bar == std::wstring::npos) break;
        from = bar + 1;
    }
    return parts;
}

std::string joined(const std::set<std::wstring>& names) {
    std::string out;
    for (const std::wstring& n : names) out += (out.empty() ? "" : "|") + narrow(n);
    return out;
}

void expectSame(const std::set<std::wstring>& got, const std::set<std::wstring>& expected,
                const std::string& what) {
    expect(got == expected, what + ": got " + joined(got) + ", expected " + joined(expected));
}

std::set<std::wstring> columnTexts(DWORD pid, HWND list, int column) {
    std::set<std::wstring> texts;
    for (int i = 0; i < rowCount(list); ++i) texts.insert(cellText(pid, list, i, column));
    return texts;
}

int rowNamed(DWORD pid, HWND list, const std::wstring& name) {
    for (int i = 0; i < rowCount(list); ++i)
        if (cellText(pid, list, i, 0) == name) return i;
    fail("no list row \"" + narrow(name) + "\"");
}

void waitForText(HWND page, int id, const std::wstring& expected, DWORD ms = kWaitMs) {
    waitFor([&] { return text(page, id) == expected ? HWND(1) : nullptr; },
            "control " + std::to_string(id) + " to show \"" + narrow(expected) + "\" (shows \"" +
                narrow(text(page, id)) + "\")",
            ms);
}

HWND startHost(const Context& context, Program& program, const std::wstring& arguments, bool paused,
               bool waitForPageWindow = true) {
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", env("BRW_OUT").c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", paused ? L"1" : nullptr);
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\browser_page_host.exe", context.work,
          L"\"" + env("BRW_VDI") + L"\" " + arguments);
    if (!waitForPageWindow) return nullptr;
    return waitForPage(program, kTree, "browser page");
}

// Back shows the stand-in parent page again; closing it ends the host.
void backAndClose(Program& program, HWND page) {
    clickPosted(page, kBack);
    HWND parent = waitForPage(program, kParentMark, "parent page", L"Browser host");
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "the browser page to be destroyed");
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    expect(waitForExit(program) == 0, "the host did not end cleanly");
}

// ---------- cases ----------

void roadCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    context.shot(page, "scanning");
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, L"Processing done...");
    expect(enabled(page, kBack), "Back stays disabled after the scan");
    expect(!visible(page, kProgress) && !visible(page, kPause) && !visible(page, kStop),
           "the progress controls stay shown after the scan");
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(itemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expectSame(childTexts(pid, tree, docs), {L"..DUMY.."}, "Docs before it is opened");
    expect(childItems(tree, findChild(pid, tree, root, L"Empty")).empty(),
           "the empty folder has a child item");
    context.shot(page, "scanned");

    expandItem(tree, docs);
    expectSame(childTexts(pid, tree, docs), split(env("BRW_DOCS_CHILDREN")), "Docs opened");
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
    HWND box = waitFor([&] { return findMessageBox(pid, &question); }, "the count question");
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
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, L"Processing done...");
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

void notValidCase(const Context& context) {
    Program program;
    // The page says so while it opens, before it shows.
    startHost(context, program, L"0 1 FAT12", false, false);
    answerMessageBox(program, L"not a valid drive.", IDOK, L"Grenvale");
    HWND page = waitForPage(program, kTree, "browser page");
    waitForText(page, kStatus, L"Not a valid Drive .Go back");
    expect(enabled(page, kBack), "Back is disabled for a volume that is not valid");
    clickPosted(page, kSearch);
    answerMessageBox(program, kWait, IDOK, L"Grenvale");
    context.shot(page, "not-valid");
    backAndClose(program, page);
}

// Not a test: expands the folder BRW_BENCH_FOLDER of the top level once and prints how
// long the page took to insert its BRW_BENCH_ENTRIES children (bench/browser).
void benchExpandCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", false);
    DWORD pid = program.pid();
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, L"Processing done...");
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

const std::map<std::string, std::function<void(const Context&)>> kCases = {
    {"bench-expand", benchExpandCase},
    {"road", roadCase},
    {"paused-busy-stop", pausedCase},
    {"back-during-scan", backDuringScanCase},
    {"not-valid-drive", notValidCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const auto& [name, body] : kCases)
            if (name.rfind("bench-", 0) != 0) std::printf("%s\n", name.c_str());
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
