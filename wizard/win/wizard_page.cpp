/*
 * Holds the behaviour shared by every wizard page, each a ui::Dialog. setUpPage gives the caption,
 * icon and Help menu button. openFrom moves from one modeless page to the next and goBack returns
 * to the previous one. The Help commands reach onHelpCommand from the menu button or as plain
 * command ids. Leaving goes through askToClose, which ends the process after a Yes, or through
 * exitProgram.
 */
#include "wizard/win/wizard_page.h"

#include "resources/grenvale_resource.h"
#include "ui/message_box.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/settings.h"

namespace grenvale {

bool WizardPage::preTranslateMessage(MSG& msg) {
    if (ui::isEnterOrEscapeKeyDown(msg)) return true;
    return ui::Dialog::preTranslateMessage(msg);
}

bool WizardPage::openFrom(ui::Dialog& creator, WizardPage* page) {
    if (!page->create(&creator)) {
        // A window that never came up leaves an object nobody else deletes.
        if (page->hwnd() == nullptr) delete page;
        return false;
    }
    // The new page is shown before its creator is hidden. The creator stays alive, so goBack can
    // show it again.
    page->show(SW_SHOW);
    creator.show(SW_HIDE);
    return true;
}

void WizardPage::setUpPage() {
    SetWindowTextW(hwnd(), kProductTitle);
    HICON icon = LoadIconW(ui::resourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    if (icon != nullptr) {
        SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    helpMenu_.setMenu(IDR_HELP_MENU);
    ui::setButtonImage(hwnd(), IDC_HELP_MENU_BUTTON, IDB_HELP, L"Help");
}

void WizardPage::setNextButton(int id) {
    ui::setButtonImage(hwnd(), id, IDB_NEXT, L"Next");
}
void WizardPage::setBackButton(int id) {
    ui::setButtonImage(hwnd(), id, IDB_BACK, L"Back");
}
void WizardPage::setStopButton(int id) {
    ui::setButtonImage(hwnd(), id, IDB_STOP, L"Stop");
}

int WizardPage::notice(const std::wstring& text, UINT style) const {
    return ui::messageBox(hwnd(), text, kProductTitle, style);
}

void WizardPage::goBack() {
    // Without a parent the page only destroys its window. With delete-on-destroy set, nothing of
    // this page may be used after this call.
    if (parent() != nullptr) parent()->show(SW_SHOW);
    destroyWindow();
}

void WizardPage::askToClose() {
    // Any answer but Yes leaves the page open. Yes ends the process at once, without going back to
    // the message loop.
    if (notice(L"Do you want to Close Application ?", MB_YESNO | MB_ICONINFORMATION) != IDYES) return;
    openWebPage(kHomePageUrl, SW_SHOWNORMAL);
    endProcessNow();
}

void WizardPage::exitProgram() {
    // Ending the dialog and posting the quit message together end the running message loop.
    endDialog(IDOK);
    PostQuitMessage(0);
}

void WizardPage::onHelpCommand(int command) {
    switch (command) {
        case ID_HELP_ABOUT:
            theApp.ShowAboutBox();
            break;
        case ID_HELP_HOMEPAGE:
            openWebPage(kHomePageUrl, SW_SHOWNORMAL);
            break;
        case ID_HELP_GUIDE:
            openWebPage(kOnlineGuideUrl, SW_SHOW);
            break;
        default:
            break;
    }
}

bool WizardPage::onCommand(int id, int code, HWND control) {
    if (id == IDC_HELP_MENU_BUTTON && code == BN_CLICKED) {
        // The command that track returns goes through the same switch as the menu ids arriving as
        // plain WM_COMMAND below.
        onHelpCommand(helpMenu_.track(item(IDC_HELP_MENU_BUTTON)));
        return true;
    }
    if (id == ID_HELP_ABOUT || id == ID_HELP_HOMEPAGE || id == ID_HELP_GUIDE) {
        onHelpCommand(id);
        return true;
    }
    return ui::Dialog::onCommand(id, code, control);
}

}  // namespace grenvale
