/*
 * Presents the record table of a FAT16 or FAT32 parser to the browser and wraps its scan. Entries
 * are indexes into parser_.workingRecords, linked by firstChild and nextSibling, with kNoRecord
 * ending a chain. Attributes decide whether a record is a folder or a file, and a record can be
 * neither. Files use their stored name, while folders and paths have a short name turned into its
 * plain form. FatScan is one template for both parser classes and runs either a Standard scan or
 * the Advanced steps from the FAT copies found.
 */
#include "browser/fat_adapter.h"

#include "filesystems/fat/fat.h"
#include "filesystems/fat/fat_run.h"
#include "platform/text.h"

namespace browser {
namespace {
EntryRef link(uint32_t index) {
    return index != kNoRecord ? static_cast<EntryRef>(index) : kNoEntry;
}
}  // namespace

bool FatAdapter::exists(EntryRef entry) const {
    return entry < parser_.workingRecords.size();
}

bool FatAdapter::isExportableFolder(EntryRef entry) const {
    return exists(entry) && isFolder(entry);
}

bool FatAdapter::isFolder(EntryRef entry) const {
    return fatfs::isFolderAttributes(parser_.workingRecords[entry].attributes);
}

bool FatAdapter::isFile(EntryRef entry) const {
    uint8_t a = parser_.workingRecords[entry].attributes;
    // Long-name entries and volume labels are neither files nor folders: both isFile and isFolder
    // return false for them.
    return !fatfs::isFolderAttributes(a) && !fatfs::isLongNameEntry(a) && !fatfs::isVolumeLabel(a);
}

EntryRef FatAdapter::firstChild(EntryRef folder) const {
    return link(parser_.workingRecords[folder].firstChild);
}

EntryRef FatAdapter::nextSibling(EntryRef entry) const {
    return link(parser_.workingRecords[entry].nextSibling);
}

bool FatAdapter::unreadFolder(EntryRef entry) const {
    return parser_.folderUnread(entry);
}

std::wstring FatAdapter::fileName(EntryRef entry) const {
    // Spaces around a file's name are trimmed, while text() keeps the stored name as it is.
    return fscommon::trimmed(parser_.workingRecords[entry].name);
}

std::wstring FatAdapter::folderName(EntryRef entry) const { return plainName(entry, true); }

std::wstring FatAdapter::text(EntryRef entry) const {
    return parser_.workingRecords[entry].name;
}

std::wstring FatAdapter::pathName(EntryRef entry) const { return plainName(entry, isFolder(entry)); }

std::wstring FatAdapter::plainName(EntryRef entry, bool folder) const {
    const FatDirRecord& r = parser_.workingRecords[entry];
    // Only a record flagged as a short name goes through plainShortName; a long or renamed name is
    // used as stored.
    return r.shortName != 0 ? fatfs::plainShortName(r.name, folder) : r.name;
}

std::wstring FatAdapter::sizeText(EntryRef entry) const {
    // Shown in kilobytes rounded down: a fileSize of 2047 shows as "1 kb".
    return platform::formatText("%ld", static_cast<long>(parser_.workingRecords[entry].fileSize >> 10)) +
           L" kb";
}

WriteResult FatAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    // A failed write reports TargetExists when the parser says the target already exists, so the
    // caller can ask for a new name. A write that finished short is reported as Incomplete.
    if (!parser_.extractFile(target, &parser_.workingRecords[entry])) {
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool FatAdapter::readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) {
    if (!exists(entry) || !isFile(entry)) return false;
    return parser_.readSmallFile(&parser_.workingRecords[entry], maxBytes, data);
}

bool FatAdapter::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry)) return false;
    parser_.workingRecords[entry].name = name;
    // Clearing the flag makes folderName and pathName use the new name as given instead of
    // treating it as a short name.
    parser_.workingRecords[entry].shortName = 0;
    return true;
}

bool FatAdapter::isDeleted(EntryRef entry) const {
    return parser_.workingRecords[entry].isDeleted != 0;
}

uint64_t FatAdapter::sizeBytes(EntryRef entry) const {
    // A folder's size field is not used, so folders count as 0 bytes.
    return isFolder(entry) ? 0 : parser_.workingRecords[entry].fileSize;
}

bool FatAdapter::redOnClick(EntryRef child, EntryRef folder) const {
    // A deleted folder turns only its non-folder children red; a subfolder is red only when it is
    // deleted itself.
    return isDeleted(child) || (exists(folder) && isDeleted(folder) && !isFolder(child));
}

FileRowTexts FatAdapter::rowTexts(EntryRef entry) {
    return parser_.formatRowTimes(&parser_.workingRecords[entry]);
}

std::wstring FatAdapter::listSizeText(EntryRef entry) {
    return parser_.formatSize(&parser_.workingRecords[entry]);
}

namespace {

template <typename Parser>
class FatScan : public VolumeScan {
public:
    explicit FatScan(const ScanFeed& feed) : adapter_(parser_) {
        feedParser(parser_, feed);
        reader_ = feed.reader;
    }
    fscommon::ParserBase& parser() override { return parser_; }
    TreeRules& adapter() override { return adapter_; }
    void run(ScanMode mode, const ScanChoice& choice) override {
        // This is filled before the mode is known, but only the Advanced steps read it.
        fatscan::AdvancedChoice advanced;
        advanced.wantedCount = choice.wantedCount;
        advanced.candidate = choice.candidate;
        advanced.clusterSectors = choice.clusterSectors;
        if (mode != ScanMode::Advanced) {
            refused_ = !fatscan::run(parser_, reader_, fatscan::Mode::Standard);
            return;
        }
        // FAT copies that findCandidates already found are not searched again.
        if (!searched_) fatscan::searchFatCopies(parser_, reader_, choice.wantedCount);
        refused_ = !fatscan::runAdvancedSteps(parser_, reader_, advanced);
    }
    bool findCandidates(int wanted, CandidateSearch& found) override {
        fatscan::searchFatCopies(parser_, reader_, wanted);
        searched_ = true;
        found = CandidateSearch{};
        found.candidateOffsets = parser_.fatCopyOffsets;
        // bootRead is inferred from a nonzero sectors-per-cluster value in the boot sector.
        found.bootRead = parser_.bootSectorsPerCluster != 0;
        found.bootClusterValue = parser_.bootSectorsPerCluster;
        return true;
    }
    bool refused() const override { return refused_; }
    bool refusalKeepsScanControls() const override { return refused_; }
    // FAT16 volumes get no recycle-bin pass.
    std::optional<RecycleLayout> recycleLayout() const override {
        if (parser_.fat32) return RecycleLayout::BinItself;
        return std::nullopt;
    }

private:
    Parser parser_;
    FatAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
    bool refused_ = false;
    bool searched_ = false;
};

}  // namespace

std::unique_ptr<VolumeScan> makeFat16Scan(const ScanFeed& feed) {
    return std::make_unique<FatScan<Fat16Class>>(feed);
}

std::unique_ptr<VolumeScan> makeFat32Scan(const ScanFeed& feed) {
    return std::make_unique<FatScan<Fat32Class>>(feed);
}

}  // namespace browser
