// The file dialogs of the raw page and the signature editor. A test run answers them
// through GRENVALE_TEST_OPEN_FILE and GRENVALE_TEST_SAVE_FILE (see wizard/win/choosers.h).
#pragma once

#include <windows.h>

#include <string>

namespace rawwin {

// The page's "...": ".Text Files (*.txt)|*txt||", hide read-only, prompt before
// overwriting, resizable. False on Cancel.
bool chooseSignatureFile(HWND owner, std::wstring& path);
// The editor's "...": a save-as dialog with no filter, hide read-only, prompt before
// overwriting. False on Cancel.
bool chooseNewSignatureFile(HWND owner, std::wstring& path);

}  // namespace rawwin
