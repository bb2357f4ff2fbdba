// Drives Grenvale to the raw recovery page under Wine (image page, drive parsing modes,
// the volume list with its custom settings forced to RAW) and works the page and the
// signature editor through window messages, as a user would.
//
//   raw_driver CASE BIN_DIR WORK_DIR LOG_DIR     one case: prints PASS/FAIL CASE
//   raw_driver --list                            the cases
//
// Environment from the runner: RAW_VDI (the placed-files disk, a Windows path),
// RAW_TRUTH (its files: name, byte offset in the volume, size; tab-separated),
// RAW_SAMPLES (the folder of the sample files placed on it), RAW_RUN_DIR (a folder the
// programs run from, as scripts/run leaves build/run).
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace guitest;

// How long the driver's waits last: main hands it to setDefaultWait, so every helper called here
// with no time of its own waits up to 30 s.
constexpr DWORD kWaitMs = 30000;
// Each page is told apart by a control it holds: findPage and waitForPage look for a visible
// dialog of the process with this control ID.
constexpr int kImagePageMark = 1270, kModesPageMark = 1322, kListPageMark = 1031, kRawPageMark = 1238,
              kEditorMark = 1292;
// Posted to the raw page with TVHT_ONITEMLABEL and a tree item handle; the cases then wait for the
// list 1281 to fill with that item's finds, or to empty for the root item.
constexpr UINT kLabelClick = WM_USER + 117;

// The whole file as bytes, read in 64 KiB chunks until ReadFile fails or returns zero bytes at the
// end; a file that cannot be opened fails the case.
std::string readBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot read " + narrow(path));
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// CREATE_ALWAYS truncates an existing file, so the file holds exactly `bytes` afterwards; a file
// that cannot be opened fails the case.
void writeBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot write " + narrow(path));
    DWORD put = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(file);
}

// One line of RAW_TRUTH: the sample's file name, its byte offset in the volume and its size.
struct Placed {
    std::string name;
    long long offset, size;
};

// Splits RAW_TRUTH at '\n' and each line at its first two tabs; a line with fewer than two tabs,
// such as a trailing empty one, is skipped. For "a.png\t4096\t1234" the entry is {a.png, 4096,
// 1234}; stoll stops at the first non-digit, so a '\r' left by CRLF line ends does no harm.
std::vector<Placed> placedFiles() {
    std::vector<Placed> out;
    std::string all = readBytes(env("RAW_TRUTH"));
    size_t from = 0;
    while (from < all.size()) {
        size_t end = all.find('\n', from);
        std::string line = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? all.size() : end + 1;
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        out.push_back({line.substr(0, a), std::stoll(line.substr(a + 1, b - a - 1)), std::stoll(line.substr(b + 1))});
    }
    // An empty truth file would make every count check pass vacuously, so it fails here instead.
    if (out.empty()) fail("no placed files in RAW_TRUTH");
    return out;
}

// The text after the last dot: "photo.jpg" gives "jpg". With no dot rfind gives npos, npos + 1
// wraps to 0, and the whole name comes back.
std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// The default set's category of each placed sample.
std::string categoryOf(const std::string& extension) {
    // Built once; an extension missing here fails the case rather than being counted under no
    // category.
    static const std::map<std::string, std::string> categories = {
        {"png", "Pictures"}, {"jpg", "Pictures"}, {"avi", "Video"}, {"wav", "Audio"}, {"pdf", "Documents"}};
    auto found = categories.find(extension);
    if (found == categories.end()) fail("no category known for ." + extension);
    return found->second;
}

// ---------- the tree of another process ----------

HTREEITEM treeNext(HWND tree, HTREEITEM item, UINT code) {
    // TVM_GETNEXTITEM is answered by the tree's own thread and returns a handle, not a pointer, so
    // no memory in the other process is needed.
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The TVITEMW and its text buffer both live in the program's process, because the tree writes
// through pszText there: the struct sits at offset 0 and the text at 512, up to 500 characters
// (1000 bytes, ending at 1512 of 2048).
std::wstring treeText(DWORD pid, HWND tree, HTREEITEM item) {
    Remote remote(pid, 2048);
    TVITEMW query = {};
    query.mask = TVIF_TEXT | TVIF_HANDLE;
    query.hItem = item;
    query.pszText = reinterpret_cast<wchar_t*>(remote.at(512));
    query.cchTextMax = 500;
    remote.write(&query, sizeof(query));
    SendMessageW(tree, TVM_GETITEMW, 0, remote.at());
    // One element more than the 500 read back, so the copy stays zero-terminated even when the
    // item's text fills the whole buffer.
    wchar_t buffer[501] = {};
    remote.read(buffer, 1000, 512);
    return buffer;
}

// With a null parent the walk starts at the first root item (TVGN_ROOT); otherwise at the parent's
// first child. Siblings follow through TVGN_NEXT until the tree returns null.
std::vector<HTREEITEM> treeChildren(HWND tree, HTREEITEM parent) {
    std::vector<HTREEITEM> out;
    for (HTREEITEM c = treeNext(tree, parent, parent == nullptr ? TVGN_ROOT : TVGN_CHILD); c != nullptr;
         c = treeNext(tree, c, TVGN_NEXT)) {
        out.push_back(c);
    }
    return out;
}

// The tooltip text of a page's control, read from the page's tooltip window.
struct TooltipWalk {
    // The process and owner window to match, and the first tooltip window found (null until then).
    DWORD pid;
    HWND owner;
    HWND found;
};

// Tooltip windows are top-level and owned, so they are found by enumerating top-level windows: the
// first one of this process with the tooltip class and owned by the page ends the walk (returning
// FALSE stops EnumWindows).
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

// The tool is named the way the page registered it: the page as hwnd and the control's handle as
// uId. The TTTOOLINFOW goes to offset 0 of the remote block and its text pointer to offset 512;
// the zero written there first leaves an empty string if the control has no tool.
std::wstring tooltipText(DWORD pid, HWND page, int id) {
    TooltipWalk walk{pid, page, nullptr};
    EnumWindows(&findTooltip, reinterpret_cast<LPARAM>(&walk));
    if (walk.found == nullptr) fail("the page has no tooltip window");
    Remote remote(pid, 4096);
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = page;
    info.uId = reinterpret_cast<UINT_PTR>(control(page, id));
    info.lpszText = reinterpret_cast<wchar_t*>(remote.at(512));
    remote.write(&info, sizeof(info));
    wchar_t zero = 0;
    remote.write(&zero, sizeof(zero), 512);
    // The 1000 is the buffer's size in characters: 2000 bytes from offset 512 end at 2512, inside
    // the 4096 allocated.
    SendMessageW(walk.found, TTM_GETTEXTW, 1000, remote.at());
    // One element more than the 1000 read back, so the result stays zero-terminated.
    wchar_t buffer[1001] = {};
    remote.read(buffer, 2000, 512);
    return buffer;
}

// Each pair is a control ID and the exact tooltip it must carry; the first mismatch fails with the
// text actually found.
void expectTooltips(DWORD pid, HWND page, const std::vector<std::pair<int, std::wstring>>& tips) {
    for (const auto& [id, tip] : tips) {
        std::wstring got = tooltipText(pid, page, id);
        expect(got == tip, "tooltip of " + std::to_string(id) + " is \"" + narrow(got) + "\"");
    }
}

// ---------- the road to the page ----------

// `runFolder`: the program is the folder's Grenvale64.exe, started in it, as scripts/run
// starts it; else the build's Grenvale.exe in the work folder.
void startGrenvale(const Context& context, Program& program, const std::wstring& folder = L"",
                   const std::wstring& saveFile = L"", const std::wstring& runFolder = L"") {
    // Set before start, for the program to read at startup. An empty argument passes nullptr,
    // which deletes the variable, so a folder or save file from an earlier start in this driver
    // does not carry over to the next.
    SetEnvironmentVariableW(L"GRENVALE_TEST_OPEN_FILE", env("RAW_VDI").c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_FOLDER", folder.empty() ? nullptr : folder.c_str());
    SetEnvironmentVariableW(L"GRENVALE_TEST_SAVE_FILE", saveFile.empty() ? nullptr : saveFile.c_str());
    // One shell log per case, named after the case, in the work folder.
    std::wstring shellLog = context.work + L"\\" + widen(context.name) + L"-shell.log";
    SetEnvironmentVariableW(L"GRENVALE_TEST_SHELL_LOG", shellLog.c_str());
    if (runFolder.empty()) {
        start(program, context.bin + L"\\Grenvale.exe", context.work);
    } else {
        start(program, runFolder + L"\\Grenvale64.exe", runFolder);
    }
    // Returns only once the first page is ready, so the caller can work it at once.
    waitForPage(program, kImagePageMark, "image page");
}

// Image page, drive parsing modes, volume list with row 0 forced to RAW, Next.
HWND openRawPage(const Context& context, Program& program, const std::wstring& endSector = L"") {
    // The first click is sent because it returns without a box; the second is posted because it
    // opens the next page, which the driver then waits for.
    HWND image = findPage(program.pid(), kImagePageMark);
    click(image, 1106);
    clickPosted(image, 1053);
    HWND modes = waitForPage(program, kModesPageMark, "drive parsing modes page");
    clickPosted(modes, 1229);
    HWND list = waitForPage(program, kListPageMark, "volume list page");
    HWND listView = control(list, 1031);
    // LVM_SETITEMSTATE takes a pointer, so the LVITEMW is written into the program's memory;
    // wParam 0 selects and focuses row 0, the volume the rest of the road works on.
    Remote remote(program.pid(), 256);
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    remote.write(&item, sizeof(item));
    SendMessageW(listView, LVM_SETITEMSTATE, 0, remote.at());
    click(list, 1131);
    // Only when a value is given: refusalsCase passes "0" here to make the volume's range empty.
    if (!endSector.empty()) setText(list, 1149, endSector);
    HWND combo = control(list, 1152);
    // wParam -1 searches the whole list from its start; a negative result means no item reads
    // exactly "RAW".
    int raw = static_cast<int>(
        SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"RAW")));
    expect(raw >= 0, "the combo has no RAW");
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(raw), 0);
    clickPosted(list, 1046);
    HWND page = waitForPage(program, kRawPageMark, "raw recovery page");
    // Checked after the raw page is ready: the list page must be hidden by then, not merely
    // covered.
    expect(!IsWindowVisible(list), "the volume list stays visible under the raw page");
    context.shot(page, "raw-page");
    return page;
}

// Waits until the status line reads `status`.
void waitForStatus(HWND page, const std::wstring& status) {
    // waitFor polls for a window; HWND(1) is any non-null value, standing for "the condition
    // holds".
    waitFor([&] { return text(page, 1033) == status ? HWND(1) : nullptr; }, "status \"" + narrow(status) + "\"");
}

// Parse, answered by "done.." (whose box has the default caption, the program's name),
// until the page is ready again.
void parseToTheEnd(const Program& program, HWND page, const std::wstring& programName = L"Grenvale") {
    // Posted, since the handler opens the "done.." box; the box is answered first, then the status
    // and the page's controls are waited for. A finished search's status has no final period; the
    // refusals below wait for the same text ending in a period.
    clickPosted(page, 1238);
    answerMessageBox(program, L"done..", IDOK, programName);
    waitForStatus(page, L"Scanning processing done.Select save button to save the data");
    waitFor([&] { return enabled(page, 1229) && !visible(page, 1027) ? HWND(1) : nullptr; }, "the page ready again");
}

// The category items under the root, by their text without the count.
std::map<std::string, HTREEITEM> categories(DWORD pid, HWND tree, std::map<std::string, std::string>& texts) {
    // Exactly one root item, "RAW RECOVERY " with its trailing space, is required before its
    // children are read.
    std::vector<HTREEITEM> roots = treeChildren(tree, nullptr);
    expect(roots.size() == 1, "the tree has " + std::to_string(roots.size()) + " root items");
    expect(treeText(pid, tree, roots[0]) == L"RAW RECOVERY ", "the root item is not \"RAW RECOVERY \"");
    std::map<std::string, HTREEITEM> out;
    for (HTREEITEM c : treeChildren(tree, roots[0])) {
        std::string t = narrow(treeText(pid, tree, c));
        // "Pictures (3)" is keyed as "Pictures"; an item without " (" such as "Archives" keeps its
        // whole text, since find gives npos and substr then takes all of it.
        std::string name = t.substr(0, t.find(" ("));
        out[name] = c;
        texts[name] = t;
    }
    return out;
}

// ---------- the cases ----------

void searchAndSaveCase(const Context& context) {
    // Saved finds go here; CreateDirectoryW failing because the folder already exists does no
    // harm.
    std::wstring out = context.work + L"\\saved";
    CreateDirectoryW(out.c_str(), nullptr);
    Program program;
    startGrenvale(context, program, out);
    HWND page = openRawPage(context, program);
    expectText(page, 1033, L"Please select parse button to scan the default file.");
    expectBannerAcrossPage(page);
    expect(text(page, 1304) == context.bin + L"\\FileSetting.txt", "edit 1304 is not the default file beside the program: " + narrow(text(page, 1304)));
    expect(checked(page, 1255), "Load Default Items is not checked");
    // Before a search these controls must all be hidden; the search shows them (pauseAndStopCase
    // checks the other side).
    for (int id : {1027, 1060, 1250, 1248}) expect(!visible(page, id), "control " + std::to_string(id) + " shows before a search");
    expect(!visible(page, 1239) && !visible(page, 1240) && !visible(page, 1), "the hidden controls show");
    expectTooltips(program.pid(), page,
                   {{1282, L"Setting"}, {1060, L"Pause"}, {1250, L"Resume"}, {1248, L"Stop"}, {1229, L"Back"},
                    {1326, L"Help"}, {1238, L"Parse"}, {1252, L"Save"}});

    parseToTheEnd(program, page);
    // One step of the bar per MiB of the volume (the placed volume holds 8), all done.
    HWND bar = control(page, 1027);
    // PBM_GETRANGE with FALSE returns the range's upper limit, so both the limit and the final
    // position must be 8.
    expect(SendMessageW(bar, PBM_GETRANGE, FALSE, 0) == 8 && SendMessageW(bar, PBM_GETPOS, 0, 0) == 8,
           "the progress bar did not end at the volume's 8 MiB");
    expect(!enabled(page, 1237) && !enabled(page, 1304), "\"...\" and the path edit are enabled after the search");
    expect(enabled(page, 1282), "Setting stays disabled after the search");
    HWND tree = control(page, 1251);
    std::map<std::string, std::string> texts;
    std::map<std::string, HTREEITEM> items = categories(program.pid(), tree, texts);
    std::vector<Placed> placed = placedFiles();
    std::map<std::string, int> counts;
    // Counts per category, e.g. two .png and one .jpg placed give Pictures 3, and the item must
    // read "Pictures (3)".
    for (const Placed& p : placed) ++counts[categoryOf(extensionOf(p.name))];
    for (const auto& [category, count] : counts) {
        expect(items.count(category) == 1, "no category item " + category);
        std::string want = category + " (" + std::to_string(count) + ")";
        expect(texts[category] == want, "category item reads \"" + texts[category] + "\", not \"" + want + "\"");
    }
    // No placed sample maps to Archives, so its item must read without a count.
    expect(texts["Archives"] == "Archives", "a category without finds shows a count: " + texts["Archives"]);
    context.shot(page, "raw-found");

    // A category's finds in the list, in the order found.
    PostMessageW(page, kLabelClick, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(items["Pictures"]));
    HWND list = control(page, 1281);
    std::vector<std::wstring> pictures;
    for (const Placed& p : placed) {
        // Each row reads "offset .ext", e.g. "1048576 .png", in the order the truth file lists the
        // pictures.
        if (categoryOf(extensionOf(p.name)) == "Pictures") pictures.push_back(std::to_wstring(p.offset) + L" ." + widen(extensionOf(p.name)));
    }
    waitFor([&] { return rowCount(list) == static_cast<int>(pictures.size()) ? HWND(1) : nullptr; }, "the Pictures rows");
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::wstring got = cellText(program.pid(), list, static_cast<int>(i), 0);
        expect(got == pictures[i], "row " + std::to_string(i) + " reads " + narrow(got));
    }
    // The root item: nothing.
    PostMessageW(page, kLabelClick, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(treeChildren(tree, nullptr)[0]));
    waitFor([&] { return rowCount(list) == 0 ? HWND(1) : nullptr; }, "the list cleared by the root item");

    // Save with nothing checked, then with every find checked (the root's box).
    clickPosted(page, 1252);
    answerMessageBox(program, L"Check the files to save in the tree first.", IDOK, L"Grenvale");
    // Space on the selected root checks its box, which must check every find below it: the second
    // Save then reports all placed files saved.
    HTREEITEM root = treeChildren(tree, nullptr)[0];
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
    SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(tree, WM_KEYUP, VK_SPACE, 0);
    clickPosted(page, 1252);
    answerMessageBox(program, std::to_wstring(placed.size()) + L" file(s) saved.", IDOK, L"Grenvale");
    for (const Placed& p : placed) {
        // Each find is saved as "offset.ext" in the save folder and must equal the sample byte for
        // byte.
        std::string saved = readBytes(out + L"\\" + std::to_wstring(p.offset) + L"." + widen(extensionOf(p.name)));
        std::string sample = readBytes(env("RAW_SAMPLES") + L"\\" + widen(p.name));
        expect(saved == sample, "the saved " + p.name + " differs from the placed file");
    }
    // A page runs one search: the next Parse says so.
    clickPosted(page, 1238);
    answerMessageBox(program, L"Enter the info file first..", IDOK, L"Grenvale");
    waitForStatus(page, L"Scanning processing done.Select save button to save the data.");
    clickPosted(page, 1229);
    waitForPage(program, kListPageMark, "volume list after Back");
}

// The folder the programs run from as scripts/run leaves it (the runner fills one with
// scripts/lib/run-folder.sh): the page's default signature file is the one beside the
// program, and Parse searches the volume with it.
void runFolderCase(const Context& context) {
    const std::wstring runFolder = env("RAW_RUN_DIR");
    Program program;
    startGrenvale(context, program, L"", L"", runFolder);
    HWND page = openRawPage(context, program);
    expect(text(page, 1304) == runFolder + L"\\FileSetting.txt",
           "edit 1304 is not the signature file beside the program: " + narrow(text(page, 1304)));
    parseToTheEnd(program, page, L"Grenvale64");
    HWND tree = control(page, 1251);
    std::map<std::string, std::string> texts;
    categories(program.pid(), tree, texts);
    int pictures = 0;
    for (const Placed& p : placedFiles()) pictures += categoryOf(extensionOf(p.name)) == "Pictures";
    const std::string want = "Pictures (" + std::to_string(pictures) + ")";
    expect(texts["Pictures"] == want, "the Pictures item reads \"" + texts["Pictures"] + "\", not \"" + want + "\"");
}

void refusalsCase(const Context& context) {
    std::wstring shortFile = context.work + L"\\short.txt";
    // 176 bytes: one fewer than the 177 each record takes in the editor's file checked in
    // editorCase.
    writeBytes(shortFile, std::string(176, '\x01'));
    Program program;
    startGrenvale(context, program);
    HWND page = openRawPage(context, program);
    click(page, 1255);  // no default file
    setText(page, 1304, context.work + L"\\missing.txt");
    clickPosted(page, 1238);
    answerMessageBox(program, L"Cannot open the selected file", IDOK, L"Grenvale");
    waitForStatus(page, L"Scanning processing done.Select save button to save the data.");
    expect(enabled(page, 1229) && !visible(page, 1027), "the page is not ready after a file that cannot be opened");
    setText(page, 1304, shortFile);
    clickPosted(page, 1238);
    answerMessageBox(program, L"Please select a valid file..", IDOK, L"Grenvale");
    waitForStatus(page, L"Scanning processing done.Select save button to save the data.");
    // Nothing loaded at all.
    setText(page, 1304, L"");
    clickPosted(page, 1238);
    answerMessageBox(program, L"Enter the info file first..", IDOK, L"Grenvale");
    // The volume range made empty: "zero size volume.." (the program's name as caption).
    clickPosted(page, 1229);
    HWND listPage = waitForPage(program, kListPageMark, "volume list after Back");
    click(listPage, 1131);
    // The first program is ended before a second one is started with an empty range; its Program
    // then kills nothing more when it goes out of scope.
    program.kill();
    Program second;
    startGrenvale(context, second);
    // End sector "0" makes the volume's range empty, which Parse refuses with "zero size
    // volume..".
    page = openRawPage(context, second, L"0");
    clickPosted(page, 1238);
    answerMessageBox(second, L"zero size volume..", IDOK, L"Grenvale");
    waitForStatus(page, L"Scanning processing done.Select save button to save the data.");
    expect(enabled(page, 1237) && enabled(page, 1282) && enabled(page, 1229), "the page is not ready after a zero size");
}

void pauseAndStopCase(const Context& context) {
    // Set only around this start, so no program started later by this driver inherits the paused
    // gate.
    SetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", L"1");
    Program program;
    startGrenvale(context, program);
    SetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", nullptr);
    HWND page = openRawPage(context, program);
    clickPosted(page, 1238);
    // The worker has set the bar's range (after its own status text) and waits at the
    // gate before its first chunk.
    HWND bar = control(page, 1027);
    // Polled, since the worker sets the range from its own thread after it has posted its status
    // text.
    waitFor([&] { return SendMessageW(bar, PBM_GETRANGE, FALSE, 0) == 8 ? HWND(1) : nullptr; }, "the search's range");
    expectText(page, 1033, L"Processing.....");
    for (int id : {1027, 1060, 1250, 1248}) expect(visible(page, id), "control " + std::to_string(id) + " hidden during the search");
    expect(!enabled(page, 1229) && !enabled(page, 1238) && !enabled(page, 1282),
           "Back, Parse or Setting enabled during the search");
    // Pause is sent and done on return, so its status text is already there; Stop is sent
    // likewise, and the "done.." box it leads to is answered next.
    click(page, 1060);
    expectText(page, 1033, L"Pause button pressed");
    click(page, 1248);
    answerMessageBox(program, L"done..", IDOK, L"Grenvale");
    waitForStatus(page, L"Scanning processing done.Select save button to save the data");
    waitFor([&] { return enabled(page, 1229) && !visible(page, 1027) ? HWND(1) : nullptr; }, "the page ready again");
    // Stopped before the first chunk: the categories are there, without finds.
    HWND tree = control(page, 1251);
    std::map<std::string, std::string> texts;
    std::map<std::string, HTREEITEM> items = categories(program.pid(), tree, texts);
    // A category without finds reads without a count and has no child items.
    expect(texts["Pictures"] == "Pictures", "a stopped search listed pictures: " + texts["Pictures"]);
    expect(treeChildren(tree, items["Pictures"]).empty(), "a stopped search listed finds");
}

void editorCase(const Context& context) {
    std::wstring mine = context.work + L"\\mine.txt";
    // The editor's file must start absent: its Save and the later byte count depend on a fresh
    // file.
    DeleteFileW(mine.c_str());
    Program program;
    startGrenvale(context, program, L"", L"<cancel>|" + mine);
    HWND page = openRawPage(context, program);
    clickPosted(page, 1282);
    HWND editor = waitForPage(program, kEditorMark, "signature editor");
    context.shot(editor, "editor");
    expectTooltips(program.pid(), editor,
                   {{1306, L"Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before "
                           L"extention(i.e .mp3)"},
                    {1315, L"Enter the name of category you want to put these files under"},
                    {1327, L"Here enter offset of starting signature in File.Value should be less than 512.By "
                           L"default its zero."},
                    {2, L"Cancel"},
                    {1269, L"Save"},
                    {1, L"OK"}});
    clickPosted(editor, 1269);
    answerMessageBox(program, L"Select valid file to save the entries.", IDOK, L"Grenvale");
    clickPosted(editor, 1229);
    answerMessageBox(program, L"File can not be created", IDOK, L"Grenvale");
    click(editor, 1229);
    // After the refused attempts, a plain click of 1229 puts the path of `mine` into 1303, where
    // Save writes.
    expectText(editor, 1303, mine);
    clickPosted(editor, 1269);
    answerMessageBox(program, L"extention length is zero..", IDOK, L"Grenvale");
    setText(editor, 1292, L"png");
    // Only separators, so the signature has zero bytes and Save refuses it.
    setText(editor, 1293, L",,");
    clickPosted(editor, 1269);
    answerMessageBox(program, L"signature length is zero..", IDOK, L"Grenvale");
    setText(editor, 1293, L"0x89,0x50,0x4E,0x47");
    setText(editor, 1294, L"49,45,4E,44");
    setText(editor, 1299, L"1048576");
    setText(editor, 1300, L"Mine");
    clickPosted(editor, 1269);
    answerMessageBox(program, L"everything initialized well.....", IDOK, L"Grenvale");
    // A second record: a JPEG start without an end, listed at its approximate size.
    setText(editor, 1292, L"jpeg");
    setText(editor, 1293, L"FF,D8,FF");
    setText(editor, 1294, L"");
    setText(editor, 1299, L"512");
    clickPosted(editor, 1269);
    answerMessageBox(program, L"everything initialized well.....", IDOK, L"Grenvale");
    // OK closes the editor; the wait below ends once no page holds the editor's mark.
    clickPosted(editor, 1);
    waitFor([&] { return findPage(program.pid(), kEditorMark) == nullptr ? HWND(1) : nullptr; }, "the editor to close");

    // Read back by the page: the editor's file alone.
    std::string bytes = readBytes(mine);
    // Two records of 177 bytes each make 354; byte 0x23 of each record holds its number, so record
    // 1's number sits at 177 + 0x23 = 212.
    expect(bytes.size() == 354, "the editor's file holds " + std::to_string(bytes.size()) + " bytes, not 354");
    expect(bytes[0x23] == 0 && bytes[177 + 0x23] == 1, "the records are not numbered 0 and 1");
    // The extension's first 8 bytes are "png" in UTF-16 with its two-byte terminator.
    expect(bytes.substr(0, 8) == std::string("p\0n\0g\0\0\0", 8), "the extension is not stored as UTF-16");
    // Unchecking the default items leaves the editor's file alone as the page's signature file.
    click(page, 1255);
    setText(page, 1304, mine);
    parseToTheEnd(program, page);
    HWND tree = control(page, 1251);
    std::map<std::string, std::string> texts;
    std::map<std::string, HTREEITEM> items = categories(program.pid(), tree, texts);
    expect(items.size() == 1 && texts["Mine"] == "Mine (2)", "the editor's category reads \"" + texts["Mine"] + "\"");
    PostMessageW(page, kLabelClick, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(items["Mine"]));
    HWND list = control(page, 1281);
    waitFor([&] { return rowCount(list) == 2 ? HWND(1) : nullptr; }, "the editor's finds in the list");
    std::vector<Placed> placed = placedFiles();
    std::map<std::string, long long> at;
    for (const Placed& p : placed) at[extensionOf(p.name)] = p.offset;
    // Rows are matched by the placed samples' offsets: the png record finds the .png sample and
    // the jpeg record the .jpg sample, listed with the record's own extension.
    std::vector<std::wstring> want = {std::to_wstring(at["png"]) + L" .png", std::to_wstring(at["jpg"]) + L" .jpeg"};
    for (int i = 0; i < 2; ++i) {
        std::wstring got = cellText(program.pid(), list, i, 0);
        expect(got == want[i], "row " + std::to_string(i) + " reads " + narrow(got));
    }
}

// A case's name as the runner gives it, and the function that runs it.
struct Case {
    const char* name;
    void (*run)(const Context&);
};

const Case kCases[] = {
    {"raw-search-and-save", searchAndSaveCase},
    {"raw-run-folder", runFolderCase},
    {"raw-refusals", refusalsCase},
    {"raw-pause-and-stop", pauseAndStopCase},
    {"raw-editor", editorCase},
};

}  // namespace

// "--list" prints each case name on its own line for the runner.
int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const Case& c : kCases) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_driver CASE BIN_DIR WORK_DIR LOG_DIR\n");
        return 2;
    }
    // Given before any helper runs, so every wait called with 0 gets 30 s.
    setDefaultWait(kWaitMs);
    std::string name = narrow(argv[1]);
    Context context{argv[2], argv[3], argv[4], name};
    for (const Case& c : kCases) {
        // runCase prints the PASS or FAIL line and gives the exit status.
        if (name == c.name) return runCase(name, [&] { c.run(context); });
    }
    // An unknown name prints the same one-line verdict a case would, so the runner reads it alike.
    std::printf("FAIL %s: no such case\n", name.c_str());
    return 1;
}
