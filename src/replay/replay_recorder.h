#pragma once
// Writes a match's replay to a file as it is played: the header at the start, each turn once played,
// the end record last, each line in one unbuffered write.

#include <functional>
#include <mutex>
#include <string>

#include "match/match_record.h"
#include "platform/files.h"

class TReplayRecorder final : public TMatchRecorder {
public:
    // `program` goes into the header. A file that cannot be written is told once to onError (by default
    // a line on standard error) and nothing more is written; the match is not affected.
    TReplayRecorder(std::string path, std::string program,
                    std::function<void(const std::string& line)> onError = {});

    void Begin(const TReplayHeader& header) override;
    void Turn(const TReplayTurn& turn) override;
    void End(const TReplayEnd& end) override;
    // Any thread: ends the replay of a match cut short with an unfinished end record, unless its end is
    // written already; the match's later records are dropped.
    void Abandon(const std::string& why);

    const std::string& Path() const { return FPath; }
    // Whether the file holds a whole replay (its end record written).
    bool Complete();

private:
    void Write(const std::string& line);

    const std::string FPath;
    const std::string FProgram;
    std::function<void(const std::string&)> FOnError;
    std::mutex FMutex;
    TAppendFile FFile;
    bool FFailed = false;
    bool FEnded = false;
    std::int32_t FLastTurn = 0;
};
