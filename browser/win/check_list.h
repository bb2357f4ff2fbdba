// The browser's file list: a report-mode list view with check boxes whose header's first
// column shows one more box, checked while every row is; a click on it checks or
// unchecks every row. Row texts are given when a row is drawn (LVN_GETDISPINFO).
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "ui/controls.h"
#include "ui/window_subclass.h"

class CCheckListCtrl : public ui::ListView {
public:
    CCheckListCtrl() = default;
    ~CCheckListCtrl();
    CCheckListCtrl(const CCheckListCtrl&) = delete;
    CCheckListCtrl& operator=(const CCheckListCtrl&) = delete;

    // Once: the header's image list from bitmap 163 and the box in column 0's header.
    BOOL Init();
    // LVN_ITEMCHANGED of the list (the page passes it on).
    void OnItemChanged(const NMLISTVIEW& change);
    // HDN_ITEMCLICK of the header.
    void OnHeaderItemClick(int column);
    int headerImage() const;

    // Appends `count` rows whose texts come from LVN_GETDISPINFO, each with its data,
    // unchecked; the list is not redrawn in between.
    void appendCallbackRows(int count, const LPARAM* data);
    void setHeaderImage(int image) const;

    int initialized = 0;

private:
    static LRESULT listProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    HWND header() const { return reinterpret_cast<HWND>(send(LVM_GETHEADER)); }

    HIMAGELIST images_ = nullptr;
    bool settingAll_ = false;
    ui::WindowSubclass listSubclass_;
};
