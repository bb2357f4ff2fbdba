// The system icons of the folder trees: the shell's small-icon image list and the index
// of a file's icon (by its extension) or of a folder's icon in that list.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

// Build one on the stack around each icon query: the constructor initialises COM on
// the calling thread (worker threads fill trees too), which the shell needs.
class CUseShGetFileInfo {
public:
    CUseShGetFileInfo();
    virtual ~CUseShGetFileInfo();
    CUseShGetFileInfo(const CUseShGetFileInfo&) = delete;
    CUseShGetFileInfo& operator=(const CUseShGetFileInfo&) = delete;

    // The system image list (small icons); null when the shell gives none.
    static HIMAGELIST GetSystemImageList(BOOL smallIcons);
    // The icon index of a file name by its extension; the file need not exist.
    static int GetFileIconIndex(std::wstring fileName, BOOL smallIcons);
    // The icon index of a folder.
    static int GetFolderIconIndex(BOOL smallIcons);
};
