// The folder trees' control: a common tree view with tri-state check boxes (unchecked,
// checked, some descendants checked) kept in step between parents and children, a text
// colour per item, and the mouse and key behaviour the pages rely on:
//   - a left press selects the item under the cursor; only a press exactly on an item's
//     label (hit flags TVHT_ONITEMLABEL) sends the parent WM_USER+117 (wParam the hit
//     flags, lParam the item); a press on a check box changes nothing; a press on the
//     expand button expands or collapses the item;
//   - a right press selects the item and sends WM_USER+118 (lParam the item) to the
//     main window;
//   - the space bar toggles the selected item's check box.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <map>
#include <string>

#include "ui/controls.h"
#include "ui/window_subclass.h"

namespace ui {

class CheckBoxTree : public TreeView {
public:
    enum CheckState { kUnchecked = 1, kChecked = 2, kTriState = 3 };
    static constexpr UINT kLabelClickMessage = WM_USER + 117;
    static constexpr UINT kRightPressMessage = WM_USER + 118;

    CheckBoxTree() = default;
    ~CheckBoxTree();
    CheckBoxTree(const CheckBoxTree&) = delete;
    CheckBoxTree& operator=(const CheckBoxTree&) = delete;

    // Takes over the tree window (attach it first): the check-box images and the mouse,
    // key and drawing behaviour. `smartCheck` keeps parents and children in step.
    bool Initialize(bool checkBoxes, bool smartCheck);
    void SetSmartCheck(bool on) { smartCheck_ = on; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    // Where WM_USER+118 goes; the tree's top-level window when not set.
    void SetMainWindow(HWND window) { mainWindow_ = window; }

    // A new item, unchecked, last among its siblings; its ancestors are recounted.
    HTREEITEM InsertItem(const std::wstring& text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST, LPARAM data = 0);
    // Sets the item's box; under smart check every descendant takes the same state and
    // each ancestor shows checked, unchecked or tri-state by its descendants.
    bool SetCheck(HTREEITEM item, bool checked);
    // Checked only when the item (and, under smart check, every descendant) is.
    bool GetCheck(HTREEITEM item) const;
    CheckState GetCheckState(HTREEITEM item) const;

    void SetItemTextColor(HTREEITEM item, COLORREF color);
    // The colour set for the item, or CLR_DEFAULT.
    COLORREF GetItemTextColor(HTREEITEM item) const;

    bool Expand(HTREEITEM item, UINT code);
    // Removes the item and its descendants; the ancestors are recounted.
    bool DeleteItem(HTREEITEM item);
    bool DeleteAllItems();

    // The kit's registered messages ("WM_XHTMLTREE_CHECKBOX_CLICKED", ...).
    static UINT checkboxClickedMessage();
    static UINT itemExpandedMessage();
    static UINT displayTooltipMessage();
    static UINT initTooltipMessage();

private:
    static LRESULT treeProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    static LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);
    LRESULT onTreeMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    bool customDraw(NMTVCUSTOMDRAW& draw, LRESULT& result) const;
    void setState(HTREEITEM item, CheckState state) const;
    void setSubtree(HTREEITEM item, CheckState state) const;
    void recountAncestors(HTREEITEM item) const;
    CheckState stateFromChildren(HTREEITEM item) const;
    void forgetSubtree(HTREEITEM item);

    HIMAGELIST stateImages_ = nullptr;
    HWND parent_ = nullptr;
    HWND mainWindow_ = nullptr;
    bool smartCheck_ = true;
    bool readOnly_ = false;
    std::map<HTREEITEM, COLORREF> colors_;
    WindowSubclass treeSubclass_;
};

}  // namespace ui
