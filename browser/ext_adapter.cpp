#include "browser/ext_adapter.h"

#include "filesystems/ext/ext.h"
#include "filesystems/ext/ext_scan.h"
#include "platform/text.h"

namespace browser {
namespace {
EntryRef link(int64_t key) { return key >= 0 ? static_cast<EntryRef>(key) : kNoEntry; }
}  // namespace

bool ExtAdapter::exists(EntryRef entry) const {
    auto it = parser_.entries.find(entry);
    return it != parser_.entries.end() && it->second.hasName;
}

bool ExtAdapter::isExportableFolder(EntryRef entry) const { return exists(entry) && isFolder(entry); }

bool ExtAdapter::isFolder(EntryRef entry) const { return ext::isFolderMode(parser_.entries.at(entry).mode); }

bool ExtAdapter::isFile(EntryRef entry) const { return ext::isFileMode(parser_.entries.at(entry).mode); }

bool ExtAdapter::skipDescent(EntryRef entry) const { return entry == ext::kDotKey; }

EntryRef ExtAdapter::firstChild(EntryRef folder) const { return link(parser_.entries.at(folder).firstChild); }

EntryRef ExtAdapter::nextSibling(EntryRef entry) const { return link(parser_.entries.at(entry).nextSibling); }

std::wstring ExtAdapter::fileName(EntryRef entry) const { return ext::decodeName(parser_.entries.at(entry).name); }

std::wstring ExtAdapter::folderName(EntryRef entry) const { return fileName(entry); }

std::wstring ExtAdapter::sizeText(EntryRef entry) const { return parser_.formatSize(parser_.entries.at(entry)); }

WriteResult ExtAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    if (!exists(entry)) return WriteResult::Failed;
    if (!parser_.extractFile(target, parser_.entries.at(entry))) return WriteResult::Failed;
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool ExtAdapter::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry) || name.empty()) return false;
    parser_.entries.at(entry).name = platform::toUtf8(name);
    return true;
}

uint64_t ExtAdapter::sizeBytes(EntryRef entry) const { return parser_.entries.at(entry).size; }

FileRowTexts ExtAdapter::rowTexts(EntryRef entry) { return parser_.formatRowTimes(parser_.entries.at(entry)); }

std::wstring ExtAdapter::listSizeText(EntryRef entry) { return sizeText(entry); }

namespace {

class ExtScan : public VolumeScan {
public:
    explicit ExtScan(const ScanFeed& feed) : adapter_(parser_) {
        feedParser(parser_, feed);
        reader_ = feed.reader;
    }
    fscommon::ParserBase& parser() override { return parser_; }
    TreeRules& adapter() override { return adapter_; }
    void run(ScanMode mode, const ScanChoice&) override {
        if (mode == ScanMode::Standard) extscan::run(parser_, reader_);
    }
    EntryRef rootEntry() const override {
        return parser_.entries.count(ext::kRootKey) != 0 ? ext::kRootKey : kNoEntry;
    }

private:
    ext2Class parser_;
    ExtAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
};

}  // namespace

std::unique_ptr<VolumeScan> makeExtScan(const ScanFeed& feed) { return std::make_unique<ExtScan>(feed); }

}  // namespace browser
