// Drives the volume browser page on an ext4 volume under Wine, the way a user would:
// waits for the scan (the done text already in the status line behind the done box),
// checks ROOT with its "." entry, opens and clicks Docs, reads the list row of small.txt
// (times, size, the permission letters), saves Docs and writes small.txt by a double-click. The runner
// (tests/gui/run-ext-browser-tests.sh) prepares the image and the expected names and
// texts from fls, and checks the saved files against icat.
//
//   ext_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   ext_browser_driver --list                            the cases
//
// Environment from the runner: BRW_VDI (Windows path of the image), BRW_OUT (the output
// folder the folder chooser answers), BRW_TOP (names below ROOT), BRW_DOCS_CHILDREN and
// BRW_DOCS_FILES (names below Docs, '|' between them), BRW_SMALL_SIZE, BRW_SMALL_MTIME
// and BRW_SMALL_LETTERS (list texts of Docs/small.txt). The road writes the count the
// Save question gave into WORK_DIR\docs-count.txt.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstring>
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
constexpr int kTree = 1042, kList = 1268, kStatus = 1033, kSave = 1269, kBack = 1057;
const wchar_t kDone[] = L"Scanning processing done.Select save button to save the data.";

void roadCase(const Context& context) {
    Program program;
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", env("BRW_OUT").c_str());
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\browser_page_host.exe", context.work, L"\"" + env("BRW_VDI") + L"\" 0 1");
    HWND page = waitForPage(program, kTree, "browser page");
    const DWORD pid = program.pid();
    // The status line has the done text while the done box stands over the page.
    std::wstring shown;
    HWND doneBox = waitFor([&] { return findMessageBox(pid, &shown); }, "the done box");
    waitUntilReady(doneBox, "the done box");
    expect(text(page, kStatus) == kDone,
           "behind the done box the status line reads \"" + narrow(text(page, kStatus)) + "\"");
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitForText(page, kStatus, kDone);
    expect(enabled(page, kBack), "Back stays disabled after the scan");
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    expectSame(childTexts(pid, tree, root), split(env("BRW_TOP")), "ROOT's children");
    expect(childItems(tree, findChild(pid, tree, root, L".")).empty(), "the \".\" entry has children");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expectSame(childTexts(pid, tree, docs), {L"..DUMY.."}, "Docs before it is opened");
    context.shot(page, "scanned");

    expandItem(tree, docs);
    expectSame(childTexts(pid, tree, docs), split(env("BRW_DOCS_CHILDREN")), "Docs opened");
    clickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of Docs");
    expectSame(columnTexts(pid, list, 0), split(env("BRW_DOCS_FILES")), "the file rows of Docs");
    int small = rowNamed(pid, list, L"small.txt");
    expect(cellText(pid, list, small, 4) == env("BRW_SMALL_SIZE"), "size of small.txt: " + narrow(cellText(pid, list, small, 4)));
    expect(cellText(pid, list, small, 3) == env("BRW_SMALL_MTIME"),
           "modification time of small.txt: " + narrow(cellText(pid, list, small, 3)));
    expect(cellText(pid, list, small, 5) == env("BRW_SMALL_LETTERS"),
           "letters of small.txt: " + narrow(cellText(pid, list, small, 5)));
    context.shot(page, "listed");

    selectItem(tree, docs);
    clickPosted(page, kSave);
    std::wstring question;
    HWND box = waitFor([&] { return findMessageBox(pid, &question); }, "the count question");
    const std::wstring head = L"number of files found inside this folder = ",
                       tail = L" .do u want to continue dumping these files..?";
    expect(question.compare(0, head.size(), head) == 0 && question.size() > head.size() + tail.size(),
           "the count question reads \"" + narrow(question) + "\"");
    std::wstring count = question.substr(head.size(), question.size() - head.size() - tail.size());
    HANDLE file = CreateFileW((context.work + L"\\docs-count.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    DWORD written = 0;
    WriteFile(file, narrow(count).data(), static_cast<DWORD>(count.size()), &written, nullptr);
    CloseHandle(file);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "the question to close");
    answerMessageBox(program, L"work done", IDOK, L"Grenvale");
    context.shot(page, "saved");
    // Save wrote small.txt already: the double-clicked copy gets a name of its own.
    expectFileWriteTold(program, page, tree, findChild(pid, tree, docs, L"small.txt"), env("BRW_OUT"),
                        L"small (1).txt");

    backAndClose(program, page);
}

const std::map<std::string, std::function<void(const Context&)>> kCases = {
    {"ext-road", roadCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const auto& [name, body] : kCases) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: ext_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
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
