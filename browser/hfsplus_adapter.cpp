#include "browser/hfsplus_adapter.h"

#include "filesystems/hfsplus/hfsplus.h"
#include "filesystems/hfsplus/hfsplus_scan.h"

namespace browser {
namespace {
EntryRef link(int32_t id) { return id > 0 ? static_cast<EntryRef>(id) : kNoEntry; }
}  // namespace

const HfsCatalogRecord* HfsAdapter::record(EntryRef entry) const {
    if (entry > UINT32_MAX) return nullptr;
    auto it = parser_.catalogRecords.find(static_cast<uint32_t>(entry));
    return it != parser_.catalogRecords.end() ? &it->second : nullptr;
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

std::wstring HfsAdapter::fileName(EntryRef entry) const { return record(entry)->name; }

std::wstring HfsAdapter::folderName(EntryRef entry) const { return record(entry)->name; }

std::wstring HfsAdapter::sizeText(EntryRef entry) const {
    std::wstring text;
    parser_.formatSize(text, *record(entry));
    return text;
}

WriteResult HfsAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    if (!parser_.extractFile(target, record(entry))) return WriteResult::Failed;
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool HfsAdapter::isDeleted(EntryRef entry) const { return record(entry)->stale; }

uint64_t HfsAdapter::sizeBytes(EntryRef entry) const { return record(entry)->logicalSize; }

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
        hfsscan::run(parser_, reader_, mode == ScanMode::Standard ? hfsscan::Mode::Standard : hfsscan::Mode::Deep);
    }

private:
    HFSP parser_;
    HfsAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
};

}  // namespace

std::unique_ptr<VolumeScan> makeHfsScan(const ScanFeed& feed) { return std::make_unique<HfsScan>(feed); }

}  // namespace browser
