// The browser's rules for an exFAT volume: records of the parser's table linked by
// index, folders by their attributes (0x14 is scanned but shown as a file), deleted
// entry sets (0x05) red, and the exFAT scan the page and the probe run.
#pragma once

#include <memory>

#include "browser/tree_rules.h"
#include "browser/volume_scan.h"

class Fat64Class;

namespace browser {

class ExFatAdapter : public TreeRules {
public:
    explicit ExFatAdapter(Fat64Class& parser) : parser_(parser) {}

    // Walks (export, count, search).
    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    bool unreadFolder(EntryRef entry) const override;
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) override;
    bool rename(EntryRef entry, const std::wstring& name) override;
    bool isDeleted(EntryRef entry) const override;
    uint64_t sizeBytes(EntryRef entry) const override;

    // Tree and list.
    bool redOnClick(EntryRef child, EntryRef folder) const override;
    bool expansionClearsList() const override { return true; }
    bool tellsFileWriteInBox() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    Fat64Class& parser_;
};

// The exFAT scan: Standard, and Advanced from the FAT copy, cluster size and heap start
// the user picked (the candidate searches run first, as the advanced options page does).
std::unique_ptr<VolumeScan> makeExFatScan(const ScanFeed& feed);
bool isExFatScan(const VolumeScan* scan);

// Where an exFAT folder export writes when the output folder is blank: the program's
// temporary folder "VelmoraDislu" below `temporaryPath`, created private to this user
// (the export then picks a fresh name for every file in it). Empty when that is not a
// real directory of this user (a link or junction planted there is never followed).
std::wstring exFatTemporaryExportFolder(const std::wstring& temporaryPath);

}  // namespace browser
