// The browser page's folder tree as the parser and the page use it: every insert, colour
// and expansion runs on the user-interface thread (a call from the scan worker is sent
// to the page and waits for it), so the check-box tree's own bookkeeping is never
// touched by two threads. Item data holds the entry plus one: 0 is "no record" (the
// root item and the placeholders).
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/volume_entries.h"
#include "platform/engine_sink.h"
#include "ui/checkbox_tree.h"

namespace browser::win {

// Sent to the page with a std::function<void()>* in lParam: run it on this thread.
constexpr UINT kRunOnPageThreadMessage = WM_APP + 40;

class PageTree : public platform::TreeSink {
public:
    PageTree() = default;
    void attach(HWND page, ui::CheckBoxTree* tree, int folderIcon);
    ui::CheckBoxTree& control() { return *tree_; }

    // TreeSink (any thread).
    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t itemValue) override;
    void setItemRed(platform::TreeItem item) override;
    void expandItem(platform::TreeItem item) override;
    void clearTree() override;

    // User-interface thread only.
    HTREEITEM insert(HTREEITEM parent, const std::wstring& text, bool isFolder, EntryRef entry,
                     int checkState);
    HTREEITEM insertPlaceholder(HTREEITEM parent, int checkState);
    EntryRef entryOf(HTREEITEM item) const;
    int imageOf(HTREEITEM item) const;
    int folderIcon() const { return folderIcon_; }
    int iconFor(const std::wstring& name, bool isFolder);

    // The children the page inserted into a folder it filled, in tree order. The list
    // is built from these rather than from the tree view: each of the tree view's item
    // queries may cost time in the number of items (Wine checks a handle by searching
    // every item), which a folder of 100,000 children cannot afford per child.
    struct Child {
        HTREEITEM item;
        EntryRef entry;
        bool isFolder;
    };
    void noteChildren(HTREEITEM folder, std::vector<Child>&& children);
    // Null for a folder the page did not fill (the root, the top level).
    const std::vector<Child>* childrenOf(HTREEITEM folder) const;

    // Runs `call` on the page's thread and waits for it.
    void onPageThread(const std::function<void()>& call);

private:
    HWND page_ = nullptr;
    ui::CheckBoxTree* tree_ = nullptr;
    DWORD pageThread_ = 0;
    int folderIcon_ = 0;
    std::map<std::wstring, int> extensionIcons_;
    std::unordered_map<HTREEITEM, std::vector<Child>> filled_;
};

}  // namespace browser::win
