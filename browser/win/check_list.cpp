#include "browser/win/check_list.h"

#include "browser/win/browser_resource.h"
#include "ui/application.h"

namespace {
constexpr int kUnchecked = 1;
constexpr int kChecked = 2;
}  // namespace

CCheckListCtrl::~CCheckListCtrl() {
    if (images_ != nullptr) ImageList_Destroy(images_);
}

BOOL CCheckListCtrl::Init() {
    if (initialized != 0) return TRUE;
    if (hwnd_ == nullptr) return FALSE;
    // The header tells its parent, the list, of clicks: the list is subclassed to hear them.
    listSubclass_.attach(hwnd_, &CCheckListCtrl::listProc, this);
    images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 3);
    HBITMAP cells =
        static_cast<HBITMAP>(LoadImageW(ui::resourceInstance(), MAKEINTRESOURCEW(IDB_LIST_CHECK_CELLS),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (images_ != nullptr && cells != nullptr) ImageList_AddMasked(images_, cells, RGB(255, 0, 255));
    if (cells != nullptr) DeleteObject(cells);
    HWND head = header();
    if (head != nullptr && images_ != nullptr) {
        SendMessageW(head, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        SendMessageW(head, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.mask = HDI_FORMAT | HDI_IMAGE;
        item.fmt |= HDF_IMAGE;
        item.iImage = kUnchecked;
        SendMessageW(head, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    initialized = 1;
    return TRUE;
}

int CCheckListCtrl::headerImage() const {
    HDITEMW item = {};
    item.mask = HDI_IMAGE;
    if (!SendMessageW(header(), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return item.iImage;
}

void CCheckListCtrl::setHeaderImage(int image) const {
    HDITEMW item = {};
    item.mask = HDI_IMAGE;
    item.iImage = image;
    SendMessageW(header(), HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void CCheckListCtrl::OnItemChanged(const NMLISTVIEW& change) {
    if (initialized == 0 || settingAll_ || change.uChanged != LVIF_STATE) return;
    int rows = count();
    bool anyUnchecked = false;
    for (int row = 0; row < rows; ++row) {
        UINT state = static_cast<UINT>(send(LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
        if ((state >> 12) == kUnchecked) {
            anyUnchecked = true;
            break;
        }
    }
    setHeaderImage(anyUnchecked ? kUnchecked : kChecked);
}

void CCheckListCtrl::OnHeaderItemClick(int column) {
    if (column != 0) return;
    int image = headerImage() == kUnchecked ? kChecked : kUnchecked;
    setHeaderImage(image);
    LVITEMW state = {};
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(image);
    // One call for every row; the per-row notifications it causes do not rescan.
    settingAll_ = true;
    send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    settingAll_ = false;
}

void CCheckListCtrl::appendCallbackRows(int rows, const LPARAM* data) {
    int start = count();
    send(LVM_SETITEMCOUNT, static_cast<WPARAM>(start + rows), LVSICF_NOINVALIDATEALL);
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.pszText = LPSTR_TEXTCALLBACKW;
    for (int i = 0; i < rows; ++i) {
        item.iItem = start + i;
        item.lParam = data[i];
        send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
}

LRESULT CCheckListCtrl::listProc(void* self, HWND, UINT message, WPARAM, LPARAM lParam, bool& handled) {
    auto* list = static_cast<CCheckListCtrl*>(self);
    if (message != WM_NOTIFY) return 0;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->hwndFrom == list->header() && (header->code == HDN_ITEMCLICKW || header->code == HDN_ITEMCLICKA)) {
        list->OnHeaderItemClick(reinterpret_cast<NMHEADERW*>(lParam)->iItem);
        handled = true;
    }
    return 0;
}
