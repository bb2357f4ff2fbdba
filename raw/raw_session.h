// The raw recovery page apart from its window: the loaders that fill the carving
// engine from signature files, the steps of Parse, the worker's search, Pause, Resume
// and Stop. The page shows and hides its controls by what these return.
//
// Threads: everything here runs on the user-interface thread except runSearch, which
// runs on the page's worker; while it runs the page loads nothing (Parse is disabled).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"
#include "raw/carving_engine.h"

namespace raw {

inline constexpr wchar_t kPageTitle[] = L"Raw Recovery Dialog";
inline constexpr wchar_t kInitialStatus[] = L"Please select parse button to scan the default file.";
inline constexpr wchar_t kProcessingStatus[] = L"Processing.....";
inline constexpr wchar_t kParseEndStatus[] = L"Scanning processing done.Select save button to save the data.";
inline constexpr wchar_t kSearchEndStatus[] = L"Scanning processing done.Select save button to save the data";
inline constexpr wchar_t kNoInfoFileText[] = L"Enter the info file first..";
inline constexpr wchar_t kZeroSizeText[] = L"zero size volume..";
inline constexpr wchar_t kStopStatus[] = L"Stop button pressed.Please wait for the process to stop";
inline constexpr wchar_t kPauseStatus[] = L"Pause button pressed";
inline constexpr wchar_t kResumeStatus[] = L"Resume button pressed";
inline constexpr wchar_t kGroupText[] =
    L"Click Parse button to add default file settings or create your own file to process raw recovery.";
inline constexpr wchar_t kSettingLabel[] = L"[Add new signatures in \n new/existing file]";
inline constexpr wchar_t kChooseFolderTitle[] = L"Please choose a folder.";

class RawSession {
public:
    RawSession() = default;
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    // The page's controls (each may be null).
    platform::StatusSink* status = nullptr;
    platform::MessageSink* messages = nullptr;
    // The engine's own boxes ("done..", a failed read), shown from the worker without
    // an owner window; null: `messages`.
    platform::MessageSink* engineMessages = nullptr;
    platform::ProgressSink* progress = nullptr;
    RawTree* tree = nullptr;

    // The default file; replaced by the folder text when a search starts.
    std::wstring signaturePath;
    int32_t lastRecordIndex = 0;
    int32_t recordsLoaded = 0;

    myJpg* engine() { return engine_.get(); }
    bool searching() const { return searching_.load(); }

    // The default file: nothing happens when it cannot be opened; a file that is not
    // valid leaves a new, empty engine.
    void LoadDefaultSignatures(const std::wstring& path);
    // A user file, appended to the engine there is; false (with its message) when it
    // cannot be opened or is not valid, and then nothing of it is loaded.
    bool LoadUserSignatures(const std::wstring& path);

    enum class ParseStep {
        Search,        // run runSearch on a worker now
        UserRefused,   // the user file was refused
        NoInfoFile,    // "Enter the info file first.."
        ZeroSize,      // "zero size volume.."
        Busy,          // a search runs: nothing was done
    };
    // Parse: loads the default file (when `loadDefault`) and the user file (`userPath`
    // not empty), then readies the engine for `volume` read through `reader`, whose
    // base offset is pointed at the volume. `folderText` becomes signaturePath.
    ParseStep parse(bool loadDefault, const std::wstring& userPath, const VolumeRecord& volume,
                    readWriteInterface* reader, const std::wstring& folderText);
    // The search itself (the page's worker); true when it ran to its end. A search that
    // a failed read ended leaves its failure on the status line.
    bool runSearch();
    // The last search was ended by a failed read: the page keeps its progress bar, which
    // shows how far it came.
    bool readFailed() const { return engine_ && engine_->outcome == myJpg::Outcome::ReadFailed; }

    void pause();
    void resume();
    void stop();
    platform::PauseGate& gate() { return gate_; }

private:
    void say(const std::wstring& text);
    void box(const std::wstring& text, const std::wstring& caption, platform::MessageIcon icon);
    // Reads a whole signature file (at most 1 MiB and a byte, so a larger one is seen).
    bool readFile(const std::wstring& path, std::vector<uint8_t>& bytes, bool& opened);
    void newEngine();

    std::unique_ptr<myJpg> engine_;
    std::atomic<bool> searching_{false};
    platform::PauseGate gate_;
};

}  // namespace raw
