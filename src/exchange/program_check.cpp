#include "exchange/program_check.h"

#include <string_view>

#include "platform/files.h"

namespace {
std::string InDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty() || IsAbsolutePath(path)) return path;
    return directory + "/" + path;
}

bool SpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The reasons a file is refused before its contents matter, for the program itself or its interpreter.
std::optional<std::string> WhyNotExecutable(const TFileLook& look, bool interpreter) {
    using enum TFileLook::TKind;
    const std::string is = interpreter ? "the interpreter is " : "";
    switch (look.Kind) {
        case Missing:
            return interpreter ? "interpreter not found" : "no such file";
        case Directory:
            return interpreter ? is + "a directory" : "a directory, not a program";
        case Other:
            return is + "not a regular file";
        case Unknown:
            return (interpreter ? "the interpreter " : "") + std::string("cannot be looked at: ") +
                   look.Error;
        case Regular:
            break;
    }
    if (!look.AnyExecuteBit) return is + "not executable (chmod +x?)";
    if (!look.Executable) return is + "not executable by this user, or on a file system mounted noexec";
    return std::nullopt;
}

// The kernel takes the interpreter as the first word after "#!" up to the first space, tab or newline.
std::optional<std::string> WhyNotInterpreted(std::string_view head, const std::string& directory) {
    std::string_view line = head.substr(2, head.find('\n') - 2);
    // A CR is no space to the kernel: it becomes part of the interpreter's name or of its argument.
    if (line.ends_with('\r')) return "the #! line ends in a carriage return (Windows line ends?)";
    std::size_t start = 0;
    while (start < line.size() && SpaceOrTab(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !SpaceOrTab(line[end])) ++end;
    if (start == end) return "the #! line names no interpreter";
    const std::string interpreter(line.substr(start, end - start));
    const auto why = WhyNotExecutable(LookAtFile(InDirectory(interpreter, directory)), true);
    if (!why) return std::nullopt;
    return "#!" + interpreter + ": " + *why;
}
}  // namespace

std::optional<std::string> WhyProgramCannotStart(const std::string& path, const std::string& directory) {
    const TFileLook look = LookAtFile(InDirectory(path, directory));
    if (auto why = WhyNotExecutable(look, false)) return why;
    if (!look.HeadRead) return std::nullopt;
    const std::string_view head = look.Head;
    if (head.starts_with("#!")) return WhyNotInterpreted(head, directory);
    if (head.starts_with(NativeProgramMagic)) return std::nullopt;
    if (head.empty()) return "an empty file, not a program";
    return "no #! line (a script must start with one, such as #!/bin/sh)";
}
