/*
 * Collects both players' answers for one wait by looking at their message files again and again.
 * Each pass takes at most one message per player, stores what it held in the shared TReplyWait,
 * and then holds the process times against the turn's limits. A ready message or a move settles a
 * player, while an answered board request leaves it awaited. Watching starts before the first
 * pass, and the loop sleeps only when a pass leaves somebody to wait for.
 */
#include "exchange/reply_collection.h"

#include "exchange/message_files.h"
#include "exchange/out_reader.h"
#include "exchange/printable.h"
#include "exchange/time_limits.h"
#include "platform/files.h"

namespace {
// At most this many bytes of a bad ".out" are shown.
constexpr std::size_t ShownBytes = 40;

std::string PeekUnreadable(const TReadFile& file) {
    std::array<char, ShownBytes> start{};
    const std::size_t n = file.ReadStart(start.data(), start.size());
    return UnreadableText(file.Size(), std::string_view(start.data(), n));
}
}  // namespace

std::string UnreadableText(std::size_t size, std::string_view start) {
    constexpr const char* Hint = " (the first number must be 1, 2 or 3, alone at the start of its line)";
    if (size == 0) return std::string("is empty") + Hint;
    const std::string bytes = std::to_string(size) + (size == 1 ? " byte that is" : " bytes that are");
    const std::string shown = "\"" + Printable(start.substr(0, ShownBytes)) + "\"";
    // "starting" tells the reader that bytes are left out: a size of 100 with 40 bytes at hand
    // takes this branch, a size of 7 with all 7 does not.
    if (size > start.size() || start.size() > ShownBytes)
        return "holds " + bytes + " no message, starting " + shown + Hint;
    return "holds " + bytes + " no message: " + shown + Hint;
}

std::string SecondsText(std::int64_t time100ns) {
    // A hundredth of a second is 100'000 units, and adding half of that rounds to the nearest:
    // 30'150'000 becomes 302, shown as "3.02 s". The extra zero below keeps 2 cents from reading
    // as "3.2".
    const std::int64_t hundredths = (time100ns + 50'000) / 100'000;
    const std::int64_t cents = hundredths % 100;
    return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) + " s";
}

std::string WaitText(std::int32_t turn) {
    return turn == 0 ? std::string("the opening wait") : "turn " + std::to_string(turn);
}

// Acts on the first number in the file and reads further ones only for codes that have them. A
// recognised message is erased, so the next look cannot take it twice.
TTaken TakeMessage(TReplyWait& wait, int p) {
    const std::string path = OutPath(wait.Links[p]);
    TReadFile file;
    if (!file.Open(path)) return TTaken::Nothing;
    const TPlayerLink& link = wait.Links[p];
    // A negative Owner turns this check off.
    if (link.Owner >= 0 && file.Owner() != static_cast<std::uint32_t>(link.Owner)) {
        // Not the player's own: someone else's forgery, never read. Erased, so that the player can
        // write its own.
        file.Close();
        DeleteFile(path);
        if (wait.OnForged) wait.OnForged(p, file.Owner());
        return TTaken::Nothing;
    }
    TFileSource source(file);
    TOutReader reader(source);
    // Cleared before each reading, so that an idle verdict does not quote contents that have since
    // been replaced.
    wait.Unreadable[p].clear();
    switch (reader.ReadNumber()) {
        case msgReady:
            file.Close();
            DeleteFile(path);
            wait.Status[p] = psAlive;
            return TTaken::Ready;
        case msgMove:
            // Stored unchecked: a missing number arrives as 0 and a malformed one as OutBadNumber.
            wait.Rotations[p] = reader.ReadNumber();
            wait.Columns[p] = reader.ReadNumber();
            file.Close();
            DeleteFile(path);
            // The move leaves the status at psNotStarted, so only the reason is noted here, and
            // one already written is kept.
            if (wait.Status[p] == psNotStarted && wait.Reasons[p].empty())
                wait.Reasons[p] = "it never sent its ready message: its first reply, in " +
                                  WaitText(wait.Turn) + ", was a move";
            return TTaken::Move;
        case msgBoardRequest: {
            const std::int32_t which = reader.ReadNumber();
            // Erased before the dump is written: a player may send its next message as soon as it
            // sees the answer, and a later delete could remove that one.
            file.Close();
            DeleteFile(path);
            if (which != 0 && which != 1) {
                wait.Status[p] = psBadParameter;
                wait.Reasons[p] =
                    "asked for board " + std::to_string(which) +
                    (which == OutBadNumber ? " (what a token that is no number reads as)" : "") + " in " +
                    WaitText(wait.Turn) + ", where the selector must be 0 (its own) or 1 (its opponent's)";
                return TTaken::BadBoardRequest;
            }
            // 3 - p is the other player: selector 1 from player 1 picks Boards[2], from player 2
            // Boards[1].
            WriteBoardDump(wait.Links[p], wait.Boards[which == 0 ? p : 3 - p], wait.BoardLock);
            wait.BoardSent[p] = which;
            return TTaken::BoardSent;
        }
        // The file stays, so a later pass reads it afresh; one that was empty or half written at
        // this look can still turn into a message.
        default:
            wait.Unreadable[p] = PeekUnreadable(file);
            if (wait.OnUnreadable) wait.OnUnreadable(p, wait.Unreadable[p]);
            return TTaken::Unknown;
    }
}

namespace {
std::string ExitText(const std::optional<TExitStatus>& exit) {
    if (!exit) return "it ended";
    if (!exit->Signaled) return "it exited with code " + std::to_string(exit->Code);
    return "it was killed by signal " + std::to_string(exit->Code) + " (" + SignalName(exit->Code) + ")" +
           (exit->CoreDumped ? ", core dumped" : "");
}

// What the player's sandbox says of an end the player did not choose.
std::string LimitText(const TPlayerLink& link, const std::optional<TExitStatus>& exit) {
    // Limits are mentioned only for a death by signal; an exit code, or an end that could not be
    // read, gets no such remark.
    if (link.Sandbox == nullptr || !exit || !exit->Signaled) return {};
    const std::string memory = BytesText(link.Sandbox->Limits().MemoryBytes);
    if (link.Sandbox->MemoryLimitReached()) return " at its memory limit of " + memory;
    if (link.Sandbox->MemoryByAddressSpace()) return " (its address space is limited to " + memory + ")";
    return {};
}

std::string TimesReason(TReplyWait& wait, int p, TPlayerStatus status, const TProcessTimes& times,
                        TWaitServices& services) {
    switch (status) {
        case psTerminated: {
            const std::optional<TExitStatus> exit = services.ExitStatus(wait.Links[p].Process);
            return ExitText(exit) + LimitText(wait.Links[p], exit) + " during " + WaitText(wait.Turn);
        }
        case psTimedOut:
            return SecondsText(times.KernelTime + times.UserTime) + " of CPU time used, against a limit of " +
                   SecondsText(CpuLimit(wait.Turn)) + ", in " + WaitText(wait.Turn);
        // Reached for psIdle: the caller filters out psNotStarted, and the other verdicts have
        // their own cases.
        default: {
            const std::string limit = SecondsText(IdleLimit(wait.Turn));
            std::string reason = wait.Turn == 0 ? "no ready message within " + limit + " of the opening wait"
                                                : "no reply to the piece of turn " +
                                                      std::to_string(wait.Turn) + " within " + limit;
            if (!wait.Unreadable[p].empty()) reason += "; its .out " + wait.Unreadable[p];
            return reason;
        }
    }
}
}  // namespace

void CheckPlayerTimes(TReplyWait& wait, int p, TWaitServices& services, std::int64_t waitStartMs) {
    const TProcessTimes times = services.ProcessTimes(wait.Links[p].Process).value_or(TProcessTimes{});
    const TPlayerStatus status = JudgePlayerTimes(times, services.NowMs() - waitStartMs, wait.Turn);
    // Here psNotStarted means that no limit was hit, not that the player is unstarted. A status
    // above psAlive is final, so the first cause and its reason are not overwritten.
    if (status != psNotStarted && wait.Status[p] <= psAlive) {
        wait.Status[p] = status;
        wait.Reasons[p] = TimesReason(wait, p, status, times, services);
    }
}

void CollectionPass(TReplyWait& wait, std::array<bool, 3>& replied, TWaitServices& services,
                    std::int64_t waitStartMs) {
    for (int p = 1; p <= 2; ++p) {
        if (replied[p]) continue;
        if (wait.Status[p] > psAlive) {
            replied[p] = true;
            continue;
        }
        // The message comes before the time check, so a move left by a process that has just ended
        // is still stored, though the status then becomes psTerminated.
        const TTaken taken = TakeMessage(wait, p);
        if (taken != TTaken::Nothing && wait.OnTaken) wait.OnTaken(p, taken);
        if (taken == TTaken::Ready || taken == TTaken::Move) replied[p] = true;
        // A bad request has already put the player out with its own reason.
        if (taken != TTaken::BadBoardRequest) CheckPlayerTimes(wait, p, services, waitStartMs);
    }
}

void CollectReplies(TReplyWait& wait, TWaitServices& services) {
    const std::int64_t start = services.NowMs();
    std::array<bool, 3> replied{};
    // Built anew for each sleep, because a player who has replied is no longer awaited.
    const auto planFor = [&] {
        TWaitPlan plan;
        // The idle verdict needs more than the limit to have passed, hence the extra millisecond:
        // at turn 0 the limit is 15'000 ms and the deadline start + 15'001. Waking at the limit
        // itself would find nobody idle.
        plan.DeadlineMs = start + IdleLimitMs(wait.Turn) + 1;
        for (int p = 1; p <= 2; ++p)
            plan.Players[p] = {!replied[p], wait.Links[p].ProcessId, wait.Links[p].Process,
                               CpuLimit(wait.Turn), wait.Links[p].Folder};
        return plan;
    };
    // Watched before the first look, so that nothing written after that look goes unnoticed.
    services.Prepare(planFor());
    for (;;) {
        CollectionPass(wait, replied, services, start);
        if (replied[1] && replied[2]) break;
        bool outButUnmarked = false;
        for (int p = 1; p <= 2; ++p) {
            // Out but not marked yet: marked at the next pass, which need not wait for anything.
            if (!replied[p] && wait.Status[p] > psAlive) outButUnmarked = true;
        }
        // Sleeping here could last until the deadline, as a player already out may cause no
        // further event.
        if (outButUnmarked) continue;
        services.WaitForChange(planFor());
    }
}
