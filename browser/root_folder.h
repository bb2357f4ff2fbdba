// The folder the export of the tree's root item starts from. Parsers that keep an entry
// for the root folder (NTFS, ext) export that entry; the others (FAT, exFAT, HFS+) put
// the root's contents under the root item as its top-level items and keep no entry that
// stands for it, so the root is exported as a folder whose children are those items.
#pragma once

#include <memory>
#include <vector>

#include "browser/folder_walk.h"
#include "browser/volume_entries.h"

namespace browser {

// The entries of a volume with one more folder, kRoot, whose children are the top-level
// items in the tree's order, each entry once (at its first place); every other question
// goes to the volume's own entries.
class RootFolder : public VolumeEntries {
public:
    static constexpr EntryRef kRoot = kNoEntry - 1;
    RootFolder(VolumeEntries& inner, const std::vector<TopLevelItem>& topLevel);

    bool exists(EntryRef e) const override { return e == kRoot || inner_.exists(e); }
    bool isExportableFolder(EntryRef e) const override { return e == kRoot || inner_.isExportableFolder(e); }
    bool isFolder(EntryRef e) const override { return e == kRoot || inner_.isFolder(e); }
    bool isFile(EntryRef e) const override { return e != kRoot && inner_.isFile(e); }
    bool skipDescent(EntryRef e) const override { return e != kRoot && inner_.skipDescent(e); }
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef e) const override;
    bool passOver(EntryRef e) const override { return e != kRoot && inner_.passOver(e); }
    bool unreadFolder(EntryRef e) const override { return e != kRoot && inner_.unreadFolder(e); }
    EntryRef denseEntryLimit() const override { return inner_.denseEntryLimit(); }
    std::wstring fileName(EntryRef e) const override { return inner_.fileName(e); }
    std::wstring folderName(EntryRef e) const override { return e == kRoot ? std::wstring() : inner_.folderName(e); }
    const wchar_t* skipWrite(EntryRef e) const override { return e != kRoot ? inner_.skipWrite(e) : nullptr; }
    std::wstring sizeText(EntryRef e) const override { return inner_.sizeText(e); }
    WriteResult writeFile(EntryRef e, const std::wstring& target) override {
        return e == kRoot ? WriteResult::Failed : inner_.writeFile(e, target);
    }
    bool isDeleted(EntryRef e) const override { return e != kRoot && inner_.isDeleted(e); }
    uint64_t sizeBytes(EntryRef e) const override { return e == kRoot ? 0 : inner_.sizeBytes(e); }

private:
    VolumeEntries& inner_;
    std::vector<EntryRef> top_;
    // A top-level entry -> its place in top_.
    std::vector<std::pair<EntryRef, size_t>> places_;
};

// Where the export of the selected tree item starts. `selected` is the item's entry;
// for the root item (`rootItem`), which carries none, the scan's own root entry
// (`rootEntry`, kNoEntry when the parser keeps none) or else a RootFolder over the top
// level, which `entries` then points to while `root` holds it.
struct ExportStart {
    VolumeEntries* entries = nullptr;
    EntryRef folder = kNoEntry;
    std::unique_ptr<RootFolder> root;
};
ExportStart exportStart(VolumeEntries& entries, EntryRef selected, bool rootItem, EntryRef rootEntry,
                        const std::vector<TopLevelItem>& topLevel);

// The folders of the whole volume that could not be read, named as the scan's box adds
// them to its text (unreadFoldersText), by path from `rootText` (the root item's).
std::wstring unreadFoldersOfVolume(VolumeEntries& entries, EntryRef rootEntry,
                                   const std::vector<TopLevelItem>& topLevel, const std::wstring& rootText,
                                   wchar_t separator);

}  // namespace browser
