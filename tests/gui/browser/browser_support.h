// What the volume browser page's drivers share: its tree and file list read and worked
// through memory in the host's process, the '|' lists the runners pass, and the way
// back to the stand-in parent page that ends the host.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <set>
#include <string>
#include <vector>

#include "driver_support.h"

namespace guitest {

// ---------- the tree ----------

HTREEITEM nextItem(HWND tree, HTREEITEM item, UINT code);
std::vector<HTREEITEM> childItems(HWND tree, HTREEITEM parent);
std::set<std::wstring> childTexts(DWORD pid, HWND tree, HTREEITEM parent);
// The child with this text; fails when there is none.
HTREEITEM findChild(DWORD pid, HWND tree, HTREEITEM parent, const std::wstring& text);
// The item's label in the tree's client coordinates; fails when it is not visible.
RECT labelRect(DWORD pid, HWND tree, HTREEITEM item);
POINT labelCentre(DWORD pid, HWND tree, HTREEITEM item);
// How many pixels of the item's label the screen shows in red (the colour of a deleted
// entry's text). With `settleMs`, the tree is redrawn and given that long to paint first.
int redPixels(DWORD pid, HWND tree, HTREEITEM item, DWORD settleMs = 0);
// Waits until the screen shows the item's label in red; fails with `what` when it never does.
void waitForRed(DWORD pid, HWND tree, HTREEITEM item, const std::string& what);
void clickLabel(DWORD pid, HWND tree, HTREEITEM item);
// Two clicks on the item's label, then the double-click.
void doubleClickLabel(DWORD pid, HWND tree, HTREEITEM item);
// Selects the item and presses `key` on the tree, as a user does (VK_LEFT collapses an
// open folder, VK_RIGHT opens a closed one; the tree notifies the page either way).
void pressKeyOn(HWND tree, HTREEITEM item, WPARAM key);
// Double-clicks the file `item`, which is written into `folder` as `name`: the box that
// says so (exFAT, ext, HFS+) is answered, and the status line stays as it was.
void expectFileWriteTold(const Program& program, HWND page, HWND tree, HTREEITEM item,
                         const std::wstring& folder, const std::wstring& name);
// Sent with a 30 s limit; fails when the expansion does not return.
void expandItem(HWND tree, HTREEITEM item);
void selectItem(HWND tree, HTREEITEM item);

// ---------- the file list ----------

std::set<std::wstring> columnTexts(DWORD pid, HWND list, int column);
// The row whose first column is `name`; fails when there is none.
int rowNamed(DWORD pid, HWND list, const std::wstring& name);

// ---------- names ----------

// "a|b|c" as a set; an empty text gives none.
std::set<std::wstring> split(const std::wstring& text);
std::string joined(const std::set<std::wstring>& names);
void expectSame(const std::set<std::wstring>& got, const std::set<std::wstring>& expected, const std::string& what);

// ---------- the page ----------

// Waits until control `id` shows `expected` (0: the default wait).
void waitForText(HWND page, int id, const std::wstring& expected, DWORD ms = 0);
// Back shows the stand-in parent page again; closing it ends the host cleanly.
void backAndClose(Program& program, HWND page);

}  // namespace guitest
