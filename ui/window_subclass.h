// Routes a control's messages through an object of ours before the control's own
// procedure. The object and the procedure it replaced live in the control's user data,
// so a message costs a pointer read: the common controls' SetWindowSubclass finds its
// chain through a window property on every message, which under Wine is a round trip
// to the server (a folder of 100,000 entries is that many insert messages).
#pragma once

#include <windows.h>

namespace ui {

class WindowSubclass {
public:
    // Returns true with `handled` set when the message was answered.
    using Handler = LRESULT (*)(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                bool& handled);

    WindowSubclass() = default;
    ~WindowSubclass() { detach(); }
    WindowSubclass(const WindowSubclass&) = delete;
    WindowSubclass& operator=(const WindowSubclass&) = delete;

    // False when the window is gone or its user data is taken.
    bool attach(HWND window, Handler handler, void* self);
    // Gives the window its own procedure back (when nobody replaced ours since).
    void detach();
    bool attached() const { return window_ != nullptr; }
    // The replaced procedure's answer, for a handler that amends it.
    LRESULT callOriginal(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const {
        return CallWindowProcW(original_, window, message, wParam, lParam);
    }

private:
    static LRESULT CALLBACK route(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    WNDPROC original_ = nullptr;
    Handler handler_ = nullptr;
    void* self_ = nullptr;
};

}  // namespace ui
