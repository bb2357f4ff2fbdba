#include "launcher/quintaro_app.h"

#include <commctrl.h>

#include "launcher/quintaro_dlg.h"

CQuintaroApp theApp;

bool CQuintaroApp::InitInstance() {
    initCommonControls(ICC_WIN95_CLASSES);
    CQuintaroDlg dialog;
    setMainWindow(&dialog);
    dialog.doModal();
    setMainWindow(nullptr);
    // The dialog was the program: end without a message loop.
    return false;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return theApp.run(instance);
}
