/*
 * Runs a std::function on a CRT thread whose handle is kept until a wait finishes, and waits for
 * kernel objects while serving the calling thread's messages. start puts the body on the heap;
 * threadEntry takes ownership of it and deletes it after running it. join and waitPumping close
 * the handle, after which start may be called again.
 */
#include "ui/worker_thread.h"

#include <process.h>

#include <memory>

#include "ui/dialog.h"

namespace ui {
namespace {

unsigned __stdcall threadEntry(void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

WorkerThread::~WorkerThread() {
    if (handle_ != nullptr) waitPumping();
}

bool WorkerThread::start(std::function<void()> body, int priority) {
    if (handle_ != nullptr) return false;
    // The body goes on the heap because the new thread outlives this call. If the thread cannot
    // start, the body is deleted here, since threadEntry never runs.
    auto* parameter = new std::function<void()>(std::move(body));
    unsigned id = 0;
    // Created suspended so the priority is set before the body runs.
    auto handle =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &threadEntry, parameter, CREATE_SUSPENDED, &id));
    if (handle == nullptr) {
        delete parameter;
        return false;
    }
    SetThreadPriority(handle, priority);
    handle_ = handle;
    threadId_ = id;
    ResumeThread(handle);
    return true;
}

bool WorkerThread::isRunning() const {
    // A zero-timeout wait that times out means the thread has not ended. A thread that has
    // finished but was not yet waited for counts as started but not running.
    return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

void WorkerThread::join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    close();
}

bool WorkerThread::waitPumping(DWORD timeoutMs) {
    if (handle_ == nullptr) return true;
    DWORD outcome = ui::waitPumping(handle_, timeoutMs);
    if (outcome == WAIT_TIMEOUT) return false;
    close();
    return true;
}

void WorkerThread::close() {
    CloseHandle(handle_);
    handle_ = nullptr;
    threadId_ = 0;
}

DWORD waitPumping(HANDLE object, DWORD timeoutMs) {
    ULONGLONG start = GetTickCount64();
    bool quit = false;
    int quitCode = 0;
    DWORD outcome = WAIT_FAILED;
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG spent = GetTickCount64() - start;
            // The time left is worked out again on each pass, so serving messages doesn't push the
            // deadline back: 1000 ms with 300 spent leaves 700.
            left = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
        }
        // After WM_QUIT only sent messages are served: a worker may still be sending
        // to this thread, but no new user input starts anything.
        DWORD wake = quit ? QS_SENDMESSAGE : QS_ALLINPUT;
        // MWMO_INPUTAVAILABLE also wakes for input that is already in the queue but was seen
        // before. Without it, that input would wait until new input arrived.
        DWORD got = MsgWaitForMultipleObjectsEx(1, &object, left, wake, MWMO_INPUTAVAILABLE);
        if (got == WAIT_OBJECT_0) {
            outcome = WAIT_OBJECT_0;
            break;
        }
        if (got == WAIT_TIMEOUT || got == WAIT_FAILED) {
            outcome = got;
            break;
        }
        if (quit) {
            MSG msg;
            // Peeking with PM_QS_SENDMESSAGE delivers the pending sent messages and leaves posted
            // ones in the queue.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (!pumpWaitingMessages(quitCode)) {
            quit = true;
        }
    }
    if (quit) PostQuitMessage(quitCode);
    return outcome;
}

}  // namespace ui
