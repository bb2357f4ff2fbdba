/*
 * Shows the two file choosers as Windows common dialogs, or takes a scripted answer in their place
 * when one is set for the chooser's variable, so a test run can answer without a window.
 */
#include "raw/win/raw_choosers.h"

#include <commdlg.h>

#include <vector>

#include "wizard/win/choosers.h"

namespace rawwin {
namespace {

// Returns true with `path` set to the scripted answer unless that answer is "<cancel>". Otherwise
// it runs the dialog and returns false on Cancel, a dialog failure or an empty name.
bool fileDialog(HWND owner, const wchar_t* variable, bool save, std::wstring& path) {
    std::wstring scripted;
    if (grenvale::scriptedAnswer(variable, scripted)) {
        if (scripted == L"<cancel>") return false;
        path = scripted;
        return true;
    }
    // Zero-filled so the dialog opens with no name; nMaxFile gives the dialog the buffer's full
    // size.
    std::vector<wchar_t> name(32768, 0);
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    if (save) {
        dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
        if (!GetSaveFileNameW(&dialog)) return false;
    } else {
        // ".Text Files (*.txt)|*txt||": one filter whose pattern is "*txt".
        static const wchar_t kFilter[] = L".Text Files (*.txt)\0*txt\0";
        dialog.lpstrFilter = kFilter;
        dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ENABLESIZING | OFN_EXPLORER;
        if (!GetOpenFileNameW(&dialog)) return false;
    }
    // The name is taken up to its first null.
    path = name.data();
    return !path.empty();
}

}  // namespace

bool chooseSignatureFile(HWND owner, std::wstring& path) {
    return fileDialog(owner, L"GRENVALE_TEST_OPEN_FILE", false, path);
}

bool chooseNewSignatureFile(HWND owner, std::wstring& path) {
    return fileDialog(owner, L"GRENVALE_TEST_SAVE_FILE", true, path);
}

}  // namespace rawwin
