// Thin wrappers over the common controls: an HWND and a few SendMessage calls. They own
// nothing; the dialog owns the windows. Bind them in onInitDialog with Dialog::bind.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

namespace ui {

// Holds a window handle without owning it: copying a wrapper copies only the handle, and
// destroying one leaves the window alone.
class Window {
public:
    Window() = default;
    explicit Window(HWND window) : hwnd_(window) {}
    // Rebinds the wrapper to another handle; nullptr unbinds it.
    void attach(HWND window) { hwnd_ = window; }
    HWND hwnd() const { return hwnd_; }
    // True once a handle is bound, whether or not its window still exists.
    explicit operator bool() const { return hwnd_ != nullptr; }

    // Every message-based member goes through here and waits for the window to answer.
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return SendMessageW(hwnd_, message, wParam, lParam);
    }
    void setText(const std::wstring& text) const { SetWindowTextW(hwnd_, text.c_str()); }
    std::wstring text() const;
    void enable(bool on = true) const { EnableWindow(hwnd_, on ? TRUE : FALSE); }
    bool isEnabled() const { return IsWindowEnabled(hwnd_) != FALSE; }
    void show(int command = SW_SHOW) const { ShowWindow(hwnd_, command); }
    bool isVisible() const { return IsWindowVisible(hwnd_) != FALSE; }
    void setFocus() const { SetFocus(hwnd_); }
    void redraw() const { InvalidateRect(hwnd_, nullptr, TRUE); }

protected:
    HWND hwnd_ = nullptr;
};

class Button : public Window {
public:
    // BST_UNCHECKED, BST_CHECKED, or BST_INDETERMINATE for a three-state box.
    int check() const { return static_cast<int>(send(BM_GETCHECK)); }
    bool isChecked() const { return check() == BST_CHECKED; }
    void setCheck(int state) const { send(BM_SETCHECK, static_cast<WPARAM>(state)); }
    // The bool overload picks checked or unchecked; the int overload takes any BST_ value,
    // including indeterminate.
    void setCheck(bool on) const { setCheck(on ? BST_CHECKED : BST_UNCHECKED); }
    void click() const { send(BM_CLICK); }
};

class Static : public Window {};

class Edit : public Window {
public:
    void setReadOnly(bool on) const { send(EM_SETREADONLY, on ? TRUE : FALSE); }
    // EM_SETLIMITTEXT takes a count of characters.
    void setLimit(int characters) const { send(EM_SETLIMITTEXT, static_cast<WPARAM>(characters)); }
};

class ProgressBar : public Window {
public:
    // The low end goes in wParam and the high end in lParam, both as 32-bit values.
    void setRange32(int low, int high) const { send(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
    void setPos(int position) const { send(PBM_SETPOS, static_cast<WPARAM>(position)); }
    int pos() const { return static_cast<int>(send(PBM_GETPOS)); }
    // PBM_GETRANGE with FALSE returns the high end of the range.
    int rangeHigh() const { return static_cast<int>(send(PBM_GETRANGE, FALSE)); }
};

// A page's relay of its worker's progress (WM_USER+1 position, WM_USER+2 range) to its
// bar: call from onMessage; true when the message was one of the two (answer 0).
bool relayProgressMessage(UINT message, WPARAM wParam, LPARAM lParam, const ProgressBar& bar);

class ComboBox : public Window {
public:
    // Returns the new item's index, or a negative error value.
    int addString(const std::wstring& text) const {
        return static_cast<int>(send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    }
    int count() const { return static_cast<int>(send(CB_GETCOUNT)); }
    // -1 (CB_ERR) when nothing is selected.
    int curSel() const { return static_cast<int>(send(CB_GETCURSEL)); }
    // An index of -1 clears the selection.
    void setCurSel(int index) const { send(CB_SETCURSEL, static_cast<WPARAM>(index)); }
    void resetContent() const { send(CB_RESETCONTENT); }
    std::wstring itemText(int index) const;
};

class ListView : public Window {
public:
    // The style is passed as both mask and value, so only the given flags are turned on and the
    // others keep their state.
    void setExtendedStyle(DWORD style) const { send(LVM_SETEXTENDEDLISTVIEWSTYLE, style, style); }
    int insertColumn(int index, const std::wstring& heading, int width) const;
    // Inserts a row at `index` (count() appends); returns its index or -1.
    int insertItem(int index, const std::wstring& text, LPARAM data = 0) const;
    void setItemText(int row, int column, const std::wstring& text) const;
    std::wstring itemText(int row, int column) const;
    LPARAM itemData(int row) const;
    int count() const { return static_cast<int>(send(LVM_GETITEMCOUNT)); }
    void deleteAllItems() const { send(LVM_DELETEALLITEMS); }
    // Rows after the deleted one move up by one.
    bool deleteItem(int row) const { return send(LVM_DELETEITEM, static_cast<WPARAM>(row)) != 0; }
    // The next row after `start` (-1: from the top) with the state flags (LVNI_SELECTED).
    int nextItem(int start, UINT flags = LVNI_SELECTED) const {
        return static_cast<int>(send(LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
    }
    void select(int row) const;
};

class TreeView : public Window {
public:
    // With TVSIL_STATE this sets the state images that CheckBoxTree uses as its boxes.
    void setImageList(HIMAGELIST list, int kind = TVSIL_NORMAL) const {
        send(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list));
    }
    HTREEITEM insertItem(const std::wstring& text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST, LPARAM data = 0) const;
    bool setItemData(HTREEITEM item, LPARAM data) const;
    LPARAM itemData(HTREEITEM item) const;
    std::wstring itemText(HTREEITEM item) const;
    bool setItemText(HTREEITEM item, const std::wstring& text) const;
    // code is TVE_COLLAPSE, TVE_EXPAND or TVE_TOGGLE; true when the control made the change.
    bool expand(HTREEITEM item, UINT code = TVE_EXPAND) const {
        return send(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)) != 0;
    }
    bool deleteItem(HTREEITEM item) const {
        return send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)) != 0;
    }
    // TVI_ROOT as the item removes every item in the tree.
    bool deleteAllItems() const { return deleteItem(TVI_ROOT); }
    // The item related by the TVGN_ code, or null when there is none.
    HTREEITEM next(HTREEITEM item, UINT code) const {
        return reinterpret_cast<HTREEITEM>(send(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    // The root and selection queries do not use the item, so null is passed.
    HTREEITEM root() const { return next(nullptr, TVGN_ROOT); }
    HTREEITEM child(HTREEITEM item) const { return next(item, TVGN_CHILD); }
    HTREEITEM nextSibling(HTREEITEM item) const { return next(item, TVGN_NEXT); }
    HTREEITEM parentOf(HTREEITEM item) const { return next(item, TVGN_PARENT); }
    HTREEITEM selection() const { return next(nullptr, TVGN_CARET); }
    // Selects with TVGN_CARET, so the item also becomes the caret item.
    bool select(HTREEITEM item) const {
        return send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
    }
    // All items in the tree, at every level.
    int count() const { return static_cast<int>(send(TVM_GETCOUNT)); }
};

}  // namespace ui
