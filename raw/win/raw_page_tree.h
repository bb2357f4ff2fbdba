// The raw page's tree as the carving engine fills it: the browser's page tree (every
// call on the user-interface thread, item data the find's index plus one) with the
// renaming of a category item.
#pragma once

#include "browser/win/page_tree.h"
#include "raw/carving_engine.h"

namespace rawwin {

class RawPageTree : public raw::RawTree {
public:
    void attach(HWND page, ui::CheckBoxTree* tree, int folderIcon) { inner_.attach(page, tree, folderIcon); }
    browser::win::PageTree& inner() { return inner_; }

    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t itemValue) override {
        return inner_.insertItem(parent, text, isFolder, itemValue);
    }
    void setItemRed(platform::TreeItem item) override { inner_.setItemRed(item); }
    void expandItem(platform::TreeItem item) override { inner_.expandItem(item); }
    void clearTree() override { inner_.clearTree(); }
    void setItemText(platform::TreeItem item, const std::wstring& text) override;

private:
    browser::win::PageTree inner_;
};

}  // namespace rawwin
