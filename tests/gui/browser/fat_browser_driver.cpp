// Works the volume browser page on FAT32 volumes of an MBR disk under Wine, like a user:
// the Standard scan with its one done box, the top level and a folder opened against
// fls, the folder's list rows (emptied by closing and opening the folder), a name search,
// Save of a folder and of ROOT, the recycle bin's data file shown under the name its information
// record holds, the refusal of a volume that is not FAT32, and a FAT32 and a FAT16 disk
// cut short.
//   fat_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   fat_browser_driver --list                             the case names
// Environment from tests/gui/run-fat-browser-tests.sh (names '|' between them):
//   fat32-road     BRF_VDI, BRF_OUT (the folder the folder chooser answers), BRF_TOP,
//                  BRF_DELETED_TOP, BRF_DOCS_CHILDREN, BRF_DOCS_FILES, BRF_PATTERN
//   fat32-recycle  BRF_RECYCLE_VDI, BRF_RECYCLE_OUT, BRF_RECYCLE_TOP, BRF_BIN (the bin
//                  folder's tree text), BRF_BIN_CHILDREN
//   fat32-refused  BRF_ZERO_VDI (a disk whose one partition holds only zeros), BRF_OUT
//   fat32-root     BRF_ROOT_VDI, BRF_ROOT_OUT (Save of ROOT: the whole volume)
//   fat32-cut      BRF_CUT_VDI (a disk whose image file was cut short), BRF_CUT_OUT,
//                  BRF_CUT_TOP (the top level, all before the cut)
//   fat16-cut      BRF_CUT16_VDI, BRF_CUT16_OUT (the same of a FAT16 disk), BRF_CUT_TOP
// The cases write what the runner compares with istat and icat into WORK_DIR, in UTF-8
// with a tab between the list's columns: CASE-rows.tsv (the rows of the listed folder),
// fat32-road-hits.tsv (the search's rows) and CASE-count.txt (the count of the Save
// question).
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
constexpr int kTree = 1042, kList = 1268, kStatus = 1033, kProgress = 1055, kPause = 1060, kResume = 1061,
              kStop = 1059, kSave = 1269, kBack = 1057, kSearchEdit = 1319, kSearch = 1318;
constexpr int kColumns = 6;
const wchar_t kDone[] = L"Scanning processing done.Select save button to save the data.";

// The text as UTF-8 into a file of the work folder (narrow() keeps ASCII only, and the
// runner compares non-ASCII names).
void writeUtf8(const Context& context, const std::string& file, const std::wstring& text) {
    std::string bytes;
    if (!text.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
        bytes.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                            nullptr);
    }
    HANDLE out = CreateFileW((context.work + L"\\" + widen(file)).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) fail("cannot write " + file);
    DWORD written = 0;
    BOOL ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
    expect(ok && written == bytes.size(), "writing " + file + " failed");
}

// Every row of the list, its columns separated by tabs, one row a line.
void writeRows(const Context& context, DWORD pid, HWND list, const std::string& file) {
    std::wstring text;
    for (int i = 0; i < rowCount(list); ++i) {
        for (int c = 0; c < kColumns; ++c) text += (c > 0 ? L"\t" : L"") + cellText(pid, list, i, c);
        text += L"\n";
    }
    writeUtf8(context, file, text);
}

// `fileSystem` replaces the volume's file-system name ("-" keeps it).
HWND startHost(const Context& context, Program& program, const char* vdiVariable, const char* outVariable,
               const wchar_t* fileSystem = L"-") {
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", env(outVariable).c_str());
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    start(program, context.bin + L"\\browser_page_host.exe", context.work,
          L"\"" + env(vdiVariable) + L"\" 0 1 " + fileSystem);
    return waitForPage(program, kTree, "browser page");
}

// The FAT32 Standard scan ends with one box, the done box, and the done text in the
// status line; Back is enabled and the scan's controls are hidden.
void waitForScanEnd(const Program& program, HWND page) {
    answerMessageBox(program, kDone, IDOK, L"Grenvale");
    waitFor([&] { return text(page, kStatus) == kDone ? HWND(1) : nullptr; },
            "the done text (status \"" + narrow(text(page, kStatus)) + "\")");
    waitFor([&] { return enabled(page, kBack) ? HWND(1) : nullptr; }, "Back to be enabled");
    expectNoMessageBox(program);
    for (int id : {kProgress, kPause, kResume, kStop})
        expect(!visible(page, id), "control " + std::to_string(id) + " stays shown after the scan");
}

// Saves the folder `item` through the Save button: the count question is answered Yes
// (its count goes to WORK_DIR\CASE-count.txt) and the closing box OK.
void saveFolder(const Context& context, const Program& program, HWND page, HWND tree, HTREEITEM item) {
    selectItem(tree, item);
    clickPosted(page, kSave);
    std::wstring question;
    HWND box = waitFor([&] { return findMessageBox(program.pid(), &question); }, "the count question");
    const std::wstring head = L"number of files found inside this folder = ",
                       tail = L" .do u want to continue dumping these files..?";
    expect(question.compare(0, head.size(), head) == 0 && question.size() > head.size() + tail.size() &&
               question.compare(question.size() - tail.size(), tail.size(), tail) == 0,
           "the count question reads \"" + narrow(question) + "\"");
    writeUtf8(context, context.name + "-count.txt",
              question.substr(head.size(), question.size() - head.size() - tail.size()));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); },
            "the question to close");
    answerMessageBox(program, L"work done", IDOK, L"Grenvale");
}

// Opens `folder` in the tree, checks its children, clicks it and waits for its file rows.
void openAndList(DWORD pid, HWND tree, HWND list, HTREEITEM folder, const char* childrenVariable,
                 const std::set<std::wstring>& files, const std::string& what) {
    expectSame(childTexts(pid, tree, folder), {L"..DUMY.."}, what + " before it is opened");
    expandItem(tree, folder);
    expectSame(childTexts(pid, tree, folder), split(env(childrenVariable)), what + " opened");
    clickLabel(pid, tree, folder);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of " + what);
    expectSame(columnTexts(pid, list, 0), files, "the file rows of " + what);
}

// The road: scan, the top level, Docs opened and listed, a search, Save of Docs.
void roadCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, "BRF_VDI", "BRF_OUT");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    expectSame(childTexts(pid, tree, root), split(env("BRF_TOP")), "the top level");
    HTREEITEM docs = findChild(pid, tree, root, L"Docs");
    // Deleted top-level folders, with a long name and with a short one, are drawn red.
    for (const std::wstring& name : split(env("BRF_DELETED_TOP"))) {
        HTREEITEM deleted = findChild(pid, tree, root, name);
        const std::string what = "the deleted folder " + narrow(name) + " to be drawn red";
        waitForRed(pid, tree, deleted, what);
    }
    expect(redPixels(pid, tree, docs) == 0, "Docs is drawn red");
    context.shot(page, "scanned");

    openAndList(pid, tree, list, docs, "BRF_DOCS_CHILDREN", split(env("BRF_DOCS_FILES")), "Docs");
    writeRows(context, pid, list, context.name + "-rows.tsv");
    context.shot(page, "listed");

    // Closing Docs, and opening it again after a label click listed it, empty the list.
    pressKeyOn(tree, docs, VK_LEFT);
    waitFor([&] { return rowCount(list) == 0 ? HWND(1) : nullptr; }, "the list emptied by closing Docs");
    clickLabel(pid, tree, docs);
    waitFor([&] { return rowCount(list) > 0 ? HWND(1) : nullptr; }, "the file list of Docs clicked again");
    pressKeyOn(tree, docs, VK_RIGHT);
    waitFor([&] { return rowCount(list) == 0 ? HWND(1) : nullptr; }, "the list emptied by opening Docs");
    expectSame(childTexts(pid, tree, docs), split(env("BRF_DOCS_CHILDREN")), "Docs opened again");

    setText(page, kSearchEdit, env("BRF_PATTERN"));
    clickPosted(page, kSearch);
    answerMessageBox(program, L"Searching Finished", IDOK, L"");
    expect(enabled(page, kTree) && enabled(page, kSearch) && enabled(page, kSave),
           "the search left controls disabled");
    writeRows(context, pid, list, context.name + "-hits.tsv");
    context.shot(page, "searched");

    saveFolder(context, program, page, tree, docs);
    context.shot(page, "saved");
    backAndClose(program, page);
}

// The recycle bin: its data file is shown, listed and saved under its former name.
void recycleCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, "BRF_RECYCLE_VDI", "BRF_RECYCLE_OUT");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree), list = control(page, kList);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expectSame(childTexts(pid, tree, root), split(env("BRF_RECYCLE_TOP")), "the top level");
    HTREEITEM bin = findChild(pid, tree, root, env("BRF_BIN"));
    openAndList(pid, tree, list, bin, "BRF_BIN_CHILDREN", split(env("BRF_BIN_CHILDREN")), "the recycle bin");
    writeRows(context, pid, list, context.name + "-rows.tsv");
    context.shot(page, "listed");
    saveFolder(context, program, page, tree, bin);
    backAndClose(program, page);
}

// Save with ROOT selected writes the whole volume, as Save of any folder writes its own
// files (the runner compares them with icat and the count with the files written).
void rootCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, "BRF_ROOT_VDI", "BRF_ROOT_OUT");
    DWORD pid = program.pid();
    waitForScanEnd(program, page);
    HWND tree = control(page, kTree);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expect(treeItemText(pid, tree, root) == L"ROOT", "the root item is not ROOT");
    saveFolder(context, program, page, tree, root);
    context.shot(page, "saved");
    backAndClose(program, page);
}

// A volume of zeros taken as FAT32: the refusal box; then Back is enabled and the
// progress bar, Pause, Resume and Stop stay shown (no common end follows a refusal).
void refusedCase(const Context& context) {
    Program program;
    HWND page = startHost(context, program, "BRF_ZERO_VDI", "BRF_OUT", L"FAT32");
    answerMessageBox(program, L"Selected Drive is not in Fat32 Format", IDOK, L"Grenvale");
    waitFor([&] { return enabled(page, kBack) ? HWND(1) : nullptr; }, "Back to be enabled after the refusal");
    // The page has finished what it does at the worker's end once it answers again.
    waitUntilReady(page, "the page after the refusal");
    for (int id : {kProgress, kPause, kResume, kStop})
        expect(visible(page, id), "control " + std::to_string(id) + " is hidden after the refusal");
    expectNoMessageBox(program);
    expect(text(page, kStatus) != kDone, "the refused volume shows the done text");
    context.shot(page, "refused");
    backAndClose(program, page);
}

// A disk whose image file was cut short through one folder's clusters: the scan ends
// with a box saying what could not be read and that the image file ends early, in place
// of the done box (FAT16: of its "done..." box too), and keeps the top level it read;
// Save of ROOT then ends without "work done", repeating why.
void cutCase(const Context& context, const char* vdiVariable, const char* outVariable) {
    Program program;
    HWND page = startHost(context, program, vdiVariable, outVariable);
    DWORD pid = program.pid();
    const std::wstring said = answerMessageBoxStartingWith(program, L"The scan is incomplete: ", IDOK, L"Grenvale");
    expect(said.find(L"could not be read") != std::wstring::npos && said.find(L"image file ends") != std::wstring::npos,
           "the incomplete scan's box reads \"" + narrow(said) + "\"");
    waitFor([&] { return text(page, kStatus) == said ? HWND(1) : nullptr; },
            "the incomplete text in the status line (status \"" + narrow(text(page, kStatus)) + "\")");
    waitFor([&] { return enabled(page, kBack) ? HWND(1) : nullptr; }, "Back to be enabled");
    expectNoMessageBox(program);
    for (int id : {kProgress, kPause, kResume, kStop})
        expect(!visible(page, id), "control " + std::to_string(id) + " stays shown after the scan");
    HWND tree = control(page, kTree);
    HTREEITEM root = nextItem(tree, nullptr, TVGN_ROOT);
    expectSame(childTexts(pid, tree, root), split(env("BRF_CUT_TOP")), "the top level read before the cut");
    context.shot(page, "scanned");

    selectItem(tree, root);
    clickPosted(page, kSave);
    HWND question = waitFor([&] { return findMessageBox(pid); }, "the count question");
    PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(question, IDYES)));
    waitFor([&] { return IsWindow(question) && IsWindowVisible(question) ? nullptr : HWND(1); },
            "the question to close");
    const std::wstring summary = answerMessageBoxStartingWith(program, L"Export incomplete", IDOK);
    expect(summary.find(said) != std::wstring::npos, "the Save's box does not say why: \"" + narrow(summary) + "\"");
    context.shot(page, "saved");
    backAndClose(program, page);
}

const std::map<std::string, std::function<void(const Context&)>> kCases = {
    {"fat16-cut", [](const Context& c) { cutCase(c, "BRF_CUT16_VDI", "BRF_CUT16_OUT"); }},
    {"fat32-cut", [](const Context& c) { cutCase(c, "BRF_CUT_VDI", "BRF_CUT_OUT"); }},
    {"fat32-road", roadCase},
    {"fat32-refused", refusedCase},
    {"fat32-recycle", recycleCase},
    {"fat32-root", rootCase},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const auto& [name, body] : kCases) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: fat_browser_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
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
