// The browser's rules for FAT16 and FAT32 volumes: records of the parser's table,
// linked by record index, folders by their directory attribute, deleted records red
// (and, under a deleted folder, every file); and the FAT scans the page and the probe run.
#pragma once

#include <memory>

#include "browser/tree_rules.h"
#include "browser/volume_scan.h"

class FatParser;

namespace browser {

class FatAdapter : public TreeRules {
public:
    explicit FatAdapter(FatParser& parser) : parser_(parser) {}

    // Walks (export, count, search).
    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    bool unreadFolder(EntryRef entry) const override;
    // Files are written under their name without surrounding blanks; a folder with a
    // short name only under that name as a file's is formed ("MY.DIR", not the 11
    // characters the tree shows).
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) override;
    bool rename(EntryRef entry, const std::wstring& name) override;
    bool isDeleted(EntryRef entry) const override;
    uint64_t sizeBytes(EntryRef entry) const override;

    // Tree and list.
    bool isListFile(EntryRef entry) const override { return !isFolder(entry); }
    std::wstring text(EntryRef entry) const override;
    // A short name as fls and Windows show it.
    std::wstring pathName(EntryRef entry) const override;
    bool redOnClick(EntryRef child, EntryRef folder) const override;
    bool expansionClearsList() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    // The entry's long name, or its 8.3 name as a file's or (`folder`) a folder's.
    std::wstring plainName(EntryRef entry, bool folder) const;

    FatParser& parser_;
};

// The FAT16 and FAT32 scans: Standard (from the boot sector) and Advanced (from a FAT
// copy and a cluster size).
std::unique_ptr<VolumeScan> makeFat16Scan(const ScanFeed& feed);
std::unique_ptr<VolumeScan> makeFat32Scan(const ScanFeed& feed);

}  // namespace browser
