// A page's worker thread. The handle stays open until the thread is joined, so the page
// can always ask whether its worker still runs and wait for it.
//
// Workers send their progress and status synchronously to the page (SendMessage,
// SetWindowText), which the user-interface thread must answer: that thread waits for a
// worker with waitPumping, never with a plain join, or both wait for each other.
#pragma once

#include <windows.h>

#include <functional>

namespace ui {

class WorkerThread {
public:
    WorkerThread() = default;
    // A thread still running is waited for with waitPumping.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` at the given priority (normal for every worker of the pages).
    // False when a thread of this object is still held or the thread cannot start.
    bool start(std::function<void()> body, int priority = THREAD_PRIORITY_NORMAL);

    bool isStarted() const { return handle_ != nullptr; }
    bool isRunning() const;
    HANDLE handle() const { return handle_; }
    DWORD threadId() const { return threadId_; }

    // Waits without serving messages, then closes the handle. Only for workers that
    // never send to this thread.
    void join();
    // Waits while serving this thread's messages (sent ones included), then closes the
    // handle. False when `timeoutMs` passed first (the handle is kept).
    bool waitPumping(DWORD timeoutMs = INFINITE);

private:
    void close();

    HANDLE handle_ = nullptr;
    DWORD threadId_ = 0;
};

// Waits for a kernel object while serving this thread's messages: the modeless pages,
// their controls and the messages workers send. A WM_QUIT seen meanwhile is posted again
// after the wait. Returns WAIT_OBJECT_0 or WAIT_TIMEOUT (or WAIT_FAILED).
DWORD waitPumping(HANDLE object, DWORD timeoutMs = INFINITE);

}  // namespace ui
