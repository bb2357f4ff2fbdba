/*
 * Helpers that let a test driver start a Windows GUI program and work it from outside, the way a
 * user would. start fills a Program with the process information that kill and waitForExit use.
 * Windows are found by walking the process's visible top-level windows and matching the dialog
 * class "#32770", and waitFor polls for them until a probe returns a window or the wait runs out.
 * List and tree texts are read through a buffer allocated inside the program's process (Remote),
 * because those control messages write through pointers in their owner's address space. Every
 * check ends in fail, which throws Failure; runCase catches it and prints one FAIL or PASS line.
 */
#include "driver_support.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>

namespace guitest {

namespace {

// Used wherever a wait is given as 0; setDefaultWait replaces it for the whole run (the HFS+
// driver sets 60000).
DWORD defaultWaitMs = 30000;

DWORD orDefault(DWORD ms) {
    // 0 means the default, so no helper that goes through orDefault can be asked for a zero-length
    // wait.
    return ms == 0 ? defaultWaitMs : ms;
}

}  // namespace

// ---------- failures, text, environment ----------

void fail(const std::string& why) {
    // Throwing ends the case at once and skips its remaining steps; objects on the stack, such as
    // a Remote, are still destroyed during unwinding.
    throw Failure{why};
}

void expect(bool condition, const std::string& what) {
    if (!condition) fail(what);
}

std::string narrow(const std::wstring& text) {
    std::string out;
    // Each character outside 1..127 becomes '?', so L"Café" comes out "Caf?".
    for (wchar_t c : text) out += (c > 0 && c < 128) ? static_cast<char>(c) : '?';
    return out;
}

std::wstring widen(const std::string& text) {
    // Copies each byte as one wchar_t, so only ASCII widens correctly; UTF-8 bytes above 127 are
    // not decoded.
    return std::wstring(text.begin(), text.end());
}

std::wstring env(const char* name) {
    std::wstring wide = widen(name);
    // 32768 characters holds the largest value a Windows environment variable can have, so one
    // call is enough.
    std::vector<wchar_t> buffer(32768);
    DWORD got = GetEnvironmentVariableW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // An empty value also returns 0 and so counts as not set; a result at least the buffer size
    // means the value did not fit.
    if (got == 0 || got >= buffer.size()) fail(std::string("environment variable ") + name + " is not set");
    return std::wstring(buffer.data(), got);
}

std::wstring longForm(const std::wstring& path) {
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
    return L"\\\\?\\" + path;
}

// ---------- the program under test ----------

void Program::kill() {
    // A second call returns here, because the first ends by zeroing info.
    if (info.hProcess == nullptr) return;
    // A 0 ms wait that times out means the process still runs; only then is it terminated with
    // exit code 99, and up to 5 seconds are given for it to go before the handles close.
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hProcess);
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    info = {};
}

void start(Program& program, const std::wstring& exe, const std::wstring& folder,
           const std::wstring& arguments) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // The program's path is quoted as the first token so a path with spaces parses; arguments go
    // in as given and callers quote their own.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    // CreateProcessW may modify the command line buffer, so it gets the string's writable data()
    // rather than c_str(); only exe is given the long form, and the child starts in folder with no
    // inherited handles.
    if (!CreateProcessW(longForm(exe).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &program.info)) {
        fail("cannot start " + narrow(exe) + " (error " + std::to_string(GetLastError()) + ")");
    }
}

DWORD waitForExit(Program& program, DWORD ms) {
    // Unlike the waits below, ms is used as given, so 0 only polls; a timeout or failed wait ends
    // the case before the exit code is read.
    if (WaitForSingleObject(program.info.hProcess, ms) != WAIT_OBJECT_0) fail("the program did not end");
    DWORD code = 0;
    GetExitCodeProcess(program.info.hProcess, &code);
    return code;
}

// ---------- windows ----------

void setDefaultWait(DWORD ms) {
    defaultWaitMs = ms;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    // Class names longer than 63 characters are cut.
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring textOf(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    // With SMTO_ABORTIFHUNG and 5 seconds a hung program cannot stall the driver; on failure the
    // zeroed buffer yields an empty string, and texts over 1023 characters are cut.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    return text;
}

namespace {

// State handed through EnumWindows's LPARAM: the process to match and the windows collected so
// far.
struct WindowWalk {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM parameter) {
    auto* walk = reinterpret_cast<WindowWalk*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Hidden windows are skipped, so a box that has been hidden but not yet destroyed is not found
    // again; returning TRUE keeps the walk going over every top-level window.
    if (owner == walk->pid && IsWindowVisible(window)) walk->found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> topWindows(DWORD pid) {
    WindowWalk walk{pid, {}};
    EnumWindows(&collectWindow, reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

// The probe runs at once and then every 100 ms; yes/no conditions return HWND(1) for yes, which is
// only tested against null.
HWND waitFor(const std::function<HWND()>& probe, const std::string& what, DWORD ms) {
    ms = orDefault(ms);
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = probe();
        if (found != nullptr) return found;
        // The unsigned subtraction stays right when GetTickCount wraps after about 49.7 days.
        if (GetTickCount() - start > ms) fail("timed out waiting for " + what);
        Sleep(100);
    }
}

// Three steps share one budget: the window showing, WaitForInputIdle, then a sent WM_NULL. With
// 60000 ms, if showing took 500 and going idle 1500, the WM_NULL gets the 58000 left.
HWND waitUntilReady(HWND window, const std::string& what, DWORD ms) {
    ms = orDefault(ms);
    DWORD start = GetTickCount();
    waitFor([&] { return IsWindow(window) && IsWindowVisible(window) ? window : nullptr; }, what + " to show", ms);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (process != nullptr) {
        DWORD spent = GetTickCount() - start;
        // When showing already used the whole budget the remaining wait is 0, so WaitForInputIdle
        // only polls.
        DWORD outcome = WaitForInputIdle(process, spent >= ms ? 0 : ms - spent);
        CloseHandle(process);
        // WAIT_FAILED: a process without a message queue of its own; the sent message
        // below still waits for the window's thread.
        if (outcome == WAIT_TIMEOUT) fail("timed out waiting for " + what + " to go idle");
    }
    DWORD spent = GetTickCount() - start;
    DWORD_PTR ignored = 0;
    // A sent message returns only once the window's thread handles it, which shows the thread is
    // pumping messages; a spent budget still leaves 1 ms.
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, spent >= ms ? 1 : ms - spent, &ignored))
        fail("timed out waiting for " + what + " to answer");
    return window;
}

HWND waitForTopWindow(const wchar_t* windowClass, const std::wstring& caption, DWORD ms) {
    ms = orDefault(ms);
    HWND window = waitFor(
        [&] {
            // The caption must match exactly; a null class matches any class.
            HWND found = FindWindowW(windowClass, caption.c_str());
            return found != nullptr && IsWindowVisible(found) ? found : nullptr;
        },
        "the window \"" + narrow(caption) + "\"", ms);
    return waitUntilReady(window, "the window \"" + narrow(caption) + "\"", ms);
}

// A page is a dialog of the process whose caption equals caption and that holds a control with id
// mark; the first match in EnumWindows order wins.
HWND findPage(DWORD pid, int mark, const std::wstring& caption) {
    for (HWND window : topWindows(pid)) {
        HWND control = GetDlgItem(window, mark);
        if (className(window) == L"#32770" && control != nullptr && textOf(window) == caption) return window;
    }
    return nullptr;
}

HWND waitForPage(const Program& program, int mark, const std::string& name, const std::wstring& caption) {
    HWND page = waitFor([&] { return findPage(program.pid(), mark, caption); }, "the " + name);
    return waitUntilReady(page, "the " + name);
}

// Any dialog of the process with a control of id 0xFFFF, the static that carries a message box's
// text, counts as a box; with two boxes up the first in enumeration order is returned.
HWND findMessageBox(DWORD pid, std::wstring* text) {
    for (HWND window : topWindows(pid)) {
        if (className(window) != L"#32770") continue;
        HWND label = GetDlgItem(window, 0xFFFF);
        if (label == nullptr) continue;
        if (text != nullptr) *text = textOf(label);
        return window;
    }
    return nullptr;
}

void answerMessageBox(const Program& program, const std::wstring& text, int button, const std::wstring& caption,
                      DWORD ms) {
    std::wstring seen;
    HWND box = waitFor([&] { return findMessageBox(program.pid(), &seen); },
                       "the message box \"" + narrow(text) + "\"", ms);
    // The box sets its text while it initialises: read it again once it is ready.
    waitUntilReady(box, "the message box \"" + narrow(text) + "\"", ms);
    seen = textOf(GetDlgItem(box, 0xFFFF));
    expect(seen == text, "message box says \"" + narrow(seen) + "\", expected \"" + narrow(text) + "\"");
    // An empty caption skips the caption check.
    if (!caption.empty())
        expect(textOf(box) == caption, "message box caption \"" + narrow(textOf(box)) + "\"");
    // Posting the BN_CLICKED command with the button's handle clicks without blocking the driver
    // while the box closes.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    // The wait ends once the box is destroyed or hidden.
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); },
            "the message box to close");
}

std::wstring answerMessageBoxStartingWith(const Program& program, const std::wstring& head, int button,
                                          const std::wstring& caption, DWORD ms) {
    HWND box = waitFor([&] { return findMessageBox(program.pid()); }, "a message box \"" + narrow(head) + "...\"", ms);
    // The box sets its text while it initialises: read it once it is ready.
    waitUntilReady(box, "the message box \"" + narrow(head) + "...\"", ms);
    const std::wstring seen = textOf(GetDlgItem(box, 0xFFFF));
    // compare(0, head.size(), head) is 0 only when seen starts with head; a text shorter than head
    // fails. The whole text is returned so the caller can read what follows head.
    expect(seen.compare(0, head.size(), head) == 0,
           "message box says \"" + narrow(seen) + "\", expected it to start \"" + narrow(head) + "\"");
    if (!caption.empty())
        expect(textOf(box) == caption, "message box caption \"" + narrow(textOf(box)) + "\"");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    waitFor([&] { return IsWindow(box) && IsWindowVisible(box) ? nullptr : HWND(1); }, "the message box to close");
    return seen;
}

// Looks once without waiting, so a box that opens a moment later is not caught.
void expectNoMessageBox(const Program& program) {
    std::wstring seen;
    if (findMessageBox(program.pid(), &seen) != nullptr)
        fail("unexpected message box \"" + narrow(seen) + "\"");
}

// ---------- controls of a page ----------

HWND control(HWND page, int id) {
    // Every page helper goes through here, so a wrong id fails with its number instead of acting
    // on a null handle.
    HWND window = GetDlgItem(page, id);
    if (window == nullptr) fail("no control " + std::to_string(id));
    return window;
}

bool visible(HWND page, int id) {
    return IsWindowVisible(control(page, id)) != FALSE;
}

bool enabled(HWND page, int id) {
    return IsWindowEnabled(control(page, id)) != FALSE;
}

bool checked(HWND page, int id) {
    DWORD_PTR state = 0;
    // state stays 0 when the send fails, so a hung button reads as unchecked.
    SendMessageTimeoutW(control(page, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    return state == BST_CHECKED;
}

std::wstring text(HWND page, int id) {
    return textOf(control(page, id));
}

void setText(HWND page, int id, const std::wstring& value) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(control(page, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
}

void expectText(HWND page, int id, const std::wstring& expected) {
    std::wstring got = text(page, id);
    expect(got == expected, "control " + std::to_string(id) + " shows \"" + narrow(got) + "\", expected \"" +
                                narrow(expected) + "\"");
}

// Uses the button's pushed state as a marker: cleared by a sent message, set again by a posted
// one. Once it reads pushed, the window's thread has reached that post in its queue, so messages
// posted before it have been taken off; the last send clears the marker.
void drainPosted(HWND page, int button, DWORD ms) {
    HWND target = control(page, button);
    DWORD_PTR state = 0;
    SendMessageTimeoutW(target, BM_SETSTATE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &state);
    PostMessageW(target, BM_SETSTATE, TRUE, 0);
    waitFor(
        [&] {
            if (!IsWindow(target)) fail("the page went away while it handled what was posted to it");
            DWORD_PTR now = 0;
            SendMessageTimeoutW(target, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 5000, &now);
            return (now & BST_PUSHED) != 0 ? target : nullptr;
        },
        "the page to handle what was posted to it", ms);
    SendMessageTimeoutW(target, BM_SETSTATE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &state);
}

void pressEnterAndEscape(HWND page, int id, int button) {
    HWND target = control(page, id);
    // Each key is posted as a down then an up; lParam 1 is a repeat count of 1, and 0xC0000001
    // adds the previous-state and transition bits a key-up carries.
    for (WPARAM key : {static_cast<WPARAM>(VK_RETURN), static_cast<WPARAM>(VK_ESCAPE)}) {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }
    drainPosted(page, button);
}

void click(HWND page, int id) {
    // A disabled button ignores BM_CLICK, so the check fails early with the control's id.
    expect(enabled(page, id), "control " + std::to_string(id) + " is disabled");
    DWORD_PTR ignored = 0;
    // Sent, so this returns only when the click handler does; a handler that opens a modal box
    // does not return within 10 seconds, which is why clickPosted posts instead.
    if (!SendMessageTimeoutW(control(page, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored)) {
        fail("click on " + std::to_string(id) + " did not return");
    }
}

void clickPosted(HWND page, int id) {
    expect(enabled(page, id), "control " + std::to_string(id) + " is disabled");
    // clickPosted still demands an enabled control; to send a disabled button's command a case
    // posts WM_COMMAND itself.
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(page, id)));
}

// ---------- memory in the program's process ----------

Remote::Remote(DWORD pid, size_t size) {
    // The process handle and committed read/write block live as long as the Remote; the destructor
    // releases both.
    process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) fail("cannot open the program's process");
    memory = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) {
        CloseHandle(process);
        fail("cannot allocate in the program's process");
    }
}

Remote::~Remote() {
    VirtualFreeEx(process, memory, 0, MEM_RELEASE);
    CloseHandle(process);
}

void Remote::write(const void* data, size_t size, size_t offset) {
    WriteProcessMemory(process, static_cast<char*>(memory) + offset, data, size, nullptr);
}

void Remote::read(void* data, size_t size, size_t offset) {
    ReadProcessMemory(process, static_cast<char*>(memory) + offset, data, size, nullptr);
}

int rowCount(HWND list) {
    // This message carries no pointer, so a plain send works across processes.
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring cellText(DWORD pid, HWND list, int row, int column) {
    // Block layout: the LVITEMW at offset 0 and its text buffer at 512, up to 1000 characters
    // (2000 bytes); pszText points into the block because the control writes through it in its own
    // process.
    Remote remote(pid, 4096);
    LVITEMW item = {};
    item.iSubItem = column;
    item.cchTextMax = 1000;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(512));
    remote.write(&item, sizeof(item));
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), remote.at());
    wchar_t buffer[1001] = {};
    // 2000 bytes fill buffer[0..999] only, so buffer[1000] stays 0 and the result is always
    // terminated.
    remote.read(buffer, 2000, 512);
    return buffer;
}

std::wstring treeItemText(DWORD pid, HWND tree, HTREEITEM item) {
    Remote remote(pid, 4096);
    TVITEMW query = {};
    // TVIF_HANDLE picks the item by hItem; the block layout is the same as in cellText.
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

// ---------- screenshots and verdicts ----------

void screenshot(HWND window, const std::wstring& path, DWORD settleMs) {
    // With a settle time the window and its children are repainted first and the sleep lets
    // drawing finish before the copy.
    if (settleMs != 0) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sleep(settleMs);
    }
    RECT rect;
    // A window whose rectangle cannot be read or has no area writes no file.
    if (!GetWindowRect(window, &rect)) return;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height makes a bottom-up DIB, the row order a BMP file stores, so the bits are
    // written as they are.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Copies from the screen, so anything overlapping the window is captured too.
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        GdiFlush();
        // 24-bit rows are padded to a multiple of 4 bytes: width 101 gives 303 bytes, rounded to
        // 304.
        DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header = {};
        // The BMP file signature.
        header.bfType = 0x4D42;
        // Pixels follow the 14-byte file header and 40-byte info header with no palette, at offset
        // 54.
        header.bfOffBits = sizeof(header) + sizeof(info.bmiHeader);
        header.bfSize = header.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, &header, sizeof(header), &written, nullptr);
            WriteFile(file, &info.bmiHeader, sizeof(info.bmiHeader), &written, nullptr);
            WriteFile(file, bits, imageSize, &written, nullptr);
            CloseHandle(file);
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void Context::shot(HWND window, const std::string& page) const {
    // Files land in the log folder as <case>-<page>.bmp, e.g. hfsplus-standard-scanned.bmp.
    screenshot(window, logs + L"\\" + widen(name + "-" + page) + L".bmp");
}

// Only Failure is caught; it prints FAIL with the reason and returns 1, which wmain returns as the
// exit code. Output is flushed so the runner reads the line even if the process ends abruptly.
int runCase(const std::string& name, const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& failure) {
        std::printf("FAIL %s: %s\n", name.c_str(), failure.why.c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("PASS %s\n", name.c_str());
    std::fflush(stdout);
    return 0;
}

// Samples the 10 pixels from 12 to 3 pixels left of the client area's right edge, 8 pixels down,
// after a repaint. A pixel counts as blue when its blue exceeds its red by more than 40, e.g. (30,
// 60, 200): 200 > 70; an unreadable pixel does not count, and all 10 must be blue.
void expectBannerAcrossPage(HWND page) {
    RECT client;
    GetClientRect(page, &client);
    RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC screen = GetDC(nullptr);
    int blue = 0, tested = 0;
    for (int x = client.right - 12; x < client.right - 2; ++x) {
        POINT at = {x, 8};
        ClientToScreen(page, &at);
        COLORREF c = GetPixel(screen, at.x, at.y);
        ++tested;
        if (c != CLR_INVALID && GetBValue(c) > GetRValue(c) + 40) ++blue;
    }
    ReleaseDC(nullptr, screen);
    expect(blue == tested, "the banner leaves a strip at the right of the page");
}

}  // namespace guitest
