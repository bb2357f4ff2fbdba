// Checks the class-library layer and the window sinks on a real message loop (under
// Wine in CI): the key filter of the pages, modeless pages that delete themselves, a
// quit posted inside a nested modal run, worker threads that send progress, status and
// tree inserts to a page that waits for them while pumping messages, the side table of
// wide tree values, icon caching by lower-case extension, red items through custom
// draw, and message boxes with the default caption.
// Prints one "PASS name" or "FAIL name: why" line per check; exits 1 when one failed.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/window_sinks.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/worker_thread.h"

namespace {

constexpr UINT kStepMessage = WM_APP + 1;
int failures = 0;

void report(const char* name, bool ok, const std::string& why = {}) {
    if (ok) {
        std::printf("PASS %s\n", name);
    } else {
        std::printf("FAIL %s: %s\n", name, why.c_str());
        ++failures;
    }
    std::fflush(stdout);
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

int pagesAlive = 0;

class SelfDeletingPage : public ui::Dialog {
public:
    explicit SelfDeletingPage(ui::Dialog* parent) : ui::Dialog(201, parent) {
        setDeleteOnDestroy(true);
        ++pagesAlive;
    }
    ~SelfDeletingPage() override { --pagesAlive; }

protected:
    // The wizard's EXIT: end, then quit the whole modal chain.
    void onOK() override {
        endDialog(IDOK);
        PostQuitMessage(0);
    }
};

// A page with the wizard's key filter, or without it for the contrast.
class TestPage : public ui::Dialog {
public:
    explicit TestPage(bool dropKeys) : ui::Dialog(200), dropKeys_(dropKeys) {}
    bool okPressed = false;
    int step = 0;
    std::function<void(TestPage&)> onStep;

    ui::ProgressBar bar;
    ui::Static status;
    ui::TreeView tree;

    bool preTranslateMessage(MSG& msg) override {
        if (dropKeys_ && ui::isEnterOrEscapeKeyDown(msg)) return true;
        return ui::Dialog::preTranslateMessage(msg);
    }

protected:
    bool onInitDialog() override {
        bind(bar, 1001);
        bind(status, 1002);
        bind(tree, 1003);
        PostMessageW(hwnd(), kStepMessage, 0, 0);
        return true;
    }
    void onOK() override {
        okPressed = true;
        endDialog(IDOK);
    }
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (ui::relayProgressMessage(message, wParam, lParam, bar)) {
            result = 0;
            return true;
        }
        if (message == kStepMessage) {
            if (onStep) onStep(*this);
            ++step;
            return true;
        }
        return false;
    }

private:
    bool dropKeys_;
};

void postKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

// Enter and Escape reach IsDialogMessage only on a page without the filter.
void checkKeyFilter() {
    for (bool drop : {true, false}) {
        TestPage page(drop);
        page.onStep = [](TestPage& p) {
            if (p.step == 0) {
                HWND ok = p.item(IDOK);
                SetFocus(ok);
                postKey(ok, VK_RETURN);
                postKey(ok, VK_ESCAPE);
                PostMessageW(p.hwnd(), kStepMessage, 0, 0);
            } else {
                // Keys went first: a page still open here dropped both.
                p.endDialog(1234);
            }
        };
        INT_PTR result = page.doModal();
        if (drop) {
            report("key-filter-drops-enter-and-escape", result == 1234 && !page.okPressed,
                   "modal result " + std::to_string(result));
        } else {
            report("no-filter-enter-presses-default", result == IDOK && page.okPressed,
                   "modal result " + std::to_string(result));
        }
    }
}

// A modeless page deletes itself when destroyed; its EXIT quits the modal run around it,
// and the quit is posted again for whoever runs outside.
void checkModelessAndQuit() {
    TestPage page(true);
    bool deleted = false, created = false;
    page.onStep = [&](TestPage& p) {
        if (p.step == 0) {
            auto* first = new SelfDeletingPage(&p);
            created = first->create();
            first->show();
            first->destroyWindow();
            deleted = pagesAlive == 0;
            auto* second = new SelfDeletingPage(&p);
            second->create();
            second->show();
            PostMessageW(second->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    };
    INT_PTR result = page.doModal();
    MSG msg;
    bool quitAgain = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    report("modeless-page-deletes-itself", created && deleted,
           created ? "object still alive" : "create failed");
    report("quit-ends-modal-run-and-is-posted-again", result == -1 && quitAgain,
           "result " + std::to_string(result) + (quitAgain ? "" : ", no quit after the run"));
    // The second page's window went with the program's windows; its object is gone too.
    report("modeless-page-deleted-with-owner", pagesAlive == 0, std::to_string(pagesAlive) + " pages alive");
}

int itemImage(HWND tree, HTREEITEM item) {
    TVITEMW query = {};
    query.mask = TVIF_IMAGE | TVIF_HANDLE;
    query.hItem = item;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query));
    return query.iImage;
}

// A worker that reports through all the sinks while the page waits pumping messages.
void checkWorkerAndSinks() {
    TestPage page(true);
    platform::win32::WindowTreeSink treeSink;
    bool waited = false, endedWhileRunning = false;
    int treeItems = -1;
    int barAtEnd = -1, rangeAtEnd = -1, hugeRange = -1, hugePos = -1;
    std::wstring statusAtEnd;
    page.onStep = [&](TestPage& p) {
        if (p.step != 0) return;
        treeSink.setTree(p.tree.hwnd());
        treeSink.useSystemImageList();
        ui::WorkerThread worker;
        worker.start([&, pageWindow = p.hwnd(), statusWindow = p.status.hwnd()] {
            platform::win32::WindowProgressSink progress(pageWindow);
            platform::win32::WindowStatusSink status(statusWindow);
            progress.setRange(1000);
            for (uint64_t i = 0; i <= 1000; i += 10) progress.setPosition(i);
            status.setStatus(L"Reading records...");
            // Tree inserts from a worker are sent to the tree's thread, like the scans'.
            auto folder = treeSink.insertItem(platform::kTreeRoot, L"Docs", true, 5);
            auto file = treeSink.insertItem(folder, L"Report.TXT", false, 0x100000001ull);
            treeSink.insertItem(folder, L"notes.txt", false, 7);
            treeSink.setItemRed(file);
            treeSink.expandItem(folder);
            status.setStatus(L"done");
            Sleep(200);
        });
        waited = worker.waitPumping(20000);
        endedWhileRunning = !worker.isStarted();
        treeItems = p.tree.count();
        barAtEnd = p.bar.pos();
        rangeAtEnd = p.bar.rangeHigh();
        statusAtEnd = p.status.text();

        // A range past INT_MAX is scaled; the positions follow the same scale.
        ui::WorkerThread wide;
        wide.start([pageWindow = p.hwnd()] {
            platform::win32::WindowProgressSink progress(pageWindow);
            progress.setRange(1ull << 40);
            progress.setPosition(1ull << 39);
        });
        wide.waitPumping(20000);
        hugeRange = p.bar.rangeHigh();
        hugePos = p.bar.pos();
        p.endDialog(IDCANCEL);
    };
    page.doModal();
    report("wait-pumping-serves-a-sending-worker", waited && endedWhileRunning, "the wait timed out");
    report("progress-relay-reaches-the-bar", barAtEnd == 1000 && rangeAtEnd == 1000,
           "bar " + std::to_string(barAtEnd) + " of " + std::to_string(rangeAtEnd));
    report("tree-inserts-from-a-worker", treeItems == 3, std::to_string(treeItems) + " items");
    report("status-sink-sets-the-text", statusAtEnd == L"done", "status \"" + narrow(statusAtEnd) + "\"");
    report("wide-progress-range-is-scaled",
           hugeRange > 0 && hugeRange <= INT_MAX && hugePos > 0 && hugePos >= hugeRange / 2 - 1 &&
               hugePos <= hugeRange / 2 + 1,
           "range " + std::to_string(hugeRange) + " position " + std::to_string(hugePos));
}

// The tree sink's values, icons and red items, on a page of its own.
void checkTreeSink() {
    TestPage page(true);
    std::string why;
    bool ok = false;
    page.onStep = [&](TestPage& p) {
        if (p.step != 0) return;
        platform::win32::WindowTreeSink sink(p.tree.hwnd());
        sink.useSystemImageList();
        auto folder = sink.insertItem(platform::kTreeRoot, L"Docs", true, 5);
        auto big = sink.insertItem(folder, L"Report.TXT", false, 0x100000001ull);
        auto small = sink.insertItem(folder, L"notes.txt", false, 7);
        auto other = sink.insertItem(folder, L"setup.ini", false, 9);
        auto h = [](platform::TreeItem item) { return platform::win32::WindowTreeSink::toHandle(item); };
        sink.setItemRed(big);
        sink.expandItem(folder);
        HWND tree = p.tree.hwnd();
        if (folder == platform::kNoTreeItem || big == platform::kNoTreeItem) {
            why = "insert failed";
        } else if (sink.itemValue(h(folder)) != 5 || sink.itemValue(h(big)) != 0x100000001ull ||
                   sink.itemValue(h(small)) != 7) {
            why = "item values did not come back";
        } else if (itemImage(tree, h(big)) != itemImage(tree, h(small))) {
            why = "TXT and txt got different icons";
        } else if (itemImage(tree, h(folder)) < 0 || itemImage(tree, h(other)) < 0) {
            why = "no icon index";
        } else if (!(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h(folder)),
                                  TVIS_EXPANDED) &
                     TVIS_EXPANDED)) {
            why = "folder not expanded";
        } else {
            NMTVCUSTOMDRAW draw = {};
            draw.nmcd.hdr.hwndFrom = tree;
            draw.nmcd.hdr.code = NM_CUSTOMDRAW;
            draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            draw.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(h(big));
            draw.clrText = RGB(0, 0, 0);
            LRESULT result = 0;
            bool handled = sink.handleCustomDraw(&draw.nmcd.hdr, result);
            NMTVCUSTOMDRAW plain = draw;
            plain.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(h(small));
            plain.clrText = RGB(0, 0, 0);
            LRESULT plainResult = 0;
            sink.handleCustomDraw(&plain.nmcd.hdr, plainResult);
            if (!handled || draw.clrText != RGB(255, 0, 0) || plain.clrText != RGB(0, 0, 0)) {
                why = "red text not set by custom draw";
            } else {
                sink.clearTree();
                if (p.tree.count() != 0 || sink.isRed(h(big))) {
                    why = "clear left items";
                } else {
                    ok = true;
                }
            }
        }
        p.endDialog(IDCANCEL);
    };
    page.doModal();
    report("tree-sink-values-icons-red-expand-clear", ok, why);
}

// Answers the next message box with this caption, and reads its text.
struct BoxAnswer {
    std::wstring caption;
    int button;
    std::wstring text;
    bool found = false;
};

// The box exists, with its caption, before it has set its text: it is read once the box
// is shown and its thread answers from the box's message loop.
void answerBox(BoxAnswer& answer) {
    DWORD start = GetTickCount();
    while (!answer.found && GetTickCount() - start < 30000) {
        HWND box = FindWindowW(L"#32770", answer.caption.c_str());
        DWORD_PTR ignored = 0;
        if (box != nullptr && IsWindowVisible(box) &&
            SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored)) {
            wchar_t text[256] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 256);
            answer.text = text;
            answer.found = true;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer.button, BN_CLICKED), 0);
        }
        Sleep(50);
    }
}

void checkMessageSink() {
    report("default-caption-is-program-name", ui::defaultCaption() == L"ui_selftest",
           "caption \"" + narrow(ui::defaultCaption()) + "\"");
    platform::win32::WindowMessageSink sink;
    {
        BoxAnswer answer{L"ui_selftest", IDYES, {}};
        std::thread helper(answerBox, std::ref(answer));
        auto result =
            sink.show(L"Overwrite?", L"", platform::MessageIcon::Question, platform::MessageButtons::YesNo);
        helper.join();
        report("message-box-default-caption-yes",
               answer.found && answer.text == L"Overwrite?" && result == platform::MessageResult::Yes,
               answer.found ? "text \"" + narrow(answer.text) + "\"" : "no box with the default caption");
    }
    {
        BoxAnswer answer{L"Grenvale", IDNO, {}};
        std::thread helper(answerBox, std::ref(answer));
        auto result = sink.show(L"Do you want to Close Application ?", L"Grenvale",
                                platform::MessageIcon::Information, platform::MessageButtons::YesNo);
        helper.join();
        report("message-box-caption-no", answer.found && result == platform::MessageResult::No,
               answer.found ? "answer not No" : "no box with the caption");
    }
}

// The handle of an ended worker stays valid until it is joined.
void checkWorkerHandle() {
    ui::WorkerThread worker;
    std::atomic<bool> ran{false};
    worker.start([&] { ran = true; });
    for (int i = 0; i < 200 && worker.isRunning(); ++i) Sleep(10);
    DWORD code = 12345;
    bool valid = worker.isStarted() && GetExitCodeThread(worker.handle(), &code) && code == 0;
    worker.join();
    report("worker-handle-valid-until-joined", ran && valid && !worker.isStarted(), "handle not kept");
}

class SelfTestApp : public ui::Application {
public:
    bool initInstance() override {
        initCommonControls(ICC_WIN95_CLASSES);
        checkKeyFilter();
        checkModelessAndQuit();
        checkWorkerHandle();
        checkWorkerAndSinks();
        checkTreeSink();
        checkMessageSink();
        return false;
    }
};

SelfTestApp app;

}  // namespace

int wmain() {
    app.run(GetModuleHandleW(nullptr));
    return failures == 0 ? 0 : 1;
}
