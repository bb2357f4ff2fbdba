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

// How a scan ended: its tree built from the root folder; built under the orphan folder
// alone, as no root folder was found; or refused with a box (the parser's message sink)
// and nothing in the tree but its root item: the mode found nothing to list (no MFT
// record, no copy of the MFT's start, a picked copy that gives no MFT) or the MFT's
// records are of a size the parser does not read. Where Stop ended the steps, what they
// found is shown, however little.
enum class Result { Done, RootNotFound, Refused };

// Runs every step of the chosen mode on `parser`, whose sinks and volume are set.
Result run(ntfs& parser, readWriteInterface* reader, Mode mode, const AdvancedChoice& choice = {});

// The advanced options page's search: attaches the reader, reads the boot sector and
// looks for up to `wantedCount` starts of MFT copies (parser.mftCandidates).
uint32_t searchMftStarts(ntfs& parser, readWriteInterface* reader, int wantedCount);
// Advanced mode after that search: rebuilds the table from the copy the user picked.
// The reader keeps the base offset the search set.
Result runAdvanced(ntfs& parser, const AdvancedChoice& choice);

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
        int64_t next;       // next child to visit
        size_t pathLength;  // length of the folder's path with its "/"
    };
    std::vector<Frame> stack;
    std::wstring path;
    auto valid = [&](int64_t row) { return row > 0 && static_cast<size_t>(row) < t.size() && !seen[row]; };
    // Visits one row; a folder is pushed so that its children follow it (depth first).
    auto enter = [&](int64_t row, size_t prefix) {
        seen[row] = 1;
        path.resize(prefix);
        path += parser.rowName(row);
        visit(row, static_cast<const std::wstring&>(path));
        if (t[row].directoryMark == 'D') {
            path += L'/';
            stack.push_back({t[row].firstChild, path.size()});
        }
    };
    for (int64_t top : topLevel) {
        if (top < 0 || static_cast<size_t>(top) >= t.size() || seen[top]) continue;
        enter(top, 0);
        while (!stack.empty()) {
            Frame& f = stack.back();
            int64_t row = f.next;
            if (!valid(row)) {
                stack.pop_back();
                continue;
            }
            f.next = t[row].nextSibling;
            enter(row, f.pathLength);
        }
    }
}
