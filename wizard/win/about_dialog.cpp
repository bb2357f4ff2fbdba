/*
 * Runs the About box. onInitDialog fills the title, the notice and the three link buttons from one
 * table, and onCommand opens whichever link was clicked from the same table, so one row there
 * gives a shown and clickable link. The dialog creates its title font when it opens, and the
 * destructor deletes it.
 */
#include "wizard/win/about_dialog.h"

#include <string>

#include "resources/grenvale_resource.h"
#include "ui/image_button.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/settings.h"

namespace {

// A link: the button shows its target and opens it with the prefix in front.
struct Link {
    int id;
    const wchar_t* prefix;
    const wchar_t* target;
    const wchar_t* tooltip;
};

// The prefix is added only when a link is opened. The button shows the bare target, so an e-mail
// button shows the address without "mailto:".
const Link kLinks[] = {
    {IDC_ABOUT_WEBSITE, L"", grenvale::kMakerWebSiteUrl, L"Company website"},
    {IDC_ABOUT_SUPPORT_MAIL, L"mailto:", grenvale::kSupportMailAddress, L"Support email address"},
    {IDC_ABOUT_SALES_MAIL, L"mailto:", grenvale::kSalesMailAddress, L"Sales email address"},
};

}  // namespace

CVelmoraAboutDlg::CVelmoraAboutDlg() : ui::Dialog(IDD_ABOUTBOX) {}

CVelmoraAboutDlg::~CVelmoraAboutDlg() {
    if (font_ != nullptr) DeleteObject(font_);
}

bool CVelmoraAboutDlg::preTranslateMessage(MSG& msg) {
    // Enter and Escape do nothing here either: the key is blanked and passed on.
    if (ui::isEnterOrEscapeKeyDown(msg)) msg.wParam = 0;
    return ui::Dialog::preTranslateMessage(msg);
}

bool CVelmoraAboutDlg::onInitDialog() {
    for (const Link& link : kLinks) {
        SetDlgItemTextW(hwnd(), link.id, link.target);
        ui::setButtonImage(hwnd(), link.id, 0, link.tooltip);
    }
    // If creation fails, font_ stays null, the two controls keep their own font and the destructor
    // deletes nothing.
    font_ = CreateFontW(15, 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
    SetDlgItemTextW(hwnd(), IDC_ABOUT_NOTICE, grenvale::kAboutNotice);
    SetDlgItemTextW(hwnd(), IDC_ABOUT_TITLE, grenvale::kProductTitle);
    if (font_ != nullptr) {
        SendDlgItemMessageW(hwnd(), IDC_ABOUT_NOTICE, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SendDlgItemMessageW(hwnd(), IDC_ABOUT_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    SetWindowTextW(hwnd(), grenvale::kProductTitle);
    return true;
}

bool CVelmoraAboutDlg::onCommand(int id, int code, HWND control) {
    for (const Link& link : kLinks) {
        if (link.id == id && code == BN_CLICKED) {
            // The prefixed string is a temporary that lives until the end of the full expression,
            // so its c_str() pointer stays valid for the call.
            grenvale::openWebPage((std::wstring(link.prefix) + link.target).c_str(), SW_SHOWNORMAL);
            return true;
        }
    }
    return ui::Dialog::onCommand(id, code, control);
}

bool CVelmoraAboutDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_NCHITTEST) {
        // The whole box drags like its caption.
        DefWindowProcW(hwnd(), message, wParam, lParam);
        result = HTCAPTION;
        return true;
    }
    // Every other message is left to the default handling.
    return false;
}
