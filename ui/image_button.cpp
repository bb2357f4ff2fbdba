/*
 * Gives the pages' push buttons a resource bitmap and a tooltip, widens a page's banner bitmap to
 * the dialog's width, and drops a popup menu under a button. Each dialog gets one tooltip control,
 * created on first use and kept in a window property of the dialog, so setButtonImage and
 * buttonTooltip find the same one. Each button is a tool keyed by its window handle. MenuButton
 * owns the loaded menu and tracks its first popup with TPM_RETURNCMD, so the pick comes back as a
 * return value rather than as WM_COMMAND.
 */
#include "ui/image_button.h"

#include <commctrl.h>

#include <vector>

#include "ui/application.h"

namespace ui {
namespace {

constexpr wchar_t kTooltipProperty[] = L"GrenvaleUiTooltip";

// Looks the tooltip up in the dialog's property and creates it only when it is absent. A failed
// creation stores nothing and returns null, so the next call tries again.
HWND tooltipOf(HWND dialog) {
    auto tip = static_cast<HWND>(GetPropW(dialog, kTooltipProperty));
    if (tip != nullptr) return tip;
    tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                          resourceInstance(), nullptr);
    if (tip != nullptr) SetPropW(dialog, kTooltipProperty, tip);
    return tip;
}

}  // namespace

void setButtonImage(HWND dialog, int id, int bitmapId, const std::wstring& tooltip) {
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr) return;
    auto bitmap =
        static_cast<HBITMAP>(LoadImageW(resourceInstance(), MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0,
                                        LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS));
    if (bitmap != nullptr) SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    HWND tip = tooltipOf(dialog);
    if (tip == nullptr) return;
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    // TTF_IDISHWND makes uId the button's handle. TTF_SUBCLASS lets the tooltip watch the button's
    // mouse messages itself, so the dialog relays nothing.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = dialog;
    info.uId = reinterpret_cast<UINT_PTR>(button);
    info.lpszText = const_cast<wchar_t*>(tooltip.c_str());
    // Deleting first makes a second call for the same button replace its text rather than add
    // another tool.
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

std::wstring buttonTooltip(HWND dialog, int id) {
    auto tip = static_cast<HWND>(GetPropW(dialog, kTooltipProperty));
    HWND button = GetDlgItem(dialog, id);
    if (tip == nullptr || button == nullptr) return {};
    // The buffer holds 256 characters, and that size goes in wParam, so a longer tooltip comes
    // back cut to it.
    std::vector<wchar_t> text(256);
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = dialog;
    info.uId = reinterpret_cast<UINT_PTR>(button);
    info.lpszText = text.data();
    SendMessageW(tip, TTM_GETTEXTW, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(&info));
    return std::wstring(text.data());
}

HBITMAP widenBanner(HWND dialog, int bannerId) {
    HWND banner = GetDlgItem(dialog, bannerId);
    auto source = reinterpret_cast<HBITMAP>(SendMessageW(banner, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP shape = {};
    RECT client;
    GetClientRect(dialog, &client);
    // Nothing is done when the control has no bitmap or the bitmap is already as wide as the
    // client area, e.g. a 500-pixel banner on a 500-pixel-wide page.
    if (source == nullptr || GetObjectW(source, sizeof(shape), &shape) == 0 ||
        shape.bmWidth >= client.right) {
        return nullptr;
    }
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HBITMAP wide = CreateCompatibleBitmap(screen, client.right, shape.bmHeight);
    HBITMAP shown = nullptr;
    if (from != nullptr && to != nullptr && wide != nullptr) {
        HGDIOBJ oldFrom = SelectObject(from, source), oldTo = SelectObject(to, wide);
        // The bitmap is copied unchanged at the left. Its last column (x = bmWidth - 1, one pixel
        // wide) is then stretched over the rest: a 400-pixel bitmap on a 600-pixel page has column
        // 399 fill x 400 to 599.
        BitBlt(to, 0, 0, shape.bmWidth, shape.bmHeight, from, 0, 0, SRCCOPY);
        StretchBlt(to, shape.bmWidth, 0, client.right - shape.bmWidth, shape.bmHeight, from,
                   shape.bmWidth - 1, 0, 1, shape.bmHeight, SRCCOPY);
        // Both bitmaps are selected out of the memory DCs before the control gets the new one and
        // the old one is deleted.
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        // The control sizes itself to its new bitmap; the one it loaded from the resource
        // comes back and is ours to delete.
        auto old = reinterpret_cast<HBITMAP>(
            SendMessageW(banner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(wide)));
        if (old != nullptr && old != wide) DeleteObject(old);
        shown = wide;
        // Clearing wide hands the bitmap to the control and the caller, so the cleanup below
        // deletes it only when the copy could not be made.
        wide = nullptr;
    }
    if (wide != nullptr) DeleteObject(wide);
    if (from != nullptr) DeleteDC(from);
    if (to != nullptr) DeleteDC(to);
    ReleaseDC(nullptr, screen);
    return shown;
}

MenuButton::~MenuButton() {
    if (menu_ != nullptr) DestroyMenu(menu_);
}

// Destroying the previous menu lets setMenu be called again. popup_ is a submenu of menu_ and goes
// with it, so it is never destroyed on its own.
bool MenuButton::setMenu(int menuId) {
    if (menu_ != nullptr) DestroyMenu(menu_);
    menu_ = LoadMenuW(resourceInstance(), MAKEINTRESOURCEW(menuId));
    popup_ = menu_ != nullptr ? GetSubMenu(menu_, 0) : nullptr;
    return popup_ != nullptr;
}

int MenuButton::track(HWND button) const {
    if (popup_ == nullptr || button == nullptr) return 0;
    RECT rect;
    GetWindowRect(button, &rect);
    // The popup opens at the button's bottom-left corner in screen coordinates and is owned by the
    // button's parent. TPM_NONOTIFY keeps the menu's notifications from that window, and 0 comes
    // back when the menu is dismissed.
    return static_cast<int>(TrackPopupMenu(popup_,
                                           TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY,
                                           rect.left, rect.bottom, 0, GetParent(button), nullptr));
}

}  // namespace ui
