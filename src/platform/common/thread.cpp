/*
 * Runs functions on the main thread for other threads. Synchronize queues a call, wakes the main
 * thread and blocks until CheckSynchronize, run there, has carried it out. Unless the main thread
 * keeps calling CheckSynchronize, the waiting threads stay blocked.
 */
#include "platform/thread.h"

namespace {
// Static initialisation runs on the main thread.
const std::thread::id MainThreadId = std::this_thread::get_id();
}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

TMainThreadQueue& MainThreadQueue() {
    static TMainThreadQueue queue;
    return queue;
}

void TMainThreadQueue::Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    // Lives on this thread's stack and is queued by address, so this function must not return
    // before done is set.
    TCall call{&fn};
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(FMutex);
        FCalls.push_back(&call);
        wakeUp = FWakeUp;
    }
    FQueued.notify_one();
    // Called from a copy and outside the lock, so the wake-up may itself use the queue.
    if (wakeUp) wakeUp();
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [&] { return call.done; });
}

bool TMainThreadQueue::CheckSynchronize() {
    bool ran = false;
    for (;;) {
        TCall* call = nullptr;
        {
            std::lock_guard lock(FMutex);
            if (FCalls.empty()) return ran;
            call = FCalls.front();
            FCalls.pop_front();
        }
        (*call->fn)();
        ran = true;
        {
            std::lock_guard lock(FMutex);
            // Once the lock is released the waiting thread may return and its call vanish, so call
            // is not touched after this.
            call->done = true;
        }
        FDone.notify_all();
    }
}

void TMainThreadQueue::WaitForCall(int timeoutMs) {
    std::unique_lock lock(FMutex);
    FQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !FCalls.empty(); });
}

void TMainThreadQueue::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(FMutex);
    FWakeUp = std::move(wakeUp);
}

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
    // A thread cannot join itself, so a call from within Execute returns at once.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}
