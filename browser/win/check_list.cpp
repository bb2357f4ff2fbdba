/*
 * Keeps the list view's check boxes in boxes_, one byte per row, 1 for unchecked and 2 for
 * checked. The list view holds no boxes. Init subclasses the list and asks it to call back for
 * state images. It puts an image list on the header and shows a box on column 0. appendRows,
 * setBoxes, toggleRow and the header click change boxes_ and then redraw. listProc answers the
 * list's state queries from boxes_, turns state writes into setBoxes, and forwards header clicks
 * and the space bar.
 */
#include "browser/win/check_list.h"

#include <algorithm>

#include "browser/win/browser_resource.h"
#include "ui/application.h"

namespace {
// State-image indices for rows and header image indices for the header; 0 is kept to mean no row.
constexpr int kUnchecked = 1;
constexpr int kChecked = 2;
}  // namespace

CCheckListCtrl::~CCheckListCtrl() {
    // Init creates the image list and gives the header only its handle, so this object frees it.
    if (images_ != nullptr) ImageList_Destroy(images_);
}

BOOL CCheckListCtrl::Init() {
    // A second call does nothing, so the list is subclassed and the image list made only once;
    // without a window it fails and can be called again.
    if (initialized != 0) return TRUE;
    if (hwnd_ == nullptr) return FALSE;
    // The header tells its parent, the list, of clicks: the list is subclassed to hear them.
    listSubclass_.attach(hwnd_, &CCheckListCtrl::listProc, this);
    // The list asks for the rows' boxes when it draws or hit-tests them.
    send(LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK);
    // Cells are 16 by 16 pixels; there is room for three images, growing by three.
    images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 3);
    HBITMAP cells =
        static_cast<HBITMAP>(LoadImageW(ui::resourceInstance(), MAKEINTRESOURCEW(IDB_LIST_CHECK_CELLS),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    // Magenta pixels of the bitmap become the transparent mask.
    if (images_ != nullptr && cells != nullptr) ImageList_AddMasked(images_, cells, RGB(255, 0, 255));
    // The image list holds its own copy of the cells, so the loaded bitmap is freed whether or not
    // it was added.
    if (cells != nullptr) DeleteObject(cells);
    HWND head = header();
    if (head != nullptr && images_ != nullptr) {
        SendMessageW(head, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        // The current format is read first, so adding HDF_IMAGE keeps the column's alignment and
        // other flags.
        SendMessageW(head, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.mask = HDI_FORMAT | HDI_IMAGE;
        item.fmt |= HDF_IMAGE;
        // The header starts unchecked because appendRows adds rows unchecked.
        item.iImage = kUnchecked;
        SendMessageW(head, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Until this point setBoxes skips updateHeaderImage.
    initialized = 1;
    return TRUE;
}

int CCheckListCtrl::headerImage() const {
    HDITEMW item = {};
    item.mask = HDI_IMAGE;
    // -1 when the header does not answer the query.
    if (!SendMessageW(header(), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return item.iImage;
}

void CCheckListCtrl::setHeaderImage(int image) const {
    HDITEMW item = {};
    item.mask = HDI_IMAGE;
    item.iImage = image;
    SendMessageW(header(), HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// The header is checked only when no row is unchecked. For example, boxes {2,2,1} give kUnchecked.
// An empty list gives kChecked.
void CCheckListCtrl::updateHeaderImage() const {
    bool anyUnchecked = false;
    for (uint8_t box : boxes_) {
        if (box == kUnchecked) {
            anyUnchecked = true;
            break;
        }
    }
    setHeaderImage(anyUnchecked ? kUnchecked : kChecked);
}

void CCheckListCtrl::redrawRow(int row) const {
    send(LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

int CCheckListCtrl::rowBox(int row) const {
    // Any out-of-range row, including -1 from a query with no focused row, reads as 0, and callers
    // then do nothing.
    if (row < 0 || static_cast<size_t>(row) >= boxes_.size()) return 0;
    return boxes_[static_cast<size_t>(row)];
}

void CCheckListCtrl::setBoxes(int row, int box) {
    // Any other value is ignored, including 0 from a state write that clears the image.
    if (box != kUnchecked && box != kChecked) return;
    // -1 means every row, as in LVM_SETITEMSTATE.
    if (row == -1) {
        std::fill(boxes_.begin(), boxes_.end(), static_cast<uint8_t>(box));
        InvalidateRect(hwnd_, nullptr, FALSE);
    } else if (row >= 0 && static_cast<size_t>(row) < boxes_.size()) {
        boxes_[static_cast<size_t>(row)] = static_cast<uint8_t>(box);
        redrawRow(row);
    } else {
        return;
    }
    // The header is recomputed from all boxes after any single change.
    if (initialized != 0) updateHeaderImage();
}

void CCheckListCtrl::toggleRow(int row) {
    int box = rowBox(row);
    if (box == 0) return;
    setBoxes(row, box == kChecked ? kUnchecked : kChecked);
}

void CCheckListCtrl::OnHeaderItemClick(int column) {
    if (column != 0) return;
    // The new state comes from the header's own image, not from the rows, and every row then takes
    // that same state.
    int image = headerImage() == kUnchecked ? kChecked : kUnchecked;
    setHeaderImage(image);
    std::fill(boxes_.begin(), boxes_.end(), static_cast<uint8_t>(image));
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void CCheckListCtrl::appendRows(int rows) {
    if (rows <= 0) return;
    // New rows start unchecked. The flags keep the list from repainting everything and from
    // scrolling as rows are appended.
    boxes_.resize(boxes_.size() + static_cast<size_t>(rows), static_cast<uint8_t>(kUnchecked));
    send(LVM_SETITEMCOUNT, static_cast<WPARAM>(boxes_.size()), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void CCheckListCtrl::clearRows() {
    boxes_.clear();
    deleteAllItems();
}

void CCheckListCtrl::fillState(NMLVDISPINFOW& info) const {
    // Only requests for the row's state on its first column are answered here.
    if ((info.item.mask & LVIF_STATE) == 0 || info.item.iSubItem != 0) return;
    int box = rowBox(info.item.iItem);
    if (box == 0) return;
    // Selection and focus are the list's: it adds them to the answer.
    info.item.state = INDEXTOSTATEIMAGEMASK(box);
    info.item.stateMask |= LVIS_STATEIMAGEMASK;
}

LRESULT CCheckListCtrl::listProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 bool& handled) {
    auto* list = static_cast<CCheckListCtrl*>(self);
    switch (message) {
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // The header notifies its parent, the list, so only the subclass sees the clicks; the
            // ANSI and wide codes are both accepted.
            if (header->hwndFrom == list->header() &&
                (header->code == HDN_ITEMCLICKW || header->code == HDN_ITEMCLICKA)) {
                list->OnHeaderItemClick(reinterpret_cast<NMHEADERW*>(lParam)->iItem);
                handled = true;
            }
            return 0;
        }
        case LVM_GETITEMSTATE: {
            // The list keeps no boxes: the state image is ours, the rest the list's.
            LRESULT state = list->listSubclass_.callOriginal(window, message, wParam, lParam);
            handled = true;
            int box = list->rowBox(static_cast<int>(wParam));
            // The answer stays as it is when the caller did not ask for the state image or the row
            // is unknown.
            if ((static_cast<UINT>(lParam) & LVIS_STATEIMAGEMASK) == 0 || box == 0) return state;
            return (state & ~static_cast<LRESULT>(LVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(box);
        }
        case LVM_GETITEMW: {
            LRESULT found = list->listSubclass_.callOriginal(window, message, wParam, lParam);
            handled = true;
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            // The item is patched only when the list found it and the caller asked for the state
            // image of the first column.
            if (found && item != nullptr && (item->mask & LVIF_STATE) != 0 && item->iSubItem == 0 &&
                (item->stateMask & LVIS_STATEIMAGEMASK) != 0) {
                int box = list->rowBox(item->iItem);
                if (box != 0) item->state = (item->state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(box);
            }
            return found;
        }
        case LVM_SETITEMSTATE: {
            auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (item != nullptr && (item->stateMask & LVIS_STATEIMAGEMASK) != 0) {
                // Shifting right by 12 recovers the box index from the state bits; wParam is the
                // row, or -1 for every row.
                list->setBoxes(static_cast<int>(wParam),
                               static_cast<int>((item->state & LVIS_STATEIMAGEMASK) >> 12));
            }
            return 0;
        }
        case WM_KEYDOWN:
            // The list turns no box over itself; selection and focus stay its own.
            if (wParam == VK_SPACE) {
                // The focused row, or -1 when none is focused, which rowBox turns into no change.
                list->toggleRow(
                    static_cast<int>(list->send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
            }
            return 0;
        default:
            return 0;
    }
}
