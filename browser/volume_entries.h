// What the browser needs to know of a parsed volume, whatever its file system: which
// entries are folders and files, how children link, which names are shown and how a
// file is written. Each file system answers through one adapter (its table of rules);
// the walks that count, export and search are written once, over this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace browser {

// An entry of the parser's table: a row index, a record index, an inode or a catalog
// node id, as the parser keys its records.
using EntryRef = uint64_t;
constexpr EntryRef kNoEntry = ~uint64_t{0};

enum class WriteResult {
    Written,
    Incomplete,
    Failed,
    // Nothing was written: a file of that name is already there (the file is created
    // new, never over another). The export then tries the next unique name.
    TargetExists,
};

class VolumeEntries {
public:
    virtual ~VolumeEntries() = default;

    // The entry exists in the table (item data from the tree is checked with this).
    virtual bool exists(EntryRef entry) const = 0;
    // The selected tree item may be exported or searched as a folder.
    virtual bool isExportableFolder(EntryRef entry) const = 0;
    // Inside a walk: a child that is a folder (descended into) or a file (written,
    // counted, its name tested). An entry may be neither (ext: a device node).
    virtual bool isFolder(EntryRef entry) const = 0;
    virtual bool isFile(EntryRef entry) const = 0;
    // A folder child that is not descended into (NTFS: the root folder's entry for
    // itself). Any other folder is exported, whatever its name.
    virtual bool skipDescent(EntryRef entry) const { return false; }
    // Children in link order; kNoEntry ends the chain.
    virtual EntryRef firstChild(EntryRef folder) const = 0;
    virtual EntryRef nextSibling(EntryRef entry) const = 0;
    // A child that walks pass over (HFS+: a record whose parent id is not above 0).
    virtual bool passOver(EntryRef entry) const { return false; }
    // A folder the scan could not read: it holds nothing the scan saw, and is no empty
    // folder (the export names it and does not make it).
    virtual bool unreadFolder(EntryRef entry) const { return false; }
    // Entries below this are rows of one table (NTFS: the entry table): the walks keep
    // a bit per row for them rather than a hash-set slot. 0: no such table.
    virtual EntryRef denseEntryLimit() const { return 0; }

    // The name of a file as listed and written, and of a folder as recreated.
    virtual std::wstring fileName(EntryRef entry) const = 0;
    virtual std::wstring folderName(EntryRef entry) const = 0;
    // A file that is counted but never written, by design: a system file that holds no
    // user's data (NTFS's bad-cluster list). Its text names it in the export's summary
    // ("$BadClus (the volume's bad-cluster list)"); null for every file that is written.
    virtual const wchar_t* skipWrite(EntryRef entry) const { return nullptr; }
    // The size text shown while the file is written ("File size: " + this).
    virtual std::wstring sizeText(EntryRef entry) const = 0;
    // Writes the file's data to `target` (a new file) with its time stamps;
    // TargetExists when the name is taken on disk.
    virtual WriteResult writeFile(EntryRef entry, const std::wstring& target) = 0;

    // The whole data of a small file, read in memory; false when it is larger than
    // `maxBytes` or cannot be read.
    virtual bool readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) { return false; }
    // Gives an entry another name in the parser's records (shown, searched and
    // exported from then on).
    virtual bool rename(EntryRef entry, const std::wstring& name) { return false; }

    // A deleted entry (drawn red; the probe's "deleted" column).
    virtual bool isDeleted(EntryRef entry) const { return false; }
    // The file's size in bytes as the parser records it (the probe's "size" column).
    virtual uint64_t sizeBytes(EntryRef entry) const { return 0; }
};

}  // namespace browser
