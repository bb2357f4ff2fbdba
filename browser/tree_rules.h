// The folder tree and file list of the browser over a parsed volume: which entries a
// tree item may stand for, how a folder's children are read for the tree (lazily, one
// level when it is first opened) and what a list row shows. Each file system answers
// through one adapter, the same object the walks use; the page only inserts what these
// walks return.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/volume_entries.h"
#include "filesystems/parser_common.h"

namespace browser {

// The child that stands for a folder's children that are not in the tree yet; it is
// recognised by its text alone.
inline constexpr wchar_t kPlaceholderText[] = L"..DUMY..";
bool isPlaceholderText(const std::wstring& text);

// Children one folder level lists at the most; far above any real folder.
constexpr uint64_t kMaxFolderChildren = 10'000'000;

// One adapter per file system answers both the walks (VolumeEntries) and the tree and
// list: folders, links and names are the walks' own; a file system overrides only the
// rules where its tree differs.
class TreeRules : public VolumeEntries {
public:
    // The entry may be used as a tree item's record (item data is checked with this).
    virtual bool usable(EntryRef entry) const { return exists(entry); }
    // A row of its folder's file list when the folder's label is clicked.
    virtual bool isListFile(EntryRef entry) const { return isFile(entry); }
    // A child that ends the walk of its folder (NTFS: a child without a name).
    virtual bool endsWalk(EntryRef entry) const { return false; }
    virtual std::wstring text(EntryRef entry) const { return fileName(entry); }
    // The entry's name in a path typed by hand (the probe's --path takes it beside the
    // tree text): FAT shows a short name as its 11 stored characters, Windows and fls as
    // "BASE.EXT".
    virtual std::wstring pathName(EntryRef entry) const { return text(entry); }
    virtual bool hasChildren(EntryRef entry) const { return firstChild(entry) != kNoEntry; }
    // Drawn red when inserted by a label click (a deleted entry).
    virtual bool redOnClick(EntryRef child, EntryRef folder) const { return isDeleted(child); }
    // New children take the folder's check state (NTFS); others come unchecked.
    virtual bool childrenInheritCheck() const { return false; }
    // Opening a folder with children empties the file list (FAT, exFAT, HFS+).
    virtual bool expansionClearsList() const { return false; }
    // A file written by a double-click is told in a message box (exFAT, ext, HFS+); the
    // others tell it in the status line.
    virtual bool tellsFileWriteInBox() const { return false; }
    // The texts of a list row: the three times and attributes, and the size.
    virtual FileRowTexts rowTexts(EntryRef entry) = 0;
    virtual std::wstring listSizeText(EntryRef entry) = 0;
};

struct TreeChild {
    EntryRef entry = kNoEntry;
    std::wstring text;
    bool isFolder = false;
    // A folder child with children of its own: it gets the placeholder.
    bool hasChildren = false;
    bool red = false;
};

// The children of `folder` in link order, as the tree inserts them. A child met
// before in the same chain, or the folder itself, ends the chain: a looped or
// self-linked image cannot make the list endless. `forClick` marks deleted children red.
std::vector<TreeChild> folderChildren(const TreeRules& rules, EntryRef folder, bool forClick);

// The folder has children to show (its placeholder is due); a folder that only lists
// itself has none.
bool folderHasChildren(const TreeRules& rules, EntryRef folder);

// List-row texts asked for when a row is drawn, kept once asked: the times cost a
// record read each.
class RowTextCache {
public:
    struct Row {
        FileRowTexts times;
        std::wstring size;
    };
    explicit RowTextCache(TreeRules* rules = nullptr) : rules_(rules) {}
    void setRules(TreeRules* rules) {
        rules_ = rules;
        rows_.clear();
    }
    // The texts of an entry; empty texts for an entry the rules do not know.
    const Row& row(EntryRef entry);
    // Forget everything (the names may have changed).
    void clear() { rows_.clear(); }
    size_t size() const { return rows_.size(); }

private:
    TreeRules* rules_;
    std::unordered_map<EntryRef, Row> rows_;
    Row empty_;
};

}  // namespace browser
