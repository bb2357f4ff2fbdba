/*
 * Presents the ext parser's table of named inodes to the browser and wraps its Standard scan.
 * Entries are positions in parser_.entries, linked by firstChild and nextSibling. An entry exists
 * only if it has a name, and folders and files are told apart by the inode's mode. ExtScan owns
 * the parser and the adapter over it, and it reports the root's position as the root of the tree.
 */
#include "browser/ext_adapter.h"

#include "filesystems/ext/ext.h"
#include "filesystems/ext/ext_scan.h"
#include "platform/text.h"

namespace browser {
namespace {
// -1, like any other negative key, ends a chain as kNoEntry.
EntryRef link(int64_t key) { return key >= 0 ? static_cast<EntryRef>(key) : kNoEntry; }
}  // namespace

bool ExtAdapter::exists(EntryRef entry) const {
    // A position inside the table still does not exist until the scan has given it a name.
    return entry < parser_.entries.size() && parser_.entries[entry].hasName != 0;
}

bool ExtAdapter::isExportableFolder(EntryRef entry) const { return exists(entry) && isFolder(entry); }

bool ExtAdapter::isFolder(EntryRef entry) const { return ext::isFolderMode(parser_.entries[entry].mode); }

bool ExtAdapter::isFile(EntryRef entry) const { return ext::isFileMode(parser_.entries[entry].mode); }

// This checks the inode number against the parser's dot key, so the "." entry is listed but its
// folder is not walked again.
bool ExtAdapter::skipDescent(EntryRef entry) const { return parser_.entries[entry].inodeNumber == ext::kDotKey; }

EntryRef ExtAdapter::firstChild(EntryRef folder) const { return link(parser_.entries[folder].firstChild); }

EntryRef ExtAdapter::nextSibling(EntryRef entry) const { return link(parser_.entries[entry].nextSibling); }

// The scan records unread folders by inode number, not by position.
bool ExtAdapter::unreadFolder(EntryRef entry) const { return parser_.folderUnread(parser_.entries[entry].inodeNumber); }

std::wstring ExtAdapter::fileName(EntryRef entry) const { return parser_.decodedName(parser_.entries[entry]); }

std::wstring ExtAdapter::folderName(EntryRef entry) const { return fileName(entry); }

std::wstring ExtAdapter::sizeText(EntryRef entry) const { return parser_.formatSize(parser_.entries[entry]); }

WriteResult ExtAdapter::writeFile(EntryRef entry, const std::wstring& target) {
    if (!exists(entry)) return WriteResult::Failed;
    if (!parser_.extractFile(target, parser_.entries[entry])) {
        return parser_.lastExtractTargetExists ? WriteResult::TargetExists : WriteResult::Failed;
    }
    return parser_.lastExtractIncomplete ? WriteResult::Incomplete : WriteResult::Written;
}

bool ExtAdapter::rename(EntryRef entry, const std::wstring& name) {
    if (!exists(entry) || name.empty()) return false;
    // The name is stored as UTF-8 through the parser, and fileName decodes it again later.
    parser_.setName(parser_.entries[entry], platform::toUtf8(name));
    return true;
}

uint64_t ExtAdapter::sizeBytes(EntryRef entry) const { return parser_.entries[entry].size; }

FileRowTexts ExtAdapter::rowTexts(EntryRef entry) { return parser_.formatRowTimes(parser_.entries[entry]); }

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
        // An Advanced run does nothing and leaves refused_ as it was. Any result other than Done
        // counts as a refusal.
        if (mode == ScanMode::Standard) refused_ = extscan::run(parser_, reader_) != extscan::Result::Done;
    }
    // The worker writes the done text itself before the page's done box: the box never
    // stands over the last step's status.
    bool doneStatusFirst() const override { return true; }
    // No file system found, its root folder unreadable (a box says what failed), or a
    // step failed ("Running process Aborted...." is shown).
    bool refused() const override { return refused_; }
    EntryRef rootEntry() const override {
        int64_t root = parser_.rootPosition();
        // A negative root position gives kNoEntry.
        return root >= 0 ? static_cast<EntryRef>(root) : kNoEntry;
    }

private:
    ext2Class parser_;
    ExtAdapter adapter_;
    readWriteInterface* reader_ = nullptr;
    bool refused_ = false;
};

}  // namespace

std::unique_ptr<VolumeScan> makeExtScan(const ScanFeed& feed) { return std::make_unique<ExtScan>(feed); }

}  // namespace browser
