/*
 * Drives a tree view whose state images serve as check boxes: an item's state image index (1
 * unchecked, 2 checked, 3 tri-state) is the only store of its check, read and written through
 * item-state messages. Under smart check, SetCheck pushes a state down the whole subtree and
 * recountAncestors then walks upward, deriving each parent from its children; InsertItem and
 * DeleteItem recount the same way. Per-item text colours live in a map keyed by item handle and
 * are applied through the parent's custom-draw notification, which a subclass on the parent window
 * intercepts. A second subclass on the tree itself replaces the mouse and space-bar handling.
 * Initialize must run after the tree window is attached and installs both subclasses; the
 * destructor removes them.
 */
#include "ui/checkbox_tree.h"

#include <vector>

namespace ui {
namespace {

constexpr UINT_PTR kSubclassId = 0x58485431;  // one id for the tree and for its parent
constexpr int kBoxSize = 16;

// Four state images: none, unchecked, checked, tri-state (a filled square in the box).
HIMAGELIST makeStateImages() {
    // Built as one 64x16 strip of four 16-pixel cells, which ImageList_Add splits into images 0 to
    // 3 by the list's image width; cell 0 stays plain white because state image 0 means no box.
    HIMAGELIST list = ImageList_Create(kBoxSize, kBoxSize, ILC_COLOR24, 4, 0);
    if (list == nullptr) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kBoxSize * 4, kBoxSize);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all = {0, 0, kBoxSize * 4, kBoxSize};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(memory, &all, white);
    for (int i = 1; i < 4; ++i) {
        // A 13-pixel box inset 2 pixels into cell i; for i = 2 the left edge is 34 and the right
        // edge 47.
        RECT box = {i * kBoxSize + 2, 2, i * kBoxSize + 15, 15};
        UINT flags = DFCS_BUTTONCHECK | DFCS_FLAT;
        if (i == CheckBoxTree::kChecked) flags |= DFCS_CHECKED;
        DrawFrameControl(memory, &box, DFC_BUTTON, flags);
        if (i == CheckBoxTree::kTriState) {
            // A 7x7 dark square inside the tri-state box; in cell 3 it spans x 53 to 60.
            RECT inner = {i * kBoxSize + 5, 5, i * kBoxSize + 12, 12};
            HBRUSH fill = CreateSolidBrush(RGB(64, 64, 64));
            FillRect(memory, &inner, fill);
            DeleteObject(fill);
        }
    }
    DeleteObject(white);
    // The bitmap is deselected from the memory DC before it is handed to the list.
    SelectObject(memory, old);
    ImageList_Add(list, bitmap, nullptr);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return list;
}

}  // namespace

UINT CheckBoxTree::checkboxClickedMessage() {
    // Registered once, on the first call; the same string yields the same id in every process, so
    // other windows can match it.
    static UINT message = RegisterWindowMessageW(L"WM_XHTMLTREE_CHECKBOX_CLICKED");
    return message;
}
UINT CheckBoxTree::itemExpandedMessage() {
    static UINT message = RegisterWindowMessageW(L"WM_XHTMLTREE_ITEM_EXPANDED");
    return message;
}
UINT CheckBoxTree::displayTooltipMessage() {
    static UINT message = RegisterWindowMessageW(L"WM_XHTMLTREE_DISPLAY_TOOLTIP");
    return message;
}
UINT CheckBoxTree::initTooltipMessage() {
    static UINT message = RegisterWindowMessageW(L"WM_XHTMLTREE_INIT_TOOLTIP");
    return message;
}

CheckBoxTree::~CheckBoxTree() {
    // Both subclasses come off before the image list goes; IsWindow skips a parent window that has
    // already died.
    treeSubclass_.detach();
    if (parent_ != nullptr && IsWindow(parent_)) {
        RemoveWindowSubclass(parent_, &CheckBoxTree::parentProc, kSubclassId);
    }
    if (stateImages_ != nullptr) ImageList_Destroy(stateImages_);
}

bool CheckBoxTree::Initialize(bool checkBoxes, bool smartCheck) {
    // Fails when no tree window has been attached yet.
    if (hwnd_ == nullptr) return false;
    smartCheck_ = smartCheck;
    // Calling these forces each message to be registered now, before any notification goes out.
    checkboxClickedMessage();
    itemExpandedMessage();
    displayTooltipMessage();
    initTooltipMessage();
    // The images are made only once, so a second Initialize reuses them; without checkBoxes no
    // state image list is set and the space bar toggles nothing.
    if (checkBoxes && stateImages_ == nullptr) {
        stateImages_ = makeStateImages();
        if (stateImages_ != nullptr) setImageList(stateImages_, TVSIL_STATE);
    }
    treeSubclass_.attach(hwnd_, &CheckBoxTree::treeProc, this);
    // The item colours are drawn through the parent's custom-draw notification.
    parent_ = GetParent(hwnd_);
    // The reference data is this object, which parentProc casts back.
    if (parent_ != nullptr) {
        SetWindowSubclass(parent_, &CheckBoxTree::parentProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
    return true;
}

void CheckBoxTree::setState(HTREEITEM item, CheckState state) const {
    TVITEMW change = {};
    change.mask = TVIF_STATE | TVIF_HANDLE;
    change.hItem = item;
    // The index goes into bits 12 to 15 of the item state; kChecked (2) becomes 0x2000.
    change.state = INDEXTOSTATEIMAGEMASK(state);
    change.stateMask = TVIS_STATEIMAGEMASK;
    send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change));
}

CheckBoxTree::CheckState CheckBoxTree::GetCheckState(HTREEITEM item) const {
    auto state =
        static_cast<UINT>(send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_STATEIMAGEMASK));
    // Index 0 (no image) or any index other than 2 or 3 reads as unchecked.
    UINT index = (state & TVIS_STATEIMAGEMASK) >> 12;
    if (index == kChecked) return kChecked;
    if (index == kTriState) return kTriState;
    return kUnchecked;
}

bool CheckBoxTree::GetCheck(HTREEITEM item) const {
    // A null item reads as unchecked instead of being sent to the control.
    return item != nullptr && GetCheckState(item) == kChecked;
}

void CheckBoxTree::setSubtree(HTREEITEM item, CheckState state) const {
    // Iterative: a deep folder chain must not use up the stack.
    std::vector<HTREEITEM> pending{item};
    // Each item popped takes the state and pushes its children, so the whole subtree is covered,
    // depth first.
    while (!pending.empty()) {
        HTREEITEM current = pending.back();
        pending.pop_back();
        setState(current, state);
        for (HTREEITEM c = child(current); c != nullptr; c = nextSibling(c)) pending.push_back(c);
    }
}

CheckBoxTree::CheckState CheckBoxTree::stateFromChildren(HTREEITEM item) const {
    bool any = false, all = true, some = false;
    // Example: children checked and unchecked give tri-state; checked and checked give checked; a
    // single tri-state child also gives tri-state, being neither all-checked nor unchecked.
    for (HTREEITEM c = child(item); c != nullptr; c = nextSibling(c)) {
        any = true;
        CheckState state = GetCheckState(c);
        if (state != kChecked) all = false;
        if (state != kUnchecked) some = true;
    }
    // A leaf keeps its own state.
    if (!any) return GetCheckState(item);
    if (all) return kChecked;
    return some ? kTriState : kUnchecked;
}

void CheckBoxTree::recountAncestors(HTREEITEM item) const {
    // Without smart check a parent is never derived from its children.
    if (!smartCheck_) return;
    // Walks upward from item, so each parent is derived from children already recounted at the
    // level below.
    for (HTREEITEM up = item; up != nullptr; up = parentOf(up)) {
        CheckState state = stateFromChildren(up);
        // Items without children keep the state set on them directly.
        if (child(up) != nullptr) setState(up, state);
    }
}

HTREEITEM CheckBoxTree::InsertItem(const std::wstring& text, int image, int selectedImage, HTREEITEM parent,
                                   HTREEITEM after, LPARAM data) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.lParam = data;
    // Every new item starts unchecked.
    insert.item.state = INDEXTOSTATEIMAGEMASK(kUnchecked);
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    auto item = reinterpret_cast<HTREEITEM>(send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    // Example: a checked parent with one checked child becomes tri-state when this unchecked child
    // arrives; a parent that was a checked leaf becomes unchecked. Top-level items have no parent
    // to recount.
    if (item != nullptr && parent != TVI_ROOT && parent != nullptr) recountAncestors(parent);
    return item;
}

bool CheckBoxTree::SetCheck(HTREEITEM item, bool checked) {
    // A null item or a read-only tree refuses the change and sends no notification.
    if (item == nullptr || readOnly_) return false;
    CheckState state = checked ? kChecked : kUnchecked;
    if (smartCheck_) {
        setSubtree(item, state);
        // The recount starts at the parent, since the item's own state was just set directly.
        HTREEITEM up = parentOf(item);
        if (up != nullptr) recountAncestors(up);
    } else {
        setState(item, state);
    }
    // Sent in both modes, with the item as wParam and the requested state as lParam; SendMessageW
    // waits for the parent to handle it.
    if (parent_ != nullptr)
        SendMessageW(parent_, checkboxClickedMessage(), reinterpret_cast<WPARAM>(item), checked);
    return true;
}

void CheckBoxTree::SetItemTextColor(HTREEITEM item, COLORREF color) {
    if (item == nullptr) return;
    colors_[item] = color;
    RECT rect;
    *reinterpret_cast<HTREEITEM*>(&rect) = item;
    // Only a visible item yields a rectangle; a hidden item's colour shows when it is next drawn.
    if (send(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&rect))) InvalidateRect(hwnd_, &rect, TRUE);
}

COLORREF CheckBoxTree::GetItemTextColor(HTREEITEM item) const {
    auto found = colors_.find(item);
    return found == colors_.end() ? CLR_DEFAULT : found->second;
}

bool CheckBoxTree::Expand(HTREEITEM item, UINT code) {
    // The expanded flag is read before and after, so the notification goes out only on a real
    // change; TVE_EXPAND on an already expanded item sends nothing.
    bool wasExpanded =
        (send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    bool done = expand(item, code);
    bool isExpanded =
        (send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    if (wasExpanded != isExpanded && parent_ != nullptr) {
        SendMessageW(parent_, itemExpandedMessage(), reinterpret_cast<WPARAM>(item), isExpanded);
    }
    return done;
}

void CheckBoxTree::forgetSubtree(HTREEITEM item) {
    // Drops the colour of the item and of each descendant, so the map keeps no entry for a deleted
    // handle.
    std::vector<HTREEITEM> pending{item};
    while (!pending.empty()) {
        HTREEITEM current = pending.back();
        pending.pop_back();
        colors_.erase(current);
        for (HTREEITEM c = child(current); c != nullptr; c = nextSibling(c)) pending.push_back(c);
    }
}

bool CheckBoxTree::DeleteItem(HTREEITEM item) {
    // A null or root item empties the whole tree.
    if (item == nullptr || item == TVI_ROOT) return DeleteAllItems();
    // The parent and the colours are taken while the subtree still exists; after deleteItem its
    // handles can no longer be walked.
    HTREEITEM up = parentOf(item);
    forgetSubtree(item);
    bool done = deleteItem(item);
    if (done && up != nullptr) recountAncestors(up);
    return done;
}

bool CheckBoxTree::DeleteAllItems() {
    colors_.clear();
    return deleteAllItems();
}

bool CheckBoxTree::customDraw(NMTVCUSTOMDRAW& draw, LRESULT& result) const {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
        // With no colour set, per-item notifications are not asked for.
        result = colors_.empty() ? CDRF_DODEFAULT : CDRF_NOTIFYITEMDRAW;
        return true;
    }
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        // For a tree view, dwItemSpec holds the item handle.
        auto found = colors_.find(reinterpret_cast<HTREEITEM>(draw.nmcd.dwItemSpec));
        // A selected item keeps the highlight's text colour so it stays readable.
        if (found != colors_.end() && (draw.nmcd.uItemState & CDIS_SELECTED) == 0)
            draw.clrText = found->second;
        result = CDRF_DODEFAULT;
        return true;
    }
    // Other stages are left to the default handling.
    return false;
}

LRESULT CALLBACK CheckBoxTree::parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR self) {
    // self is the pointer Initialize stored as the subclass reference data.
    auto* tree = reinterpret_cast<CheckBoxTree*>(self);
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Only this tree's custom-draw notifications are taken; every other notification passes
        // through unchanged.
        if (header->hwndFrom == tree->hwnd_ && header->code == NM_CUSTOMDRAW) {
            LRESULT result = CDRF_DODEFAULT;
            if (tree->customDraw(*reinterpret_cast<NMTVCUSTOMDRAW*>(lParam), result)) {
                // A dialog's answer to a notification goes through DWLP_MSGRESULT.
                if (GetWindowLongPtrW(window, DWLP_DLGPROC) != 0) {
                    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
                }
                // Also returned for a parent that is not a dialog, where the window procedure's
                // value is the answer.
                return result;
            }
        }
    } else if (message == WM_NCDESTROY) {
        // The parent is dying: the subclass comes off and parent_ is cleared, so later calls and
        // the destructor skip it.
        RemoveWindowSubclass(window, &CheckBoxTree::parentProc, kSubclassId);
        tree->parent_ = nullptr;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CheckBoxTree::treeProc(void* self, HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    return static_cast<CheckBoxTree*>(self)->onTreeMessage(message, wParam, lParam, handled);
}

LRESULT CheckBoxTree::onTreeMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (message) {
        case WM_LBUTTONDOWN: {
            handled = true;
            TVHITTESTINFO hit = {};
            // Through short, so a negative coordinate keeps its sign.
            hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            auto item = reinterpret_cast<HTREEITEM>(send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            // The click takes the focus even when it lands on empty space.
            SetFocus(hwnd_);
            if (item == nullptr) return 0;
            // The expand button goes through Expand, so the parent hears about the change.
            if ((hit.flags & TVHT_ONITEMBUTTON) != 0) {
                Expand(item, TVE_TOGGLE);
                return 0;
            }
            select(item);
            // An exact comparison: TVHT_ONITEMLABEL alone, so a press on the icon or the box sends
            // nothing.
            if (hit.flags == TVHT_ONITEMLABEL && parent_ != nullptr) {
                SendMessageW(parent_, kLabelClickMessage, hit.flags, reinterpret_cast<LPARAM>(item));
            }
            return 0;
        }
        case WM_RBUTTONDOWN: {
            handled = true;
            TVHITTESTINFO hit = {};
            hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            auto item = reinterpret_cast<HTREEITEM>(send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            if (item != nullptr) select(item);
            // A press on empty space still sends the message, with lParam 0.
            HWND target = mainWindow_ != nullptr ? mainWindow_ : GetAncestor(hwnd_, GA_ROOT);
            if (target != nullptr)
                SendMessageW(target, kRightPressMessage, 0, reinterpret_cast<LPARAM>(item));
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                handled = true;
                HTREEITEM item = selection();
                // Does nothing without check-box images; SetCheck also refuses when the tree is
                // read-only.
                if (item != nullptr && stateImages_ != nullptr) SetCheck(item, !GetCheck(item));
                return 0;
            }
            break;
        case WM_CHAR:
            // The space's character would start the tree's incremental search.
            if (wParam == L' ') {
                handled = true;
                return 0;
            }
            break;
        default:
            break;
    }
    // Messages not handled above leave handled false.
    return 0;
}

}  // namespace ui
