/*
 * Renames a category item, running the call on the page's thread; the no-item and root handles are
 * ignored.
 */
#include "raw/win/raw_page_tree.h"

namespace rawwin {

void RawPageTree::setItemText(platform::TreeItem item, const std::wstring& text) {
    if (item == platform::kNoTreeItem || item == platform::kTreeRoot) return;
    inner_.onPageThread([&] {
        inner_.control().setItemText(reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item)), text);
    });
}

}  // namespace rawwin
