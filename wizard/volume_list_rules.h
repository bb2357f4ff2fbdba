// The rules of the volume-list page that do not need a window: row arithmetic, the
// up-down controls, the file-system combo's search, Filter Entries, Add Custom Volume
// and the custom settings applied on Next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/volume_record.h"

namespace wizard {

// The leading signed decimal of a text, as the page reads "100   MB" or "2048":
// blanks, an optional sign, then digits up to the first non-digit; 0 when there are
// none. Values beyond 64 bits saturate.
int64_t leadingInt64(const std::wstring& text);

// A number the user typed into a digits-only edit: blanks around it are allowed; a
// text with any other character (pasted letters, a sign) or a value that does not fit
// reads 0, which the pages take as "use the image's own value".
int64_t editNumberOrZero(const std::wstring& text);

// The end sector shown for a selected row: size (MiB) x 2048 + start - 1, or 0 when
// the size is not above 0.
int64_t volumeEndSector(const std::wstring& sizeText, const std::wstring& startText);

// An up-down click on a sector edit: the up arrow (delta -1) adds one, the down arrow
// (delta +1) subtracts one while the value is above 0.
int64_t upDownValue(int64_t value, int delta);

// The file systems the "Treat file system as:" combo lists, in its sorted order.
const std::vector<std::wstring>& fileSystemChoices();

// The combo's own prefix search (CB_FINDSTRING from index 0: the search starts after
// the first entry and wraps round), without regard to case. -1 when nothing matches.
int comboPrefixSearch(const std::vector<std::wstring>& items, const std::wstring& text);

// Filter Entries: the indices of the records whose start sector is one past the
// previous record's, in the order the page inserts them (each at the top); each such
// record's volumeNumberText becomes its index.
std::vector<size_t> filterEntries(std::vector<VolumeRecord>& volumes);

// Add Custom Volume: appends {"CUSTOM ", "", n, "0", 0} and returns it.
VolumeRecord& addCustomVolume(std::vector<VolumeRecord>& volumes);

// Next with "Custom Settings For Selected Volume" checked: start and end from the
// edits, the size text from the range, the name from the combo text mapped to
// "ntfs", "fat16", "fat32", "fat64", "extX", "HFS+" (or "RAW"). The record's sector
// count becomes the range's, unless the edits still hold what the row filled in (its
// whole MiB), when it keeps the sectors the partition scan gave. Returns true when the
// volume is to be read as RAW.
bool applyCustomSettings(VolumeRecord& record, const std::wstring& startText, const std::wstring& endText,
                         const std::wstring& comboText);

// Next without custom settings after an earlier rewrite: the record rebuilt from the
// row's four texts.
void rebuildFromRow(VolumeRecord& record, const std::wstring& volumeText, const std::wstring& fileSystemText,
                    const std::wstring& sizeText, const std::wstring& startText);

enum class NextPage { RecoveryMode, RawRecovery, UnknownVolume };
// Which page Next opens for a record: RAW -> raw recovery, "unknown" (any case) ->
// the "can not parse unknown volume" message, anything else -> the recovery-mode page.
NextPage nextPageFor(const VolumeRecord& record, bool forcedRaw);

}  // namespace wizard
