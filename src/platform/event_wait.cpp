#include "platform/event_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace {
// A message arrives renamed in or written in place. Every event wakes the waiter, and a wakeup costs tens
// of microseconds on a virtual machine: creations, deletions and mode changes (a link made, a chmod) are
// left to the slow re-check.
constexpr std::uint32_t FolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The signal that carries CPU alarms; blocked in every thread that makes a TEventWait.
int CpuAlarmSignal() { return SIGRTMIN + 4; }
}  // namespace

TEventWait::TEventWait() : FThreadId(static_cast<int>(gettid())) {
    // Blocked before any alarm can be aimed here: unblocked, a real-time signal would end the process.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, CpuAlarmSignal());
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    FSignals = signalfd(-1, &alarm, SFD_NONBLOCK | SFD_CLOEXEC);
    FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TEventWait::~TEventWait() {
    for (TSlot& slot : FSlots) Close(slot);
    if (FInotify >= 0) close(FInotify);
    if (FSignals >= 0) close(FSignals);
}

bool TEventWait::WatchFolder(const std::string& folder, int which) {
    if (FInotify < 0) return false;
    int& current = FWatch[static_cast<std::size_t>(which)];
    const int watch = inotify_add_watch(FInotify, folder.c_str(), FolderEvents);
    if (watch < 0) {
        current = -1;
        FFolderLost = true;
        return false;
    }
    // The same folder watched twice is one watch: removed only when neither uses it.
    const int other = FWatch[static_cast<std::size_t>(1 - which)];
    if (current >= 0 && current != watch && current != other) inotify_rm_watch(FInotify, current);
    current = watch;
    FFolderLost = false;
    return true;
}

void TEventWait::Close(TSlot& slot) {
    if (slot.HasTimer) timer_delete(slot.Timer);
    if (slot.PidFd >= 0) close(slot.PidFd);
    slot = TSlot{};
}

TEventWait::TWatched TEventWait::WatchProcess(int index, THandle process, std::int64_t cpuBudget) {
    TSlot& slot = FSlots[static_cast<std::size_t>(index)];
    slot.Active = true;
    if (slot.Process != process) {
        Close(slot);
        slot.Process = process;
        slot.Active = true;
        slot.PidFd = PidFdOpen(process);
        clockid_t clock;
        if (FSignals >= 0 && clock_getcpuclockid(process, &clock) == 0) {
            sigevent event{};
            event.sigev_notify = SIGEV_THREAD_ID;
            event.sigev_signo = CpuAlarmSignal();
            event.sigev_value.sival_int = index;
            event._sigev_un._tid = FThreadId;
            slot.HasTimer = timer_create(clock, &event, &slot.Timer) == 0;
        }
    }
    // A budget only grows from one wait to the next: an alarm armed for a smaller one may stay, and when
    // it goes off early the next watch arms it anew. That saves a system call per player and turn.
    if (slot.HasTimer && (slot.Budget < 0 || cpuBudget < slot.Budget)) {
        itimerspec due{};
        const std::int64_t budget = std::max<std::int64_t>(cpuBudget, 1);
        due.it_value =
            timespec{static_cast<time_t>(budget / 10'000'000), static_cast<long>(budget % 10'000'000) * 100};
        if (timer_settime(slot.Timer, TIMER_ABSTIME, &due, nullptr) == 0) {
            slot.Budget = cpuBudget;
        } else {
            timer_delete(slot.Timer);
            slot.HasTimer = false;
        }
    }
    return TWatched{slot.PidFd >= 0, slot.HasTimer};
}

// True when an event for a name of interest (or a lost watch) was read.
bool TEventWait::DrainFolder() {
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(FInotify, buffer, sizeof buffer);
        if (got <= 0) return relevant;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0) {
                if ((event->mask & IN_Q_OVERFLOW) == 0) FFolderLost = true;
                relevant = true;
                continue;
            }
            if (event->len == 0) continue;
            const std::string_view name(event->name);
            if (FNames.empty() || std::find(FNames.begin(), FNames.end(), name) != FNames.end())
                relevant = true;
        }
    }
}

void TEventWait::DrainSignals() {
    if (FSignals < 0) return;
    signalfd_siginfo info;
    while (read(FSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const auto slot = static_cast<std::size_t>(info.ssi_int);
        if (slot < FSlots.size()) FSlots[slot].Budget = -1;  // gone off: arm again at the next watch
    }
}

bool TEventWait::Wait(int timeoutMs) {
    std::array<pollfd, 2 + Slots> fds{};
    nfds_t count = 0;
    const auto add = [&](int fd) {
        if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    };
    add(FInotify);
    add(FSignals);
    for (const TSlot& slot : FSlots) {
        if (slot.Active) add(slot.PidFd);
    }
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    for (int remaining = timeoutMs;;) {
        int ready;
        do {
            ready = poll(fds.data(), count, remaining);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        bool woken = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == FInotify) {
                woken = DrainFolder() || woken;
            } else if (fds[i].fd == FSignals) {
                DrainSignals();
                woken = true;
            } else {
                woken = true;  // a pidfd stays readable once its process has ended
            }
        }
        // Events for other files (the referee's own .in files, a bot's temporary names) sleep on.
        if (woken) return true;
        remaining = static_cast<int>(std::max<std::int64_t>(deadline - MonotonicMs(), 0));
        if (remaining == 0) return false;
    }
}

TFolderLog::TFolderLog(const std::string& folder) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) FWatch = inotify_add_watch(FFd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
}

TFolderLog::~TFolderLog() {
    if (FFd >= 0) close(FFd);
}

std::vector<TFolderEvent> TFolderLog::Take() {
    std::vector<TFolderEvent> taken;
    if (FFd < 0) return taken;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t got; (got = read(FFd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) FOverflowed = true;
            if (event->len == 0) continue;
            const TFolderEvent::TKind kind = (event->mask & IN_MOVED_TO) != 0 ? TFolderEvent::TKind::RenamedIn
                                             : (event->mask & IN_DELETE) != 0 ? TFolderEvent::TKind::Deleted
                                                                              : TFolderEvent::TKind::Written;
            taken.push_back(TFolderEvent{event->name, kind});
        }
    }
    return taken;
}
