// The browser's rules for an NTFS volume: rows of the parser's entry table, linked by
// row index (0 or -1 ends a chain), folders marked 'D', deleted rows (not in use) red;
// and the NTFS scan the page and the probe run.
#pragma once

#include <memory>

#include "browser/tree_rules.h"
#include "browser/volume_scan.h"

class ntfs;

namespace browser {

class NtfsAdapter : public TreeRules {
public:
    explicit NtfsAdapter(ntfs& parser) : parser_(parser) {}

    // Walks (export, count, search).
    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    bool skipDescent(EntryRef entry) const override;
    EntryRef denseEntryLimit() const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    // The volume's bad-cluster list ($BadClus, by its record number): its $Bad stream
    // spans the whole volume and holds no file's data.
    const wchar_t* skipWrite(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool rename(EntryRef entry, const std::wstring& name) override;
    // The unnamed $DATA when it is resident in the file's record (as recycle-bin
    // information records always are: a few hundred bytes at most).
    bool readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) override;
    bool isDeleted(EntryRef entry) const override;
    uint64_t sizeBytes(EntryRef entry) const override;

    // Tree and list.
    bool usable(EntryRef entry) const override;
    bool endsWalk(EntryRef entry) const override;
    bool hasChildren(EntryRef entry) const override;
    bool childrenInheritCheck() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    ntfs& parser_;
};

// The NTFS scan: Standard (boot sector, or the search), Deep (every FILE record) and
// Advanced (from the copy of the MFT start the user picked).
std::unique_ptr<VolumeScan> makeNtfsScan(const ScanFeed& feed);

}  // namespace browser
