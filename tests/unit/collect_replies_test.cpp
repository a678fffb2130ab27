/*
 * Tests the referee's half of the message exchange: writing piece messages and board dumps, and
 * waiting until both players have moved, reported ready, or been ruled out. A test fills in the
 * match's fields, puts replies in place itself or starts a scripted player process, runs the
 * collecting wait, and then checks statuses, moves, reasons and which files are left. The wait
 * blocks its caller, so whatever must happen during it comes from a second thread, which is joined
 * before its results are read. Tests of the wait run once for each wait mode.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// Our own CreateProcess and DeleteFile, not the macros for the system's.
#undef CreateProcess
#undef DeleteFile
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "exchange/time_limits.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "reply_fields.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path carries no extension; the Windows branch of StartScripted adds ".exe" itself.
const std::string ScriptedPlayer = std::string(FIXTURE_DIR) + "/scripted_player";

// Players are either played from the test (made-up ids, handle 0: running, no CPU) or are the
// scripted player program started in Dir, whose message folder is then the referee's.
class TExchangeTest : public testing::Test {
protected:
    // Slot 0 of the per-player arrays is filler, so that players are indexed 1 and 2. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(CreateDir(Folder));
        Match.FMessageFolder = Folder;
        Match.FProcessIds = {0, 101, 102};
    }
    // Runs even when an assertion ended the test early, so started players do not outlive it. The
    // handles come from Started and not from Match, whose slots a test may overwrite or point at
    // one process twice.
    void TearDown() override {
        for (const THandle handle : Started) ReapProcess(handle);
    }

    // As a careful player writes it: under another name, then renamed.
    void Post(int p, const std::string& text) {
        // The temporary file is in the same folder as its target, which keeps the rename within
        // one file system. The player's number in the name keeps two players' drafts apart.
        const std::string temp = Folder + "/post" + std::to_string(p) + ".tmp";
        WriteFileText(temp, text);
#ifdef _WIN32
        // Windows refuses to rename over a file while it is open, as it is for the moment the referee
        // looks at it: a player tries again.
        std::error_code error;
        // A thousand tries with a 1 ms pause give the referee at least a second to let go of the
        // file.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            fs::rename(temp, Match.OutPath(p), error);
            if (!error) return;
            std::this_thread::sleep_for(1ms);
        }
        // Records the failure but leaves only Post; the calling test or thread carries on.
        FAIL() << "cannot rename " << temp << ": " << error.message();
#else
        // On POSIX the rename replaces an earlier reply in one step, so a reader sees either the
        // old text or the whole new one. This overload throws if it fails.
        fs::rename(temp, Match.OutPath(p));
#endif
    }
    // Looks at the directory entry itself and does not follow links, so a link to a device or a
    // FIFO counts as present. A status that cannot be read counts as absent, without throwing.
    bool Exists(const std::string& path) {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    }
    // Starts the player through a wrapper because CreateProcess is given just a program and a
    // folder, so the flags must travel another way. Puts the real id and handle in player p's
    // slots, replacing the made-up ones. Flags must not contain a single quote, since each is
    // wrapped in a pair of them.
    THandle StartScripted(int p, const std::vector<std::string>& flags) {
#ifdef _WIN32
        // A copy of the player reads its flags from the file beside it, named after it.
        const std::string wrapper = Dir / ("player" + std::to_string(p) + ".exe");
        fs::copy_file(ScriptedPlayer + ".exe", wrapper, fs::copy_options::overwrite_existing);
        std::string words;
        for (const std::string& flag : flags) words += " '" + flag + "'";
        WriteFileText(Dir / ("player" + std::to_string(p) + ".flags"), words + "\n");
#else
        const std::string wrapper = Dir / ("player" + std::to_string(p) + ".sh");
        // With exec the shell becomes the player instead of starting a child. The id and handle
        // kept in Match therefore belong to the player, and so do the CPU time, exit code and
        // signal read through them.
        std::string script = "#!/bin/sh\nexec '" + ScriptedPlayer + "'";
        for (const std::string& flag : flags) script += " '" + flag + "'";
        WriteFileText(wrapper, script + "\n");
        chmod(wrapper.c_str(), 0755);
#endif
        const TProcessInformation info = CreateProcess(wrapper, Dir.Path());
        EXPECT_NE(info.Process, 0) << info.Error;
        // Zero means the start failed, so there is nothing to reap; the expectation above has
        // already recorded the error.
        if (info.Process != 0) Started.push_back(info.Process);
        Match.FProcessIds[p] = info.ProcessId;
        Match.FProcessHandles[p] = info.Process;
        return info.Process;
    }

    // Must be declared before Folder, which is built from it. Being first, it is also destroyed
    // last, after Match.
    TTempDir Dir;
    const std::string Folder = Dir / "communication";
    TReplyFields Match;
    std::vector<THandle> Started;
};

using MessageFiles = TExchangeTest;

// Every wait behaves the same whether it sleeps on events or polls every millisecond.
class CollectReplies : public TExchangeTest, public testing::WithParamInterface<TWaitMode> {
protected:
    void Collect() { Match.CollectReplies(Waits); }
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam already works in
    // a member initializer.
    TSystemWaits Waits{SystemClock(), GetParam()};
};
// The lambda makes test names end in Events or Polling instead of 0 or 1, which tells the mode in
// a failure and lets a filter select it.
INSTANTIATE_TEST_SUITE_P(Waits, CollectReplies, testing::Values(TWaitMode::Events, TWaitMode::Polling),
                         [](const auto& info) {
                             return info.param == TWaitMode::Events ? "Events" : "Polling";
                         });

// Each write must replace the whole file: a shorter or longer text leaves nothing of the one
// before. A dump is 200 digits with no line ends, so cell 199 is its last character.
TEST_F(MessageFiles, PieceMessageAndBoardDumpReplaceTheInFile) {
    Match.WritePieceMessage(1, 3);
    EXPECT_EQ(ReadFileText(Match.InPath(1)), "3\r\n");
    Match.WritePieceMessage(1, 0);
    EXPECT_EQ(ReadFileText(Match.InPath(1)), "0\r\n");

    TBoard board{};
    Match.WriteBoardDump(1, board);
    EXPECT_EQ(ReadFileText(Match.InPath(1)), std::string(200, '0'));
    board[199] = 1;
    Match.WriteBoardDump(1, board);
    EXPECT_EQ(ReadFileText(Match.InPath(1)), std::string(199, '0') + "1");
    // These two cells pin the order as row by row. Index 19 is 1 * 10 + 9, the last digit of the
    // second ten; a dump made column by column would show that cell at 9 * 20 + 1 = 181.
    board = {};
    board[0] = 1;
    board[19] = 1;  // row 1, column 9
    Match.WriteBoardDump(1, board);
    EXPECT_EQ(ReadFileText(Match.InPath(1)),
              "1000000000"
              "0000000001" +
                  std::string(180, '0'));
    EXPECT_FALSE(Exists(Match.InPath(2)));
}

TEST_F(MessageFiles, BoardDumpWaitsForTheLock) {
    std::thread writer;
    {
        // The writer thread is held up while this lock is in scope, and the pause gives it time to
        // get that far. The join has to stay outside the block: joining with the lock still held
        // would wait forever.
        TLock lock(Match.FLock);
        writer = std::thread([&] { Match.WriteBoardDump(1, Match.FBoards[2]); });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(Exists(Match.InPath(1)));
    }
    writer.join();
    EXPECT_EQ(ReadFileText(Match.InPath(1)), std::string(200, '0'));
}

// FTurn is left untouched, which makes this the opening wait. A 1 reports ready; a 2 is a move
// followed by rotation and column, so "2, 1, 4" stores rotation 1 and column 4. Both replies are
// removed once taken, and a ready gets no answer file.
TEST_P(CollectReplies, OpeningWaitReadyMakesAliveAMoveCountsButLeavesStatusZero) {
    Post(1, "1\r\n");
    Post(2, "2\r\n1\r\n4\r\n");
    Collect();
    EXPECT_EQ(Match.FStatus[1], psAlive);
    EXPECT_EQ(Match.FStatus[2], psNotStarted);
    EXPECT_EQ(Match.FRotations[2], 1);
    EXPECT_EQ(Match.FColumns[2], 4);
    EXPECT_FALSE(Exists(Match.OutPath(1)));
    EXPECT_FALSE(Exists(Match.OutPath(2)));
    EXPECT_FALSE(Exists(Match.InPath(1)));
}

TEST_P(CollectReplies, ReadyInATurnKeepsThePreviousMoveAndMovesAreStoredAsRead) {
    Match.FTurn = 7;
    Match.FStatus = {psNotStarted, psAlive, psAlive};
    // A non-zero earlier move for player 1, so that a ready which cleared it would show.
    Match.FRotations = {0, 3, 0};
    Match.FColumns = {0, 6, 0};
    Post(1, "1\n");
    // Covers lenient reading: a bare line feed ends a line, and a word after the code is ignored.
    // $FFFFFFFF is hexadecimal and wraps to -1 in 32 bits. Rotation 7 and column -1 are stored as
    // they come, so the wait does not judge whether a move is playable.
    Post(2, "2 rotation\n7\n$FFFFFFFF\n");
    Collect();
    EXPECT_EQ(Match.FStatus[1], psAlive);
    EXPECT_EQ(Match.FRotations[1], 3);
    EXPECT_EQ(Match.FColumns[1], 6);
    EXPECT_EQ(Match.FStatus[2], psAlive);
    EXPECT_EQ(Match.FRotations[2], 7);
    EXPECT_EQ(Match.FColumns[2], -1);
}

TEST_P(CollectReplies, UnknownCodeAndEmptyFileStayInPlaceUntilReplacedAndAreTold) {
    // Six bytes (7, CR, LF, quote, backslash, 0x01) plus 60 letters make the 66 bytes reported
    // below; the first 40 are those six and 34 letters. The letters are a separate string because
    // an 'a' straight after \x01 would be read as another hex digit.
    const std::string unknown = "7\r\n\"\\\x01" + std::string(60, 'a');
    Post(1, unknown);
    WriteFileText(Match.OutPath(2), "");
    std::array<std::vector<std::string>, 3> told;
    // The same file may be reported on many passes, so only a text that differs from the last one
    // is kept. The expected lists then hold one entry however often the wait looked.
    Match.OnUnreadable = [&](int p, const std::string& what) {
        if (told[p].empty() || told[p].back() != what) told[p].push_back(what);
    };
    std::string seen1, seen2;
    std::thread player([&] {
        std::this_thread::sleep_for(100ms);  // some hundred passes
        seen1 = ReadFileText(Match.OutPath(1));
        seen2 = Exists(Match.OutPath(2)) ? "empty file" : "gone";
        // Valid replies over both files are what lets Collect return. The two snapshots were taken
        // first, while the unreadable files were still waiting there.
        Post(1, "2\n3\n5\n");
        Post(2, "1\n");
    });
    Collect();
    player.join();
    EXPECT_EQ(seen1, unknown);
    EXPECT_EQ(seen2, "empty file");
    const std::string hint = " (the first number must be 1, 2 or 3, alone at the start of its line)";
    // Printably escaped, and only the first 40 bytes.
    EXPECT_EQ(told[1],
              std::vector<std::string>{"holds 66 bytes that are no message, starting \"7\\r\\n\\\"\\\\\\x01" +
                                       std::string(34, 'a') + "\"" + hint});
    EXPECT_EQ(told[2], std::vector<std::string>{"is empty" + hint});
    EXPECT_EQ(Match.FRotations[1], 3);
    EXPECT_EQ(Match.FColumns[1], 5);
    EXPECT_EQ(Match.FStatus[2], psAlive);
    EXPECT_FALSE(Exists(Match.OutPath(1)));
    EXPECT_FALSE(Exists(Match.OutPath(2)));
}

TEST_P(CollectReplies, BadBoardSelectorEndsTheGameAndAReplyAfterAnExitDoesNotSaveIt) {
    // Both made-up players are watched through a process that has already exited.
    StartScripted(1, {"--exit-after", "0"});
    const THandle exited = Match.FProcessHandles[1];
    // The exit must be complete before the wait starts, so that its first check can already see
    // it.
    ASSERT_TRUE(WaitUntil([&] { return GetProcessTimes(exited).value_or(TProcessTimes{}).ExitTime != 0; }));
    Match.FProcessIds = {0, 101, 102};
    // StartScripted filled only player 1's slots; now both watch the same dead process. Started
    // still lists it once, so it is reaped once.
    Match.FProcessHandles = {0, exited, exited};
    Post(1, "3\r\n2\r\n");
    Post(2, "1\r\n");
    Collect();
    // Player 1's process has exited too, yet the reason is its bad request: the reply is examined
    // before the process, and that verdict stands. The request is removed and no board is written.
    EXPECT_EQ(Match.FStatus[1], psBadParameter);
    EXPECT_EQ(Match.FReasons[1],
              "asked for board 2 in the opening wait, where the selector must be 0 (its own) or 1 (its "
              "opponent's)");
    EXPECT_FALSE(Exists(Match.OutPath(1)));
    EXPECT_FALSE(Exists(Match.InPath(1)));
    // The ready was taken, then the check after it saw the exit.
    EXPECT_EQ(Match.FStatus[2], psTerminated);
    EXPECT_EQ(Match.FReasons[2], "it exited with code 0 during the opening wait");
    EXPECT_FALSE(Exists(Match.OutPath(2)));
}

TEST_P(CollectReplies, AKilledPlayerIsToldByItsSignal) {
    Match.FTurn = 4;
    const THandle killed = StartScripted(1, {"--no-ready"});
    // The kill may land while the wrapper shell is still running. That makes no difference, since
    // exec keeps the process the same. The code 1 shows up only on Windows.
    TerminateProcess(killed, 1);
    // Settles player 2, so the wait depends on player 1's end alone.
    Post(2, "2\r\n0\r\n0\r\n");
    Collect();
    EXPECT_EQ(Match.FStatus[1], psTerminated);
#ifdef _WIN32
    EXPECT_EQ(Match.FReasons[1], "it exited with code 1 during turn 4");  // TerminateProcess's code
#else
    EXPECT_EQ(Match.FReasons[1], "it was killed by signal 9 (SIGKILL) during turn 4");
#endif
}

TEST_P(CollectReplies, BoardRequestsAreAnsweredUntilTheMove) {
    const std::string log1 = Dir / "player1.log";
    const std::string log2 = Dir / "player2.log";
    StartScripted(1, {"--board-requests", "0,1", "--move", "2", "3", "--log", log1});
    StartScripted(2, {"--hold-open-ms", "200", "--move", "1", "4", "--log", log2});
    {
        // Boards are changed under FLock, the same lock WriteBoardDump waits for.
        TLock lock(Match.FLock);
        Match.FBoards[1][199] = 1;
        Match.FBoards[2][0] = 1;
        Match.FBoards[2][15] = 1;
    }
    const std::string dump1 = std::string(199, '0') + "1";
    // Cell 15 is 1 * 10 + 5, so it is the sixth digit of the second row.
    const std::string dump2 =
        "1000000000"
        "0000010000" +
        std::string(180, '0');

    // The first call takes both ready messages. Turn number and piece messages must be in place
    // before the second call, because the players move only after reading their piece.
    Collect();
    EXPECT_EQ(Match.FStatus[1], psAlive);
    EXPECT_EQ(Match.FStatus[2], psAlive);
    Match.FTurn = 1;
    Match.WritePieceMessage(1, 4);
    Match.WritePieceMessage(2, 4);
    Collect();

    EXPECT_EQ(Match.FStatus[1], psAlive);
    EXPECT_EQ(Match.FStatus[2], psAlive);
    EXPECT_EQ(Match.FRotations[1], 2);
    EXPECT_EQ(Match.FColumns[1], 3);
    // Held open for writing after its first line: read only once complete.
    EXPECT_EQ(Match.FRotations[2], 1);
    EXPECT_EQ(Match.FColumns[2], 4);
    // The log shows the exchange from the player's side, with line ends escaped. Selector 0 brings
    // its own board and 1 the opponent's, and both requests are answered within the single second
    // call to Collect, which goes on until the move.
    EXPECT_EQ(ReadFileText(log1),
              "out 1\\r\\n\n"
              "in 4\\r\\n\n"
              "out 3\\r\\n0\\r\\n\n"
              "in " +
                  dump1 +
                  "\n"
                  "out 3\\r\\n1\\r\\n\n"
                  "in " +
                  dump2 +
                  "\n"
                  "out 2\\r\\n2\\r\\n3\\r\\n\n");
    EXPECT_EQ(ReadFileText(log2), "out 1\\r\\n\nin 4\\r\\n\nout 2\\r\\n1\\r\\n4\\r\\n\n");
}

TEST_P(CollectReplies, APlayerThatRepliedIsNotPolledAgain) {
    Post(1, "2\n1\n1\n");
    std::thread player([&] {
        // The file vanishes when the first reply has been taken. The request posted next would be
        // removed and answered with a dump if player 1 were still being looked at; the 200 ms
        // before player 2's move leave time for that to happen.
        WaitUntil([&] { return !Exists(Match.OutPath(1)); });
        Post(1, "3\n0\n");
        std::this_thread::sleep_for(200ms);
        Post(2, "2\n0\n5\n");
    });
    Collect();
    player.join();
    EXPECT_EQ(Match.FRotations[1], 1);
    EXPECT_EQ(Match.FColumns[1], 1);
    EXPECT_EQ(Match.FRotations[2], 0);
    EXPECT_EQ(Match.FColumns[2], 5);
    EXPECT_EQ(ReadFileText(Match.OutPath(1)), "3\n0\n");
    EXPECT_FALSE(Exists(Match.InPath(1)));
}

TEST_P(CollectReplies, AFileOpenForWritingIsReadOnlyOnceClosed) {
    // With player 2 settled, only player 1's half-written file keeps the wait going.
    Post(2, "1\n");
#ifdef _WIN32
    // The writer shares the file as widely as it can: its write access alone must keep the reader out.
    std::thread player([&] {
        const HANDLE file = CreateFileA(Match.OutPath(1).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        EXPECT_TRUE(WriteFile(file, "2\r\n", 3, &wrote, nullptr));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(WriteFile(file, "1\r\n4\r\n", 6, &wrote, nullptr));
        CloseHandle(file);
    });
#else
    std::thread player([&] {
        // Written in place and not through Post, so the unfinished file is visible under its final
        // name. For 300 ms it holds just the move code; reading it then would miss rotation 1 and
        // column 4.
        const int fd = open(Match.OutPath(1).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "2\r\n", 3), 3);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(write(fd, "1\r\n4\r\n", 6), 6);
        close(fd);
    });
#endif
    Collect();
    player.join();
    EXPECT_EQ(Match.FRotations[1], 1);
    EXPECT_EQ(Match.FColumns[1], 4);
}

// Windows has no FIFOs, and links to devices need a privilege: only the folder is tried there.
TEST_P(CollectReplies, FifoDirectoryAndDeviceAreNoMessageAndNeverHang) {
    // Kept outside the message folder and linked into it, so that removing player 1's out file
    // leaves the FIFO reachable under this name.
    const std::string fifo = Dir / "fifo";
#ifndef _WIN32
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
#endif
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } kinds[] = {
#ifndef _WIN32
        {"FIFO", [&](const std::string& path) { link(fifo.c_str(), path.c_str()); }},
        {"link to a FIFO", [&](const std::string& path) { fs::create_symlink(fifo, path); }},
#endif
        {"directory", [](const std::string& path) { fs::create_directory(path); }},
#ifndef _WIN32
        {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
#endif
    };
    for (const auto& kind : kinds) {
        // Clears the statuses left by the previous kind; otherwise its psAlive would satisfy the
        // checks below.
        Match.FStatus = {};
        kind.make(Match.OutPath(1));
        // Tries the reader on its own first: Open itself must refuse such a file, not just the
        // wait around it.
        TReadFile probe;
        EXPECT_FALSE(probe.Open(Match.OutPath(1))) << kind.name;
        Post(2, "1\n");
        std::atomic<bool> done = false;
        bool stayed = false;
        bool hung = false;
        std::thread player([&] {
            std::this_thread::sleep_for(100ms);
            stayed = Exists(Match.OutPath(1));
            // Has to come before Post, since a rename cannot put a file over a directory. For a
            // link this removes the link and not its target.
            fs::remove(Match.OutPath(1));
            Post(1, "1\n");
            if (!WaitUntil([&] { return done.load(); }, 5s)) {
                hung = true;
#ifndef _WIN32
                // A reader stuck opening the FIFO is let go by a writer.
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                // With O_NONBLOCK the open fails at once if nobody is reading the FIFO, so fd may
                // be -1. Closing it again gives a released reader its end of file.
                if (fd >= 0) close(fd);
#endif
            }
        });
        Collect();
        // Set only after Collect has returned; if the player thread does not see it within 5 s, it
        // reports a hang. It is atomic because both threads use it while running, unlike stayed
        // and hung, which are read after the join.
        done = true;
        player.join();
        EXPECT_TRUE(stayed) << kind.name;
        EXPECT_FALSE(hung) << kind.name;
        EXPECT_EQ(Match.FStatus[1], psAlive) << kind.name;
        EXPECT_EQ(Match.FStatus[2], psAlive) << kind.name;
    }
}

TEST_P(CollectReplies, AnExitAndACpuSpinnerEndTheWait) {
    Match.FTurn = 50;  // 3.5 s of CPU
    // Taken before either player starts, so the span covers the spinner's whole life. Started
    // later, it could miss CPU time already used and come out below 3.5 s.
    const std::int64_t start = MonotonicMs();
    StartScripted(1, {"--exit-after", "0"});
    const THandle spinner = StartScripted(2, {"--no-ready", "--turns", "0", "--spin"});
    // Player 1's exit settles only player 1; the call lasts until the spinner has gone over its
    // limit.
    Collect();
    const std::int64_t elapsed = MonotonicMs() - start;
    EXPECT_EQ(Match.FStatus[1], psTerminated);
    EXPECT_EQ(Match.FStatus[2], psTimedOut);
    EXPECT_EQ(Match.FReasons[1], "it exited with code 0 during turn 50");
    // Neither MatchesRegex's bracket (unknown to GoogleTest's own regular expressions on Windows) nor \\d
    // (unknown to POSIX's): "3.5", one digit, and the rest.
    const std::string rest = " s of CPU time used, against a limit of 3.50 s, in turn 50";
    // The 4 is the length of a figure such as "3.52". Any value from 3.50 to 3.59 passes, so the
    // overrun must be noticed within a tenth of a second of CPU time.
    EXPECT_THAT(Match.FReasons[2], testing::AllOf(testing::StartsWith("3.5"), testing::EndsWith(rest),
                                                  testing::SizeIs(4 + rest.size())));
    const TProcessTimes times = GetProcessTimes(spinner).value_or(TProcessTimes{});
    EXPECT_GE(times.KernelTime + times.UserTime, CpuLimit(50));
    // One process's CPU time cannot run ahead of the wall clock: not judged before its 3.5 s.
    EXPECT_GE(elapsed, 3'500);
}

}  // namespace
