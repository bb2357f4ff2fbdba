// The callbacks a page hands an engine. Engines never see a window: the Windows side
// implements these over the real controls, native tests over recording fakes.
// Every pointer an engine holds to a sink may be null; the engine then skips the call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

// Progress of a long step: the page's WM_USER+2 (range 0..high) and WM_USER+1 (position).
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setRange(uint64_t high) = 0;
    virtual void setPosition(uint64_t position) = 0;
};

// The page's status line.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void setStatus(const std::wstring& text) = 0;
};

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageResult { Ok, Yes, No };

// Message boxes; `caption` empty means the default caption (the program's name).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual MessageResult show(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                               MessageButtons buttons = MessageButtons::Ok) = 0;
};

// A folder tree. Items are opaque handles; kTreeRoot is the tree's own root
// (TVI_ROOT). Each item carries a 64-bit value (a row index of the parser's table).
using TreeItem = uint64_t;
constexpr TreeItem kTreeRoot = 0;
constexpr TreeItem kNoTreeItem = ~uint64_t{0};

class TreeSink {
public:
    virtual ~TreeSink() = default;
    // Inserts an item after the parent's last child. Icons are the sink's business:
    // a folder icon for folders, the icon of the name's extension for files.
    virtual TreeItem insertItem(TreeItem parent, const std::wstring& text, bool isFolder, uint64_t itemValue) = 0;
    virtual void setItemRed(TreeItem item) = 0;
    virtual void expandItem(TreeItem item) = 0;
    virtual void clearTree() = 0;
};

// Stop flags are one byte, set by the user-interface thread, polled by the worker.
using StopFlag = std::atomic<uint8_t>;

// Pause is a gate the worker passes where it tests its stop flag; a thread is never
// suspended from outside (it might hold the heap lock).
class PauseGate {
public:
    void pause() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = true;
    }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = false;
        }
        changed_.notify_all();
    }
    bool isPaused() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return paused_;
    }
    // Blocks while paused; a stop request (value 1) releases the wait.
    void wait(const StopFlag& stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (paused_ && stop.load() != 1) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
};

// The point where a long loop tests for Pause and Stop: waits while paused and
// returns true when the loop must end.
inline bool stopPoint(const StopFlag& stop, PauseGate* gate) {
    if (gate != nullptr) gate->wait(stop);
    return stop.load() == 1;
}

}  // namespace platform
