/*
 * Holds the reason WhyProgramCannotStart gives for a program against what the system does when
 * CreateProcess starts the same one. Each case describes a folder to build, the reason expected
 * and whether the start works; the one test body builds the folder, asks for the reason, then
 * makes a real start from it. The table of cases differs by platform, while the helpers, the case
 * type and the test body are shared. A new case needs both answers, as neither is worked out from
 * the other.
 */
#include "exchange/program_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "platform/process.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;

// The file has to exist before its mode can be set. fs::permissions replaces the whole mode by
// default, so the result is exactly perms, whatever the umask left on the new file.
void MakeFile(const TTempDir& dir, const std::string& name, const std::string& text, fs::perms perms) {
    WriteFileText(dir / name, text);
    fs::permissions(dir / name, perms);
}

constexpr auto Executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
// Mode 0600: with no execute bit for anyone, exec refuses the file even to root, so the cases hold
// whoever runs the tests.
constexpr auto ReadWrite = fs::perms::owner_read | fs::perms::owner_write;

// Each case makes "bot" (or not) in a folder of its own; the bot is named relative to that folder.
struct TProgramCase {
    // Also becomes the end of the test's name, so it must stay unique once each character but
    // letters and digits turns into an underscore.
    std::string Name;
    std::function<void(const TTempDir&)> Make;
    // No value for a program with nothing wrong; an empty string would not compare equal to that.
    std::optional<std::string> Why;
    bool Starts;  // what exec itself does with it, checked too: a reason given for a program that would run
                  // (or none for one that cannot) is a fault
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TProgramCase; a failure then shows the case's name instead of its raw bytes.
void PrintTo(const TProgramCase& c, std::ostream* os) { *os << c.Name; }

// The lambda runs when the test does, after the arguments are gone, so it captures text and perms
// by copy.
std::function<void(const TTempDir&)> Script(const std::string& text, fs::perms perms = Executable) {
    return [=](const TTempDir& dir) { MakeFile(dir, "bot", text, perms); };
}

class ProgramCheckTest : public testing::TestWithParam<TProgramCase> {};

TEST_P(ProgramCheckTest, NamesTheReasonExecRefusesTheProgram) {
    const auto& c = GetParam();
    TTempDir dir;
    c.Make(dir);
    EXPECT_EQ(WhyProgramCannotStart("bot", dir.Path()), c.Why);
    const TProcessInformation info = CreateProcess("bot", dir.Path());
    EXPECT_EQ(info.Process != 0, c.Starts) << info.Error;
    // Both checks above are EXPECT, not ASSERT, so a mismatch still gets here and a started child
    // is not left behind. A refused start comes through as well, with Process 0.
    ReapProcess(info.Process);
}

#ifdef _WIN32
// No mode bits, FIFOs or scripts: a program is a PE file, which CreateProcess looks at itself.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramCheckTest,
    testing::Values(TProgramCase{"program",
                                 [](const TTempDir& dir) {
                                     fs::copy_file(std::string(FIXTURE_DIR) + "/process_probe.exe",
                                                   dir / "bot");
                                 },
                                 std::nullopt, true},
                    TProgramCase{"missing", [](const TTempDir&) {}, "no such file", false},
                    TProgramCase{"directory", [](const TTempDir& dir) { fs::create_directory(dir / "bot"); },
                                 "a directory, not a program", false},
                    TProgramCase{"missing interpreter", Script("#!/usr/bin/no-such-python\n"),
                                 "#!/usr/bin/no-such-python: interpreter not found", false},
                    TProgramCase{"windows line ends", Script("#!/bin/sh\r\nexit 0\r\n"),
                                 "the #! line ends in a carriage return (Windows line ends?)", false},
                    TProgramCase{"no hash-bang line", Script("echo hello\n"),
                                 "no #! line (a script must start with one, such as #!/bin/sh)", false},
                    TProgramCase{"empty", Script(""), "an empty file, not a program", false}),
    [](const testing::TestParamInfo<TProgramCase>& info) {
        // GoogleTest takes only letters, digits and underscores here, so "no hash-bang line"
        // becomes no_hash_bang_line. The cast matters because isalnum is undefined for a negative
        // char.
        std::string name;
        for (const char c : info.param.Name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });
#else
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramCheckTest,
    testing::Values(
        TProgramCase{"script", Script("#!/bin/sh\nexit 0\n"), std::nullopt, true},
        TProgramCase{"binary", [](const TTempDir& dir) { fs::copy_file("/bin/true", dir / "bot"); },
                     std::nullopt, true},
        // A relative interpreter is found from the program's working folder, not from ours.
        TProgramCase{"relative interpreter",
                     [](const TTempDir& dir) {
                         fs::create_symlink("/bin/sh", dir / "sh");
                         // Only sh is the interpreter; -e is its argument and must not count as
                         // part of the name looked up.
                         MakeFile(dir, "bot", "#!sh -e\nexit 0\n", Executable);
                     },
                     std::nullopt, true},
        TProgramCase{"missing", [](const TTempDir&) {}, "no such file", false},
        TProgramCase{"dangling link", [](const TTempDir& dir) { fs::create_symlink("gone", dir / "bot"); },
                     "no such file", false},
        TProgramCase{"directory", [](const TTempDir& dir) { fs::create_directory(dir / "bot"); },
                     "a directory, not a program", false},
        TProgramCase{"fifo", [](const TTempDir& dir) { mkfifo((dir / "bot").c_str(), 0755); },
                     "not a regular file", false},
        TProgramCase{"no execute bit", Script("#!/bin/sh\nexit 0\n", ReadWrite), "not executable (chmod +x?)",
                     false},
        TProgramCase{"missing interpreter", Script("#!/usr/bin/no-such-python\n"),
                     "#!/usr/bin/no-such-python: interpreter not found", false},
        TProgramCase{"missing interpreter with an argument", Script("#! \t/nowhere/python3 -u\n"),
                     "#!/nowhere/python3: interpreter not found", false},
        TProgramCase{"interpreter is a directory", Script("#!/tmp\n"),
                     "#!/tmp: the interpreter is a directory", false},
        TProgramCase{"interpreter not executable",
                     [](const TTempDir& dir) {
                         // The bot itself is executable here, which leaves the interpreter's mode
                         // as the one thing that can stop the start.
                         MakeFile(dir, "interp", "#!/bin/sh\n", ReadWrite);
                         MakeFile(dir, "bot", "#!interp\n", Executable);
                     },
                     "#!interp: the interpreter is not executable (chmod +x?)", false},
        TProgramCase{"windows line ends", Script("#!/bin/sh\r\nexit 0\r\n"),
                     "the #! line ends in a carriage return (Windows line ends?)", false},
        // exec succeeds here and env fails on "sh\r": a reason all the same, for the arena to refuse it.
        TProgramCase{"windows line ends after an argument", Script("#!/usr/bin/env sh\r\nexit 0\r\n"),
                     "the #! line ends in a carriage return (Windows line ends?)", true},
        TProgramCase{"no hash-bang line", Script("echo hello\n"),
                     "no #! line (a script must start with one, such as #!/bin/sh)", false},
        TProgramCase{"empty", Script(""), "an empty file, not a program", false},
        TProgramCase{"no interpreter named", Script("#!  \nexit 0\n"), "the #! line names no interpreter",
                     false}),
    [](const testing::TestParamInfo<TProgramCase>& info) {
        std::string name;
        for (const char c : info.param.Name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });
#endif
}  // namespace
