#pragma once
// Where the bots' standard output and error go in the arena: a file per match and seat (--logs), or
// the arena's standard error, line by line, each line labelled with its match and seat.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arena/arena_options.h"
#include "arena/schedule.h"
#include "platform/pipes.h"

// The longest line written as one; a longer one is cut into lines of this size.
inline constexpr std::size_t MaxBotLine = 4096;

// The arena's standard error for labelled bot lines. One thread writes them, each whole line in one
// write, from a queue that the matches fill: a standard error that blocks (a pipe nobody reads, a
// terminal on hold) holds up no match. Past QueueLimit bytes, lines are dropped and counted.
class TBotLineSink {
public:
    static constexpr std::size_t QueueLimit = 16 << 20;

    // eraseProgress: each line first erases the progress line it would otherwise end up after.
    explicit TBotLineSink(bool eraseProgress);
    ~TBotLineSink() { Close(); }
    TBotLineSink(const TBotLineSink&) = delete;
    TBotLineSink& operator=(const TBotLineSink&) = delete;

    // Any thread. False (nothing queued) when the queue is full.
    bool TryPush(std::string line);
    // Writes what is queued and ends the writer.
    void Close();

private:
    void Run();

    const bool FEraseProgress;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::string> FQueue;
    std::size_t FBytes = 0;
    bool FClosing = false;
    std::thread FWriter;
};

// The output of one match's two bots. Made before the bots start; their descriptors go to SetUpMatch.
class TMatchOutput {
public:
    // With options.LogsDir, each seat writes to its file; where that cannot be made (said on standard
    // error), and without LogsDir, to a pipe read into the sink.
    TMatchOutput(const TArenaOptions& options, const TMatchSpec& spec, TBotLineSink& sink);
    ~TMatchOutput() { Finish(); }
    TMatchOutput(const TMatchOutput&) = delete;
    TMatchOutput& operator=(const TMatchOutput&) = delete;

    // For SetUpMatch, by seat; -1 inherits the arena's.
    std::array<int, 3> ChildFds() const;
    // Once the bots are started: the arena's copies of their ends are closed, so that a pipe ends with
    // the last bot process holding it, and the pipes are read.
    void Started();
    // Once the bots are reaped: reads what they left in the pipes, writes the last partial lines and
    // stops reading (a descendant that escaped may hold a pipe open for ever).
    void Finish();

    // The file for a seat under --logs.
    static std::string LogFileName(const TMatchSpec& spec, int seat, const std::string& botName);

private:
    struct TSource {
        TDescriptor Read;
        std::string Label;  // "[match 12 seat 2 greedy_bot] "
        std::string Partial;
        std::size_t Dropped = 0;  // lines the sink had no room for, not yet reported
        bool Open = false;
    };
    static constexpr std::size_t ReadSize = 64 * 1024;
    static constexpr int FinishingReads = 16;

    void Run();
    // Reads what is there, up to `reads` reads; false at the pipe's end.
    bool Drain(TSource& source, int reads);
    // Queues the note of the lines dropped so far, if any; false when there is still no room.
    bool ReportDropped(TSource& source);
    void Emit(TSource& source, std::string_view text);

    TBotLineSink& FSink;
    std::array<TDescriptor, 3> FChildEnds;  // [1], [2]: what each seat writes to
    std::vector<TSource> FSources;
    std::optional<TPipe> FWake;  // written by Finish to end the reader's wait
    std::thread FReader;
};
