/*
 * Connects the parser's TreeSink calls and the page's own inserts to a check-box tree view.
 * TreeSink calls go through onPageThread, which runs them directly on the page's thread, or sends
 * kRunOnPageThreadMessage and waits. The page's own insert methods talk to the tree view directly.
 * Item data stores an entry plus one, and entryOf undoes this. File icons are cached per
 * lowercased extension. filled_ records each filled folder's children so the list need not query
 * the tree view.
 */
#include "browser/win/page_tree.h"

#include "browser/tree_rules.h"
#include "platform/text.h"
#include "platform/win32/use_sh_get_file_info.h"

namespace browser::win {
namespace {

HTREEITEM handleOf(platform::TreeItem item) {
    // kTreeRoot maps to TVI_ROOT; any other value is a handle carried through uintptr_t.
    return item == platform::kTreeRoot ? TVI_ROOT : reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item));
}
platform::TreeItem itemOf(HTREEITEM item) {
    // A null handle, meaning a failed insert, becomes kNoTreeItem.
    return item == nullptr ? platform::kNoTreeItem
                           : static_cast<platform::TreeItem>(reinterpret_cast<uintptr_t>(item));
}
// Item data of an entry: the entry plus one, or 0 when it does not fit (a 32-bit build
// with a key past 2^32 - 2) or stands for no record.
LPARAM dataOf(EntryRef entry) {
    // For example, entry 0 is stored as 1 and entry 5 as 6, so 0 stays free for no record; the
    // bound keeps entry + 1 within uintptr_t.
    if (entry == kNoEntry || entry >= static_cast<uint64_t>(UINTPTR_MAX)) return 0;
    return static_cast<LPARAM>(static_cast<uintptr_t>(entry + 1));
}

}  // namespace

void PageTree::attach(HWND page, ui::CheckBoxTree* tree, int folderIcon) {
    page_ = page;
    tree_ = tree;
    // The thread that owns the page window, which onPageThread compares against.
    pageThread_ = GetWindowThreadProcessId(page, nullptr);
    folderIcon_ = folderIcon;
}

void PageTree::onPageThread(const std::function<void()>& call) {
    // Without a page there is nothing to send to, so the call runs on the caller's thread.
    if (GetCurrentThreadId() == pageThread_ || page_ == nullptr) {
        call();
        return;
    }
    // SendMessageW returns only after the page has run the call, so passing the address of `call`
    // is enough; the const_cast only fits the pointer into lParam.
    auto* copy = const_cast<std::function<void()>*>(&call);
    SendMessageW(page_, kRunOnPageThreadMessage, 0, reinterpret_cast<LPARAM>(copy));
}

int PageTree::iconFor(const std::wstring& name, bool isFolder) {
    if (isFolder) return folderIcon_;
    // The key includes the dot and is lowercased, so "Report.PDF" gives ".pdf"; a name without a
    // dot gives the empty key.
    size_t dot = name.rfind(L'.');
    std::wstring extension =
        dot == std::wstring::npos ? std::wstring() : platform::toLowerCase(name.substr(dot));
    auto found = extensionIcons_.find(extension);
    if (found != extensionIcons_.end()) return found->second;
    CUseShGetFileInfo shell;
    // The shell is asked about a made-up name such as "file.pdf", or "file" alone, so no real file
    // is needed.
    int index = CUseShGetFileInfo::GetFileIconIndex(
        extension.empty() ? std::wstring(L"file") : L"file" + extension, TRUE);
    // Each extension is asked for only once, including the empty one.
    extensionIcons_[extension] = index;
    return index;
}

HTREEITEM PageTree::insert(HTREEITEM parent, const std::wstring& text, bool isFolder, EntryRef entry,
                           int checkState) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = insert.item.iSelectedImage = iconFor(text, isFolder);
    insert.item.lParam = dataOf(entry);
    // The given check state becomes the item's state image, so the child shows that box from the
    // start.
    insert.item.state = INDEXTOSTATEIMAGEMASK(checkState);
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    // Straight to the tree view: the kit's InsertItem recounts the ancestors after every
    // child, which a folder of 100,000 entries cannot afford. Children come with the
    // folder's own state (or unchecked), so the folder's box stays right.
    return reinterpret_cast<HTREEITEM>(tree_->send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

HTREEITEM PageTree::insertPlaceholder(HTREEITEM parent, int checkState) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    insert.item.pszText = const_cast<wchar_t*>(kPlaceholderText);
    // Icon 1 and item data 0: entryOf gives kNoEntry for it, and only its text marks it as a
    // placeholder.
    insert.item.iImage = insert.item.iSelectedImage = 1;
    insert.item.lParam = 0;
    insert.item.state = INDEXTOSTATEIMAGEMASK(checkState);
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    return reinterpret_cast<HTREEITEM>(tree_->send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

EntryRef PageTree::entryOf(HTREEITEM item) const {
    // The root and a null handle carry no item data.
    if (item == nullptr || item == TVI_ROOT) return kNoEntry;
    LPARAM data = tree_->itemData(item);
    return data == 0 ? kNoEntry : static_cast<EntryRef>(static_cast<uintptr_t>(data)) - 1;
}

int PageTree::imageOf(HTREEITEM item) const {
    TVITEMW query = {};
    query.mask = TVIF_IMAGE | TVIF_HANDLE;
    query.hItem = item;
    // -1 when the tree view does not find the item.
    if (!tree_->send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return -1;
    return query.iImage;
}

platform::TreeItem PageTree::insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                        uint64_t itemValue) {
    HTREEITEM made = nullptr;
    // Capturing by reference works because onPageThread returns only after the call has run.
    onPageThread([&] {
        if (parent == platform::kTreeRoot) {
            // Top-level items always take the folder icon, whatever isFolder says.
            made = tree_->InsertItem(text, folderIcon_, folderIcon_, TVI_ROOT, TVI_LAST, dataOf(itemValue));
        } else {
            // Unlike insert, this goes through the kit's InsertItem.
            made = tree_->InsertItem(text, iconFor(text, isFolder), iconFor(text, isFolder), handleOf(parent),
                                     TVI_LAST, dataOf(itemValue));
        }
    });
    return itemOf(made);
}

void PageTree::setItemRed(platform::TreeItem item) {
    // Neither the root nor a missing item has a handle to colour or expand.
    if (item == platform::kNoTreeItem || item == platform::kTreeRoot) return;
    onPageThread([&] { tree_->SetItemTextColor(handleOf(item), RGB(255, 0, 0)); });
}

void PageTree::expandItem(platform::TreeItem item) {
    if (item == platform::kNoTreeItem || item == platform::kTreeRoot) return;
    onPageThread([&] { tree_->Expand(handleOf(item), TVE_EXPAND); });
}

void PageTree::clearTree() {
    onPageThread([&] {
        tree_->DeleteAllItems();
        // filled_ is emptied in the same call because its keys are handles of the items just
        // deleted.
        filled_.clear();
    });
}

// Replaces any earlier list for the same folder.
void PageTree::noteChildren(HTREEITEM folder, std::vector<Child>&& children) { filled_[folder] = std::move(children); }

const std::vector<PageTree::Child>* PageTree::childrenOf(HTREEITEM folder) const {
    auto found = filled_.find(folder);
    return found != filled_.end() ? &found->second : nullptr;
}

}  // namespace browser::win
