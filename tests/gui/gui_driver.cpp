// Drives the Windows programs under Wine the way a user would, through window
// messages: starts Larkspan in a folder of its own with a prog.inf and two marker
// programs (a.exe, b.exe), clicks its radio buttons and OK or Cancel, and checks which
// marker program ran; starts Grenvale and checks that its window comes up.
//
//   gui_driver CASE BIN_DIR WORK_DIR LOG_DIR
//
// BIN_DIR holds Larkspan.exe, marker.exe and Grenvale.exe. Prints one line
// "PASS CASE" or "FAIL CASE: why" and exits 0 or 1. A screenshot of each window goes
// to LOG_DIR\CASE.bmp.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace guitest;

constexpr int kRadio32 = 1000;
constexpr int kRadio64 = 1001;
constexpr DWORD kWindowWaitMs = 30000;
constexpr DWORD kExitWaitMs = 20000;
constexpr DWORD kMarkerWaitMs = 15000;
// How long a case that must start nothing watches for a marker after the launcher ended.
constexpr DWORD kQuietWaitMs = 3000;

void makeFolders(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
        std::wstring part = at == std::wstring::npos ? path : path.substr(0, at);
        if (!CreateDirectoryW(longForm(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("cannot create folder " + narrow(part));
        }
        if (at == std::wstring::npos) break;
    }
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(longForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void writeBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot write " + narrow(path));
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void copy(const std::wstring& from, const std::wstring& to) {
    if (!CopyFileW(longForm(from).c_str(), longForm(to).c_str(), FALSE)) fail("cannot copy " + narrow(from));
}

void remove(const std::wstring& path) {
    DeleteFileW(longForm(path).c_str());
}

HWND waitForWindow(DWORD pid, HANDLE process, const wchar_t* title) {
    HWND found = waitFor(
        [&]() -> HWND {
            for (HWND window : topWindows(pid)) {
                wchar_t caption[256] = {};
                GetWindowTextW(window, caption, 256);
                if (wcscmp(caption, title) == 0) return window;
            }
            if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
                fail("the program ended before its window showed");
            return nullptr;
        },
        "the window \"" + narrow(title) + "\"", kWindowWaitMs);
    return waitUntilReady(found, "the window \"" + narrow(title) + "\"", kWindowWaitMs);
}

// How long a window is given to paint before its screenshot.
constexpr DWORD kScreenshotSettleMs = 400;

int checkState(HWND dialog, int id) {
    return static_cast<int>(SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

void expectRadios(HWND dialog, bool on32, bool on64, const char* when) {
    int s32 = checkState(dialog, kRadio32), s64 = checkState(dialog, kRadio64);
    if ((s32 == BST_CHECKED) != on32 || (s64 == BST_CHECKED) != on64) {
        fail(std::string("radio states ") + std::to_string(s32) + "/" + std::to_string(s64) + " " + when);
    }
}

void clickRadio(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr) fail("no radio button " + std::to_string(id));
    DWORD_PTR ignored;
    SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

// OK and Cancel are posted: the launcher runs the shell inside the handler.
void pressButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

enum class Choice { Default64, Pick32, Pick64AfterToggle };
enum class Press { Ok, Cancel, CloseBox };
enum class Expect { A, B, Nothing };

struct LauncherCase {
    const char* name;
    bool writeInf;
    std::string inf;
    Choice choice;
    Press press;
    Expect expect;
    // The deep folder of the long-path case; the runner starts the launcher there.
    bool longFolder = false;
    // The shell opens the launcher's folder: a window named after the folder appears.
    bool expectFolderWindow = false;
};

// The folder of a case and, for the long-path case, the six folders below it; where
// the markers are looked for (the long case's names climb back to the case folder).
struct CaseFolders {
    std::wstring top;
    std::wstring launcherFolder;
};

CaseFolders foldersOf(const Context& context, const LauncherCase& c) {
    CaseFolders folders;
    folders.top = context.work + L"\\" + widen(c.name);
    folders.launcherFolder = folders.top;
    if (c.longFolder) {
        for (int i = 0; i < 6; ++i) {
            folders.launcherFolder +=
                L"\\" + std::wstring(1, static_cast<wchar_t>(L'p' + i)) + std::wstring(99, L'x');
        }
    }
    return folders;
}

// Lays out a case's folder: the launcher, a.exe and b.exe (beside the launcher, and for
// the long case also in the top folder), and prog.inf.
void prepareLauncherCase(const Context& context, const LauncherCase& c) {
    CaseFolders folders = foldersOf(context, c);
    makeFolders(folders.launcherFolder);
    for (const std::wstring& folder : {folders.top, folders.launcherFolder}) {
        for (const wchar_t* name : {L"a.marker", L"b.marker", L"prog.inf"}) remove(folder + L"\\" + name);
        copy(context.bin + L"\\marker.exe", folder + L"\\a.exe");
        copy(context.bin + L"\\marker.exe", folder + L"\\b.exe");
    }
    copy(context.bin + L"\\Larkspan.exe", folders.launcherFolder + L"\\Larkspan.exe");
    if (c.writeInf) writeBytes(folders.launcherFolder + L"\\prog.inf", c.inf);
}

// A launcher started by the runner: found by its window, whatever its process. The
// window exists, with its caption, before WM_INITDIALOG has set the radio buttons:
// it is taken once it is shown and its thread serves its message loop.
void attach(Program& program, HWND& dialog) {
    dialog = waitForTopWindow(L"#32770", L"Larkspan", kWindowWaitMs);
    GetWindowThreadProcessId(dialog, &program.info.dwProcessId);
    program.info.hProcess =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, program.info.dwProcessId);
    if (program.info.hProcess == nullptr) fail("cannot open the launcher's process");
}

void runLauncherCase(const Context& context, const LauncherCase& c) {
    CaseFolders folders = foldersOf(context, c);
    Program program;
    HWND dialog = nullptr;
    if (c.longFolder) {
        attach(program, dialog);
    } else {
        prepareLauncherCase(context, c);
        start(program, folders.launcherFolder + L"\\Larkspan.exe", context.work);
        dialog = waitForWindow(program.info.dwProcessId, program.info.hProcess, L"Larkspan");
    }
    expectRadios(dialog, false, true, "when the dialog opened");
    if (c.choice == Choice::Pick32 || c.choice == Choice::Pick64AfterToggle) {
        clickRadio(dialog, kRadio32);
        expectRadios(dialog, true, false, "after clicking 32-bit");
    }
    if (c.choice == Choice::Pick64AfterToggle) {
        clickRadio(dialog, kRadio64);
        expectRadios(dialog, false, true, "after clicking 64-bit");
    }
    screenshot(dialog, context.logs + L"\\" + widen(c.name) + L".bmp", kScreenshotSettleMs);
    switch (c.press) {
        case Press::Ok:
            pressButton(dialog, IDOK);
            break;
        case Press::Cancel:
            pressButton(dialog, IDCANCEL);
            break;
        case Press::CloseBox:
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
    }
    DWORD code = waitForExit(program, kExitWaitMs);
    if (code != 0) fail("the launcher ended with code " + std::to_string(code));

    std::wstring markerFolder = c.longFolder ? folders.top : folders.launcherFolder;
    std::wstring markerA = markerFolder + L"\\a.marker", markerB = markerFolder + L"\\b.marker";
    const std::wstring* wanted = c.expect == Expect::A   ? &markerA
                                 : c.expect == Expect::B ? &markerB
                                                         : nullptr;
    if (wanted != nullptr) {
        DWORD begin = GetTickCount();
        while (!exists(*wanted)) {
            if (GetTickCount() - begin > kMarkerWaitMs) fail("the chosen program did not run");
            Sleep(100);
        }
        Sleep(500);
    } else {
        Sleep(kQuietWaitMs);
    }
    if (c.expectFolderWindow) {
        // Any process: the shell hands the folder to its file manager.
        HWND folderWindow = nullptr;
        DWORD begin = GetTickCount();
        while ((folderWindow = FindWindowW(nullptr, widen(c.name).c_str())) == nullptr) {
            if (GetTickCount() - begin > kMarkerWaitMs) fail("no window of the launcher's folder appeared");
            Sleep(100);
        }
        screenshot(folderWindow, context.logs + L"\\" + widen(c.name) + L"-folder.bmp", kScreenshotSettleMs);
        PostMessageW(folderWindow, WM_CLOSE, 0, 0);
    }
    bool ranA = exists(markerA), ranB = exists(markerB);
    if (ranA != (c.expect == Expect::A)) fail(ranA ? "a.exe ran" : "a.exe did not run");
    if (ranB != (c.expect == Expect::B)) fail(ranB ? "b.exe ran" : "b.exe did not run");
}

// Another visible dialog of the process than `except`.
HWND otherDialog(DWORD pid, HWND except) {
    for (HWND window : topWindows(pid)) {
        if (window != except && className(window) == L"#32770") return window;
    }
    return nullptr;
}

// Grenvale's first page comes up with the product caption. Closing it may ask whether to
// close the application (the wizard's pages do): the question is answered No, so
// nothing opens a web page, and the program is ended from here.
void runGrenvaleCase(const Context& context) {
    Program program;
    std::wstring exe = context.bin + L"\\Grenvale.exe";
    start(program, exe, context.work);
    HWND window = waitForWindow(program.info.dwProcessId, program.info.hProcess, L"Grenvale");
    screenshot(window, context.logs + L"\\grenvale.bmp", kScreenshotSettleMs);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD begin = GetTickCount();
    while (WaitForSingleObject(program.info.hProcess, 100) == WAIT_TIMEOUT) {
        HWND other = otherDialog(program.pid(), window);
        if (other != nullptr) {
            screenshot(other, context.logs + L"\\grenvale-close-question.bmp", kScreenshotSettleMs);
            PostMessageW(other, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
            Sleep(500);
            if (!IsWindow(window)) fail("answering No closed the page");
            TerminateProcess(program.info.hProcess, 0);
            return;
        }
        if (GetTickCount() - begin > kExitWaitMs) fail("Grenvale did not end when closed");
    }
    DWORD code = 0;
    GetExitCodeProcess(program.info.hProcess, &code);
    if (code != 0) fail("Grenvale ended with code " + std::to_string(code));
}

const std::vector<LauncherCase>& launcherCases() {
    static const std::vector<LauncherCase> cases = {
        {"default-64-starts-b", true, "a.exe*b.exe", Choice::Default64, Press::Ok, Expect::B},
        {"pick-32-starts-a", true, "a.exe*b.exe", Choice::Pick32, Press::Ok, Expect::A},
        {"toggle-back-to-64", true, "a.exe*b.exe", Choice::Pick64AfterToggle, Press::Ok, Expect::B},
        // The line break stays part of the second name: the shell finds no such program.
        {"line-break-64-starts-nothing", true, "a.exe*b.exe\r\n", Choice::Default64, Press::Ok,
         Expect::Nothing},
        {"line-break-32-starts-a", true, "a.exe*b.exe\r\n", Choice::Pick32, Press::Ok, Expect::A},
        {"missing-inf", false, "", Choice::Default64, Press::Ok, Expect::Nothing},
        {"no-asterisk", true, "a.exe b.exe", Choice::Default64, Press::Ok, Expect::Nothing},
        {"second-asterisk-stays-in-name", true, "a.exe*b.exe*c.exe", Choice::Default64, Press::Ok,
         Expect::Nothing},
        // An empty first name: the shell opens the launcher's folder in the file manager
        // (Explorer; Wine's explorer.exe here); no marker program runs and the launcher
        // ends cleanly.
        {"empty-first-name-32", true, "*b.exe", Choice::Pick32, Press::Ok, Expect::Nothing, false, true},
        {"cancel-starts-nothing", true, "a.exe*b.exe", Choice::Default64, Press::Cancel, Expect::Nothing},
        {"close-box-starts-nothing", true, "a.exe*b.exe", Choice::Pick32, Press::CloseBox, Expect::Nothing},
        // The launcher sits 600 characters deep. Wine starts no program from a path
        // past MAX_PATH (its CreateProcess copies the name into a MAX_PATH buffer), so
        // the runner starts this launcher from its Unix path, and the names climb back
        // out of the deep folder: the marker that runs proves the launcher read the
        // prog.inf beside itself.
        {"long-folder-path", true, "a.exe*..\\..\\..\\..\\..\\..\\b.exe", Choice::Default64, Press::Ok,
         Expect::B, true},
    };
    return cases;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && wcscmp(argv[1], L"--list") == 0) {
        // A case the runner must start itself is listed with " started-outside".
        for (const auto& c : launcherCases())
            std::printf("%s%s\n", c.name, c.longFolder ? " started-outside" : "");
        std::printf("grenvale-window\n");
        return 0;
    }
    if (argc == 6 && wcscmp(argv[1], L"--prepare") == 0) {
        // For the cases the runner starts: lay out the folder and print the launcher's path.
        std::string name = narrow(argv[2]);
        Context context{argv[3], argv[4], argv[5], name};
        for (const auto& c : launcherCases()) {
            if (name != c.name) continue;
            try {
                prepareLauncherCase(context, c);
            } catch (const Failure& failure) {
                std::fprintf(stderr, "%s\n", failure.why.c_str());
                return 1;
            }
            std::printf("%s\n", narrow(foldersOf(context, c).launcherFolder + L"\\Larkspan.exe").c_str());
            return 0;
        }
        return 1;
    }
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: gui_driver CASE BIN_DIR WORK_DIR LOG_DIR | --list | --prepare CASE BIN WORK LOGS\n");
        return 2;
    }
    std::string name = narrow(argv[1]);
    Context context{argv[2], argv[3], argv[4], name};
    return runCase(name, [&] {
        makeFolders(context.work);
        makeFolders(context.logs);
        bool known = false;
        if (name == "grenvale-window") {
            known = true;
            runGrenvaleCase(context);
        }
        for (const auto& c : launcherCases()) {
            if (name == c.name) {
                known = true;
                runLauncherCase(context, c);
            }
        }
        if (!known) fail("no such case");
    });
}
