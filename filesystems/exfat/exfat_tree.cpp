// Linking the records under their folders, the top of the tree, and the list-row texts.
#include "filesystems/exfat/exfat.h"
#include "platform/text.h"

void Fat64Class::linkRecords() {
    const size_t count = workingRecords.size();
    // The last child of each record's chain, so that each append costs O(1).
    std::vector<int64_t> lastChild(count, -1);
    for (size_t i = 0; i < count; ++i) {
        ExFatDirRecord& child = workingRecords[i];
        const size_t p = child.parentIndex;
        if (p >= count || p == i) continue;
        ExFatDirRecord& parent = workingRecords[p];
        if (parent.firstChild < 0) {
            parent.firstChild = static_cast<int64_t>(i);
            lastChild[p] = static_cast<int64_t>(i);
            continue;
        }
        int64_t last = lastChild[p];
        if (last < 0 || last == static_cast<int64_t>(i)) continue;
        // A chain that ends in record 0's name takes nobody after it.
        if (workingRecords[static_cast<size_t>(last)].name == exfat::kDummyName) continue;
        workingRecords[static_cast<size_t>(last)].nextSibling = static_cast<int64_t>(i);
        lastChild[p] = static_cast<int64_t>(i);
    }
}

void Fat64Class::fillTree() {
    bindSinks();
    for (size_t i = 0; i < workingRecords.size(); ++i) {
        sinks_.status(platform::formatText("filling entry =%d in tree ", static_cast<int>(i)));
        const ExFatDirRecord& r = workingRecords[i];
        if (r.parentIndex != 0 || r.name == exfat::kDummyName || tree == nullptr) continue;
        const bool folder = exfat::isDirectory(r.attributes);
        const bool red = r.entryType == exfat::kDeletedFileEntry && r.name != exfat::kOrphanName;
        platform::TreeItem item = insertTopLevel(r.name, folder, i, red);
        if (folder) tree->expandItem(item);
    }
    sinks_.flush();
    if (tree != nullptr && rootItem != platform::kNoTreeItem) tree->expandItem(rootItem);
}

namespace {

platform::CivilTime civilOf(uint32_t ts) {
    platform::CivilTime t;
    t.year = static_cast<int>(ts >> 25) + 1980;
    t.month = static_cast<int>((ts >> 21) & 0x0F);
    t.day = static_cast<int>((ts >> 16) & 0x1F);
    t.hour = static_cast<int>((ts >> 11) & 0x1F);
    t.minute = static_cast<int>((ts >> 5) & 0x3F);
    t.second = static_cast<int>(ts & 0x1F) * 2;
    return t;
}

}  // namespace

platform::FileTimes Fat64Class::exFatTimesToFileTimes(const ExFatDirRecord& r) const {
    // The times as stored (no zone shift); a field that is no valid date repeats the
    // one before it in the order creation, access, modification.
    uint64_t last = 0;
    auto convert = [&](uint32_t ts) {
        uint64_t value = 0;
        if (platform::fileTimeFromCivil(civilOf(ts), value)) last = value;
        return last;
    };
    platform::FileTimes times;
    times.creation = convert(r.createTimestamp);
    times.access = convert(r.accessTimestamp);
    times.modification = convert(r.modifyTimestamp);
    return times;
}

FileRowTexts Fat64Class::formatRowTimes(const ExFatDirRecord& r) const {
    FileRowTexts texts;
    texts.creationTimeText = fscommon::formatTime(civilOf(r.createTimestamp));
    texts.accessTimeText = fscommon::formatTime(civilOf(r.accessTimestamp));
    texts.modificationTimeText = fscommon::formatTime(civilOf(r.modifyTimestamp));
    const uint8_t low = static_cast<uint8_t>(r.attributes & 0xFF);
    if (low & 0x01) texts.attributeText += L"-R";
    if (low & 0x02) texts.attributeText += L"-H";
    if (low & 0x04) texts.attributeText += L"-S";
    if (low & 0x20) texts.attributeText += L"-A";
    return texts;
}

std::wstring Fat64Class::formatSize(const ExFatDirRecord& r) const { return fscommon::formatSize(r.validDataLength); }
