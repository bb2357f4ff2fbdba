/*
 * Shows a message box, using the program's name from the module information when the caption is
 * empty.
 */
#include "ui/message_box.h"

#include "platform/win32/module_info.h"

namespace ui {

std::wstring defaultCaption() {
    return platform::win32::programName();
}

int messageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
    std::wstring shown = caption.empty() ? defaultCaption() : caption;
    return MessageBoxW(owner, text.c_str(), shown.c_str(), style);
}

}  // namespace ui
