// The file and folder choosers of the pages. A test run can answer them without the
// shell's dialogs: GRENVALE_TEST_OPEN_FILE and GRENVALE_TEST_FOLDER hold answers
// separated by '|', one taken per question (the last one repeats); "<cancel>" answers
// as the Cancel button does.
#pragma once

#include <windows.h>

#include <string>

namespace grenvale {

// The next scripted answer of a test run from `variable`, or false when it is not set.
bool scriptedAnswer(const wchar_t* variable, std::wstring& answer);

// The image page's open-file dialog: "*.vdi", file must exist, no owner. False on Cancel.
bool chooseImageFile(std::wstring& path);
// The shell's folder chooser (file-system folders only, new dialog style). False when
// no folder was chosen.
bool chooseFolder(HWND owner, const wchar_t* title, std::wstring& folder);

}  // namespace grenvale
