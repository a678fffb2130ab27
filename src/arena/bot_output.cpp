/*
 * Carries the output of the bots to log files, or through pipes to the arena's standard error. For
 * each piped match one reader thread cuts the bytes into labelled lines and pushes them into a
 * sink, whose own thread does the writing. The sink's queue is bounded and a push never waits for
 * room, so a slow standard error costs lines, which are counted and reported, but does not hold up
 * a reader. A match output is constructed before its bots start, Started is called once they hold
 * their ends, and Finish when they are dead.
 */
#include "arena/bot_output.h"

#include <cstdio>

// The writer thread may enter Run before the constructor returns, so the members that Run uses
// have to be declared ahead of FWriter.
TBotLineSink::TBotLineSink(bool eraseProgress) : FEraseProgress(eraseProgress), FWriter([this] { Run(); }) {}

// Returns false, with nothing queued, when the line would take the queue past QueueLimit bytes.
// Pushes must come before Close, since afterwards no thread is left to write them.
bool TBotLineSink::TryPush(std::string line) {
    {
        std::lock_guard lock(FMutex);
        if (FBytes + line.size() > QueueLimit) return false;
        FBytes += line.size();
        FQueue.push_back(std::move(line));
    }
    FChanged.notify_one();
    return true;
}

void TBotLineSink::Close() {
    {
        std::lock_guard lock(FMutex);
        FClosing = true;
    }
    FChanged.notify_one();
    // Waits until everything queued has been written. The check lets a later second call pass
    // without effect.
    if (FWriter.joinable()) FWriter.join();
}

void TBotLineSink::Run() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FChanged.wait(lock, [this] { return FClosing || !FQueue.empty(); });
        // The wait ends with an empty queue only when closing, so lines still queued at Close are
        // written first.
        if (FQueue.empty()) return;
        std::string line = std::move(FQueue.front());
        FQueue.pop_front();
        // Subtracted before the escape sequence is inserted, so that it equals what TryPush added.
        FBytes -= line.size();
        // Writing happens without the lock; otherwise a slow standard error would block every
        // thread that pushes.
        lock.unlock();
        // Goes back to the start of the line and clears it, so the line does not land in the
        // middle of a progress display.
        if (FEraseProgress) line.insert(0, "\r\033[K");
        WriteStandardError(line);
        lock.lock();
    }
}

std::string TMatchOutput::LogFileName(const TMatchSpec& spec, int seat, const std::string& botName) {
    // A name is the path as given where file names clash: kept readable, without its slashes.
    std::string name = botName;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    // Bot a/bot on seat 1 of match 3 gets match-3-seat1-a_bot.log.
    return "match-" + std::to_string(spec.Index) + "-seat" + std::to_string(seat) + "-" + name + ".log";
}

TMatchOutput::TMatchOutput(const TArenaOptions& options, const TMatchSpec& spec, TBotLineSink& sink)
    : FSink(sink) {
    for (int seat = 1; seat <= 2; ++seat) {
        const std::string& name = options.BotNames[spec.Bots[seat]];
        std::string error;
        if (!options.LogsDir.empty()) {
            const std::string path = options.LogsDir + "/" + LogFileName(spec, seat, name);
            FChildEnds[seat] = CreateOutputFile(path, &error);
            // The bot writes straight into its file, so this seat needs no source and no reader.
            // If the file cannot be created, the seat falls through to a pipe.
            if (FChildEnds[seat].IsOpen()) continue;
            std::fprintf(stderr, "brickfell-arena: cannot create %s: %s; its output goes here instead\n",
                         path.c_str(), error.c_str());
        }
        std::optional<TPipe> pipe = MakePipe(&error);
        if (!pipe) {
            std::fprintf(stderr, "brickfell-arena: match %d seat %d: no pipe for the bot's output (%s)\n",
                         spec.Index, seat, error.c_str());
            continue;
        }
        FChildEnds[seat] = std::move(pipe->Write);
        TSource source;
        source.Read = std::move(pipe->Read);
        source.Label =
            "[match " + std::to_string(spec.Index) + " seat " + std::to_string(seat) + " " + name + "] ";
        source.Open = true;
        FSources.push_back(std::move(source));
    }
}

// Indexed by seat, with -1 for the unused place 0. The descriptors are good only until Started or
// Finish closes them.
std::array<int, 3> TMatchOutput::ChildFds() const { return {-1, FChildEnds[1].Get(), FChildEnds[2].Get()}; }

void TMatchOutput::Started() {
    // The bots have their own copies by now. While this process kept a write end open, the reader
    // would never see the end of the output.
    for (auto& end : FChildEnds) end.Close();
    if (FSources.empty()) return;
    std::string error;
    FWake = MakePipe(&error);
    if (!FWake) {
        std::fprintf(stderr, "brickfell-arena: the bots' output cannot be read (%s)\n", error.c_str());
        FSources.clear();
        return;
    }
    // FSources is complete here, and from now on only the reader thread touches it, so it needs no
    // lock.
    FReader = std::thread([this] { Run(); });
}

void TMatchOutput::Finish() {
    for (auto& end : FChildEnds) end.Close();
    if (!FReader.joinable()) return;
    // Makes the wake pipe readable, which ends a wait even if some process still holds a bot's
    // pipe open.
    WriteAll(FWake->Write.Get(), "x");
    FReader.join();
}

void TMatchOutput::Run() {
    std::vector<int> fds;
    for (;;) {
        fds.clear();
        std::vector<TSource*> open;
        for (TSource& source : FSources) {
            if (!source.Open) continue;
            fds.push_back(source.Read.Get());
            open.push_back(&source);
        }
        if (open.empty()) break;
        // The wake pipe goes last, so ready.back() below is its state and ready[i] belongs to
        // open[i].
        fds.push_back(FWake->Read.Get());
        const std::vector<bool> ready = WaitReadable(fds);
        const bool finishing = ready.back();
        for (std::size_t i = 0; i < open.size(); ++i) {
            // One read a turn, so that a flooding bot does not starve the other. Finishing: the bots are
            // dead and what they wrote is in the pipe, which a descendant that escaped may still be
            // filling: read a bounded amount.
            const int reads = finishing ? FinishingReads : 1;
            // A source at its end must be closed, because its pipe would stay readable and this
            // loop would spin.
            if ((ready[i] || finishing) && !Drain(*open[i], reads)) open[i]->Open = false;
        }
        if (finishing) break;
    }
    for (TSource& source : FSources) {
        // Completes a last line that had no newline. Sources that reached their end were already
        // flushed in Drain.
        if (source.Open && !source.Partial.empty()) Emit(source, "\n");
        ReportDropped(source);
    }
}

bool TMatchOutput::Drain(TSource& source, int reads) {
    char buffer[ReadSize];
    for (int r = 0; r < reads; ++r) {
        const long n = ReadAvailable(source.Read, buffer, sizeof buffer);
        // Nothing to take right now; the source stays open. Only 0 means the end.
        if (n < 0) return true;
        if (n == 0) {
            if (!source.Partial.empty()) Emit(source, "\n");
            return false;
        }
        Emit(source, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
}

// Returns true when no loss is left to report. If the note itself does not fit, the count is kept
// for the next attempt.
bool TMatchOutput::ReportDropped(TSource& source) {
    if (source.Dropped == 0) return true;
    const std::string note = source.Label + "(" + std::to_string(source.Dropped) +
                             " lines lost: the arena's standard error did not keep up)\n";
    if (!FSink.TryPush(note)) return false;
    source.Dropped = 0;
    return true;
}

// Whole lines go out as they complete, each capped at MaxBotLine; what is left waits for its end.
void TMatchOutput::Emit(TSource& source, std::string_view text) {
    const auto push = [&](std::string_view line) {
        // The note has to go out before any newer line, so that it stands where the lines are
        // missing. While it does not fit, newer lines are counted as lost too.
        if (!ReportDropped(source)) {
            ++source.Dropped;
            return;
        }
        std::string labelled = source.Label;
        labelled.append(line);
        labelled.push_back('\n');
        if (!FSink.TryPush(std::move(labelled))) ++source.Dropped;
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // At least 1, because a partial line that reaches MaxBotLine is pushed and cleared at
        // once. With "ab" waiting, the text "c" newline "de" pushes "abc" and leaves "de" waiting.
        const std::size_t room = MaxBotLine - source.Partial.size();
        if (end != std::string_view::npos && end <= room) {
            source.Partial.append(text.substr(0, end));
            push(source.Partial);
            source.Partial.clear();
            // Longer lines go out in pieces of MaxBotLine bytes, each with its own label. The last
            // branch is reached only by text without a newline that still fits.
            text.remove_prefix(end + 1);
        } else if (text.size() >= room) {
            source.Partial.append(text.substr(0, room));
            push(source.Partial);
            source.Partial.clear();
            text.remove_prefix(room);
        } else {
            source.Partial.append(text);
            text = {};
        }
    }
}
