// The browser's rules for an NTFS volume: rows of the parser's entry table, linked by
// row index (0 or -1 ends a chain), folders marked 'D'.
#pragma once

#include "browser/volume_entries.h"

class ntfs;

namespace browser {

class NtfsEntries : public VolumeEntries {
public:
    explicit NtfsEntries(ntfs& parser) : parser_(parser) {}

    bool exists(EntryRef entry) const override;
    bool isExportableFolder(EntryRef entry) const override;
    bool isFolder(EntryRef entry) const override;
    bool isFile(EntryRef entry) const override;
    bool skipDescent(EntryRef entry) const override;
    EntryRef firstChild(EntryRef folder) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    std::wstring fileName(EntryRef entry) const override;
    std::wstring folderName(EntryRef entry) const override;
    bool skipWrite(EntryRef entry) const override;
    std::wstring sizeText(EntryRef entry) const override;
    WriteResult writeFile(EntryRef entry, const std::wstring& target) override;
    bool rename(EntryRef entry, const std::wstring& name) override;
    // The unnamed $DATA when it is resident in the file's record (as recycle-bin
    // information records always are: a few hundred bytes at most).
    bool readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) override;

private:
    ntfs& parser_;
};

}  // namespace browser
