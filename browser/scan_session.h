// The volume browser's scan of one volume, apart from its window: which parser the
// volume's file-system name selects, the worker's steps and texts, the busy flag,
// Pause, Resume and Stop, and the common end the page runs once the worker has gone.
//
// Threads: open, finish, pause, resume and stop run on the user-interface thread;
// runWorker on the scan worker, which owns the parser until it returns. The page posts
// itself one message when runWorker returns and calls finish from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/folder_walk.h"
#include "browser/tree_rules.h"
#include "browser/volume_entries.h"
#include "browser/volume_scan.h"
#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"
#include "platform/product.h"

namespace browser {

// The page's own texts.
using platform::kProductTitle;
inline constexpr wchar_t kDoneText[] = L"Scanning processing done.Select save button to save the data.";
inline constexpr wchar_t kWaitText[] = L"Please wait for other process to complete";
inline constexpr wchar_t kRestartText[] =
    L"Please Restart the program to re begin necessary initialization...";
inline constexpr wchar_t kNotValidDriveText[] = L"not a valid drive.";
inline constexpr wchar_t kNotValidDriveStatus[] = L"Not a valid Drive .Go back";
inline constexpr wchar_t kPauseStatus[] = L"Pause button pressed";
inline constexpr wchar_t kResumeStatus[] = L"Resume button pressed";
inline constexpr wchar_t kStopStatus[] = L"stop button pressed.Please wait for the process to be stopped.";
inline constexpr wchar_t kAllStoppedStatus[] = L"All thread Stopped";
inline constexpr wchar_t kNtfsProcessingDone[] = L"Processing done...";
inline constexpr wchar_t kInappropriateSelection[] = L"inappropriate selection.....";
using fscommon::kAbortedStatus;

enum class ParserKind { Ntfs, Fat32, Fat16, Ext, Fat64, Hfs };

// One row of the dispatch by file-system name (names compare without regard to case).
struct FileSystemRow {
    const wchar_t* names[2];
    ParserKind kind;
    bool needsReader;
    // The modes that start a worker: Standard (1), Advanced (2), Deep (3).
    bool standard, advanced, deep;
    const wchar_t* firstStatus;  // null: none
    // Makes the file system's scan; null while its parser is not part of this build
    // (its volumes take the "not a valid drive." road).
    VolumeScanMaker make;
};

// The row for a volume's file-system name, or null ("not a valid drive.").
const FileSystemRow* fileSystemRow(const std::wstring& name);

// A tree that also remembers the items inserted directly under the root item: the
// top level the recycle-bin pass reads on the worker without asking the window.
class TopLevelRecorder : public platform::TreeSink {
public:
    void setInner(platform::TreeSink* inner) { inner_ = inner; }
    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t itemValue) override;
    void setItemRed(platform::TreeItem item) override;
    void expandItem(platform::TreeItem item) override;
    void clearTree() override;
    std::vector<TopLevelItem> items() const;

private:
    platform::TreeSink* inner_ = nullptr;
    mutable std::mutex mutex_;
    platform::TreeItem root_ = platform::kNoTreeItem;
    std::vector<TopLevelItem> items_;
    uint64_t next_ = 1;  // stand-in handles when there is no inner tree
};

class ScanSession {
public:
    ScanSession();
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // The page's controls; each may be null.
    platform::StatusSink* status = nullptr;
    platform::ProgressSink* progress = nullptr;
    platform::MessageSink* messages = nullptr;
    platform::TreeSink* tree = nullptr;

    enum class Opening {
        Scanning,             // a parser is fed; run runWorker on a worker thread
        NoReader,             // the restart message was shown
        NotValidDrive,        // "not a valid drive." was shown; Back may be enabled
    };
    // Advanced mode: the scan the advanced options page built and searched with, and
    // the user's picks from its lists. Call before open; the page keeps owning the scan.
    void borrowAdvanced(VolumeScan* scan, const ScanChoice& choice) {
        borrowed_ = scan;
        choice_ = choice;
    }
    // Picks and feeds the parser (user-interface thread). `reader` is the application's
    // current reader (null when there is none). Advanced mode runs on the borrowed scan
    // (without one the volume takes the "not a valid drive." road).
    Opening open(const VolumeRecord& volume, int recoveryMode, readWriteInterface* reader);
    // The advanced restart: the worker runs the Advanced steps again with `choice`.
    // False (nothing changes) while a worker runs or when the page is not in Advanced
    // mode; otherwise the busy flag is set and runWorker is due.
    bool restartAdvanced(const ScanChoice& choice);
    // The worker's steps, then the recycle-bin pass (scan worker).
    void runWorker();
    // The common end after the worker has returned (user-interface thread): the done
    // box, the status texts, and the busy flag cleared.
    void finish();
    // The scan refused the volume before the common end: the page leaves its progress
    // bar, Pause, Resume and Stop shown.
    bool keepsScanControls() const;

    // Set from open until finish; a page that started no worker stays busy.
    bool busy() const { return scanBusy.load() == 1; }
    bool hasParser() const { return parser_ != nullptr; }
    bool workerReady() const { return opening_ == Opening::Scanning; }
    int recoveryMode() const { return recoveryMode_; }
    // The dispatch row of the volume's file system (null for an unknown name).
    const FileSystemRow* fileSystem() const { return row_; }

    void pause();
    void resume();
    // Stop: the parser's stop flag (it also releases a paused worker).
    void stop();
    // EXIT, Back and the close question: the same, with its own status text; also
    // raises the leave flag, which ends a name search at once (Stop ends only the
    // folder it searches) and is never cleared.
    void stopForExit();
    const platform::StopFlag* leaveFlag() const { return &leaving_; }

    // The parsed volume for the tree, the list, the export and the search: one adapter
    // (null before a parser was fed).
    VolumeEntries* entries() { return rules(); }
    TreeRules* rules() { return active_ != nullptr ? &active_->adapter() : nullptr; }
    VolumeScan* scan() { return active_; }
    platform::StopFlag* parserStopFlag();
    // The top-level items the parser inserted (recorded as they were inserted).
    std::vector<TopLevelItem> topLevel() const { return recorder_.items(); }
    int recycleNamesRestored() const { return recycleRenamed_; }
    // The worker's steps ended by a failure (kAbortedStatus was shown, no done box).
    bool aborted() const { return aborted_; }
    // The scan ended without reading all of the volume's metadata: finish showed why in
    // place of the done box, and an export of what was found is incomplete.
    bool incomplete() const { return opening_ == Opening::Scanning && !aborted_ && active_->incomplete(); }
    // Its text (empty when the scan is not incomplete).
    std::wstring incompleteText() const { return incomplete() ? active_->incompleteText() : std::wstring(); }
    // The scan has run to its common end and was neither refused nor aborted: its tree
    // is what Save exports. A refused or aborted scan leaves at most the root item, whose
    // export would be an empty folder reported as work done.
    bool hasSavableTree() const {
        return opening_ == Opening::Scanning && !busy() && !aborted_ && active_ != nullptr && !active_->refused();
    }

    std::atomic<uint8_t> scanBusy{1};

private:
    void say(const std::wstring& text);
    void box(const std::wstring& text);

    Opening opening_ = Opening::NotValidDrive;
    int recoveryMode_ = -1;
    const FileSystemRow* row_ = nullptr;
    std::unique_ptr<VolumeScan> scan_;  // the scan this session made
    VolumeScan* borrowed_ = nullptr;    // Advanced mode: the advanced options page's
    VolumeScan* active_ = nullptr;      // the one the worker runs
    ScanChoice choice_;
    fscommon::ParserBase* parser_ = nullptr;
    TopLevelRecorder recorder_;
    platform::PauseGate gate_;
    platform::StopFlag leaving_{0};
    int recycleRenamed_ = 0;
    bool aborted_ = false;
};

}  // namespace browser
