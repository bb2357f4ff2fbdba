/*
 * Tracks the most recently built application object, runs start-up, the message loop and shut-down
 * in that order, and picks the module that resources load from.
 */
#include "ui/application.h"

#include <commctrl.h>

#include "ui/dialog.h"

namespace ui {
namespace {

Application* theApplication = nullptr;

}  // namespace

Application::Application() {
    theApplication = this;
}

Application::~Application() {
    // Clears the pointer only while it still names this object, so destroying an older object
    // leaves a newer one current.
    if (theApplication == this) theApplication = nullptr;
}

Application* Application::current() {
    return theApplication;
}

int Application::run(HINSTANCE instance) {
    instance_ = instance;
    if (initInstance()) {
        MSG msg;
        for (;;) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            dispatchThreadMessage(msg);
        }
        // WM_QUIT's wParam, which the default exitInstance returns.
        exitCode_ = static_cast<int>(msg.wParam);
    }
    return exitInstance();
}

bool Application::initCommonControls(DWORD classes) {
    INITCOMMONCONTROLSEX init = {};
    init.dwSize = sizeof(init);
    init.dwICC = classes;
    return InitCommonControlsEx(&init) != FALSE;
}

HINSTANCE resourceInstance() {
    if (theApplication != nullptr && theApplication->instance() != nullptr) return theApplication->instance();
    return GetModuleHandleW(nullptr);
}

}  // namespace ui
