// Former names of files in a Windows recycle bin: each deleted file is a data entry
// "$R<id>.<ext>" beside an information entry "$I<id>.<ext>" that records the path the
// file had before it was deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace browser {

// Information records of 2048 bytes or more are not read.
constexpr size_t kMaxRecycleInfoBytes = 2047;

// The former name held by an information record: the text after the path's last
// backslash. Version 1 (Vista to 8.1) stores the path from byte 24 as zero-terminated
// UTF-16; version 2 (Windows 10 on) stores its length in characters at byte 24 and the
// path from byte 28. False when the record is too long, of another version, or holds
// no name that can stand as a file name.
bool parseRecycleInfo(const uint8_t* data, size_t size, std::wstring& formerName);

// The data entry's name for an information entry's name: the leading "$I" becomes
// "$R" (only that one). Empty when the name does not begin with "$I".
std::wstring recycleDataName(const std::wstring& infoName);

class VolumeEntries;
struct TopLevelItem;

// Where the information entries of a recycle bin lie: NTFS keeps one folder per user
// (a SID) below "$RECYCLE.BIN"; FAT32 and exFAT keep them in the bin itself.
enum class RecycleLayout { PerUserFolders, BinItself };

// Gives every "$R" entry of the top-level recycle bins ("$RECYCLE.BIN" or
// "$RECYCLEBIN", case as written) the name its "$I" twin recorded. Returns the number
// of entries renamed. Nothing is written to disk.
int restoreRecycleBinNames(VolumeEntries& entries, const std::vector<TopLevelItem>& topLevel, RecycleLayout layout);

}  // namespace browser
