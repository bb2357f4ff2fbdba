// Checks the check-box tree control under Wine in a window of its own: the tri-state
// boxes kept in step between parents and children, inserts and deletes recounting the
// ancestors, the mouse (label click, check-box press, expand button, right press) and
// the space bar, and the red text of an item. Presses are real WM_LBUTTONDOWN and
// WM_RBUTTONDOWN messages at points found by the tree's own hit test.
//
//   checkbox_tree_check LOG_DIR      prints "PASS checkbox-tree" or "FAIL checkbox-tree: why"
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver_support.h"
#include "ui/checkbox_tree.h"

namespace {

using namespace guitest;

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Received> received;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ui::CheckBoxTree::kLabelClickMessage || message == ui::CheckBoxTree::kRightPressMessage) {
        received.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A point of `item`'s row whose hit test gives exactly `flags` (searched along the row).
bool pointWith(HWND tree, HTREEITEM item, UINT flags, POINT& point) {
    RECT row;
    *reinterpret_cast<HTREEITEM*>(&row) = item;
    if (!SendMessageW(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row))) return false;
    int y = (row.top + row.bottom) / 2;
    for (int x = 0; x < row.right; ++x) {
        TVHITTESTINFO hit = {};
        hit.pt = {x, y};
        auto at =
            reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (at == item && hit.flags == flags) {
            point = hit.pt;
            return true;
        }
    }
    return false;
}

void press(HWND tree, UINT down, UINT up, POINT point) {
    LPARAM at = MAKELPARAM(point.x, point.y);
    SendMessageW(tree, down, down == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON, at);
    SendMessageW(tree, up, 0, at);
    pump();
}

// Whether any pixel of the item's label, as the screen shows it, is red.
bool labelIsRed(HWND tree, HTREEITEM item) {
    RECT label;
    *reinterpret_cast<HTREEITEM*>(&label) = item;
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label))) return false;
    RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    pump();
    Sleep(200);
    HDC dc = GetDC(tree);
    bool red = false;
    for (int y = label.top; y < label.bottom && !red; ++y) {
        for (int x = label.left; x < label.right && !red; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            if (c != CLR_INVALID && GetRValue(c) > 180 && GetGValue(c) < 90 && GetBValue(c) < 90) red = true;
        }
    }
    ReleaseDC(tree, dc);
    return red;
}

using State = ui::CheckBoxTree::CheckState;

void run(const std::wstring& logs) {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"CheckBoxTreeCheck";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowExW(0, L"CheckBoxTreeCheck", L"Check-box tree", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                        360, 320, nullptr, nullptr, windowClass.hInstance, nullptr);
    HWND treeWindow = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
        WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 10, 10,
        320, 260, window, nullptr, windowClass.hInstance, nullptr);
    expect(window != nullptr && treeWindow != nullptr, "the windows could not be made");
    ui::CheckBoxTree tree;
    tree.attach(treeWindow);
    expect(tree.Initialize(true, true), "Initialize failed");

    HTREEITEM root = tree.InsertItem(L"ROOT", 0, 0);
    HTREEITEM docs = tree.InsertItem(L"Docs", 0, 0, root);
    HTREEITEM a = tree.InsertItem(L"a.txt", 0, 0, docs);
    HTREEITEM b = tree.InsertItem(L"b.txt", 0, 0, docs);
    HTREEITEM other = tree.InsertItem(L"other.bin", 0, 0, root);
    tree.Expand(root, TVE_EXPAND);
    pump();
    for (HTREEITEM item : {root, docs, a, b, other})
        expect(tree.GetCheckState(item) == State::kUnchecked, "new item checked");

    // Checking a folder checks everything below it; its parent shows tri-state.
    tree.SetCheck(docs, true);
    expect(tree.GetCheck(a) && tree.GetCheck(b) && tree.GetCheck(docs),
           "descendants did not follow the folder");
    expect(tree.GetCheckState(root) == State::kTriState && !tree.GetCheck(root), "the root is not tri-state");
    tree.SetCheck(other, true);
    expect(tree.GetCheck(root), "all descendants checked, but the root is not");
    // A new unchecked child makes its ancestors tri-state; deleting it restores them.
    HTREEITEM late = tree.InsertItem(L"late.txt", 0, 0, docs);
    expect(!tree.GetCheck(late), "a new item under a checked folder reads checked");
    expect(tree.GetCheckState(docs) == State::kTriState && tree.GetCheckState(root) == State::kTriState,
           "ancestors not recounted after an insert");
    tree.DeleteItem(late);
    expect(tree.GetCheck(docs) && tree.GetCheck(root), "ancestors not recounted after a delete");
    // Unchecking a leaf: parent and root tri-state; unchecking all: unchecked.
    tree.SetCheck(b, false);
    expect(tree.GetCheckState(docs) == State::kTriState && tree.GetCheckState(root) == State::kTriState,
           "unchecking one leaf");
    tree.SetCheck(root, false);
    for (HTREEITEM item : {root, docs, a, b, other}) expect(!tree.GetCheck(item), "unchecking the root");

    // A press on a label: selection moves and the parent hears WM_USER+117 with 4.
    POINT point;
    tree.Expand(docs, TVE_EXPAND);
    pump();
    expect(pointWith(treeWindow, a, TVHT_ONITEMLABEL, point), "no label point for a.txt");
    received.clear();
    press(treeWindow, WM_LBUTTONDOWN, WM_LBUTTONUP, point);
    expect(tree.selection() == a, "a label press did not select the item");
    expect(received.size() == 1 && received[0].message == WM_USER + 117 &&
               received[0].wParam == TVHT_ONITEMLABEL && reinterpret_cast<HTREEITEM>(received[0].lParam) == a,
           "a label press did not send WM_USER+117 with the item");
    expect(!tree.GetCheck(a), "a label press changed the check");
    // A press on the check box: nothing sent, no check changed.
    expect(pointWith(treeWindow, b, TVHT_ONITEMSTATEICON, point), "no check-box point for b.txt");
    received.clear();
    press(treeWindow, WM_LBUTTONDOWN, WM_LBUTTONUP, point);
    expect(received.empty() && !tree.GetCheck(b), "a press on the check box did something");
    // The space bar toggles the selected item (b.txt now).
    expect(tree.selection() == b, "a check-box press did not select");
    SendMessageW(treeWindow, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(treeWindow, WM_CHAR, L' ', 0);
    SendMessageW(treeWindow, WM_KEYUP, VK_SPACE, 0);
    pump();
    expect(tree.GetCheck(b) && tree.GetCheckState(docs) == State::kTriState, "space did not check the item");
    SendMessageW(treeWindow, WM_KEYDOWN, VK_SPACE, 0);
    pump();
    expect(!tree.GetCheck(b), "space did not uncheck the item");
    // The expand button still expands and collapses.
    expect(pointWith(treeWindow, docs, TVHT_ONITEMBUTTON, point), "no expand-button point for Docs");
    received.clear();
    press(treeWindow, WM_LBUTTONDOWN, WM_LBUTTONUP, point);
    bool expanded =
        (SendMessageW(treeWindow, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(docs), TVIS_EXPANDED) &
         TVIS_EXPANDED) != 0;
    expect(!expanded && received.empty(), "the expand button did not collapse Docs");
    press(treeWindow, WM_LBUTTONDOWN, WM_LBUTTONUP, point);
    expanded = (SendMessageW(treeWindow, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(docs), TVIS_EXPANDED) &
                TVIS_EXPANDED) != 0;
    expect(expanded, "the expand button did not expand Docs");
    // A right press selects and tells the main window.
    expect(pointWith(treeWindow, other, TVHT_ONITEMLABEL, point), "no label point for other.bin");
    received.clear();
    press(treeWindow, WM_RBUTTONDOWN, WM_RBUTTONUP, point);
    expect(tree.selection() == other, "a right press did not select");
    expect(received.size() == 1 && received[0].message == WM_USER + 118 &&
               reinterpret_cast<HTREEITEM>(received[0].lParam) == other,
           "a right press did not send WM_USER+118");

    // Red text for a deleted entry (not the selected one: the highlight keeps its colour).
    tree.SetCheck(docs, true);
    tree.SetItemTextColor(a, RGB(255, 0, 0));
    expect(tree.GetItemTextColor(a) == 0x0000FF, "the colour was not kept");
    pump();
    expect(labelIsRed(treeWindow, a), "a.txt is not drawn red");
    expect(!labelIsRed(treeWindow, b), "b.txt is drawn red");
    screenshot(window, logs + L"\\checkbox-tree.bmp", 0);

    tree.DeleteAllItems();
    expect(tree.count() == 0, "DeleteAllItems left items");
    DestroyWindow(window);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring logs = argc > 1 ? argv[1] : L".";
    return runCase("checkbox-tree", [&] { run(logs); });
}
