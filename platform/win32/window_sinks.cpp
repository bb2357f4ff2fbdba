/*
 * Implements the engine's sinks over Win32 windows: progress as messages to the page, status as
 * window text, questions as MessageBoxW, and a folder tree view with icons, red items and 64-bit
 * item values. Only the tree sink keeps shared state (the icon cache, the red set and the
 * wide-value table), guarded by mutex_, because workers insert while the UI thread draws. The lock
 * is released before every SendMessage to the tree. The UI thread handles those messages and calls
 * isRed while drawing, so it never waits on a lock held by a worker that is itself blocked on
 * SendMessage.
 */
#include "platform/win32/window_sinks.h"

#include <climits>

#include "platform/text.h"
#include "platform/win32/module_info.h"
#include "platform/win32/use_sh_get_file_info.h"

namespace platform::win32 {

void WindowProgressSink::setRange(uint64_t high) {
    shift_ = 0;
    while ((high >> shift_) > static_cast<uint64_t>(INT_MAX)) ++shift_;
    // The low end travels as 0 in wParam and the high end in lParam.
    deliver(kProgressRangeMessage, 0, static_cast<LPARAM>(high >> shift_));
}

void WindowProgressSink::setPosition(uint64_t position) {
    uint64_t scaled = position >> shift_;
    // A position beyond the range's high end can still exceed INT_MAX after the shift, so it is
    // clamped.
    if (scaled > static_cast<uint64_t>(INT_MAX)) scaled = INT_MAX;
    deliver(kProgressPositionMessage, static_cast<WPARAM>(scaled), 0);
}

void WindowProgressSink::deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    // Without a page window, progress is dropped.
    if (page_ == nullptr) return;
    if (delivery_ == Delivery::Send) {
        // Send blocks the worker until the page has handled the message; Post queues it and
        // returns at once.
        SendMessageW(page_, message, wParam, lParam);
    } else {
        PostMessageW(page_, message, wParam, lParam);
    }
}

void WindowStatusSink::setStatus(const std::wstring& text) {
    if (control_ != nullptr) SetWindowTextW(control_, text.c_str());
}

UINT WindowMessageSink::styleFor(MessageIcon icon, MessageButtons buttons) {
    UINT style = buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
        case MessageIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
        case MessageIcon::Warning:
            style |= MB_ICONWARNING;
            break;
        case MessageIcon::Error:
            style |= MB_ICONERROR;
            break;
        case MessageIcon::Question:
            style |= MB_ICONQUESTION;
            break;
        case MessageIcon::None:
            break;
    }
    return style;
}

MessageResult WindowMessageSink::show(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                                      MessageButtons buttons) {
    // An empty caption shows the program file's name instead.
    std::wstring shownCaption = caption.empty() ? programName() : caption;
    int answer = MessageBoxW(owner_, text.c_str(), shownCaption.c_str(), styleFor(icon, buttons));
    if (answer == IDYES) return MessageResult::Yes;
    if (answer == IDNO) return MessageResult::No;
    // Any answer other than Yes or No, including closing the box, counts as Ok.
    return MessageResult::Ok;
}

void WindowTreeSink::useSystemImageList() {
    if (tree_ == nullptr) return;
    // The constructor initialises COM on this thread before the shell is queried.
    CUseShGetFileInfo shell;
    HIMAGELIST list = CUseShGetFileInfo::GetSystemImageList(TRUE);
    if (list != nullptr) SendMessageW(tree_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}

int WindowTreeSink::iconFor(const std::wstring& name, bool isFolder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isFolder) {
        // The folder icon is asked for once; -1 means not asked yet.
        if (folderIcon_ < 0) {
            CUseShGetFileInfo shell;
            folderIcon_ = CUseShGetFileInfo::GetFolderIconIndex(TRUE);
        }
        return folderIcon_;
    }
    size_t dot = name.rfind(L'.');
    // The key is the lower-cased extension with its dot, so "A.TXT" and "b.txt" share ".txt", and
    // "x.tar.gz" uses ".gz". Every name without a dot shares the empty key, so the first such name
    // sets the icon for all of them.
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : toLowerCase(name.substr(dot));
    auto found = extensionIcons_.find(extension);
    if (found != extensionIcons_.end()) return found->second;
    CUseShGetFileInfo shell;
    int index = CUseShGetFileInfo::GetFileIconIndex(name, TRUE);
    extensionIcons_[extension] = index;
    return index;
}

TreeItem WindowTreeSink::insertItem(TreeItem parent, const std::wstring& text, bool isFolder,
                                    uint64_t itemValue) {
    if (tree_ == nullptr) return kNoTreeItem;
    int icon = iconFor(text, isFolder);
    // On 64-bit Windows every value fits; on 32-bit Windows a value above 0xFFFFFFFF is stored in
    // wideValues_ with an item data of 0.
    bool fits = itemValue <= static_cast<uint64_t>(UINTPTR_MAX);
    TVINSERTSTRUCTW insert = {};
    insert.hParent = toHandle(parent);
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    // The tree view copies the text during the insert, so pointing at the string's buffer is
    // enough.
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = icon;
    insert.item.iSelectedImage = icon;
    insert.item.lParam = fits ? static_cast<LPARAM>(static_cast<uintptr_t>(itemValue)) : 0;
    auto item = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (item == nullptr) return kNoTreeItem;
    {
        // A handle may be reused after its item was deleted: drop what the old item left.
        std::lock_guard<std::mutex> lock(mutex_);
        redItems_.erase(item);
        if (fits) {
            wideValues_.erase(item);
        } else {
            wideValues_[item] = itemValue;
        }
    }
    return fromHandle(item);
}

uint64_t WindowTreeSink::itemValue(HTREEITEM item) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = wideValues_.find(item);
        // The side table is checked first, because items stored there carry 0 as their item data.
        if (found != wideValues_.end()) return found->second;
    }
    if (tree_ == nullptr || item == nullptr) return 0;
    TVITEMW query = {};
    query.mask = TVIF_PARAM | TVIF_HANDLE;
    query.hItem = item;
    // A failed query, such as one for a deleted item, gives 0.
    if (!SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return 0;
    return static_cast<uint64_t>(static_cast<uintptr_t>(query.lParam));
}

void WindowTreeSink::setItemRed(TreeItem item) {
    // The root and "no item" are not drawable items, so they are ignored.
    if (item == kNoTreeItem || item == kTreeRoot) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        redItems_.insert(toHandle(item));
    }
    // Repaints the whole tree without erasing the background, so custom draw runs again and picks
    // up the red colour.
    if (tree_ != nullptr) InvalidateRect(tree_, nullptr, FALSE);
}

bool WindowTreeSink::isRed(HTREEITEM item) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return redItems_.count(item) != 0;
}

void WindowTreeSink::expandItem(TreeItem item) {
    if (tree_ == nullptr || item == kNoTreeItem || item == kTreeRoot) return;
    SendMessageW(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(toHandle(item)));
}

void WindowTreeSink::clearTree() {
    // Deleting TVI_ROOT removes every item; the tables are cleared too, so reused handles never
    // inherit a red mark or a stored value.
    if (tree_ != nullptr) SendMessageW(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    std::lock_guard<std::mutex> lock(mutex_);
    redItems_.clear();
    wideValues_.clear();
}

bool WindowTreeSink::handleCustomDraw(NMHDR* header, LRESULT& result) const {
    if (header == nullptr || header->hwndFrom != tree_ || header->code != NM_CUSTOMDRAW) return false;
    auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            // Asks the tree to send a notification before drawing each item.
            result = CDRF_NOTIFYITEMDRAW;
            return true;
        case CDDS_ITEMPREPAINT:
            if (isRed(reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec))) {
                // The tree reads the text colour back from the notification.
                draw->clrText = RGB(255, 0, 0);
                // CDRF_NEWFONT tells the control that the colours were changed and must be used.
                result = CDRF_NEWFONT;
            } else {
                result = CDRF_DODEFAULT;
            }
            return true;
        default:
            result = CDRF_DODEFAULT;
            return true;
    }
}

}  // namespace platform::win32
