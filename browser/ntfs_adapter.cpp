/*
 * Serves the browser's tree rules from the NTFS parser's entry table, where an EntryRef is a row
 * index into parser_.entryTable, and wraps that parser in a VolumeScan. Walk queries such as
 * children, siblings, names and folder marks read row fields directly, while size text,
 * extraction, times and record reads go through parser methods. NtfsScan owns the parser plus an
 * adapter holding a reference to it. Its constructor feeds the parser from the ScanFeed and run
 * picks the scan. findCandidates has to come before an Advanced run for runAdvanced to be used.
 */
#include "browser/ntfs_adapter.h"

#include <cstring>

#include "browser/scan_session.h"

#include "filesystems/ntfs/ntfs.h"
#include "filesystems/ntfs/ntfs_scan.h"

namespace browser {
namespace {
// A row link of 0 or below ends the chain, so row 0 can never be reached as a child or sibling:
// firstChild 0 or -1 gives kNoEntry, 42 gives entry 42.
EntryRef link(int64_t index) { return index > 0 ? static_cast<EntryRef>(index) : kNoEntry; }
}  // namespace

bool NtfsAdapter::exists(EntryRef entry) const {
    // The bound is checked first so the name read stays inside the table; a row with no name
    // counts as absent.
    return entry < parser_.entryTable.size() && parser_.entryTable[entry].name != nullptr;
}

bool NtfsAdapter::isExportableFolder(EntryRef entry) const {
    if (!exists(entry)) return false;
    const MftEntryRow& row = parser_.entryTable[entry];
    // Stricter than exists: also needs the FILE signature and an ownIndex above 0 inside the
    // table. ownIndex 0 fails here, though usable accepts it.
    return std::memcmp(row.signature, "FILE", 4) == 0 && row.ownIndex > 0 &&
           static_cast<uint64_t>(row.ownIndex) < parser_.entryTable.size() && row.directoryMark == 'D';
}

// Unlike exists, no bounds check is made here.
bool NtfsAdapter::isFolder(EntryRef entry) const { return parser_.entryTable[entry].directoryMark == 'D'; }

bool NtfsAdapter::isFile(EntryRef entry) const { return !isFolder(entry); }

// Only the root's entry for itself: any other folder, also one named "." or "..", is
// walked (and exported under a placeholder name).
bool NtfsAdapter::skipDescent(EntryRef entry) const {
    // A negative rootIndex means no root row, so nothing is skipped.
    return parser_.rootIndex >= 0 && entry == static_cast<EntryRef>(parser_.rootIndex);
}

EntryRef NtfsAdapter::denseEntryLimit() const { return parser_.entryTable.size(); }

EntryRef NtfsAdapter::firstChild(EntryRef folder) const { return link(parser_.entryTable[folder].firstChild); }

EntryRef NtfsAdapter::nextSibling(EntryRef entry) const { return link(parser_.entryTable[entry].nextSibling); }

std::wstring NtfsAdapter::fileName(EntryRef entry) const { return parser_.rowName(static_cast<int64_t>(entry)); }

std::wstring NtfsAdapter::folderName(EntryRef entry) const { return fileName(entry); }

const wchar_t* NtfsAdapter::skipWrite(EntryRef entry) const {
    return parser_.entryTable[entry].isBadClusterList != 0 ? L"$BadClus (the volume's bad-cluster list)" : nullptr;
}

std::wstring NtfsAdapter::sizeText(EntryRef entry) const {
    std::wstring text;
    // formatSize takes an int, so the row index is narrowed here.
    parser_.formatSize(static_cast<int>(entry), text);
    return text;
}

WriteResult NtfsAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    // The parser's flags tell the outcomes apart and are read straight after this call: on failure
    // lastExtractTargetExists, on success lastExtractIncomplete.
    if (!parser_.extractFileTo(static_cast<int64_t>(entry), target)) {
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool NtfsAdapter::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry) || name.empty()) return false;
    // The new name is kept with the parser's other names, so it lives as long as the row.
    parser_.allocatedNames.push_back(std::make_unique<wchar_t[]>(name.size() + 1));
    wchar_t* copy = parser_.allocatedNames.back().get();
    // The copy includes the terminating null, e.g. "abc" copies 4 wide characters.
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    parser_.entryTable[entry].name = copy;
    return true;
}

bool NtfsAdapter::readSmallFile(EntryRef entry, size_t maxBytes, std::vector<uint8_t>& data) {
    data.clear();
    if (!exists(entry) || isFolder(entry)) return false;
    std::vector<uint8_t> record;
    if (!parser_.readRow(static_cast<int64_t>(entry), record)) return false;
    for (const ntfsrec::Attribute& a : ntfsrec::attributesOf(record.data(), record.size())) {
        // Only the first unnamed $DATA (type 0x80) counts; named streams are passed over.
        if (a.type != 0x80 || a.nameLength != 0) continue;
        // A non-resident or over-long unnamed $DATA ends the search with false instead of trying
        // further attributes.
        if (a.nonResident || a.contentLength > maxBytes) return false;
        data.assign(record.begin() + a.contentOffset, record.begin() + a.contentOffset + a.contentLength);
        return true;
    }
    return false;
}

bool NtfsAdapter::isDeleted(EntryRef entry) const {
    // A row whose record lacks the in-use flag is deleted.
    return (parser_.entryTable[entry].recordFlags & ntfsrec::kRecordInUse) == 0;
}

uint64_t NtfsAdapter::sizeBytes(EntryRef entry) const { return parser_.sizeOf(static_cast<int64_t>(entry)); }

bool NtfsAdapter::usable(EntryRef entry) const {
    const auto& table = parser_.entryTable;
    if (entry >= table.size()) return false;
    const MftEntryRow& row = table[entry];
    // Unlike exists, no name is needed, but the signature must be FILE and ownIndex may be 0.
    return std::memcmp(row.signature, "FILE", 4) == 0 && row.ownIndex >= 0 &&
           static_cast<uint64_t>(row.ownIndex) < table.size();
}

// A row with an empty name ends the walk.
bool NtfsAdapter::endsWalk(EntryRef entry) const { return parser_.rowName(static_cast<int64_t>(entry)).empty(); }

// Same rule as link: only a firstChild above 0 is a child.
bool NtfsAdapter::hasChildren(EntryRef entry) const { return parser_.entryTable[entry].firstChild > 0; }

FileRowTexts NtfsAdapter::rowTexts(EntryRef entry) { return parser_.formatRowTimes(&parser_.entryTable[entry]); }

std::wstring NtfsAdapter::listSizeText(EntryRef entry) { return sizeText(entry); }

namespace {

class NtfsScan : public VolumeScan {
public:
    explicit NtfsScan(const ScanFeed& feed) : adapter_(parser_) {
        feedParser(parser_, feed);
        reader_ = feed.reader;
    }
    fscommon::ParserBase& parser() override { return parser_; }
    TreeRules& adapter() override { return adapter_; }
    void run(ScanMode mode, const ScanChoice& choice) override {
        ntfsscan::AdvancedChoice advanced;
        advanced.wantedCount = choice.wantedCount;
        advanced.candidate = choice.candidate;
        advanced.clusterSectors = choice.clusterSectors;
        // Advanced mode uses runAdvanced only once findCandidates has set searched_; otherwise run
        // gets the reader and the mode cast to ntfsscan::Mode.
        const ntfsscan::Result result = mode == ScanMode::Advanced && searched_
                                            ? ntfsscan::runAdvanced(parser_, advanced)
                                            : ntfsscan::run(parser_, reader_, static_cast<ntfsscan::Mode>(mode), advanced);
        // Set afresh by every run, so a later successful run clears an earlier refusal.
        refused_ = result == ntfsscan::Result::Refused;
    }
    // A mode that found nothing to list, or records of a size the parser does not read:
    // its box said so, and no done box follows.
    bool refused() const override { return refused_; }
    bool findCandidates(int wanted, CandidateSearch& found) override {
        ntfsscan::searchMftStarts(parser_, reader_, wanted);
        searched_ = true;
        // found is reset, then gets one offset per candidate row in the parser's order.
        found = CandidateSearch{};
        for (const MftEntryRow& row : parser_.mftCandidates) found.candidateOffsets.push_back(row.recordOffset);
        return true;
    }
    // The root folder's row, whose children the tree's top level shows; none in Deep
    // mode, which lists every entry under the orphan folder and links nothing under the
    // root's row (an export of the root item then starts at the top level).
    EntryRef rootEntry() const override {
        // Besides the mode check, the root index must lie inside the table, else kNoEntry.
        return parser_.recoveryMode != 3 && parser_.rootIndex >= 0 &&
                       static_cast<uint64_t>(parser_.rootIndex) < parser_.entryTable.size()
                   ? static_cast<EntryRef>(parser_.rootIndex)
                   : kNoEntry;
    }
    std::optional<RecycleLayout> recycleLayout() const override { return RecycleLayout::PerUserFolders; }
    const wchar_t* doneStatus() const override { return kNtfsProcessingDone; }

private:
    // Declared before adapter_, so the parser is constructed before the adapter takes its
    // reference.
    ntfs parser_;
    NtfsAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
    bool searched_ = false;
    bool refused_ = false;
};

}  // namespace

std::unique_ptr<VolumeScan> makeNtfsScan(const ScanFeed& feed) { return std::make_unique<NtfsScan>(feed); }

}  // namespace browser
