#include "platform/process.h"

#include <io.h>

#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/win32/win32.h"

// A handle is the player's process id; the process handle kept in the registry until ReapProcess keeps
// the id from being reused. Each player runs in a Job object of its own, made to kill every process in
// it when its last handle closes: ending a player ends its whole tree, and when the referee ends, however
// it ends, the system closes its handles and so ends every player. A process cannot leave the job (no
// breakaway is allowed), so there are no orphans to adopt: the subreaper's services do nothing here.

namespace {
struct TRecord {
    win32::THandleOwner Process;
    win32::THandleOwner MainThread;
    win32::THandleOwner Job;
    std::int64_t CreationTime = 0;
    std::int64_t ExitTime = 0;  // first seen, 0 while running
};

std::mutex RegistryMutex;
std::map<THandle, TRecord>& Registry() {
    static std::map<THandle, TRecord> registry;
    return registry;
}

// Handles are made inheritable only for the time of one CreateProcess, under this lock, and the child is
// given the list of those it may inherit, so that no other child gets them.
std::mutex StartMutex;

// One argument as the C runtime's parser reads it back.
void AppendQuoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        line += arg[i];
    }
    line += '"';
}

HANDLE Inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

HANDLE MakeJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Wine's GetProcessTimes on another process answers with the caller's own times, and its job accounting
// with none: there only the player's main thread can be measured (GetThreadTimes), so a player's other
// threads use CPU unseen. Windows itself reports the whole process.
bool UnderWine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

bool Ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

void Kill(TRecord& record, unsigned exitCode) {
    if (record.Job) TerminateJobObject(record.Job.Get(), exitCode);
    if (record.Process) ::TerminateProcess(record.Process.Get(), exitCode);
}
}  // namespace

void BecomeChildSubreaper() {}

TProcessInformation CreateProcess(const std::string& path, const std::string& directory, int outputFd,
                                  const std::vector<std::string>& args, const TSandboxStart* sandbox) {
    TProcessInformation info;
    if (sandbox != nullptr) {
        info.Error = "contest mode (players as users of their own) is not available on Windows";
        return info;
    }
    // No command line, as the referee has always given: Windows then gives the program its own path as its
    // command line (argv[0]), even for an empty one. Arguments (the arena's) follow that same name.
    std::string commandLine;
    if (!args.empty()) {
        AppendQuoted(commandLine, path);
        for (const std::string& arg : args) {
            commandLine += ' ';
            AppendQuoted(commandLine, arg);
        }
    }
    win32::THandleOwner job(MakeJob());
    if (!job) {
        info.Error = win32::ErrorText(GetLastError());
        return info;
    }
    std::lock_guard startLock(StartMutex);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::THandleOwner input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr));
    const HANDLE output = outputFd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(outputFd)) : nullptr;
    win32::THandleOwner out(Inheritable(outputFd >= 0 ? output : GetStdHandle(STD_OUTPUT_HANDLE)));
    win32::THandleOwner err(Inheritable(outputFd >= 0 ? output : GetStdHandle(STD_ERROR_HANDLE)));
    std::vector<HANDLE> inherited;
    for (const auto* handle : {&input, &out, &err}) {
        if (*handle) inherited.push_back(handle->Get());
    }

    SIZE_T attributesSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
    std::vector<char> attributesMemory(attributesSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesMemory.data());
    const bool listed =
        !inherited.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = out.Get();
    startup.StartupInfo.hStdError = err.Get();
    DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    if (listed) {
        startup.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    // A relative path names the program from the child's working directory, as exec after chdir does.
    std::string program = path;
    if (!directory.empty() && !path.empty() && !IsAbsolutePath(path)) program = directory + "\\" + path;
    PROCESS_INFORMATION process{};
    const std::int64_t created = Monotonic100ns();
    const BOOL started = CreateProcessA(
        program.c_str(), commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, TRUE, flags,
        nullptr, directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &process);
    const DWORD startError = GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!started) {
        info.Error = win32::ErrorText(startError);
        return info;
    }
    TRecord record;
    record.Process = win32::THandleOwner(process.hProcess);
    record.MainThread = win32::THandleOwner(process.hThread);
    record.CreationTime = created;
    // Put in the job before it runs, so that nothing it starts can be outside the job.
    if (!AssignProcessToJobObject(job.Get(), process.hProcess)) {
        info.Error = win32::ErrorText(GetLastError());
        ::TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        return info;
    }
    record.Job = std::move(job);
    ResumeThread(process.hThread);
    const auto id = static_cast<THandle>(process.dwProcessId);
    {
        std::lock_guard lock(RegistryMutex);
        Registry()[id] = std::move(record);
    }
    info.ProcessId = id;
    info.Process = id;
    return info;
}

void TerminateProcess(THandle process, unsigned exitCode) {
    if (process <= 0) return;
    std::lock_guard lock(RegistryMutex);
    auto found = Registry().find(process);
    if (found != Registry().end()) Kill(found->second, exitCode);
}

std::optional<TProcessTimes> GetProcessTimes(THandle process) {
    if (process <= 0) return std::nullopt;
    std::lock_guard lock(RegistryMutex);
    auto found = Registry().find(process);
    if (found == Registry().end()) return std::nullopt;
    TRecord& record = found->second;
    TProcessTimes times;
    if (record.ExitTime == 0 && Ended(record.Process.Get())) record.ExitTime = Monotonic100ns();
    times.CreationTime = record.CreationTime;
    times.ExitTime = record.ExitTime;
    FILETIME creation{}, exit{}, kernel{}, user{};
    FILETIME threadKernel{}, threadUser{};
    if (!UnderWine()) {
        if (!::GetProcessTimes(record.Process.Get(), &creation, &exit, &kernel, &user))
            return times.ExitTime != 0 ? std::optional(times) : std::nullopt;
        times.KernelTime = win32::FileTimeValue(kernel);
        times.UserTime = win32::FileTimeValue(user);
    } else if (GetThreadTimes(record.MainThread.Get(), &creation, &exit, &threadKernel, &threadUser)) {
        // Until the thread runs Wine may answer with another thread's times: one thread cannot have used
        // more than the time since its start.
        const std::int64_t lived =
            (times.ExitTime != 0 ? times.ExitTime : Monotonic100ns()) - record.CreationTime;
        if (win32::FileTimeValue(threadKernel) + win32::FileTimeValue(threadUser) <= lived) {
            times.KernelTime = win32::FileTimeValue(threadKernel);
            times.UserTime = win32::FileTimeValue(threadUser);
        }
    } else if (times.ExitTime == 0) {
        return std::nullopt;
    }
    return times;
}

std::optional<TExitStatus> GetExitStatus(THandle process) {
    if (process <= 0) return std::nullopt;
    std::lock_guard lock(RegistryMutex);
    auto found = Registry().find(process);
    if (found == Registry().end() || !Ended(found->second.Process.Get())) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(found->second.Process.Get(), &code)) return std::nullopt;
    // Windows has no signals: a crash is an exit code too (0xC0000005 for an access violation).
    TExitStatus status;
    status.Code = static_cast<int>(code);
    return status;
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGTERM:
            return "SIGTERM";
        default:
            return std::to_string(signal);
    }
}

void ReapProcess(THandle process) {
    if (process <= 0) return;
    TRecord record;
    {
        std::lock_guard lock(RegistryMutex);
        auto found = Registry().find(process);
        if (found == Registry().end()) return;
        record = std::move(found->second);
        Registry().erase(found);
    }
    Kill(record, 1);
    WaitForSingleObject(record.Process.Get(), INFINITE);
}

void ReapAdoptedOrphans() {}

void TerminateAdoptedOrphans() {}

void TerminateAllProcesses() {
    std::lock_guard lock(RegistryMutex);
    for (auto& [id, record] : Registry()) Kill(record, 1);
}

// Players end with their jobs here: no other child of the referee is ever ended at exit.
void KeepRunningAtExit(THandle /*process*/) {}

std::string ProcessStartTime(std::int32_t pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!ok) return {};
    return std::to_string(win32::FileTimeValue(created));
}
