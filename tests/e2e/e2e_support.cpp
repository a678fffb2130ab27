/*
 * Starts the programs under test as child processes and collects what they print, with one
 * implementation for Windows and one for POSIX systems. A constructor starts the child with its
 * output redirected to files in the working folder, Wait collects the exit and reads those files
 * back, and a destructor kills a child that was not waited for. A null FProcess or an FPid of -1
 * marks that nothing is left to collect, so Signal belongs between the start and Wait. The rest
 * runs a private X server, queried through command-line tools, and builds the paths and scripts of
 * players.
 */
#include "e2e_support.h"

#ifdef _WIN32
#include <windows.h>
#undef FindWindow  // TXvfb's, not the Win32 macro
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
namespace {
std::wstring Wide(const std::string& text) {
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and an empty text gives an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument as the C runtime splits a command line back: quoted, with backslashes doubled before a
// quote.
std::wstring Quoted(const std::wstring& argument) {
    // Backslashes are special only before a quote, so C:\a\b passes unchanged. An empty argument
    // must be quoted or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    // Each round takes a run of backslashes and the character after it; the loop ends only through
    // the break at the end of the argument.
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != argument.end() && *it == L'\\'; ++it) ++backslashes;
        if (it == argument.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Double the run and add one more to escape the quote itself: one backslash before a
            // quote becomes three.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += *it;
    }
    return quoted + L"\"";
}

// The test's environment with the changes, as a sorted block (names compared without case).
std::wstring EnvironmentBlock(const TEnvironment& changes) {
    // Values are keyed by the upper-case name and the spelling is kept apart in names, so a change
    // to "Path" replaces an inherited "PATH" instead of adding a second entry.
    std::map<std::wstring, std::wstring> env;
    const auto key = [](std::wstring name) {
        for (wchar_t& ch : name) ch = static_cast<wchar_t>(towupper(ch));
        return name;
    };
    std::map<std::wstring, std::wstring> names;  // by upper-case name
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings ended by an empty one.
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            const auto eq = text.find(L'=', 1);  // "=C:=C:\\" entries begin with '='
            if (eq == std::wstring::npos) continue;
            names[key(text.substr(0, eq))] = text.substr(0, eq);
            env[key(text.substr(0, eq))] = text.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const std::wstring wide = Wide(name);
        if (value) {
            names[key(wide)] = wide;
            env[key(wide)] = Wide(*value);
        } else {
            names.erase(key(wide));
            env.erase(key(wide));
        }
    }
    std::wstring block;
    // The map iterates in key order, which gives the block its sorting. Each entry carries its own
    // terminator, and the extra one below ends the block.
    for (const auto& [upper, value] : env) block += names[upper] + L"=" + value + L'\0';
    return block + L'\0';
}

HANDLE OutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Sharing lets OutSoFar and ErrSoFar open the file while the child still writes to it.
    // CREATE_ALWAYS empties what an earlier run in the same folder left.
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the program with its output in files; the process handle, null when it could not start. Only
// the three standard handles are inherited.
HANDLE Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const TEnvironment* env, const std::string& outPath, const std::string& errPath, int& pid) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Reading from NUL ends at once, so the child cannot block on the input of the test.
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    const HANDLE out = OutputFile(outPath);
    const HANDLE err = OutputFile(errPath);
    std::wstring commandLine = Quoted(Wide(program));
    for (const std::string& arg : args) commandLine += L" " + Quoted(Wide(arg));
    std::wstring block = env != nullptr ? EnvironmentBlock(*env) : std::wstring();

    SIZE_T size = 0;
    // This call is expected to fail: with a null list it only reports the size to allocate.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // The attribute list keeps a pointer to this array, not a copy, so the array must outlive the
    // CreateProcessW call.
    HANDLE handles[] = {in, out, err};
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                              nullptr);
    STARTUPINFOEXW startup{};
    // The size must be that of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT,
    // for the attribute list to be read.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    // An invalid handle stops the chain before anything is started. The command line is passed
    // through data() because CreateProcessW may write into it, and the environment flag tells it
    // that the block holds wide characters.
    const bool started =
        in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(Wide(BuildPath(program)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP |
                           (env != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0),
                       env != nullptr ? block.data() : nullptr, Wide(cwd).c_str(), &startup.StartupInfo,
                       &process);
    DeleteProcThreadAttributeList(list);
    // The child has its own copies by now, so the parent's are closed whether or not the start
    // succeeded.
    for (const HANDLE handle : handles) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    pid = static_cast<int>(process.dwProcessId);
    return process.hProcess;
}

// Waits for the exit, terminating the process at the deadline; the exit code, -1 when it was killed.
int Finish(HANDLE& process, bool killed, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    // A program that never started has no exit to wait for; timedOut stays as the caller set it.
    if (process == nullptr) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is held at 0 or more, because a negative count cast to DWORD would become
    // a wait of weeks.
    if (WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(0, left.count()))) !=
        WAIT_OBJECT_0) {
        timedOut = true;
        TerminateProcess(process, 1);
        // TerminateProcess only requests the end. Without this wait the output could be read while
        // the process is still going away.
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process = nullptr;
    // Termination leaves exit code 1, which would look like the program's own, so both ways of
    // killing are turned into -1.
    return killed || timedOut ? -1 : static_cast<int>(code);
}

void Kill(HANDLE& process) {
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    // Clearing the handle makes a second call do nothing. Finish clears it as well, so a
    // destructor after Wait has no effect.
    process = nullptr;
}

// The C runtime writes each LF as CR LF.
std::string WithoutCr(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", and a lone CR stays
        // visible to the test.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    }
    return out;
}
}  // namespace

TReferee::TReferee(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const TEnvironment& env)
    : FOutPath(cwd + "/referee.stdout"),
      FErrPath(cwd + "/referee.stderr"),
      FStart(std::chrono::steady_clock::now()) {
    // FStart is taken before this call, so the time the start itself needs counts towards Seconds
    // and the limit.
    FProcess = Start(program, args, cwd, &env, FOutPath, FErrPath, FPid);
}

TReferee::~TReferee() { Kill(FProcess); }

void TReferee::Signal(int sig) {
    if (sig == SIGKILL && FProcess != nullptr) {
        // The flag lets Finish report -1 later. The handle stays open, since Wait still has to
        // collect the process.
        FKilled = true;
        TerminateProcess(FProcess, 1);
    }
}

std::string TReferee::OutSoFar() const { return WithoutCr(ReadFileText(FOutPath)); }

std::string TReferee::ErrSoFar() const { return WithoutCr(ReadFileText(FErrPath)); }

// A start under Wine can take seconds when the wineserver is busy: a limit a test sets for Linux is
// stretched.
constexpr int WineSlowdown = 5;

TRefereeRun TReferee::Wait(std::chrono::seconds timeout) {
    TRefereeRun run;
    // The limit runs from the construction, not from this call: the default 60 s ends 300 s after
    // FStart.
    run.ExitCode = Finish(FProcess, FKilled, FStart + WineSlowdown * timeout, run.TimedOut);
    FPid = -1;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    run.Out = WithoutCr(ReadFileText(FOutPath));
    run.Err = WithoutCr(ReadFileText(FErrPath));
    return run;
}

TArena::TArena(const std::vector<std::string>& args, const std::string& cwd)
    : FOutPath(cwd + "/arena.stdout"), FErrPath(cwd + "/arena.stderr") {
    FProcess = Start(ARENA_BINARY, args, cwd, nullptr, FOutPath, FErrPath, FPid);
}

TArena::~TArena() { Kill(FProcess); }

void TArena::Signal(int sig) {
    if (sig == SIGKILL && FProcess != nullptr) {
        FKilled = true;
        TerminateProcess(FProcess, 1);
    }
}

TArenaRun TArena::Wait(std::chrono::seconds timeout) {
    TArenaRun run;
    bool timedOut = false;
    // Unlike the referee's, this limit runs from the call of Wait.
    run.ExitCode =
        Finish(FProcess, FKilled, std::chrono::steady_clock::now() + WineSlowdown * timeout, timedOut);
    FPid = -1;
    run.Out = WithoutCr(ReadFileText(FOutPath));
    run.Err = WithoutCr(ReadFileText(FErrPath));
    return run;
}

// Nothing sets FDisplay here, so Ok() is false. The queries below return what their POSIX versions
// give when nothing is found.
TXvfb::TXvfb() = default;
TXvfb::~TXvfb() = default;
std::string TXvfb::Missing() {
    return "no X server for the Windows programs here: the window is tested under Wine and Xvfb by "
           "tests/windows";
}
std::string TXvfb::Shell(const std::string&) const { return ""; }
std::vector<unsigned long> TXvfb::FindWindows(const std::string&) const { return {}; }
unsigned long TXvfb::FindWindow(const std::string&) const { return 0; }
TXvfb::TImage TXvfb::Screenshot() const { return {}; }
std::uint32_t TXvfb::TImage::Pixel(int, int) const { return 0xFFFFFFFFu; }
TWindowInfo WindowGeometry(const TXvfb&, unsigned long) { return {}; }

std::string WriteScript(const std::string& path, const std::string& body) {
    WriteFileText(path, "#!/bin/sh\n" + body + "\n");
    return path;
}

bool ProcessAlive(int pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    // An ended process can still be opened while someone holds a handle to it, so the handle alone
    // proves nothing. A wait of zero that times out means it is still running.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

std::vector<int> ProcessesWith(const std::string&) { return {}; }

// Ctrl-Break by GenerateConsoleCtrlEvent did not reach the referee under Wine (the test shares no
// console with it), so only the kill is sent.
bool CanSignal(int sig) { return sig == SIGKILL; }

std::string SkipReason(const std::string& needs) { return "not run on Windows: needs " + needs; }

// "/opt/x" becomes "Z:/opt/x"; a path that does not begin with a slash is left as it is.
std::string BuildPath(const std::string& path) { return path.starts_with("/") ? "Z:" + path : path; }

std::string BundledBot(const std::string& name) {
    return BuildPath(std::string(PLAYERS_BIN_DIR) + "/" + name + ".exe");
}

std::string ScriptedPlayer(const std::string& dir, const std::string& name, const std::string& flags) {
    const std::string program = dir + "/" + name + ".exe";
    std::error_code error;
    std::filesystem::copy_file(BuildPath(std::string(FIXTURE_DIR) + "/scripted_player.exe"), program,
                               std::filesystem::copy_options::overwrite_existing, error);
    WriteFileText(dir + "/" + name + ".flags", flags);
    return program;
}
#else
namespace {
extern "C" char** environ;

std::vector<std::string> ChildEnvironment(const TEnvironment& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The split is at the first '=', so a value may contain more of them: "A=b=c" is A with
        // the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the given strings, so that vector must stay alive and unchanged while
// they are used. The null at the end is what exec takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}
}  // namespace

TReferee::TReferee(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const TEnvironment& env)
    : FOutPath(cwd + "/referee.stdout"),
      FErrPath(cwd + "/referee.stderr"),
      FStart(std::chrono::steady_clock::now()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // All strings and pointer arrays are built before the fork, which leaves the child only system
    // calls on its way to execve.
    std::vector<std::string> envStrings = ChildEnvironment(env);
    auto argvPtr = Pointers(argv);
    auto envPtr = Pointers(envStrings);
    FPid = fork();
    if (FPid == 0) {
        // The files are opened before chdir, so a relative path is resolved in the test's folder
        // and not in the child's.
        const int out = open(FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // As in a shell, 126 tells that the child could not be set up and 127, below, that the
        // program could not be executed.
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A process group of its own keeps a Ctrl-C typed at the test's terminal from reaching the
        // child directly.
        setpgid(0, 0);
        execve(argvPtr[0], argvPtr.data(), envPtr.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test, which exit would run and flush a second time.
        _exit(127);
    }
}

TReferee::~TReferee() {
    // FPid is -1 after Wait or a failed fork, and kill with -1 would go to every process the test
    // may signal.
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

void TReferee::Signal(int sig) {
    if (FPid > 0) kill(FPid, sig);
}

// This shows only what the child has flushed to the file, so a test looking for a line should
// poll.
std::string TReferee::OutSoFar() const { return ReadFileText(FOutPath); }

std::string TReferee::ErrSoFar() const { return ReadFileText(FErrPath); }

TRefereeRun TReferee::Wait(std::chrono::seconds timeout) {
    TRefereeRun run;
    const auto deadline = FStart + timeout;
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child runs and its pid once it has ended, so the
        // loop checks every 5 ms until then or the deadline.
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.TimedOut = true;
            kill(FPid, SIGKILL);
            // The second wait blocks, but only until the kill takes effect; it also reaps the
            // child so that no zombie stays behind.
            waitpid(FPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
    // Death by a signal has no exit code and is reported as -1.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    run.Out = ReadFileText(FOutPath);
    run.Err = ReadFileText(FErrPath);
    return run;
}

TXvfb::TXvfb() {
    int fds[2];
    // Without a pipe FDisplay stays empty, so Ok() is false and no server is started.
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
        close(fds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        const std::string fd = std::to_string(fds[1]);
        // With -displayfd the server picks a free display itself and writes its number to the pipe
        // when it is ready. That avoids clashes between parallel tests and any guess at a start-up
        // delay.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its write end before reading. Otherwise, if Xvfb cannot be executed,
    // the pipe would never report its end and the read would block for good.
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    // "99" becomes ":99". When the child ended without writing a number, the display stays empty
    // and Ok() is false.
    if (!number.empty()) FDisplay = ":" + number;
}

TXvfb::~TXvfb() {
    if (FPid > 0) {
        // SIGTERM rather than SIGKILL gives the server the chance to remove its lock file and
        // socket.
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
}

std::string TXvfb::Shell(const std::string& command) const {
    // The DISPLAY prefix covers one simple command, so a pipeline or list would run its later
    // parts without it. Errors are discarded, and a failing tool looks like one that printed
    // nothing.
    const std::string full = "DISPLAY=" + FDisplay + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(full.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::vector<unsigned long> TXvfb::FindWindows(const std::string& title) const {
    // xwininfo lists every window with its title, message boxes included.
    const std::string tree = Shell("xwininfo -root -tree");
    // The quotes and the colon are part of the search, so a title that only contains this one does
    // not match.
    const std::string needle = "\"" + title + "\":";
    std::vector<unsigned long> windows;
    for (std::size_t at = 0; (at = tree.find(needle, at)) != std::string::npos; at += needle.size()) {
        // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
        const std::size_t lineStart = tree.rfind('\n', at) + 1;
        // The id leads the line, as in 0x200003 "Title":, and strtoul skips the indentation and
        // stops at the space. A line without an id gives 0 and is left out.
        const unsigned long window = std::strtoul(tree.c_str() + lineStart, nullptr, 16);
        if (window != 0) windows.push_back(window);
    }
    return windows;
}

unsigned long TXvfb::FindWindow(const std::string& title) const {
    const auto windows = FindWindows(title);
    return windows.empty() ? 0 : windows.front();
}

std::uint32_t TXvfb::TImage::Pixel(int x, int y) const {
    // The high byte is set here and zero in every real pixel, so a point outside the image equals
    // no colour a test expects.
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFFu;
    // Rows are stored without padding, three bytes a pixel: at width 1024, the point (2, 1) starts
    // at (1024 + 2) * 3 = 3078.
    const std::size_t i = (static_cast<std::size_t>(y) * Width + x) * 3;
    return (std::uint32_t{Rgb[i]} << 16) | (std::uint32_t{Rgb[i + 1]} << 8) | Rgb[i + 2];
}

TXvfb::TImage TXvfb::Screenshot() const {
    TImage image;
    const std::string ppm = Shell("import -window root -depth 8 ppm:-");
    int maxValue = 0, consumed = 0;
    // %n stores how many characters the header took and is not counted in the result, hence 3 for
    // four arguments.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &image.Width, &image.Height, &maxValue, &consumed) != 3)
        return {};
    // Exactly one whitespace byte separates the header from the pixels: for "P6\n1024 768\n255\n"
    // consumed is 15 and the pixels start at 16. Skipping more could swallow pixels that look like
    // whitespace.
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    const std::size_t size = static_cast<std::size_t>(image.Width) * image.Height * 3;
    // A cut-off picture becomes an empty image, for which Pixel gives its outside value
    // everywhere.
    if (maxValue != 255 || ppm.size() < start + size) return {};
    image.Rgb.assign(ppm.begin() + static_cast<long>(start), ppm.begin() + static_cast<long>(start + size));
    return image;
}

TWindowInfo WindowGeometry(const TXvfb& x, unsigned long window) {
    TWindowInfo geometry;
    // All fields are read anew on each try, so the result comes from the same report that says the
    // window is viewable. If that never happens, the last values read are returned, -1 for a field
    // that was not found.
    WaitUntil([&] {
        const std::string info = x.Shell("xwininfo -id " + std::to_string(window));
        auto field = [&](const std::string& name) {
            const auto at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        geometry.X = field("Absolute upper-left X:");
        geometry.Y = field("Absolute upper-left Y:");
        geometry.Width = field("Width:");
        geometry.Height = field("Height:");
        return info.find("Map State: IsViewable") != std::string::npos;
    });
    return geometry;
}

std::string WriteScript(const std::string& path, const std::string& body) {
    WriteFileText(path, "#!/bin/sh\n" + body + "\n");
    // The script is executed directly by its path, which needs the execute permission.
    chmod(path.c_str(), 0755);
    return path;
}

bool ProcessAlive(int pid) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain ") ", so the last ')' is the
    // one to trust. In "12 (a) b) S 1" the state S is two characters after it.
    const auto close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

std::vector<int> ProcessesWith(const std::string& marker) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders with all-digit names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFileText(entry.path().string() + "/cmdline");
        for (char& ch : cmdline) {
            // The arguments are separated by null bytes; with spaces instead, a marker such as
            // "--turns 8" can span two of them.
            if (ch == '\0') ch = ' ';
        }
        if (cmdline.find(marker) != std::string::npos && ProcessAlive(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

TArena::TArena(const std::vector<std::string>& args, const std::string& cwd)
    : FOutPath(cwd + "/arena.stdout"), FErrPath(cwd + "/arena.stderr") {
    std::vector<std::string> argv{ARENA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers = Pointers(argv);
    FPid = fork();
    if (FPid == 0) {
        const int out = open(FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        // execv passes on the test's environment as it is. Standard input and the process group
        // are inherited too, unlike for a referee.
        execv(pointers[0], pointers.data());
        _exit(127);
    }
}

TArena::~TArena() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

void TArena::Signal(int sig) { kill(FPid, sig); }

TArenaRun TArena::Wait(std::chrono::seconds timeout) {
    TArenaRun run;
    int status = 0;
    const bool exited = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, timeout);
    if (!exited) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
    }
    FPid = -1;
    // Testing exited first gives -1 after a timeout even if the arena ended by itself just before
    // the kill reached it.
    run.ExitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFileText(FOutPath);
    run.Err = ReadFileText(FErrPath);
    return run;
}

bool CanSignal(int) { return true; }

std::string SkipReason(const std::string&) { return ""; }

std::string BuildPath(const std::string& path) { return path; }

std::string BundledBot(const std::string& name) { return std::string(PLAYERS_BIN_DIR) + "/" + name; }

std::string ScriptedPlayer(const std::string& dir, const std::string& name, const std::string& flags) {
    // exec replaces the shell, so the player runs under the pid that was started and receives its
    // signals. The flags become shell text, so quotes inside them are interpreted by the shell.
    return WriteScript(dir + "/" + name + ".sh",
                       "exec " + std::string(FIXTURE_DIR) + "/scripted_player " + flags);
}

std::string TXvfb::Missing() { return "Xvfb is not available"; }
#endif

TRefereeRun RunHeadless(const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::seconds timeout) {
    // nullopt removes both variables, so the run is headless even when the test is started from a
    // desktop session.
    TReferee referee(args, cwd, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    return referee.Wait(timeout);
}

TArenaRun RunArena(const std::vector<std::string>& args, const std::string& cwd) {
    TArena arena(args, cwd);
    return arena.Wait();
}
