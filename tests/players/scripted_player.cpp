// A player that follows a script given by flags, for the exchange and end-to-end tests. Players are
// started with no arguments, so start it through a wrapper such as
//     #!/bin/sh
//     exec /path/to/scripted_player --board-requests 0,1 --move 1 4 --log /tmp/p1.log
// (the pid survives the exec, so the wrapper's pid names the message files).
//
// It finds its files from its own pid in ./communication. In the opening wait it sends a ready
// message; then, every turn, it waits for the piece message, sends the turn's board requests one by
// one (waiting for each dump), then its reply. It waits for complete ".in" messages (a piece message at
// CR LF, a dump at 200 characters) and erases each ".in" once read, so the next one is seen as new. It
// writes each ".out" under a temporary name in communication/ and renames it, and never before the
// referee has erased its previous ".out".
//
//   --no-ready          send nothing in the opening wait
//   --opening-move      in the opening wait send the first move instead of the ready message
//   --move R C          a move; repeat for turns 1, 2, ...; the last one is repeated (default 0 0).
//                       R and C are written exactly as given: "7", "$A" or "x" work too
//   --reply-ready       reply to every piece with a ready message instead of a move
//   --reply-text T      reply to every piece with T verbatim instead of a move, \r and \n in T as CR and LF
//   --exit-at TURN CODE exit with CODE on receiving the piece of turn TURN (1, 2, ...)
//   --board-requests L  comma-separated board selectors to request before every reply, e.g. 0,1
//                       (a selector other than 0 or 1 is sent as well and then waits forever)
//   --turns N           after N turns, reply to nothing more (default: no limit)
//   --delay-ms MS       wait MS ms before sending each message
//   --spin              burn CPU instead of sleeping, in every wait and once the script is done
//   --exit-after N      exit with code 0 as soon as N messages have been sent (0: at once)
//   --hold-open-ms MS   write each ".out" in place instead, holding it open for writing for MS ms
//                       between its first line and the rest
//   --log FILE          append "in TEXT" for every message received and "out TEXT" for every message
//                       sent, one per line, with CR and LF written as \r and \n
//   --pid-file FILE     append its pid and a line end to FILE at start
//
// An unknown flag or a missing value: a line on standard error and exit code 2.
//
// On Windows there is no wrapper to carry the flags: started with none, it reads them from the file
// beside it named after its program with ".flags" for ".exe" (a copy p1.exe reads p1.flags), split at
// spaces, with '...' or "..." keeping spaces in one flag.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TScript {
    bool Ready = true;
    bool OpeningMove = false;
    bool ReplyReady = false;
    std::string ReplyText;
    long ExitAtTurn = -1;
    int ExitCode = 0;
    std::vector<std::pair<std::string, std::string>> Moves;
    std::vector<std::string> BoardRequests;
    long Turns = -1;
    long DelayMs = 0;
    bool Spin = false;
    long ExitAfter = -1;
    long HoldOpenMs = -1;
    std::string Log;
    std::string PidFile;
};

TScript Script;
std::string InPath;
std::string OutPath;
long Sent = 0;

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "scripted_player: %s\n", problem.c_str());
    std::exit(2);
}

long ToLong(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) Usage(std::string("not a count: ") + text);
    return value;
}

void Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage("missing value after " + flag);
            return argv[++i];
        };
        if (flag == "--no-ready") {
            Script.Ready = false;
        } else if (flag == "--opening-move") {
            Script.OpeningMove = true;
        } else if (flag == "--move") {
            const std::string rotation = value();
            Script.Moves.emplace_back(rotation, value());
        } else if (flag == "--reply-ready") {
            Script.ReplyReady = true;
        } else if (flag == "--reply-text") {
            const std::string text = value();
            for (std::size_t k = 0; k < text.size(); ++k) {
                if (text[k] == '\\' && k + 1 < text.size() && (text[k + 1] == 'r' || text[k + 1] == 'n')) {
                    Script.ReplyText += text[++k] == 'r' ? '\r' : '\n';
                } else {
                    Script.ReplyText += text[k];
                }
            }
        } else if (flag == "--exit-at") {
            Script.ExitAtTurn = ToLong(value());
            Script.ExitCode = static_cast<int>(ToLong(value()));
        } else if (flag == "--board-requests") {
            std::string item;
            for (const char* ch = value();; ++ch) {
                if (*ch == ',' || *ch == '\0') {
                    if (!item.empty()) Script.BoardRequests.push_back(item);
                    item.clear();
                    if (*ch == '\0') break;
                } else {
                    item += *ch;
                }
            }
        } else if (flag == "--turns") {
            Script.Turns = ToLong(value());
        } else if (flag == "--delay-ms") {
            Script.DelayMs = ToLong(value());
        } else if (flag == "--spin") {
            Script.Spin = true;
        } else if (flag == "--exit-after") {
            Script.ExitAfter = ToLong(value());
        } else if (flag == "--hold-open-ms") {
            Script.HoldOpenMs = ToLong(value());
        } else if (flag == "--log") {
            Script.Log = value();
        } else if (flag == "--pid-file") {
            Script.PidFile = value();
        } else {
            Usage("unknown flag " + flag);
        }
    }
    if (Script.Moves.empty()) Script.Moves.emplace_back("0", "0");
}

#ifdef _WIN32
long long NowMs() { return static_cast<long long>(GetTickCount64()); }

void Sleep(long ms) { ::Sleep(static_cast<DWORD>(ms)); }

std::wstring Wide(const std::string& path) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
    return wide;
}

// The flags file's words, with argv[0] first.
std::vector<std::string> FlagsBesideProgram() {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program, length);
    if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".exe") == 0)
        path.resize(path.size() - 4);
    path += L".flags";
    std::vector<std::string> words{"scripted_player"};
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return words;
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
    std::fclose(f);
    std::string word;
    bool inWord = false;
    char quote = '\0';
    for (const char ch : text) {
        if (quote != '\0') {
            if (ch == quote) {
                quote = '\0';
            } else {
                word += ch;
            }
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            inWord = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Two players may append to one file at once, and Wine's appends seek and write in two steps: a lock
// around both keeps every line.
void AppendLine(const std::string& path, const std::string& line) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        DWORD written = 0;
        if (SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END))
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
}
#else
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Sleep(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void AppendLine(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
}
#endif

void Pause(long ms) {
    if (Script.Spin) {
        for (const long long end = NowMs() + ms; NowMs() < end;) {
        }
        return;
    }
    Sleep(ms);
}

[[noreturn]] void Idle() {
    for (;;) Pause(1000);
}

void Log(const char* direction, const std::string& text) {
    if (Script.Log.empty()) return;
    std::string line = std::string(direction) + " ";
    for (const char ch : text) {
        if (ch == '\r') {
            line += "\\r";
        } else if (ch == '\n') {
            line += "\\n";
        } else {
            line += ch;
        }
    }
    line += '\n';
    AppendLine(Script.Log, line);
}

#ifdef _WIN32
bool ReadAll(const std::string& path, std::string& text) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    text.clear();
    char buffer[512];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return true;
}

void WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
            n == 0)
            return;
        done += n;
    }
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The referee may still have the file open for a moment: a delete or rename refused for that is tried again.
bool Busy() {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

void Erase(const std::string& path) {
    while (!DeleteFileW(Wide(path).c_str()) && Busy()) Pause(1);
}

void WriteAtomically(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    const HANDLE file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteAll(file, text);
    CloseHandle(file);
    while (!MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING) && Busy())
        Pause(1);
}

// Held open for writing, the file cannot be opened by the referee's reader (it shares reading only).
void WriteHoldingOpen(const std::string& path, const std::string& text) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::size_t firstLine = text.find('\n') + 1;
    WriteAll(file, text.substr(0, firstLine));
    Pause(Script.HoldOpenMs);
    WriteAll(file, text.substr(firstLine));
    CloseHandle(file);
}

HANDLE Notify =
    INVALID_HANDLE_VALUE;  // change notification on the message folder, made before the first look

void WatchFolder() {
    Notify = FindFirstChangeNotificationW(
        L"communication", FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
}

// Sleeps until something changes in the message folder (with --spin: burns 1 ms), or 50 ms at most.
void AwaitChange() {
    if (Script.Spin || Notify == INVALID_HANDLE_VALUE) {
        Pause(1);
        return;
    }
    if (WaitForSingleObject(Notify, 50) == WAIT_OBJECT_0) FindNextChangeNotification(Notify);
}

long OwnPid() { return static_cast<long>(GetCurrentProcessId()); }
#else
bool ReadAll(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return true;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Erase(const std::string& path) { unlink(path.c_str()); }

void WriteAtomically(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteAll(fd, text);
        close(fd);
        rename(temp.c_str(), path.c_str());
    }
}

void WriteHoldingOpen(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::size_t firstLine = text.find('\n') + 1;
        WriteAll(fd, text.substr(0, firstLine));
        Pause(Script.HoldOpenMs);
        WriteAll(fd, text.substr(firstLine));
        close(fd);
    }
}

int Notify = -1;  // inotify on the message folder, made before the first look at it

void WatchFolder() {
    Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Notify >= 0) inotify_add_watch(Notify, "communication", IN_CLOSE_WRITE | IN_DELETE);
}

// Sleeps until something changes in the message folder (with --spin: burns 1 ms), or 50 ms at most.
void AwaitChange() {
    if (Script.Spin || Notify < 0) {
        Pause(1);
        return;
    }
    pollfd watch{Notify, POLLIN, 0};
    if (poll(&watch, 1, 50) > 0) {
        alignas(inotify_event) char events[4096];
        while (read(Notify, events, sizeof events) > 0) {
        }
    }
}

long OwnPid() { return static_cast<long>(getpid()); }
#endif

// Waits for a complete message in the ".in" file, then erases it.
std::string Receive(bool dump) {
    std::string text;
    for (;;) {
        if (ReadAll(InPath, text)) {
            if (dump && text.size() >= 200) break;
            if (!dump && text.find("\r\n") != std::string::npos) break;
        }
        AwaitChange();
    }
    Erase(InPath);
    Log("in", text);
    return text;
}

void Send(const std::string& text) {
    if (Script.DelayMs > 0) Pause(Script.DelayMs);
    while (Exists(OutPath)) AwaitChange();
    // Logged first, so the log is complete by the time the referee has the message.
    Log("out", text);
    if (Script.HoldOpenMs >= 0) {
        WriteHoldingOpen(OutPath, text);
    } else {
        WriteAtomically(OutPath, text);
    }
    if (++Sent == Script.ExitAfter) std::exit(0);
}

std::string MoveMessage(long turn) {
    const auto& move =
        Script.Moves[std::min<std::size_t>(static_cast<std::size_t>(turn), Script.Moves.size() - 1)];
    return "2\r\n" + move.first + "\r\n" + move.second + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    std::vector<std::string> words;
    std::vector<char*> pointers;
    if (argc <= 1) {
        words = FlagsBesideProgram();
        for (std::string& word : words) pointers.push_back(word.data());
        argc = static_cast<int>(pointers.size());
        pointers.push_back(nullptr);
        argv = pointers.data();
    }
#endif
    Parse(argc, argv);
    const std::string base = "communication/" + std::to_string(OwnPid());
    InPath = base + ".in";
    OutPath = base + ".out";
    if (!Script.PidFile.empty()) AppendLine(Script.PidFile, std::to_string(OwnPid()) + "\n");
    if (Script.ExitAfter == 0) return 0;
    WatchFolder();

    if (Script.OpeningMove) {
        Send(MoveMessage(0));
    } else if (Script.Ready) {
        Send("1\r\n");
    }
    for (long turn = 0; Script.Turns < 0 || turn < Script.Turns; ++turn) {
        Receive(false);
        if (turn + 1 == Script.ExitAtTurn) std::exit(Script.ExitCode);
        for (const std::string& which : Script.BoardRequests) {
            Send("3\r\n" + which + "\r\n");
            Receive(true);
        }
        if (!Script.ReplyText.empty()) {
            Send(Script.ReplyText);
        } else {
            Send(Script.ReplyReady ? std::string("1\r\n") : MoveMessage(turn));
        }
    }
    Idle();
}
