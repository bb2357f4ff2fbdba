/*
 * Drives the browser page from outside the host's process. Tree items are walked by handle with
 * tree-view messages, while calls that need a buffer (item rectangles) go through a Remote block
 * in the host's process, found by `pid`. Clicks are posted at the label's centre, so they work
 * only once labelRect finds the item visible, and redPixels samples the screen rather than the
 * control. Rows and '|' texts become sets, so comparisons ignore order. backAndClose ends the host
 * and so comes last in a case.
 */
#include "browser_support.h"

#include <cstring>

namespace guitest {

namespace {

// Back, the control whose page backAndClose waits for as the parent, and the status line.
constexpr int kBack = 1057, kParentMark = 1047, kStatus = 1033;

}  // namespace

HTREEITEM nextItem(HWND tree, HTREEITEM item, UINT code) {
    // Returns null when no such item exists, which ends the callers' loops; with `item` null and
    // TVGN_ROOT it gives the first root.
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

std::vector<HTREEITEM> childItems(HWND tree, HTREEITEM parent) {
    std::vector<HTREEITEM> items;
    // First child, then its siblings in turn; an item without children gives an empty vector.
    for (HTREEITEM c = nextItem(tree, parent, TVGN_CHILD); c != nullptr; c = nextItem(tree, c, TVGN_NEXT))
        items.push_back(c);
    return items;
}

std::set<std::wstring> childTexts(DWORD pid, HWND tree, HTREEITEM parent) {
    std::set<std::wstring> texts;
    // Siblings with the same text collapse into one entry.
    for (HTREEITEM c : childItems(tree, parent)) texts.insert(treeItemText(pid, tree, c));
    return texts;
}

HTREEITEM findChild(DWORD pid, HWND tree, HTREEITEM parent, const std::wstring& text) {
    for (HTREEITEM c : childItems(tree, parent))
        if (treeItemText(pid, tree, c) == text) return c;
    fail("no tree item \"" + narrow(text) + "\"");
}

RECT labelRect(DWORD pid, HWND tree, HTREEITEM item) {
    Remote remote(pid, sizeof(RECT));
    // TVM_GETITEMRECT takes the item in the first bytes of the rectangle.
    RECT rect = {};
    // The tree reads the item from the same buffer it fills, so the handle goes into the
    // rectangle's first bytes before the write; TRUE asks for the label alone rather than the
    // whole row.
    std::memcpy(&rect, &item, sizeof(item));
    remote.write(&rect, sizeof(rect));
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, remote.at())) fail("the tree item is not visible");
    remote.read(&rect, sizeof(rect));
    return rect;
}

POINT labelCentre(DWORD pid, HWND tree, HTREEITEM item) {
    RECT rect = labelRect(pid, tree, item);
    // For example left 10, right 70, top 20 and bottom 36 give (40, 28).
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

int redPixels(DWORD pid, HWND tree, HTREEITEM item, DWORD settleMs) {
    RECT rect = labelRect(pid, tree, item);
    // The forced repaint and the pause let a just-changed item show its new colour before the
    // screen is sampled.
    if (settleMs != 0) {
        RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Sleep(settleMs);
    }
    POINT corner = {rect.left, rect.top};
    // GetPixel on the screen DC takes screen coordinates.
    ClientToScreen(tree, &corner);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    int red = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            COLORREF c = GetPixel(screen, corner.x + x, corner.y + y);
            // Red means R above 150 with G and B below 90: (200, 40, 40) counts, (200, 120, 40)
            // does not; off-screen pixels (CLR_INVALID) are skipped.
            if (c != CLR_INVALID && GetRValue(c) > 150 && GetGValue(c) < 90 && GetBValue(c) < 90) ++red;
        }
    }
    ReleaseDC(nullptr, screen);
    return red;
}

void waitForRed(DWORD pid, HWND tree, HTREEITEM item, const std::string& what) {
    // waitFor takes a non-null HWND as success, so HWND(1) serves as true.
    waitFor([&] { return redPixels(pid, tree, item) > 0 ? HWND(1) : nullptr; }, what);
}

void clickLabel(DWORD pid, HWND tree, HTREEITEM item) {
    POINT p = labelCentre(pid, tree, item);
    // Posted, not sent, so a box the page opens in response cannot block the driver.
    PostMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

void doubleClickLabel(DWORD pid, HWND tree, HTREEITEM item) {
    POINT p = labelCentre(pid, tree, item);
    PostMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    // Down, up, double-click, up: the order a real double-click arrives in.
    PostMessageW(tree, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

void pressKeyOn(HWND tree, HTREEITEM item, WPARAM key) {
    selectItem(tree, item);
    DWORD_PTR ignored = 0;
    // With SMTO_ABORTIFHUNG and 30 s, a hung page makes the case fail instead of blocking the
    // driver.
    if (!SendMessageTimeoutW(tree, WM_KEYDOWN, key, 0, SMTO_ABORTIFHUNG, 30000, &ignored) ||
        !SendMessageTimeoutW(tree, WM_KEYUP, key, 0, SMTO_ABORTIFHUNG, 30000, &ignored))
        fail("the key did not return");
}

void expectFileWriteTold(const Program& program, HWND page, HWND tree, HTREEITEM item,
                         const std::wstring& folder, const std::wstring& name) {
    // Read before the double-click so it can be compared once the box is answered.
    const std::wstring before = text(page, kStatus);
    selectItem(tree, item);
    doubleClickLabel(program.pid(), tree, item);
    // A plain box with the program's name as its caption (the host's, here).
    answerMessageBox(program, L"file is dumped in path  :  " + folder + L"\\" + name + L"   ", IDOK,
                     L"browser_page_host");
    expect(text(page, kStatus) == before,
           "the double-click write changed the status line to \"" + narrow(text(page, kStatus)) + "\"");
    expectNoMessageBox(program);
}

void expandItem(HWND tree, HTREEITEM item) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item), SMTO_ABORTIFHUNG, 30000,
                             &ignored))
        fail("the expansion did not return");
}

void selectItem(HWND tree, HTREEITEM item) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

std::set<std::wstring> columnTexts(DWORD pid, HWND list, int column) {
    std::set<std::wstring> texts;
    for (int i = 0; i < rowCount(list); ++i) texts.insert(cellText(pid, list, i, column));
    return texts;
}

int rowNamed(DWORD pid, HWND list, const std::wstring& name) {
    for (int i = 0; i < rowCount(list); ++i)
        if (cellText(pid, list, i, 0) == name) return i;
    fail("no list row \"" + narrow(name) + "\"");
}

std::set<std::wstring> split(const std::wstring& text) {
    std::set<std::wstring> parts;
    size_t from = 0;
    // "a||b" gives a, "" and b; "a|" gives a and ""; an empty text never enters the loop.
    while (!text.empty()) {
        size_t bar = text.find(L'|', from);
        parts.insert(text.substr(from, bar == std::wstring::npos ? std::wstring::npos : bar - from));
        if (bar == std::wstring::npos) break;
        from = bar + 1;
    }
    return parts;
}

std::string joined(const std::set<std::wstring>& names) {
    std::string out;
    for (const std::wstring& n : names) {
        // Bars only between names; the set's order keeps failure messages stable.
        if (!out.empty()) out += '|';
        out += narrow(n);
    }
    return out;
}

void expectSame(const std::set<std::wstring>& got, const std::set<std::wstring>& expected, const std::string& what) {
    expect(got == expected, what + ": got " + joined(got) + ", expected " + joined(expected));
}

void waitForText(HWND page, int id, const std::wstring& expected, DWORD ms) {
    waitFor([&] { return text(page, id) == expected ? HWND(1) : nullptr; },
            "control " + std::to_string(id) + " to show \"" + narrow(expected) + "\" (shows \"" +
                narrow(text(page, id)) + "\")",
            ms);
}

void backAndClose(Program& program, HWND page) {
    clickPosted(page, kBack);
    // The parent must be shown and the browser page destroyed before the parent is cancelled.
    HWND parent = waitForPage(program, kParentMark, "parent page", L"Browser host");
    waitFor([&] { return IsWindow(page) ? nullptr : HWND(1); }, "the browser page to be destroyed");
    // The parent's onCancel ends its dialog, so wmain returns 0.
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    expect(waitForExit(program) == 0, "the host did not end cleanly");
}

}  // namespace guitest
