// The browser's rules for an ext2/3/4 volume: positions in the parser's table of named
// inodes (in inode-index order), linked by position (-1 ends a chain) under the "ROOT"
// record; folders and files by the inode's type (devices, FIFOs and sockets are
// neither); and the ext scan the page and the probe run.
#pragma once

#include <memory>

#include "browser/tree_rules.h"
#include "browser/volume_scan.h"

class ext2Class;

namespace browser {

class ExtAdapter : public TreeRules {
public:
    explicit ExtAdapter(ext2Class& parser) : parser_(parser) {}

    // Walks (export, count, search).
    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    // The root directory's own "." entry is listed but not descended into.
    bool skipDescent(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    // Named by the scan by inode number, the key its entries keep.
    bool unreadFolder(EntryRef entry) const override;
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool rename(EntryRef entry, const std::wstring& name) override;
    uint64_t sizeBytes(EntryRef entry) const override;

    // Tree and list.
    bool tellsFileWriteInBox() const override { return true; }
    FileRowTexts rowTexts(EntryRef entry) override;
    std::wstring listSizeText(EntryRef entry) override;

private:
    ext2Class& parser_;
};

// The ext scan: Standard mode only.
std::unique_ptr<VolumeScan> makeExtScan(const ScanFeed& feed);

}  // namespace browser
