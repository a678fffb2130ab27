/*
 * Turns a match's events into lines of a replay file, opened by Begin and closed by End, Abandon
 * or a failed write. Two flags under one mutex decide what may still be written: FEnded once an
 * end has been chosen, FFailed after the first error. Turns that come after either is set, or
 * while no file is open, are dropped silently.
 */
#include "replay/replay_recorder.h"

#include <cstdio>

#include "platform/clock.h"
#include "replay/replay_format.h"

TReplayRecorder::TReplayRecorder(std::string path, std::string program,
                                 std::function<void(const std::string& line)> onError)
    : FPath(std::move(path)), FProgram(std::move(program)), FOnError(std::move(onError)) {
    // Calling an empty std::function throws, so a missing handler is replaced here and the error
    // paths can call FOnError without a test.
    if (!FOnError) {
        FOnError = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

void TReplayRecorder::Begin(const TReplayHeader& header) {
    std::lock_guard lock(FMutex);
    if (FEnded || FFailed) return;
    if (!FFile.Open(FPath)) {
        FFailed = true;
        FOnError("brickfell: cannot write the replay \"" + FPath + "\": " + FFile.Error());
        return;
    }
    TReplayHeader full = header;
    full.Program = FProgram;
    full.Started = UtcTimestamp();
    Write(HeaderLine(full));
}

void TReplayRecorder::Turn(const TReplayTurn& turn) {
    std::lock_guard lock(FMutex);
    if (FEnded || FFailed || !FFile.IsOpen()) return;
    FLastTurn = turn.Turn;
    Write(TurnLine(turn));
}

void TReplayRecorder::End(const TReplayEnd& end) {
    std::lock_guard lock(FMutex);
    if (FEnded || FFailed || !FFile.IsOpen()) return;
    FEnded = true;
    Write(EndLine(end));
    FFile.Close();
}

void TReplayRecorder::Abandon(const std::string& why) {
    std::lock_guard lock(FMutex);
    if (FEnded) return;
    // Set even when no file is open, so that a Begin arriving later opens nothing.
    FEnded = true;
    if (FFailed || !FFile.IsOpen()) return;
    TReplayEnd end;
    end.Finished = false;
    end.Why = why;
    end.Turns = FLastTurn;
    Write(EndLine(end));
    FFile.Close();
}

bool TReplayRecorder::Complete() {
    std::lock_guard lock(FMutex);
    // End and Abandon set FEnded before they write, so a failed end record leaves both flags set
    // and must not count as complete.
    return FEnded && !FFailed;
}

// Callers hold FMutex, so FOnError runs under the lock and must not call back into the recorder.
void TReplayRecorder::Write(const std::string& line) {
    if (FFile.Append(line)) return;
    FFailed = true;
    FOnError("brickfell: cannot write the replay \"" + FPath + "\": " + FFile.Error());
    FFile.Close();
}
