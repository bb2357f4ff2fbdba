/*
 * Runs one volume's scan for the browser page. open finds the file system's row by name, checks
 * the reader and the mode, and either builds a scan or takes over the advanced page's. It feeds
 * the scan sinks whose tree goes through a TopLevelRecorder. runWorker then runs the scan on the
 * worker, turns failures into an abort and, when the scan gives a layout, renames recycle-bin
 * entries from the recorded top level. finish shows the closing texts and clears scanBusy, while
 * pause, resume and stop act on the shared gate and the parser's stop flag.
 */
#include "browser/scan_session.h"

#include "browser/exfat_adapter.h"
#include "browser/ext_adapter.h"
#include "browser/fat_adapter.h"
#include "browser/hfsplus_adapter.h"
#include "browser/ntfs_adapter.h"
#include "browser/recycle_bin.h"
#include "browser/root_folder.h"
#include "core/shared_state.h"
#include "platform/text.h"

namespace browser {
namespace {

// A row without a maker takes the "not a valid drive." road like any unknown name.
const FileSystemRow kFileSystems[] = {
    {{L"ntfs", nullptr}, ParserKind::Ntfs, true, true, true, true, L"ntfs partition selected....", makeNtfsScan},
    {{L"fat32", nullptr}, ParserKind::Fat32, true, true, true, false, nullptr, makeFat32Scan},
    {{L"fat16", L"fat"}, ParserKind::Fat16, true, true, true, false, nullptr, makeFat16Scan},
    {{L"extX", nullptr}, ParserKind::Ext, true, true, false, false, nullptr, makeExtScan},
    {{L"fat64", L"exFat"}, ParserKind::Fat64, true, true, true, false, nullptr, makeExFatScan},
    {{L"HFS+", nullptr}, ParserKind::Hfs, false, true, true, true, L"HFS+ partition selected....", makeHfsScan},
};

}  // namespace

// Rows are tried in table order, and each row's two names in turn with null ones skipped, so the
// fat16 row answers to both fat16 and FAT.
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
    // The inner tree is called outside the lock; without an inner tree, items are numbered from 1
    // upward.
    platform::TreeItem item =
        inner_ != nullptr ? inner_->insertItem(parent, text, isFolder, itemValue) : next_++;
    std::lock_guard<std::mutex> lock(mutex_);
    // The first item placed under the tree's root becomes the root item. Only its direct children
    // are recorded; deeper items and later root-level items are ignored until clearTree resets
    // root_.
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
    // The busy flag is raised first and stays set on the failure returns below, since only finish
    // clears it.
    scanBusy = 1;
    recoveryMode_ = recoveryMode;
    row_ = fileSystemRow(volume.fileSystemName);
    if (row_ == nullptr || row_->make == nullptr) {
        box(kNotValidDriveText);
        say(kNotValidDriveStatus);
        return opening_ = Opening::NotValidDrive;
    }
    if (row_->needsReader && reader == nullptr) {
        box(kRestartText);
        return opening_ = Opening::NoReader;
    }
    if (row_->firstStatus != nullptr) say(row_->firstStatus);
    // Each mode needs its flag in the row, and Advanced also needs a borrowed scan: extX has no
    // deep flag, so mode 3 on it ends as not a valid drive.
    bool modeOffered = (recoveryMode == 1 && row_->standard) || (recoveryMode == 3 && row_->deep) ||
                       (recoveryMode == 2 && row_->advanced && borrowed_ != nullptr);
    if (!modeOffered) {
        box(kNotValidDriveText);
        say(kNotValidDriveStatus);
        return opening_ = Opening::NotValidDrive;
    }
    // The recorder wraps the page's tree before the feed is built, so every item the parser
    // inserts is also seen by the recycle-bin pass.
    recorder_.setInner(tree);
    ScanFeed feed;
    feed.volume = volume;
    feed.reader = reader;
    feed.status = status;
    feed.progress = progress;
    feed.messages = messages;
    feed.tree = &recorder_;
    feed.pauseGate = &gate_;
    if (recoveryMode == 2) {
        // The advanced options page's parser keeps its volume and reader (the base
        // offset its search set) and reports to this page from now on.
        borrowed_->refeed(feed);
        active_ = borrowed_;
    } else {
        scan_ = row_->make(feed);
        active_ = scan_.get();
    }
    parser_ = &active_->parser();
    return opening_ = Opening::Scanning;
}

bool ScanSession::restartAdvanced(const ScanChoice& choice) {
    if (opening_ != Opening::Scanning || recoveryMode_ != 2 || busy()) return false;
    choice_ = choice;
    scanBusy = 1;
    return true;
}

bool runGuarded(VolumeScan& scan, ScanMode mode, const ScanChoice& choice, std::string& why) {
    scan.parser().beginScanAccounting();
    // bad_alloc is caught before std::exception, from which it derives, so it keeps its own text.
    try {
        scan.run(mode, choice);
        return true;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    return false;
}

void ScanSession::runWorker() {
    if (opening_ != Opening::Scanning) return;
    // Cleared first, so a restart that succeeds no longer reads as aborted.
    aborted_ = false;
    std::string why;
    if (!runGuarded(*active_, static_cast<ScanMode>(recoveryMode_), choice_, why)) {
        aborted_ = true;
        say(kAbortedStatus);
        return;
    }
    // A refused scan skips the recycle pass, and the pass runs only when the scan reports a
    // layout.
    if (active_->refused()) return;
    if (std::optional<RecycleLayout> layout = active_->recycleLayout()) {
        recycleRenamed_ = restoreRecycleBinNames(active_->adapter(), recorder_.items(), *layout);
    }
}

void ScanSession::finish() {
    if (opening_ == Opening::Scanning && !aborted_ && active_->incomplete()) {
        // What was found is shown, but a done box would call the volume whole. The box
        // names the folders that could not be read, which the tree shows as empty ones.
        const std::wstring text = active_->incompleteText();
        // The unread folders are named by path from the root item's text, or from ROOT when the
        // shared state holds none.
        const std::wstring root = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
        box(text +
            unreadFoldersOfVolume(active_->adapter(), active_->rootEntry(), recorder_.items(), root, L'\\'));
        say(text);
    } else if (opening_ == Opening::Scanning && !aborted_ && !active_->refused()) {
        // Some scans want the done text on the status line before the box as well as after it.
        if (active_->doneStatusFirst()) say(kDoneText);
        box(kDoneText);
        say(kDoneText);
        if (const wchar_t* text = active_->doneStatus()) say(text);
    }
    // Cleared whatever the outcome above.
    scanBusy = 0;
}

bool ScanSession::keepsScanControls() const {
    return opening_ == Opening::Scanning && active_ != nullptr && active_->refusalKeepsScanControls();
}

platform::StopFlag* ScanSession::parserStopFlag() {
    return parser_ != nullptr ? &parser_->stopRequested : nullptr;
}

void ScanSession::pause() {
    // Pause and resume act only on a session whose worker could start.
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
    // The leave flag is raised even when no parser was fed; the gate is opened so that a paused
    // worker can reach the stop flag.
    leaving_ = 1;
    if (parser_ == nullptr) return;
    parser_->stopRequested = 1;
    gate_.resume();
    say(kAllStoppedStatus);
}

}  // namespace browser
