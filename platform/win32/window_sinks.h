// The engine callbacks over real windows: what a page hands its engine on Windows.
// Every call may come from a worker thread. The calls that reach a window owned by the
// user-interface thread (progress by SendMessage, SetWindowText, tree inserts) wait until
// that thread handles them, so a page never waits for its worker with a plain join:
// it waits while pumping messages (ui::WorkerThread::waitPumping).
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/engine_sink.h"

namespace platform::win32 {

// A worker's progress to its page: WM_USER+1 carries the position in wParam, WM_USER+2
// the range (low 0 in wParam, high in lParam). They share the progress bar's numbers for
// other meanings, so they go to the page window, never to the bar.
constexpr UINT kProgressPositionMessage = WM_USER + 1;
constexpr UINT kProgressRangeMessage = WM_USER + 2;

class WindowProgressSink : public ProgressSink {
public:
    enum class Delivery { Send, Post };
    explicit WindowProgressSink(HWND page = nullptr, Delivery delivery = Delivery::Send)
        : page_(page), delivery_(delivery) {}
    void setWindow(HWND page) { page_ = page; }

    void setRange(uint64_t high) override;
    void setPosition(uint64_t position) override;

private:
    void deliver(UINT message, WPARAM wParam, LPARAM lParam);

    HWND page_;
    Delivery delivery_;
    // The bar counts in int: a range past INT_MAX (a sector count) is scaled down by a
    // power of two, and the positions that follow by the same shift.
    unsigned shift_ = 0;
};

// The page's status line: SetWindowTextW on a control.
class WindowStatusSink : public StatusSink {
public:
    explicit WindowStatusSink(HWND control = nullptr) : control_(control) {}
    void setControl(HWND control) { control_ = control; }
    void setStatus(const std::wstring& text) override;

private:
    HWND control_;
};

// MessageBoxW; an empty caption becomes the program's name.
class WindowMessageSink : public MessageSink {
public:
    explicit WindowMessageSink(HWND owner = nullptr) : owner_(owner) {}
    void setOwner(HWND owner) { owner_ = owner; }
    MessageResult show(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                       MessageButtons buttons = MessageButtons::Ok) override;

    static UINT styleFor(MessageIcon icon, MessageButtons buttons);

private:
    HWND owner_;
};

// A folder tree over a common tree view. Items are HTREEITEM values; each carries the
// engine's 64-bit value in its item data. On 32-bit Windows item data holds 32 bits, so a
// value that does not fit is kept in a side table (read it back with itemValue).
// Icons come from the system image list: the folder icon, or the icon of the file name's
// extension, asked of the shell once per lower-case extension.
class WindowTreeSink : public TreeSink {
public:
    explicit WindowTreeSink(HWND tree = nullptr) : tree_(tree) {}
    void setTree(HWND tree) { tree_ = tree; }
    HWND tree() const { return tree_; }

    // Gives the tree the system small-icon list; call once when the page opens.
    void useSystemImageList();

    TreeItem insertItem(TreeItem parent, const std::wstring& text, bool isFolder,
                        uint64_t itemValue) override;
    void setItemRed(TreeItem item) override;
    void expandItem(TreeItem item) override;
    void clearTree() override;

    // The 64-bit value an item was inserted with (0 for an item without one).
    uint64_t itemValue(HTREEITEM item) const;
    bool isRed(HTREEITEM item) const;

    // The red text of deleted entries is drawn through custom draw: the page passes its
    // WM_NOTIFY here; true when this was the tree's custom draw, `result` then holds the
    // answer the page returns.
    bool handleCustomDraw(NMHDR* header, LRESULT& result) const;

    static HTREEITEM toHandle(TreeItem item) {
        return item == kTreeRoot ? TVI_ROOT : reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item));
    }
    static TreeItem fromHandle(HTREEITEM item) {
        return item == nullptr ? kNoTreeItem : static_cast<TreeItem>(reinterpret_cast<uintptr_t>(item));
    }

private:
    int iconFor(const std::wstring& name, bool isFolder);

    HWND tree_;
    mutable std::mutex mutex_;
    int folderIcon_ = -1;
    std::map<std::wstring, int> extensionIcons_;
    std::set<HTREEITEM> redItems_;
    std::map<HTREEITEM, uint64_t> wideValues_;
};

}  // namespace platform::win32
