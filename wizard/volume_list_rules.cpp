/*
 * Holds the volume-list page's number reading and record edits, with no window involved.
 * leadingInt64 is the common reader of the page's texts, and editNumberOrZero is a stricter gate
 * in front of it. volumeEndSector, applyCustomSettings and rebuildFromRow convert between MiB
 * texts and sectors at 2048 sectors per MiB. filterEntries, addCustomVolume, applyCustomSettings
 * and rebuildFromRow change the caller's records in place. Because addCustomVolume appends to the
 * vector, a reference it returns lasts only until the next append.
 */
#include "wizard/volume_list_rules.h"

#include <limits>

#include "platform/text.h"

namespace wizard {
namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring trimmed(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

int64_t leadingInt64(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
        // The test runs before multiplying, so value never wraps. Once the value would pass 2^64-1
        // the flag is set, and the remaining digits are consumed but ignored.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    // A negative value may reach 2^63 because the int64_t minimum is -2^63. For example,
    // "-9223372036854775808" meets the limit and returns the minimum.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (overflow || value > limit) return negative ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max();
    // The negation is done in unsigned arithmetic, which wraps instead of overflowing a signed
    // value, before the result becomes signed.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

int64_t editNumberOrZero(const std::wstring& text) {
    std::wstring t = trimmed(text);
    // Eighteen nines, 999999999999999999, stay below 2^63-1 (about 9.22e18), so leadingInt64 never
    // saturates here. A 19-digit text reads 0 even when its value would fit.
    if (t.empty() || t.size() > 18) return 0;  // 18 digits always fit in 63 bits
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return 0;
    }
    return leadingInt64(t);
}

int64_t volumeEndSector(const std::wstring& sizeText, const std::wstring& startText) {
    int64_t mib = leadingInt64(sizeText);
    int64_t start = leadingInt64(startText);
    // The bound keeps mib * 2048 from overflowing; a size of zero, a negative size or an
    // unreadable size gives 0.
    if (mib <= 0 || mib > std::numeric_limits<int64_t>::max() / 2048) return 0;
    int64_t end = mib * 2048;
    // An end that would overflow clamps to the int64_t maximum. Otherwise, size "100" with start
    // "2048" gives 204800 + 2048 - 1 = 206847.
    if (start > 0 && end > std::numeric_limits<int64_t>::max() - start) return std::numeric_limits<int64_t>::max();
    return end + start - 1;
}

int64_t upDownValue(int64_t value, int delta) {
    // The sum is bounded at the int64_t maximum and the difference stops at 0. A value already
    // below 0 or any other delta comes back unchanged.
    if (delta == -1 && value < std::numeric_limits<int64_t>::max()) return value + 1;
    if (delta == 1 && value > 0) return value - 1;
    return value;
}

const std::vector<std::wstring>& fileSystemChoices() {
    static const std::vector<std::wstring> kChoices = {L"EXTX", L"FAT16", L"FAT32", L"FAT64",
                                                       L"HFS+", L"NTFS",  L"RAW"};
    return kChoices;
}

int comboPrefixSearch(const std::vector<std::wstring>& items, const std::wstring& text) {
    if (items.empty()) return -1;
    std::wstring wanted = platform::toLowerCase(text);
    // k % size visits indices 1, 2, ..., last and then 0, so the first entry is tried last. For
    // example, "fat" in the combo's list returns 1 (FAT16). An empty text matches index 1, or
    // index 0 when there is one item.
    for (size_t k = 1; k <= items.size(); ++k) {
        size_t index = k % items.size();
        std::wstring item = platform::toLowerCase(items[index]);
        if (item.compare(0, wanted.size(), wanted) == 0) return static_cast<int>(index);
    }
    return -1;
}

std::vector<size_t> filterEntries(std::vector<VolumeRecord>& volumes) {
    std::vector<size_t> rows;
    for (size_t i = 1; i < volumes.size(); ++i) {
        // The first test keeps startSector + 1 from overflowing. Record 0 is never listed because
        // the loop starts at 1.
        if (volumes[i - 1].startSector < std::numeric_limits<int64_t>::max() &&
            volumes[i].startSector == volumes[i - 1].startSector + 1) {
            volumes[i].volumeNumberText = platform::formatText("%d", static_cast<int>(i));
            rows.push_back(i);
        }
    }
    return rows;
}

VolumeRecord& addCustomVolume(std::vector<VolumeRecord>& volumes) {
    VolumeRecord record;
    record.fileSystemName = L"CUSTOM ";
    // The count taken before the append equals the new record's index.
    record.volumeNumberText = platform::formatText("%d", static_cast<int>(volumes.size()));
    record.sizeMbText = L"0";
    record.startSector = 0;
    volumes.push_back(record);
    return volumes.back();
}

bool applyCustomSettings(VolumeRecord& record, const std::wstring& startText, const std::wstring& endText,
                         const std::wstring& comboText) {
    int64_t start = leadingInt64(startText);
    int64_t end = leadingInt64(endText);
    // The edits as the row filled them in (its whole MiB): the volume as listed, whose
    // record keeps the sectors past its last whole MiB.
    const bool asListed = record.sectorCount > 0 && start == record.startSector &&
                          end == volumeEndSector(record.sizeMbText, startText) &&
                          record.sectorCount / 2048 == leadingInt64(record.sizeMbText);
    // asListed was computed before this line because it compares against the record's old start.
    record.startSector = start;
    // Both comparisons must hold, so a negative start with a non-negative end counts as no range
    // and empties the size.
    if (static_cast<uint64_t>(end) > static_cast<uint64_t>(start) && end > start) {
        // The size is the whole MiB of the inclusive range: start 2048 and end 206847 span 204800
        // sectors, which is "100".
        record.sizeMbText = platform::formatText("%lld", static_cast<long long>((end - start + 1) / 2048));
        // Keeping a listed record leaves, for example, 204900 sectors where the edits would give
        // 204800. At the maximum end the count drops the +1.
        if (!asListed) record.sectorCount = end < std::numeric_limits<int64_t>::max() ? end - start + 1 : end - start;
    } else {
        record.sizeMbText = L"0";
        record.sectorCount = 0;
    }
    // An empty combo text keeps the current name and never means RAW.
    if (comboText.empty()) return false;
    // Matching ignores case but stores this table's spelling: "NTFS" is stored as "ntfs" and
    // "EXTX" as "extX". A text that matches nothing leaves the name as it was.
    static const wchar_t* const kNames[] = {L"ntfs", L"fat16", L"fat32", L"fat64", L"extX", L"HFS+"};
    for (const wchar_t* name : kNames) {
        if (platform::equalsIgnoreCase(comboText, name)) {
            record.fileSystemName = name;
            return false;
        }
    }
    if (platform::equalsIgnoreCase(comboText, L"RAW")) {
        record.fileSystemName = L"RAW";
        return true;
    }
    return false;
}

void rebuildFromRow(VolumeRecord& record, const std::wstring& volumeText, const std::wstring& fileSystemText,
                    const std::wstring& sizeText, const std::wstring& startText) {
    record.volumeNumberText = volumeText;
    record.fileSystemName = fileSystemText;
    std::wstring size = sizeText;
    // Every uppercase "MB" is removed wherever it occurs, so "100 MB" becomes "100 " and, once
    // trimmed, "100".
    for (size_t at; (at = size.find(L"MB")) != std::wstring::npos;) size.erase(at, 2);
    // The test compares with the record's old start and sector count, so it runs before they are
    // overwritten. A sector count of 0 drops the exact size.
    const int64_t start = leadingInt64(startText);
    // The row shows whole MiB: the exact size stays while the row still says the same.
    if (start != record.startSector || leadingInt64(trimmed(size)) != record.sectorCount / 2048) {
        record.sectorCount = 0;
    }
    record.sizeMbText = trimmed(size);
    record.startSector = start;
}

NextPage nextPageFor(const VolumeRecord& record, bool forcedRaw) {
    // forcedRaw wins over any name; the "unknown" test ignores case.
    if (forcedRaw) return NextPage::RawRecovery;
    if (platform::equalsIgnoreCase(record.fileSystemName, L"unknown")) return NextPage::UnknownVolume;
    return NextPage::RecoveryMode;
}

}  // namespace wizard
