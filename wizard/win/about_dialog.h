// The About box: product title, a notice line and three links (web site, support and
// sales e-mail). Modal, with no parent window; it can be dragged by any point.
#pragma once

#include <windows.h>

#include "ui/dialog.h"

class CVelmoraAboutDlg : public ui::Dialog {
public:
    CVelmoraAboutDlg();
    ~CVelmoraAboutDlg() override;

    bool preTranslateMessage(MSG& msg) override;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    HFONT font_ = nullptr;
};
