// What the GUI test drivers share: the program under test started and ended, failures
// as exceptions, waits, finding windows, pages and message boxes of a process, control
// states and clicks through window messages, list rows read through memory in the
// program's process, screenshots, and the one-line verdict of a case.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace guitest {

// ---------- failures, text, environment ----------

struct Failure {
    std::string why;
};

[[noreturn]] void fail(const std::string& why);
void expect(bool condition, const std::string& what);

// ASCII only: anything else becomes '?'.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

// A variable the runner set; a missing one fails the case.
std::wstring env(const char* name);

// Long paths go to the file functions with the \\?\ prefix: it lifts the MAX_PATH limit.
std::wstring longForm(const std::wstring& path);

// ---------- the program under test ----------

// Ends the program, if it still runs, when it goes out of scope.
struct Program {
    PROCESS_INFORMATION info = {};
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { kill(); }
    void kill();
    DWORD pid() const { return info.dwProcessId; }
    bool running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
};

// Starts `exe` (quoted, then `arguments`) in the current folder `folder`.
void start(Program& program, const std::wstring& exe, const std::wstring& folder,
           const std::wstring& arguments = L"");
DWORD waitForExit(Program& program, DWORD ms = 20000);

// ---------- windows ----------

// How long waitFor and the helpers built on it wait when they are given no time (0).
void setDefaultWait(DWORD ms);

std::wstring className(HWND window);
// The window's text, asked with WM_GETTEXT (a hung window gives up after 5 s).
std::wstring textOf(HWND window);
// The visible top-level windows of a process, in z-order.
std::vector<HWND> topWindows(DWORD pid);
// Polls `probe` until it gives a window; fails with "timed out waiting for `what`".
HWND waitFor(const std::function<HWND()>& probe, const std::string& what, DWORD ms = 0);
// Waits until the window is shown and its thread has finished setting it up: the
// process has gone idle once (WaitForInputIdle) and the thread answers a message sent
// to the window, which it does only from its message loop, that is, after
// WM_INITDIALOG and whatever the window's creation ran has returned. Returns `window`.
HWND waitUntilReady(HWND window, const std::string& what, DWORD ms = 0);

// The visible dialog that holds control `mark` and has this caption.
HWND findPage(DWORD pid, int mark, const std::wstring& caption = L"Grenvale");
// The page, once it is ready (waitUntilReady).
HWND waitForPage(const Program& program, int mark, const std::string& name,
                 const std::wstring& caption = L"Grenvale");

// A message box: a dialog with the static 0xFFFF that holds its text.
HWND findMessageBox(DWORD pid, std::wstring* text = nullptr);
// The visible top-level window of any process with this class and caption, once it is
// ready (waitUntilReady); for programs the driver did not start itself.
HWND waitForTopWindow(const wchar_t* windowClass, const std::wstring& caption, DWORD ms = 0);

// Waits for a message box with this text and caption (any caption when empty), answers
// it with `button` and waits for it to close.
void answerMessageBox(const Program& program, const std::wstring& text, int button, const std::wstring& caption,
                      DWORD ms = 0);
// The same for a box whose text starts with `head`; returns its whole text.
std::wstring answerMessageBoxStartingWith(const Program& program, const std::wstring& head, int button,
                                          const std::wstring& caption = L"", DWORD ms = 0);
void expectNoMessageBox(const Program& program);

// ---------- controls of a page ----------

HWND control(HWND page, int id);
bool visible(HWND page, int id);
bool enabled(HWND page, int id);
bool checked(HWND page, int id);
std::wstring text(HWND page, int id);
void setText(HWND page, int id, const std::wstring& value);
void expectText(HWND page, int id, const std::wstring& expected);
// Waits until every message posted to the thread of `page` before this call has been
// handled: posts the pushed state to the page's button `button` and waits until the
// button shows it (messages of one thread are handled in the order they were posted),
// then clears it again. For checks that something posted did nothing.
void drainPosted(HWND page, int button, DWORD ms = 0);
// Enter and Escape posted to the page's control `id` as key presses, and handled (drained
// through `button`). The caller checks that neither acted.
void pressEnterAndEscape(HWND page, int id, int button);
// A click whose handler returns without a modal box: sent, so it is done on return.
void click(HWND page, int id);
// A click whose handler may open a message box or a page: posted.
void clickPosted(HWND page, int id);

// ---------- memory in the program's process ----------

// A block allocated in another process, for the control messages that take pointers.
struct Remote {
    HANDLE process = nullptr;
    void* memory = nullptr;
    Remote(DWORD pid, size_t size);
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    ~Remote();
    void write(const void* data, size_t size, size_t offset = 0);
    void read(void* data, size_t size, size_t offset = 0);
    LPARAM at(size_t offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(memory) + offset); }
};

// List-view rows of another process.
int rowCount(HWND list);
std::wstring cellText(DWORD pid, HWND list, int row, int column);
// The text of a tree-view item of another process.
std::wstring treeItemText(DWORD pid, HWND tree, HTREEITEM item);

// ---------- screenshots and verdicts ----------

// The window as the screen shows it, as a 24-bit BMP. The window is redrawn and given
// `settleMs` to paint first; 0 takes the screen as it is.
void screenshot(HWND window, const std::wstring& path, DWORD settleMs = 300);

// Where a case runs: the programs' folder, its work and log folders, and its name.
struct Context {
    std::wstring bin, work, logs;
    std::string name;
    // LOG_DIR\NAME-PAGE.bmp
    void shot(HWND window, const std::string& page) const;
};

// Runs one case and prints "PASS name" or "FAIL name: why"; returns the exit status.
int runCase(const std::string& name, const std::function<void()>& body);

// The page banner spans the page: the last pixels of its row are the banner's blue, not
// the page's grey.
void expectBannerAcrossPage(HWND page);

}  // namespace guitest
