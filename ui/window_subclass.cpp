/*
 * Replaces a window's procedure with route. route finds this object through the window's user data
 * and offers each message to the handler before the replaced procedure. detach puts the procedure
 * back, and WM_NCDESTROY detaches on its own.
 */
#include "ui/window_subclass.h"

namespace ui {

bool WindowSubclass::attach(HWND window, Handler handler, void* self) {
    if (window_ != nullptr || window == nullptr || !IsWindow(window)) return false;
    // Nonzero user data belongs to someone else, and overwriting it would lose their pointer.
    if (GetWindowLongPtrW(window, GWLP_USERDATA) != 0) return false;
    handler_ = handler;
    self_ = self;
    window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowSubclass::route)));
    return true;
}

void WindowSubclass::detach() {
    if (window_ == nullptr) return;
    // The procedure is put back only while ours is still installed. If another subclass was set on
    // top of ours, writing the old one back would cut that subclass off.
    if (IsWindow(window_) &&
        GetWindowLongPtrW(window_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WindowSubclass::route)) {
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    }
    window_ = nullptr;
}

LRESULT CALLBACK WindowSubclass::route(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowSubclass*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A window whose user data does not point to an object attached to it goes to DefWindowProcW.
    if (self == nullptr || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    WNDPROC original = self->original_;
    if (message == WM_NCDESTROY) {
        // The control's own procedure sees its last message; we let go first.
        self->detach();
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    bool handled = false;
    LRESULT result = self->handler_(self->self_, window, message, wParam, lParam, handled);
    return handled ? result : CallWindowProcW(original, window, message, wParam, lParam);
}

}  // namespace ui
