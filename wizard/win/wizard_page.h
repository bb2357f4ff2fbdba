// What every wizard page does the same way: the caption, the Next/Back/Help image
// buttons, the Help menu, the key filter (Enter and Escape never act on a page), the
// close question, going back and leaving the program.
#pragma once

#include <windows.h>

#include <string>

#include "ui/dialog.h"
#include "ui/image_button.h"

namespace grenvale {

class WizardPage : public ui::Dialog {
public:
    WizardPage(int templateId, ui::Dialog* parent) : ui::Dialog(templateId, parent) {}

    bool preTranslateMessage(MSG& msg) override;

    // Creates the page modeless, owned by `creator`; on success shows it and hides the
    // creator. On failure the creator stays visible.
    static bool openFrom(ui::Dialog& creator, WizardPage* page);

protected:
    // Caption "Grenvale" and the Help menu button with its image and tooltip.
    void setUpPage();
    void setNextButton(int id);
    void setBackButton(int id);
    void setStopButton(int id);

    // A message box owned by this page with the product title.
    int notice(const std::wstring& text, UINT style = MB_OK | MB_ICONINFORMATION) const;

    // Shows the parent page as it was left, then destroys this page's window.
    void goBack();
    // The close box: "Do you want to Close Application ?"; Yes opens the home page and
    // ends the process at once.
    void askToClose();
    // The hidden EXIT button: ends the dialog, then the image page's modal run.
    void exitProgram();

    bool onCommand(int id, int code, HWND control) override;
    void onCancel() override { askToClose(); }
    void onOK() override { exitProgram(); }
    // The Help menu's commands (also reachable as plain WM_COMMAND).
    void onHelpCommand(int command);

private:
    ui::MenuButton helpMenu_;
};

}  // namespace grenvale
