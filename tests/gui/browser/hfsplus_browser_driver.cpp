// Works the volume browser page on an HFS+ volume of a GPT disk under Wine, like a user:
// the Standard and Deep scans, the tree against fls, a folder's list rows with their
// texts, Save of a folder (the runner compares the files with icat), and the refusal of
// a volume whose root folder cannot be read.
//   hfsplus_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   hfsplus_browser_driver --list                             the case names
// Environment from tests/gui/run-hfsplus-browser-tests.sh: BRH_VDI (Windows path of the
// disk), BRH_OUT (the folder the folder chooser answers), BRH_TOP, BRH_DOCS_CHILDREN and
// BRH_DOCS_FILES (names, '|' between them), BRH_SMALL_SIZE, BRH_SMALL_MTIME and
// BRH_SMALL_ATTR (list texts of Docs/small.txt), BRH_ROOTLESS_VDI (the same volume with
// its catalog's header node zeroed). The Save case writes the count the Save question
// gave to WORK_DIR\docs-count.txt.
#include <windows.h>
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
constexpr int kTree = 1042, kList = 1268, kStatus = 1033, kSave = 1269, kBack = 1057, kProgress = 1055,
              kPause = 1060, kResume = 1061, kStop = 1059, kSearchEdit = 1319, kSearch = 1318;
const wchar_t kDone[] = L"Scanning processing done.Select save button to save the data.";

HWND startHost(const Context& context, Program& program, const std::wstring& arguments,
               const char* disk = "BRH_VDI") {
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", env("BRH_OUT").c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_GPT", L"1");
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\browser_page_host.exe", context.work,
          L"\"" + env(disk) + L"\" " + arguments);
    return waitForPage(program, kTree, "browser page");
}

void waitForScanEnd(const Program& program, HWND page) {
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitFor([&] { return text(page, kStatus) == kDone ? HWND(1) : nullptr; },
            "the done text (status \"" + narrow(text(page, kStatus)) + "\")");
}

// Standard: the top level is the root folder's contents; Docs lists its files with
// their texts; Save writes Docs out; a double-click writes one file and says so in a box.
void standardCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    expect(enabled(page, kBack), "Back stays disabled after the scan");
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    expectSame(childTexts(pid, tree, root), split(env("BRH_TOP")), "the top level");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expectSame(childTexts(pid, tree, docs), {L"..DUMY.."}, "Docs before it is opened");
    expect(childItems(tree, findChild(pid, tree, root, L"Empty folder")).empty(), "the empty folder has a child item");
    context.shot(page, "scanned");

    expandItem(tree, docs);
    expectSame(childTexts(pid, tree, docs), split(env("BRH_DOCS_CHILDREN")), "Docs opened");
    clickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of Docs");
    expectSame(columnTexts(pid, list, 0), split(env("BRH_DOCS_FILES")), "the file rows of Docs");
    int small = rowNamed(pid, list, L"small.txt");
    expect(cellText(pid, list, small, 4) == env("BRH_SMALL_SIZE"), "size of small.txt: " + narrow(cellText(pid, list, small, 4)));
    expect(cellText(pid, list, small, 3) == env("BRH_SMALL_MTIME"),
           "modification time of small.txt: " + narrow(cellText(pid, list, small, 3)));
    expect(cellText(pid, list, small, 5) == env("BRH_SMALL_ATTR"),
           "attributes of small.txt: " + narrow(cellText(pid, list, small, 5)));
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
    HANDLE file = CreateFileW((context.work + L"\\docs-count.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    DWORD written = 0;
    WriteFile(file, narrow(count).data(), static_cast<DWORD>(count.size()), &written, nullptr);
    CloseHandle(file);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "the question to close");
    answerMessageBox(program, L"work done", IDOK, L"Grenvale");
    context.shot(page, "saved");
    // Save wrote small.txt already: the double-clicked copy gets a name of its own.
    expectFileWriteTold(program, page, tree, findChild(pid, tree, docs, L"small.txt"), env("BRH_OUT"),
                        L"small (1).txt");
    backAndClose(program, page);
}

// Deep: the same top level with "ORPHAN_ENTRY" added; Docs holds the same children.
void deepCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 3");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    std::set<std::wstring> top = split(env("BRH_TOP"));
    top.insert(L"ORPHAN_ENTRY");
    expectSame(childTexts(pid, tree, root), top, "the top level in Deep mode");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    expandItem(tree, docs);
    expectSame(childTexts(pid, tree, docs), split(env("BRH_DOCS_CHILDREN")), "Docs opened in Deep mode");
    context.shot(page, "deep");
    backAndClose(program, page);
}

// A volume whose catalog has lost its header node: the Standard scan cannot read the
// root folder and refuses the volume with the box that says so. No done box follows, the
// tree holds the root item alone, and the page ends its scan as a failed one (Back
// enabled, the progress bar, Pause, Resume and Stop hidden). Save is disabled, and its
// command, sent all the same, says there is nothing to save instead of counting the
// root item's files and calling an empty folder work done; a name search over the empty
// tree leaves it disabled.
void rootlessCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, L"0 1", "BRH_ROOTLESS_VDI");
    DWORD pid = program.pid();
    answerMessageBox(program,
                     L"The root folder of this volume could not be read: the catalog's header node fails its "
                     L"checks. Deep mode may still find its files.",
                     IDOK, L"Grenvale");
    waitFor([&] { return enabled(page, kBack) ? HWND(1) : nullptr; }, "Back to be enabled after the refusal");
    // The page has finished what it does at the worker's end once it answers again.
    waitUntilReady(page, "the page after the refusal");
    expectNoMessageBox(program);
    expect(text(page, kStatus) == L"Running process Aborted....",
           "the status after the refusal reads \"" + narrow(text(page, kStatus)) + "\"");
    for (int id : {kProgress, kPause, kResume, kStop}) {
        expect(!visible(page, id), "control " + std::to_string(id) + " is shown after the refusal");
    }
    HWND tree = control(page, kTree);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    expect(childItems(tree, root).empty(), "the refused volume's root item has children");
    expect(!enabled(page, kSave), "Save is enabled after the refusal");
    context.shot(page, "rootless");

    selectItem(tree, root);
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(kSave, BN_CLICKED), reinterpret_cast<LPARAM>(control(page, kSave)));
    std::wstring said;
    HWND box = waitUntilReady(waitFor([&] { return findMessageBox(pid, &said); }, "Save's answer"), "Save's answer");
    said = textOf(GetDlgItem(box, 0xFFFF));
    expect(said == L"There is nothing to save: the scan did not read this volume.",
           "Save after the refusal says \"" + narrow(said) + "\"");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "Save's answer to close");
    expectNoMessageBox(program);

    setText(page, kSearchEdit, L"txt");
    clickPosted(page, kSearch);
    answerMessageBox(program, L"Searching Finished", IDOK, L"");
    waitForText(page, kStatus, L"Searching Finished");
    expect(enabled(page, kSearch), "the search left Search disabled");
    expect(!enabled(page, kSave), "the search enabled Save after the refusal");
    backAndClose(program, page);
}

const std::map<std::string, std::function<void(const Context&)>> kCases = {
    {"hfsplus-standard", standardCase},
    {"hfsplus-deep", deepCase},
    {"hfsplus-rootless", rootlessCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const auto& [name, body] : kCases) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: hfsplus_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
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
