// The application object: start-up, the single-instance guard, and the shared wizard
// state every page, reader and engine reaches through sharedState().
#pragma once

#include <windows.h>

#include <string>

#include "ui/application.h"
#include "core/shared_state.h"

class CPellicorApp : public ui::Application {
public:
    CPellicorApp();
    ~CPellicorApp() override;

    bool initInstance() override;

    // The state the pages share (the one instance sharedState() returns).
    PellicorShared& shared() { return sharedState(); }

    // Runs the About box modally with no parent window.
    void ShowAboutBox();
    // The program's temporary folder, ending in a backslash; made when missing.
    std::wstring MakeTempFolder();
};

extern CPellicorApp theApp;

// The process-wide guard made before the application object.
extern HANDLE singleInstanceMutex;
extern DWORD singleInstanceError;

namespace grenvale {
// Opens a web page through the shell's "open" verb. A test run may ask for the
// address to be written to a file instead (GRENVALE_TEST_SHELL_LOG), so no browser
// starts under the test display.
void openWebPage(const wchar_t* url, int showCommand);
// Ends the process at once with exit code 0, as the close question's Yes does.
[[noreturn]] void endProcessNow();
}  // namespace grenvale
