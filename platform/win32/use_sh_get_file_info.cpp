#include "platform/win32/use_sh_get_file_info.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

CUseShGetFileInfo::CUseShGetFileInfo() {
    // Deliberately not balanced: the shell keeps objects of this apartment alive for
    // the image list, and a second call on the same thread only counts up.
    CoInitialize(nullptr);
}

CUseShGetFileInfo::~CUseShGetFileInfo() = default;

HIMAGELIST CUseShGetFileInfo::GetSystemImageList(BOOL /*smallIcons*/) {
    wchar_t root[MAX_PATH] = {};
    if (GetWindowsDirectoryW(root, MAX_PATH) == 0) return nullptr;
    PathStripToRootW(root);
    SHFILEINFOW info = {};
    DWORD_PTR list =
        SHGetFileInfoW(root, 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_SMALLICON);
    if (info.hIcon != nullptr) DestroyIcon(info.hIcon);
    return reinterpret_cast<HIMAGELIST>(list);
}

int CUseShGetFileInfo::GetFileIconIndex(std::wstring fileName, BOOL /*smallIcons*/) {
    SHFILEINFOW info = {};
    SHGetFileInfoW(fileName.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                   SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_SHELLICONSIZE | SHGFI_SMALLICON);
    if (info.hIcon != nullptr) DestroyIcon(info.hIcon);
    return info.iIcon;
}

int CUseShGetFileInfo::GetFolderIconIndex(BOOL /*smallIcons*/) {
    SHFILEINFOW info = {};
    SHGetFileInfoW(L"dd", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                   SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON);
    if (info.hIcon != nullptr) DestroyIcon(info.hIcon);
    return info.iIcon;
}
