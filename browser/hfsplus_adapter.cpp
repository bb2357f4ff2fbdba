#include "browser/hfsplus_adapter.h"

#include <atomic>

#include "filesystems/hfsplus/hfsplus.h"
#include "filesystems/hfsplus/hfsplus_scan.h"

namespace browser {
namespace {
EntryRef link(int32_t id) { return id > 0 ? static_cast<EntryRef>(id) : kNoEntry; }
}  // namespace

namespace {
// Each adapter's own number, so a cache entry never outlives its adapter's records.
std::atomic<uint64_t> adapterCount{0};
// The walks ask several questions of one entry in a row: the last record found, per
// thread (the name search runs beside the page's thread).
struct LastRecord {
    uint64_t adapter = 0;
    EntryRef entry = kNoEntry;
    const HfsCatalogRecord* record = nullptr;
};
thread_local LastRecord lastRecord;
}  // namespace

HfsAdapter::HfsAdapter(HFSP& parser) : parser_(parser), id_(++adapterCount) {}

const HfsCatalogRecord* HfsAdapter::record(EntryRef entry) const {
    // Map nodes never move, and records are not removed once the scan has ended.
    if (lastRecord.adapter == id_ && lastRecord.entry == entry && lastRecord.record != nullptr) return lastRecord.record;
    if (entry > UINT32_MAX) return nullptr;
    const HfsCatalogRecord* found = parser_.findRecord(entry);
    if (found != nullptr) lastRecord = {id_, entry, found};
    return found;
}

bool HfsAdapter::exists(EntryRef entry) const { return record(entry) != nullptr; }

bool HfsAdapter::isExportableFolder(EntryRef entry) const {
    const HfsCatalogRecord* r = record(entry);
    return r != nullptr && r->recordType == 1;
}

bool HfsAdapter::isFolder(EntryRef entry) const { return record(entry)->recordType == 1; }

bool HfsAdapter::isFile(EntryRef entry) const { return record(entry)->recordType == 2; }

EntryRef HfsAdapter::firstChild(EntryRef folder) const { return link(record(folder)->firstChild); }

EntryRef HfsAdapter::nextSibling(EntryRef entry) const { return link(record(entry)->nextSibling); }

bool HfsAdapter::passOver(EntryRef entry) const { return static_cast<int32_t>(record(entry)->parentId) <= 0; }

std::wstring HfsAdapter::fileName(EntryRef entry) const { return record(entry)->wideName(); }

std::wstring HfsAdapter::folderName(EntryRef entry) const { return record(entry)->wideName(); }

std::wstring HfsAdapter::sizeText(EntryRef entry) const {
    std::wstring text;
    parser_.formatSize(text, *record(entry));
    return text;
}

WriteResult HfsAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    if (!parser_.extractFile(target, record(entry))) {
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool HfsAdapter::isDeleted(EntryRef entry) const { return record(entry)->stale; }

uint64_t HfsAdapter::sizeBytes(EntryRef entry) const { return parser_.dataForkSize(*record(entry)); }

FileRowTexts HfsAdapter::rowTexts(EntryRef entry) {
    const HfsCatalogRecord* r = record(entry);
    return r != nullptr ? parser_.formatRowTimes(*r) : FileRowTexts{};
}

std::wstring HfsAdapter::listSizeText(EntryRef entry) { return exists(entry) ? sizeText(entry) : std::wstring(); }

namespace {

class HfsScan : public VolumeScan {
public:
    explicit HfsScan(const ScanFeed& feed) : adapter_(parser_) {
        feedParser(parser_, feed);
        reader_ = feed.reader;
    }
    fscommon::ParserBase& parser() override { return parser_; }
    TreeRules& adapter() override { return adapter_; }
    void run(ScanMode mode, const ScanChoice&) override {
        failed_ = hfsscan::run(parser_, reader_,
                               mode == ScanMode::Standard ? hfsscan::Mode::Standard : hfsscan::Mode::Deep) !=
                  hfsscan::Result::Done;
    }
    // A scan that could not start, or a Standard scan that could not read the root
    // folder (its box says so), ends with its abort text: no done box follows it.
    bool refused() const override { return failed_; }

private:
    HFSP parser_;
    HfsAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<VolumeScan> makeHfsScan(const ScanFeed& feed) { return std::make_unique<HfsScan>(feed); }

}  // namespace browser
