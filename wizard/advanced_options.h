// The advanced options page apart from its window: which parser the chosen volume's
// file system builds, its candidate search (the page's worker), and the lists, message
// and texts the page shows when the search ends. The browser then borrows the scan the
// page built and starts Advanced mode from the candidate the user picked.
//
// Threads: open, stop, pause, resume and the list accessors run on the user-interface
// thread; runWorker on the page's worker, which owns the scan until it returns.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "browser/scan_session.h"
#include "browser/volume_scan.h"
#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"

namespace wizard {

inline constexpr wchar_t kFat16ListLabel[] = L"Total fat16 Entries Found:";
inline constexpr wchar_t kFat64ListLabel[] = L"Total fat64 Entries Found:";

// What the page's three lists hold when a search has ended, in the order added, and
// what the page says.
struct AdvancedLists {
    std::vector<std::wstring> candidates;  // 1063
    std::vector<std::wstring> clusters;    // 1069
    std::vector<std::wstring> heaps;       // 1077 (exFAT)
    std::wstring message;                  // the closing box
    std::wstring finalStatus;              // empty: none
};

// The lists for a file system's search results.
AdvancedLists buildAdvancedLists(browser::ParserKind kind, const browser::CandidateSearch& found);

// The edit "Please Enter Max File Systems to Find :" read as a decimal (its low 32 bits;
// anything that is no number reads 0).
int maxFileSystemsFromText(const std::wstring& text);
// The copies a search looks for: `maxFileSystems`, or 3 when that is below 1.
int wantedCopies(int maxFileSystems);
// The leading decimal number of a list item's text (0 when there is none).
int leadingNumber(const std::wstring& text);

class AdvancedOptions {
public:
    platform::StatusSink* status = nullptr;
    platform::ProgressSink* progress = nullptr;
    platform::MessageSink* messages = nullptr;

    enum class Opening {
        Searching,   // a parser was built: run runWorker on a worker thread
        NoReader,    // NTFS without a current reader: the restart box was shown
        NothingToDo  // a file system this page does not handle: only Back acts
    };
    // Builds the parser for the volume's file system (user-interface thread).
    Opening open(const VolumeRecord& volume, int recoveryMode, readWriteInterface* reader);
    // The candidate search and the lists (the page's worker). False when the page is
    // being left: the lists stay as they were and the page must not be touched.
    bool runWorker(int maxFileSystems);

    browser::ParserKind kind() const { return kind_; }
    // Shows the heap-offset list (exFAT).
    bool showsHeaps() const { return kind_ == browser::ParserKind::Fat64; }
    // The label over the candidate list; empty: the template's own.
    std::wstring candidateLabel() const;
    bool hasParser() const { return scan_ != nullptr; }
    // The scan the browser borrows in Advanced mode (null when none was built).
    browser::VolumeScan* scan() { return scan_.get(); }
    const AdvancedLists& lists() const { return lists_; }
    const browser::CandidateSearch& found() const { return found_; }
    platform::PauseGate& pauseGate() { return gate_; }

    // Stop: the parser's stop flag; Back and EXIT also mark the page as left and let a
    // paused worker go.
    void stop();
    void leave();
    bool leaving() const { return leavingPage.load() == 1; }
    void pause() { gate_.pause(); }
    void resume() { gate_.resume(); }

    std::atomic<uint8_t> leavingPage{0};

private:
    browser::ParserKind kind_ = browser::ParserKind::Ntfs;
    std::unique_ptr<browser::VolumeScan> scan_;
    browser::CandidateSearch found_;
    AdvancedLists lists_;
    platform::PauseGate gate_;
};

}  // namespace wizard
