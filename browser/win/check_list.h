// The browser's file list: a report-mode owner-data list view with check boxes whose
// header's first column shows one more box, checked while every row is; a click on it
// checks or unchecks every row. The list keeps no rows of its own: texts come from the
// page (LVN_GETDISPINFO) and the boxes from this object, which answers the list's
// requests for them and LVM_GETITEMSTATE and LVM_GETITEMW for the state image.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdint>
#include <vector>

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
    // HDN_ITEMCLICK of the header.
    void OnHeaderItemClick(int column);
    int headerImage() const;

    // Appends `count` unchecked rows; the list is not redrawn in between.
    void appendRows(int count);
    // Removes every row.
    void clearRows();
    // The row's box: 1 unchecked, 2 checked, 0 for no row.
    int rowBox(int row) const;
    // A click on the row's box, or the space bar on the focused row: the box turns over.
    void toggleRow(int row);
    // The state image of LVN_GETDISPINFO's row when the list asks for it.
    void fillState(NMLVDISPINFOW& info) const;
    void setHeaderImage(int image) const;

    int initialized = 0;

private:
    static LRESULT listProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            bool& handled);
    HWND header() const { return reinterpret_cast<HWND>(send(LVM_GETHEADER)); }
    void updateHeaderImage() const;
    void redrawRow(int row) const;
    void setBoxes(int row, int box);

    HIMAGELIST images_ = nullptr;
    std::vector<uint8_t> boxes_;
    ui::WindowSubclass listSubclass_;
};
