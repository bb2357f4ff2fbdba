// Message boxes of the pages. An empty caption is the default caption: the program
// file's name without its extension.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

std::wstring defaultCaption();
int messageBox(HWND owner, const std::wstring& text, const std::wstring& caption = {}, UINT style = MB_OK);

}  // namespace ui
