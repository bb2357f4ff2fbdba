#include "browser/scan_session.h"

#include "browser/ntfs_entries.h"
#include "browser/ntfs_tree_rules.h"
#include "browser/recycle_bin.h"
#include "filesystems/ntfs/ntfs.h"
#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/text.h"

namespace browser {
namespace {

// The FAT, exFAT, ext and HFS+ rows turn available when their parsers land; until
// then their volumes take the "not a valid drive." road like any unknown name.
const FileSystemRow kFileSystems[] = {
    {{L"ntfs", nullptr}, ParserKind::Ntfs, true, true, true, true, L"ntfs partition selected....", true},
    {{L"fat32", nullptr}, ParserKind::Fat32, true, true, true, false, nullptr, false},
    {{L"fat16", L"fat"}, ParserKind::Fat16, true, true, true, false, nullptr, false},
    {{L"extX", nullptr}, ParserKind::Ext, true, true, false, false, nullptr, false},
    {{L"fat64", L"exFat"}, ParserKind::Fat64, true, true, true, false, nullptr, false},
    {{L"HFS+", nullptr}, ParserKind::Hfs, false, true, true, true, L"HFS+ partition selected....", false},
};

}  // namespace

const FileSystemRow* fileSystemRow(const std::wstring& name) {
    for (const FileSystemRow& row : kFileSystems) {
        for (const wchar_t* candidate : row.names) {
            if (candidate != nullptr && platform::equalsIgnoreCase(name, candidate)) return &row;
        }
    }
    return nullptr;
}

platform::TreeItem TopLevelRecorder::insertItem(platform::TreeItem parent, const std::wstring& text,
                                                bool isFolder, uint64_t itemValue) {
    platform::TreeItem item =
        inner_ != nullptr ? inner_->insertItem(parent, text, isFolder, itemValue) : next_++;
    std::lock_guard<std::mutex> lock(mutex_);
    if (parent == platform::kTreeRoot) {
        if (root_ == platform::kNoTreeItem) root_ = item;
    } else if (parent == root_ && root_ != platform::kNoTreeItem) {
        items_.push_back({text, itemValue, isFolder});
    }
    return item;
}

void TopLevelRecorder::setItemRed(platform::TreeItem item) {
    if (inner_ != nullptr) inner_->setItemRed(item);
}

void TopLevelRecorder::expandItem(platform::TreeItem item) {
    if (inner_ != nullptr) inner_->expandItem(item);
}

void TopLevelRecorder::clearTree() {
    if (inner_ != nullptr) inner_->clearTree();
    std::lock_guard<std::mutex> lock(mutex_);
    root_ = platform::kNoTreeItem;
    items_.clear();
}

std::vector<TopLevelItem> TopLevelRecorder::items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

ScanSession::ScanSession() = default;
ScanSession::~ScanSession() = default;

void ScanSession::say(const std::wstring& text) {
    if (status != nullptr) status->setStatus(text);
}

void ScanSession::box(const std::wstring& text) {
    if (messages != nullptr) messages->show(text, kProductTitle, platform::MessageIcon::Information);
}

ScanSession::Opening ScanSession::open(const VolumeRecord& volume, int recoveryMode,
                                       readWriteInterface* reader) {
    scanBusy = 1;
    recoveryMode_ = recoveryMode;
    row_ = fileSystemRow(volume.fileSystemName);
    if (row_ == nullptr || !row_->available) {
        box(kNotValidDriveText);
        say(kNotValidDriveStatus);
        return opening_ = Opening::NotValidDrive;
    }
    if (row_->needsReader && reader == nullptr) {
        box(kRestartText);
        return opening_ = Opening::NoReader;
    }
    if (row_->firstStatus != nullptr) say(row_->firstStatus);
    if (recoveryMode == 2) {
        box(kAdvancedUnavailableText);
        return opening_ = Opening::AdvancedUnavailable;
    }
    bool modeOffered = (recoveryMode == 1 && row_->standard) || (recoveryMode == 3 && row_->deep);
    if (!modeOffered) {
        box(kNotValidDriveText);
        say(kNotValidDriveStatus);
        return opening_ = Opening::NotValidDrive;
    }
    reader_ = reader;
    recorder_.setInner(tree);
    if (row_->kind == ParserKind::Ntfs) {
        ntfs_ = std::make_unique<ntfs>();
        ntfs_->volume = volume;
        ntfs_->statusControl = status;
        ntfs_->progressWindow = progress;
        ntfs_->messageSink = messages;
        ntfs_->tree = &recorder_;
        ntfs_->reader = reader;
        ntfs_->pauseGate = &gate_;
        parser_ = ntfs_.get();
        entries_ = std::make_unique<NtfsEntries>(*ntfs_);
        rules_ = std::make_unique<NtfsTreeRules>(*ntfs_);
    }
    return opening_ = Opening::Scanning;
}

void ScanSession::runWorker() {
    if (opening_ != Opening::Scanning) return;
    if (ntfs_ != nullptr) {
        ntfsscan::run(*ntfs_, reader_, recoveryMode_ == 3 ? ntfsscan::Mode::Deep : ntfsscan::Mode::Standard);
        recycleRenamed_ = restoreRecycleBinNames(*entries_, recorder_.items(), RecycleLayout::PerUserFolders);
    }
}

void ScanSession::finish() {
    if (opening_ == Opening::Scanning) {
        box(kDoneText);
        say(kDoneText);
        if (ntfs_ != nullptr) say(kNtfsProcessingDone);
    }
    scanBusy = 0;
}

platform::StopFlag* ScanSession::parserStopFlag() {
    return parser_ != nullptr ? &parser_->stopRequested : nullptr;
}

void ScanSession::pause() {
    if (opening_ != Opening::Scanning) return;
    gate_.pause();
    say(kPauseStatus);
}

void ScanSession::resume() {
    if (opening_ != Opening::Scanning) return;
    gate_.resume();
    say(kResumeStatus);
}

void ScanSession::stop() {
    if (parser_ == nullptr) return;
    parser_->stopRequested = 1;
    say(kStopStatus);
}

void ScanSession::stopForExit() {
    leaving_ = 1;
    if (parser_ == nullptr) return;
    parser_->stopRequested = 1;
    gate_.resume();
    say(kAllStoppedStatus);
}

}  // namespace browser
