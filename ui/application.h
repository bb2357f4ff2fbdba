// The application object: one per program, built as a global before wWinMain runs.
#pragma once

#include <windows.h>

namespace ui {

class Dialog;

class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one application object of the program (null before it is built).
    static Application* current();

    // Called from wWinMain: runs initInstance, then the message loop when it asked for
    // one, then exitInstance; returns the process's exit code.
    int run(HINSTANCE instance);

    // Start-up. Returning false ends the program at once (a dialog program runs its
    // main dialog modally inside this call and returns false).
    virtual bool initInstance() = 0;
    virtual int exitInstance() { return exitCode_; }

    HINSTANCE instance() const { return instance_; }
    Dialog* mainWindow() const { return mainWindow_; }
    void setMainWindow(Dialog* window) { mainWindow_ = window; }

    // InitCommonControlsEx with the given class set (ICC_WIN95_CLASSES for the pages).
    static bool initCommonControls(DWORD classes);

private:
    HINSTANCE instance_ = nullptr;
    Dialog* mainWindow_ = nullptr;
    int exitCode_ = 0;
};

// The module that holds the dialog templates and icons: the application's instance,
// or the program's own module before the application runs.
HINSTANCE resourceInstance();

}  // namespace ui
