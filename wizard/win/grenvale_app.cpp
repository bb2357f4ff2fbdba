// Grenvale's start-up while the wizard pages are being built: the program opens one
// dialog with the product caption and ends when it closes.
#include <windows.h>
#include <commctrl.h>

#include "resources/grenvale_resource.h"
#include "ui/application.h"
#include "ui/dialog.h"
#include "wizard/shared_state.h"

namespace {

const wchar_t kProductTitle[] = L"Grenvale";

class PlaceholderPage : public ui::Dialog {
public:
    // Uses the image page's dialog template but none of its handlers; it only sets the caption and
    // icons.
    PlaceholderPage() : ui::Dialog(IDD_VHDINPUTDIALOG) {}

protected:
    bool onInitDialog() override {
        SetWindowTextW(hwnd(), kProductTitle);
        // The same IDR_MAINFRAME icon is set as both the big and the small icon.
        HICON icon = LoadIconW(ui::resourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME));
        SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        return true;
    }
};

class GrenvaleApp : public ui::Application {
public:
    // The page lives on the stack for the whole modal run, and the main-window pointer is cleared
    // before the page goes away.
    bool initInstance() override {
        initCommonControls(ICC_WIN95_CLASSES);
        // The shared state gets the same start values the full application sets.
        sharedState().rootItemText = L"ROOT";
        sharedState().diskSectorCount = 0;
        PlaceholderPage page;
        setMainWindow(&page);
        page.doModal();
        setMainWindow(nullptr);
        return false;
    }
};

GrenvaleApp theGrenvaleApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return theGrenvaleApp.run(instance); }
