#pragma once
// Threads, the lock that guards the boards, and running a call on the main thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Carries calls from worker threads to the thread that owns the window.
class TSynchronizer {
public:
    virtual ~TSynchronizer() = default;
    // Runs fn on the owning thread; returns after it has returned.
    virtual void Synchronize(const std::function<void()>& fn) = 0;
};

// Runs the call at once on the calling thread: for matches with no main thread to serve them.
class TInlineSynchronizer final : public TSynchronizer {
public:
    void Synchronize(const std::function<void()>& fn) override { fn(); }
};

// The main thread's queue. Calls made from the main thread itself run at once.
class TMainThreadQueue final : public TSynchronizer {
public:
    void Synchronize(const std::function<void()>& fn) override;
    // Main thread: runs every pending call; returns whether any ran.
    bool CheckSynchronize();
    // Main thread: waits until a call is pending or timeoutMs has passed.
    void WaitForCall(int timeoutMs);
    // Called (from any thread) whenever a call is queued, so an event loop can wake up.
    void SetWakeUp(std::function<void()> wakeUp);

private:
    struct TCall {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::mutex FMutex;
    std::condition_variable FQueued;
    std::condition_variable FDone;
    std::deque<TCall*> FCalls;
    std::function<void()> FWakeUp;
};

TMainThreadQueue& MainThreadQueue();
bool IsMainThread();
// The kernel's id of the calling thread.
int CurrentThreadId();

// A thread created suspended: Start runs Execute on a new thread. Its Synchronize calls go to the
// synchronizer it is made with: the main thread's queue where a window is served, an inline one elsewhere.
class TThread {
public:
    explicit TThread(TSynchronizer& synchronizer) : FSynchronizer(&synchronizer) {}
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    void Start();
    // Asks the thread to stop; Execute may ignore it.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until Execute has returned (returns at once if the thread was never started).
    void WaitFor();

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& fn) { FSynchronizer->Synchronize(fn); }

private:
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    TSynchronizer* FSynchronizer;
};

class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }

private:
    std::mutex FMutex;
};

// Holds a critical section for one scope: the finally-style release of every protected copy.
class TLock {
public:
    explicit TLock(TCriticalSection& section) : FSection(section) { FSection.Enter(); }
    ~TLock() { FSection.Leave(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TCriticalSection& FSection;
};
