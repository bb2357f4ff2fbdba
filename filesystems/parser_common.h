// What every file-system parser shares: the members its page writes before a worker
// starts, the common part of attachReader, throttled progress and status, the list-row
// texts, the tree-filling convention and the write-out of one recovered file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"
#include "platform/filetime.h"
#include "platform/output_file.h"

// The four texts of one file-list row.
struct FileRowTexts {
    std::wstring creationTimeText;
    std::wstring accessTimeText;
    std::wstring modificationTimeText;
    std::wstring attributeText;
};

namespace fscommon {

// The status a scan ends with when one of its steps failed (an allocation refused, a
// damaged structure it could not go past): what it left is no finished tree.
inline constexpr wchar_t kAbortedStatus[] = L"Running process Aborted....";

// The box a Standard scan ends with when the volume's root folder cannot be read (its
// record or first cluster fails its checks or lies beyond the disk): such a volume is
// refused, never shown as an empty tree. `what` says what could not be read ("the root
// inode (inode 2) is not a directory"); `otherMode` names the mode of this file system
// that searches without the root ("Deep", "Advanced"), or is null where there is none,
// and raw recovery is offered instead.
std::wstring unreadableRootText(const std::wstring& what, const wchar_t* otherMode);

// The box a scan ends with when its mode found none of the metadata it searches for (no
// copy of the FAT, no catalog leaf, no MFT record): such a scan is refused, never shown
// as an empty tree. `mode` names the mode ("Advanced", "Deep"); `what` says what was not
// found ("no copy of the FAT was found").
std::wstring nothingFoundText(const wchar_t* mode, const std::wstring& what);

// What a scan counts of the metadata it could not read: each kind under its own noun.
struct UnreadKind {
    const wchar_t* one;   // "folder"
    const wchar_t* many;  // "folders"
    // Read, but found damaged or contradicting the volume around it: the text says it was
    // found, not that it could not be read, and no read's cause applies to it.
    bool found = false;
};
inline constexpr UnreadKind kUnreadFolder{L"folder", L"folders"};
inline constexpr UnreadKind kUnreadFolderPart{L"part of a folder", L"parts of folders"};
inline constexpr UnreadKind kUnreadFatPart{L"part of the FAT", L"parts of the FAT"};
inline constexpr UnreadKind kUnreadMftRecord{L"MFT record", L"MFT records"};
inline constexpr UnreadKind kUnreadInodeTableBlock{L"block of the inode tables", L"blocks of the inode tables"};
inline constexpr UnreadKind kUnreadCatalogNode{L"catalog node", L"catalog nodes"};

// The metadata a scan could not read. A scan that meets a failed read goes on with what
// it can read and keeps what it found; it is then incomplete and says so, never whole.
class UnreadMetadata {
public:
    // `count` more of `kind` could not be read, for the reason `cause` gives (the image
    // file ends before the place its map gives them, only the parent image holds them,
    // or a plain read failure).
    void note(const UnreadKind& kind, ReadFailure cause, uint64_t count = 1);
    bool any() const { return !counts_.empty(); }
    uint64_t total() const;
    uint64_t pastImageEnd() const { return pastImageEnd_; }
    uint64_t heldByParent() const { return heldByParent_; }
    void clear() {
        counts_.clear();
        pastImageEnd_ = 0;
        heldByParent_ = 0;
    }
    // Adds what another count holds.
    void add(const UnreadMetadata& other);
    // "37 folders and 2 parts of the FAT could not be read, because the image file ends
    // before them"
    std::wstring text() const;

private:
    struct Count {
        UnreadKind kind;
        uint64_t count;
    };
    std::vector<Count> counts_;
    uint64_t pastImageEnd_ = 0;
    uint64_t heldByParent_ = 0;
};

// The box and status text of a scan that could not read all of its volume's metadata.
std::wstring incompleteScanText(const UnreadMetadata& unread);
// What a refusal adds when reads failed because the image file ends early.
inline constexpr wchar_t kImageEndsEarly[] =
    L"the image file ends before it: the image was copied or downloaded only in part";
// What a refusal adds when only the parent of a differencing (snapshot) image holds
// what could not be read.
inline constexpr wchar_t kHeldByParent[] =
    L"only the parent image holds it: this is a differencing (snapshot) image; open its base image, or merge "
    L"the snapshot chain first";
// `what` could not be read, with its cause named when the cause was the image file's
// end or its parent image.
std::wstring withCause(const std::wstring& what, ReadFailure cause);

// "%.2f GB" / "%.2f MB" / "%.2f KB" / "%lld Bytes", the largest unit that is at least 1.
std::wstring formatSize(uint64_t bytes);

// "MM/DD/YYYY  HH:MM AM|PM": hours 0..12 are printed as they are with AM (so noon reads
// 12:mm AM), hours 13..23 less 12 with PM.
std::wstring formatTime(const platform::CivilTime& time);
// A FILETIME shown in the machine's local time zone (NTFS, ext, HFS+).
std::wstring formatLocalFileTime(uint64_t fileTime);
// A FILETIME shown as stored, without a zone shift (FAT, exFAT).
std::wstring formatStoredFileTime(uint64_t fileTime);

// Trims blanks, tabs and line breaks at both ends.
std::wstring trimmed(const std::wstring& text);
std::wstring trimmedRight(const std::wstring& text);

// Sends status texts and progress to the page at most a few times a second; the last
// text of a step is always shown (flush, or force on the call that must be seen).
class ThrottledSinks {
public:
    void bind(platform::StatusSink* status, platform::ProgressSink* progress) {
        status_ = status;
        progress_ = progress;
    }
    void status(const std::wstring& text, bool force = false);
    void range(uint64_t high);
    void position(uint64_t value, bool force = false);
    // Shows the last status text and position that were held back.
    void flush();

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{200};
    platform::StatusSink* status_ = nullptr;
    platform::ProgressSink* progress_ = nullptr;
    std::wstring pendingText_;
    bool textPending_ = false;
    uint64_t pendingPosition_ = 0;
    bool positionPending_ = false;
    Clock::time_point lastText_{};
    Clock::time_point lastPosition_{};
};

// The members the creating page writes before the first step runs (every sink may be
// null) and the steps every parser shares.
class ParserBase {
public:
    virtual ~ParserBase() = default;

    platform::TreeSink* tree = nullptr;
    platform::ProgressSink* progressWindow = nullptr;
    platform::StatusSink* statusControl = nullptr;
    // Message boxes of the export; null = the application's sink (sharedState().messages).
    platform::MessageSink* messageSink = nullptr;
    readWriteInterface* reader = nullptr;
    VolumeRecord volume;
    platform::StopFlag stopRequested{0};
    // Set when the page that runs the parser goes away: unlike a stop, which may end one
    // phase of a search and let the next begin, it ends every loop and is never cleared.
    platform::StopFlag leaveRequested{0};
    platform::PauseGate* pauseGate = nullptr;
    int64_t volumeSizeBytes = 0;
    platform::TreeItem rootItem = platform::kNoTreeItem;

    // Points the reader at the volume (every later offset is volume-relative) and, when
    // a tree is set, inserts the root item. `storeReader` is for the parsers that keep
    // the reader and start at offset 0.
    bool attachReaderCommon(readWriteInterface* volumeReader, bool storeReader);
    // Inserts the root item (text from the shared state, "ROOT" when it is empty).
    void insertRootItem();

    // The leading number of the volume's size text (signed 32-bit) times 2^20.
    int64_t sizeFromVolumeRecord() const;
    // A volume size a partition table or a boot sector claims, cut at the end of the
    // disk: the bytes from the volume's start (the reader's baseOffset) to the disk's
    // end when the reader knows it, 0 for a volume that starts past it.
    int64_t boundedByDisk(int64_t claimedBytes) const;
    bool leaving() const { return leaveRequested.load() != 0; }
    // An information box under the program's title (a refusal that says why), through
    // the message sink when one is set.
    void showInformation(const std::wstring& text) const;

    // The start of a scan's accounting: nothing unread yet (runGuarded calls it before
    // the steps of every scan).
    void beginScanAccounting();
    // A read of the volume's metadata failed for the reason `cause` gives: the scan goes
    // on with what it can read and is incomplete.
    void noteUnread(const UnreadKind& kind, ReadFailure cause, uint64_t count = 1) {
        unread_.note(kind, cause, count);
    }
    // The same for a tally of a step's own (`into`).
    void noteUnread(UnreadMetadata& into, const UnreadKind& kind, ReadFailure cause, uint64_t count = 1) {
        into.note(kind, cause, count);
    }
    // Counts what a step run before the scan's accounting began could not read (the
    // advanced options page's search, whose findings the Advanced scan starts from).
    void addUnread(const UnreadMetadata& earlier) { unread_.add(earlier); }
    const UnreadMetadata& unread() const { return unread_; }
    bool scanIncomplete() const { return unread_.any(); }
    // A folder of the tree that could not be read (counted as kUnreadFolder), by the
    // entry the browser knows it by: the scan's box and the export name it, and the
    // export does not make it as a folder with nothing in it.
    void nameUnreadFolder(uint64_t entry) { unreadFolders_.insert(entry); }
    bool folderUnread(uint64_t entry) const { return unreadFolders_.count(entry) != 0; }

protected:
    // Waits while paused; true when the running loop must end.
    bool shouldStop() { return platform::stopPoint(stopRequested, pauseGate) || leaving(); }
    void showMessage(const std::wstring& text);
    // Inserts one top-level entry under rootItem; red text for deleted entries.
    platform::TreeItem insertTopLevel(const std::wstring& name, bool isFolder, uint64_t rowIndex, bool deleted);

    ThrottledSinks sinks_;
    void bindSinks() { sinks_.bind(statusControl, progressWindow); }

private:
    UnreadMetadata unread_;
    std::unordered_set<uint64_t> unreadFolders_;
};

// The write-out of one recovered file: created new (an existing file is never
// truncated; the export picks unique names), written unit by unit, stamped with its
// three times and closed. Any failed write makes the whole export fail.
class FileWriteOut {
public:
    bool open(const std::wstring& path);
    bool isOpen() const { return file_.isOpen(); }
    // Writes `count` bytes; after a failure further writes do nothing.
    bool write(const void* data, size_t count);
    // Writes `count` zero bytes.
    bool writeZeros(uint64_t count);
    // Part of the data could not be read (zeros were written in its place).
    void markIncomplete() { incomplete_ = true; }
    bool incomplete() const { return incomplete_; }
    bool failed() const { return failed_; }
    uint64_t written() const { return written_; }
    // Sets the times (0 leaves a time unset) and closes; false when any write, the
    // time stamps' file or the close failed.
    bool finish(const platform::FileTimes& times);
    uint32_t lastError() const { return file_.lastError(); }

private:
    platform::OutputFile file_;
    bool failed_ = false;
    bool incomplete_ = false;
    uint64_t written_ = 0;
};

}  // namespace fscommon
