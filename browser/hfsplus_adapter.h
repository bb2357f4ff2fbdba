// The browser's rules for an HFS+ volume: records of the parser's catalog map keyed by
// catalog node id, linked by id (-1 or 0 ends a chain), folders of record type 1; and
// the HFS+ scan the page and the probe run.
#pragma once

#include <memory>

#include "browser/tree_rules.h"
#include "browser/volume_scan.h"

class HFSP;
struct HfsCatalogRecord;

namespace browser {

class HfsAdapter : public TreeRules {
public:
    explicit HfsAdapter(HFSP& parser);

    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    bool passOver(EntryRef entry) const override;
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool isDeleted(EntryRef entry) const override;
    uint64_t sizeBytes(EntryRef entry) const override;

    bool redOnClick(EntryRef, EntryRef) const override { return false; }
    bool expansionClearsList() const override { return true; }
    bool tellsFileWriteInBox() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    const HfsCatalogRecord* record(EntryRef entry) const;
    HFSP& parser_;
    uint64_t id_;
};

// The HFS+ scan: Standard (the catalog B-tree) and Deep (every catalog leaf node on
// the volume).
std::unique_ptr<VolumeScan> makeHfsScan(const ScanFeed& feed);

}  // namespace browser
