/*
 * Presents the exFAT parser's tables to the browser and wraps its scan. The tree walks
 * parser_.workingRecords by index through firstChild and nextSibling links. Names and sizes for
 * the list come from parser_.records through each record's ownIndex, and rename writes to both
 * tables so they stay alike. ExFatScan owns the parser and the adapter over it, feeds the parser
 * when it is built, and keeps the shifts from a candidate search so that an Advanced run can reuse
 * them.
 */
#include "browser/exfat_adapter.h"

#include "filesystems/exfat/exfat.h"
#include "filesystems/exfat/exfat_scan.h"
#include "platform/output_file.h"
#include "platform/path_names.h"
#include "platform/text.h"

namespace browser {
namespace {
// A negative link ends a chain: -1 becomes kNoEntry, and 7 becomes entry 7.
EntryRef link(int64_t index) { return index >= 0 ? static_cast<EntryRef>(index) : kNoEntry; }
}  // namespace

bool ExFatAdapter::exists(EntryRef entry) const { return entry < parser_.workingRecords.size(); }

bool ExFatAdapter::isExportableFolder(EntryRef entry) const {
    // An empty folder is exported as one, as on the other file systems.
    return exists(entry) && isFolder(entry);
}

bool ExFatAdapter::isFolder(EntryRef entry) const {
    // There is no bounds check here, so the entry must already pass exists().
    return exfat::isDirectory(parser_.workingRecords[entry].attributes);
}

bool ExFatAdapter::isFile(EntryRef entry) const { return !isFolder(entry); }

EntryRef ExFatAdapter::firstChild(EntryRef folder) const { return link(parser_.workingRecords[folder].firstChild); }

EntryRef ExFatAdapter::nextSibling(EntryRef entry) const { return link(parser_.workingRecords[entry].nextSibling); }

bool ExFatAdapter::unreadFolder(EntryRef entry) const { return parser_.folderUnread(entry); }

std::wstring ExFatAdapter::fileName(EntryRef entry) const {
    // The name of the table's record at the entry's own index, as the volume holds it:
    // " a.txt" and "a.txt " are names of their own beside "a.txt" (the export makes
    // each a name Windows can hold, and renames a clash).
    const auto& table = parser_.records;
    // When ownIndex lies outside the table, the record at the entry itself is read instead.
    uint32_t own = table[entry].ownIndex;
    return (own < table.size() ? table[own] : table[entry]).name;
}

std::wstring ExFatAdapter::folderName(EntryRef entry) const { return parser_.workingRecords[entry].name; }

std::wstring ExFatAdapter::sizeText(EntryRef entry) const {
    auto& table = parser_.records;
    uint32_t own = table[entry].ownIndex;
    const ExFatDirRecord& r = own < table.size() ? table[own] : table[entry];
    // Shown in whole kilobytes, rounded down: a validDataLength of 5000 bytes shows as "4 kb", and
    // anything under 1024 shows as "0 kb".
    return platform::formatText("%lld", static_cast<long long>(r.validDataLength >> 10)) + L" kb";
}

WriteResult ExFatAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    if (!exists(entry)) return WriteResult::Failed;
    if (!parser_.extractFile(target, parser_.workingRecords[entry])) {
        // The parser's flags are read only after the call they describe. A refused target lets the
        // caller ask for another name; any other failure is Failed.
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool ExFatAdapter::readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) {
    if (!exists(entry) || isFolder(entry)) return false;
    return parser_.readSmallFile(parser_.workingRecords[entry], maxBytes, data);
}

bool ExFatAdapter::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry) || name.empty()) return false;
    auto& table = parser_.workingRecords;
    // Both tables get the name, because folderName reads workingRecords while fileName and
    // sizeText read records. An empty name is refused and leaves both tables unchanged.
    table[entry].name = name;
    uint32_t own = table[entry].ownIndex;
    if (own < parser_.records.size()) parser_.records[own].name = name;
    return true;
}

bool ExFatAdapter::isDeleted(EntryRef entry) const {
    return parser_.workingRecords[entry].entryType == exfat::kDeletedFileEntry;
}

uint64_t ExFatAdapter::sizeBytes(EntryRef entry) const { return parser_.workingRecords[entry].validDataLength; }

bool ExFatAdapter::redOnClick(EntryRef child, EntryRef folder) const {
    // Unlike on FAT, every child of a deleted folder is red, subfolders included.
    return isDeleted(child) || (exists(folder) && isDeleted(folder));
}

FileRowTexts ExFatAdapter::rowTexts(EntryRef entry) { return parser_.formatRowTimes(parser_.workingRecords[entry]); }

std::wstring ExFatAdapter::listSizeText(EntryRef entry) { return parser_.formatSize(parser_.workingRecords[entry]); }

namespace {

class ExFatScan : public VolumeScan {
public:
    // adapter_ binds to parser_, which is declared before it and so is built first.
    explicit ExFatScan(const ScanFeed& feed) : adapter_(parser_) {
        feedParser(parser_, feed);
        reader_ = feed.reader;
    }
    fscommon::ParserBase& parser() override { return parser_; }
    TreeRules& adapter() override { return adapter_; }
    void run(ScanMode mode, const ScanChoice& choice) override {
        if (mode == ScanMode::Advanced) {
            // If findCandidates already filled shifts_ before the run, the search is not repeated.
            if (!searched_) shifts_ = exfatscan::searchCandidates(parser_, reader_, choice.wantedCount);
            exfatscan::AdvancedChoice advanced;
            advanced.candidate = choice.candidate;
            advanced.clusterShift = choice.clusterSectors;
            advanced.heap = choice.heap;
            // refused_ is set on every run, so a later successful run clears an earlier refusal.
            refused_ = !exfatscan::runAdvanced(parser_, reader_, shifts_, advanced);
            return;
        }
        refused_ = !exfatscan::runStandard(parser_, reader_);
    }
    bool findCandidates(int wanted, CandidateSearch& found) override {
        shifts_ = exfatscan::searchCandidates(parser_, reader_, wanted);
        searched_ = true;
        found = CandidateSearch{};
        found.candidateOffsets = parser_.fatCopyOffsets;
        found.heapOffsets = parser_.heapOffsets;
        // The offered shifts begin with the boot sector's when it could be read.
        found.bootRead = shifts_.size() > 4;
        // The first offered shift is the boot sector's value. Without a readable boot sector, the
        // value is 0 and the heap offset is -1.
        found.bootClusterValue = found.bootRead ? static_cast<int>(shifts_.front()) : 0;
        found.bootHeapOffset = found.bootRead ? parser_.heapOffsetBytes : -1;
        return true;
    }
    bool refused() const override { return refused_; }
    bool refusalKeepsScanControls() const override { return refused_; }
    std::optional<RecycleLayout> recycleLayout() const override { return RecycleLayout::BinItself; }

private:
    Fat64Class parser_;
    ExFatAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
    bool refused_ = false;
    bool searched_ = false;
    std::vector<uint32_t> shifts_;
};

}  // namespace

std::unique_ptr<VolumeScan> makeExFatScan(const ScanFeed& feed) { return std::make_unique<ExFatScan>(feed); }

bool isExFatScan(const VolumeScan* scan) { return dynamic_cast<const ExFatScan*>(scan) != nullptr; }

// Returns empty for a blank temporary path or when the private folder cannot be made; otherwise
// returns the path below it.
std::wstring exFatTemporaryExportFolder(const std::wstring& temporaryPath) {
    if (fscommon::trimmed(temporaryPath).empty()) return std::wstring();
    std::wstring folder = platform::withTrailingSeparator(temporaryPath) + L"VelmoraDislu";
    return platform::makePrivateDirectory(folder) ? folder : std::wstring();
}

}  // namespace browser
