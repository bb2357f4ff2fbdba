/*
 * Shows the image-file and folder pickers, unless an environment variable supplies scripted
 * answers. scriptedAnswer splits the variable's value at '|' and hands out one answer per call. It
 * keeps a separate counter for each variable for the life of the process. The answer "<cancel>"
 * stands for the user cancelling the dialog.
 */
#include "wizard/win/choosers.h"

#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <vector>

namespace grenvale {

bool scriptedAnswer(const wchar_t* variable, std::wstring& answer) {
    // Once the counter passes the last answer, the last answer repeats: "a|b" gives a, b, b, ...
    static std::map<std::wstring, size_t> taken;
    std::vector<wchar_t> buffer(32768);
    DWORD got = GetEnvironmentVariableW(variable, buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 means the variable is unset or empty. A value too long for the buffer returns at least the
    // buffer's size and also counts as no script.
    if (got == 0 || got >= buffer.size()) return false;
    std::wstring all(buffer.data(), got);
    std::vector<std::wstring> answers;
    size_t from = 0;
    for (;;) {
        size_t bar = all.find(L'|', from);
        // Empty pieces are kept: "a||b" gives "a", "" and "b".
        answers.push_back(all.substr(from, bar == std::wstring::npos ? std::wstring::npos : bar - from));
        if (bar == std::wstring::npos) break;
        from = bar + 1;
    }
    size_t& index = taken[variable];
    answer = answers[index < answers.size() ? index : answers.size() - 1];
    ++index;
    return true;
}

bool chooseImageFile(std::wstring& path) {
    std::wstring scripted;
    if (scriptedAnswer(L"GRENVALE_TEST_OPEN_FILE", scripted)) {
        if (scripted == L"<cancel>") return false;
        path = scripted;
        return true;
    }
    std::vector<wchar_t> name(32768, 0);
    // The name buffer starts as "*.vdi", so the dialog's file box shows that pattern.
    wcscpy(name.data(), L"*.vdi");
    // "*.vdi||": one filter whose pattern is its own text.
    static const wchar_t kFilter[] = L"*.vdi\0*.vdi\0";
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = kFilter;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrDefExt = L"vdi";
    // OFN_FILEMUSTEXIST makes the dialog refuse a name of a file that does not exist.
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) return false;
    path = name.data();
    return true;
}

bool chooseFolder(HWND owner, const wchar_t* title, std::wstring& folder) {
    std::wstring scripted;
    if (scriptedAnswer(L"GRENVALE_TEST_FOLDER", scripted)) {
        if (scripted == L"<cancel>") return false;
        folder = scripted;
        return true;
    }
    // COM is set up for the folder dialog and released below only if this call succeeded, which
    // keeps the calls balanced.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    bool chosen = false;
    if (list != nullptr) {
        std::vector<wchar_t> buffer(32768, 0);
        chosen = SHGetPathFromIDListEx(list, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       GPFIDL_DEFAULT) != FALSE;
        if (chosen) folder = buffer.data();
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    // An empty path counts as no choice.
    return chosen && !folder.empty();
}

}  // namespace grenvale
