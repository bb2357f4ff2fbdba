/*
 * Implements the wrappers' longer operations: reading variable-length text from windows, combo
 * boxes, list views and tree views, filling the item structures the list and tree messages take,
 * and relaying a worker's progress messages to a bar. Each call sends messages to the wrapped
 * handle and keeps no state of its own.
 */
#include "ui/controls.h"

#include <vector>

#include "platform/win32/window_sinks.h"

namespace ui {

std::wstring Window::text() const {
    int length = GetWindowTextLengthW(hwnd_);
    // A length of zero or a failure gives an empty string without reading the text.
    if (length <= 0) return {};
    // One more slot for the terminating null.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    int got = GetWindowTextW(hwnd_, buffer.data(), length + 1);
    // Uses the count actually copied, which is shorter if the text shrank between the two calls.
    return std::wstring(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

bool relayProgressMessage(UINT message, WPARAM wParam, LPARAM lParam, const ProgressBar& bar) {
    // The position arrives in wParam; the range arrives as low in wParam and high in lParam, as
    // PBM_SETRANGE32 takes them.
    if (message == platform::win32::kProgressPositionMessage) {
        bar.send(PBM_SETPOS, wParam);
        return true;
    }
    if (message == platform::win32::kProgressRangeMessage) {
        bar.send(PBM_SETRANGE32, wParam, lParam);
        return true;
    }
    return false;
}

std::wstring ComboBox::itemText(int index) const {
    LRESULT length = send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    // CB_ERR (-1) for an index out of range gives an empty string.
    if (length == CB_ERR || length <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    // Read up to the null, so the copy ends at the item's text.
    return std::wstring(buffer.data());
}

int ListView::insertColumn(int index, const std::wstring& heading, int width) const {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(heading.c_str());
    column.cx = width;
    // iSubItem ties the column to subitem number `index`, which setItemText and itemText then use.
    column.iSubItem = index;
    return static_cast<int>(
        send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

int ListView::insertItem(int index, const std::wstring& text, LPARAM data) const {
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    item.lParam = data;
    // Returns the new row's index, which can differ from `index` in a sorted list.
    return static_cast<int>(send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void ListView::setItemText(int row, int column, const std::wstring& text) const {
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    // The row goes in wParam; only the subitem and text of the structure are used.
    send(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::wstring ListView::itemText(int row, int column) const {
    // The list copies at most the buffer's size and says how much it copied; a full
    // buffer may mean a longer text, so it grows until the text fits.
    for (size_t size = 256; size <= 65536; size *= 2) {
        std::vector<wchar_t> buffer(size);
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(size);
        LRESULT length = send(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        // Example: with 256 slots, a length of 254 or less means the text fitted; 255 may be cut
        // off, so the next pass tries 512; past 65536 an empty string is returned.
        if (length < static_cast<LRESULT>(size) - 1)
            return std::wstring(buffer.data(), static_cast<size_t>(length));
    }
    return {};
}

LPARAM ListView::itemData(int row) const {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // A failed lookup reads as 0, the same as an item stored with data 0.
    if (!send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
    return item.lParam;
}

void ListView::select(int row) const {
    LVITEMW item = {};
    // The row becomes both selected and focused; other rows keep their state.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

HTREEITEM TreeView::insertItem(const std::wstring& text, int image, int selectedImage, HTREEITEM parent,
                               HTREEITEM after, LPARAM data) const {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

bool TreeView::setItemData(HTREEITEM item, LPARAM data) const {
    TVITEMW change = {};
    change.mask = TVIF_PARAM | TVIF_HANDLE;
    change.hItem = item;
    change.lParam = data;
    return send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change)) != 0;
}

LPARAM TreeView::itemData(HTREEITEM item) const {
    TVITEMW query = {};
    query.mask = TVIF_PARAM | TVIF_HANDLE;
    query.hItem = item;
    if (!send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return 0;
    return query.lParam;
}

std::wstring TreeView::itemText(HTREEITEM item) const {
    for (size_t size = 260; size <= 65536; size *= 2) {
        std::vector<wchar_t> buffer(size);
        TVITEMW query = {};
        query.mask = TVIF_TEXT | TVIF_HANDLE;
        query.hItem = item;
        query.pszText = buffer.data();
        query.cchTextMax = static_cast<int>(size);
        // A failed query gives an empty string at once.
        if (!send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return {};
        std::wstring text(query.pszText);
        // The same doubling as ListView::itemText, starting at 260, but the length comes from the
        // null the control writes into the buffer.
        if (text.size() < size - 1) return text;
    }
    return {};
}

bool TreeView::setItemText(HTREEITEM item, const std::wstring& text) const {
    TVITEMW change = {};
    change.mask = TVIF_TEXT | TVIF_HANDLE;
    change.hItem = item;
    change.pszText = const_cast<wchar_t*>(text.c_str());
    return send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change)) != 0;
}

}  // namespace ui
