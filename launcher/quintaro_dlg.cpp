#include "launcher/quintaro_dlg.h"

#include <objbase.h>
#include <shellapi.h>

#include "launcher/prog_info.h"
#include "platform/win32/module_info.h"
#include "resources/larkspan_resource.h"
#include "ui/application.h"

namespace {

// Opens a build with the shell's "open" verb, shown normally. Its result is ignored:
// whatever happens, the launcher ends. The shell is told not to show an error box of
// its own, so a name it cannot start ends the launcher silently.
void openWithShell(HWND owner, const std::wstring& file) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // NOASYNC: the launcher ends right after this call, so the start must be complete.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}

}  // namespace

CQuintaroDlg::CQuintaroDlg(ui::Dialog* parent)
    : ui::Dialog(IDD_QUINTARO_DIALOG, parent),
      icon(LoadIconW(ui::resourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

void CQuintaroDlg::DoDataExchange() {
    bind(radio32, IDC_RADIO32);
    bind(radio64, IDC_RADIO64);
}

bool CQuintaroDlg::onInitDialog() {
    return OnInitDialog();
}

bool CQuintaroDlg::OnInitDialog() {
    DoDataExchange();
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The 64-bit build is the default.
    radio64.setCheck(true);
    radio32.setCheck(false);
    return true;
}

bool CQuintaroDlg::onCommand(int id, int code, HWND control) {
    switch (id) {
        case IDC_RADIO32:
            if (code == BN_CLICKED) OnBnClickedRadio32();
            return true;
        case IDC_RADIO64:
            if (code == BN_CLICKED) OnBnClickedRadio64();
            return true;
        case IDOK:
            OnBnClickedOk();
            return true;
        default:
            return ui::Dialog::onCommand(id, code, control);
    }
}

bool CQuintaroDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_PAINT:
            return OnPaint();
        case WM_QUERYDRAGICON:
            result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
            return true;
        default:
            return false;
    }
}

void CQuintaroDlg::OnBnClickedRadio32() {
    radio32.setCheck(true);
    radio64.setCheck(false);
}

void CQuintaroDlg::OnBnClickedRadio64() {
    radio32.setCheck(false);
    radio64.setCheck(true);
}

bool CQuintaroDlg::OnPaint() {
    // Only the minimised dialog paints itself: its icon, centred.
    if (!IsIconic(hwnd())) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd(), &paint);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    int iconWidth = GetSystemMetrics(SM_CXICON);
    int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(hwnd(), &client);
    int left = (client.right - client.left - iconWidth + 1) / 2;
    int top = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, left, top, icon);
    EndPaint(hwnd(), &paint);
    return true;
}

void CQuintaroDlg::OnBnClickedOk() {
    std::wstring folder = platform::win32::folderOf(platform::win32::modulePath());
    std::wstring text;
    launcher::ProgramNames names;
    if (launcher::readProgInf(folder + L"prog.inf", text) && launcher::splitProgramNames(text, names)) {
        // The shell may hand the start to COM objects, which want an apartment.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (radio32.isChecked()) openWithShell(hwnd(), folder + names.name32);
        if (radio64.isChecked()) openWithShell(hwnd(), folder + names.name64);
        if (SUCCEEDED(com)) CoUninitialize();
    }
    onOK();
}
