// The order in which a scan worker drives the NTFS parser in each mode.
#pragma once

#include "filesystems/ntfs/ntfs.h"

namespace ntfsscan {

enum class Mode { Standard = 1, Advanced = 2, Deep = 3 };

struct AdvancedChoice {
    int wantedCount = 3;       // copies of the MFT start to look for
    int candidate = 0;         // the copy the user picked
    int clusterSectors = 0;    // sectors per cluster the user gave; 0 keeps the boot sector's
};

// Runs every step of the chosen mode on `parser`, whose sinks and volume are set.
// Returns false when no tree could be built from the root (the orphan folder is still
// shown).
bool run(ntfs& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice = {});

}  // namespace ntfsscan

namespace ntfsscan {

// A tree sink that keeps only the rows inserted under the root item, in order: the
// top level a browser shows before anything is expanded.
class TopLevelCollector : public platform::TreeSink {
public:
    std::vector<int64_t> rows;
    std::vector<bool> red;
    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t itemValue) override;
    void setItemRed(platform::TreeItem item) override;
    void expandItem(platform::TreeItem) override {}
    void clearTree() override;

private:
    platform::TreeItem next_ = 1;
    platform::TreeItem root_ = platform::kNoTreeItem;
};

// Visits every entry reachable from the top level, depth first along the child chains,
// with its path below the root ("Docs/small.txt"). Each row is visited once at most.
struct WalkEntry {
    int64_t row;
    std::wstring path;
};
template <typename Visit>
void walk(const ntfs& parser, const std::vector<int64_t>& topLevel, Visit visit);

}  // namespace ntfsscan

#include <utility>

template <typename Visit>
void ntfsscan::walk(const ntfs& parser, const std::vector<int64_t>& topLevel, Visit visit) {
    const auto& t = parser.entryTable;
    std::vector<uint8_t> seen(t.size(), 0);
    struct Frame {
        int64_t next;
        std::wstring prefix;
    };
    std::vector<Frame> stack;
    for (int64_t top : topLevel) {
        if (top < 0 || static_cast<size_t>(top) >= t.size() || seen[top]) continue;
        std::vector<std::pair<int64_t, std::wstring>> pending{{top, L""}};
        // Depth first: a folder's children follow it before its next sibling.
        while (!pending.empty()) {
            auto [row, prefix] = pending.back();
            pending.pop_back();
            if (seen[row]) continue;
            seen[row] = 1;
            std::wstring path = prefix + (t[row].name != nullptr ? t[row].name : L"");
            visit(row, path);
            if (t[row].directoryMark != 'D') continue;
            std::vector<int64_t> children;
            for (int64_t c = t[row].firstChild; c > 0 && static_cast<size_t>(c) < t.size() && !seen[c] &&
                                                children.size() < t.size();
                 c = t[c].nextSibling) {
                children.push_back(c);
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, path + L"/"});
        }
    }
}
