#include "platform/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// Our own CreateProcess and DeleteFile, not the macros for the system's.
#undef CreateProcess
#undef DeleteFile
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace {
namespace fs = std::filesystem;

// Links need a privilege on Windows and FIFOs do not exist there: files, hidden and read-only ones, and
// folders on both sides, links on POSIX.
TEST(DeleteFilesIn, RemovesFilesAndLinksButNoFolderAndNothingOutside) {
    TTempDir dir;
    const std::string folder = dir / "communication";
    ASSERT_FALSE(DirectoryExists(folder));
    ASSERT_TRUE(CreateDir(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    fs::create_directory(dir / "outside");
    WriteFileText(dir / "outside/keep.txt", "keep");
    WriteFileText(folder + "/1234.in", "3\r\n");
    WriteFileText(folder + "/read-only", "x");
#ifdef _WIN32
    WriteFileText(folder + "/hidden", "x");
    SetFileAttributesA((folder + "/hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA((folder + "/read-only").c_str(), FILE_ATTRIBUTE_READONLY);
#else
    WriteFileText(folder + "/.hidden", "x");
    chmod((folder + "/read-only").c_str(), 0444);
    fs::create_symlink(dir / "outside", folder + "/link-to-folder");
    fs::create_symlink(dir / "outside/keep.txt", folder + "/link-to-file");
    fs::create_symlink(dir / "nowhere", folder + "/dangling");
#endif
    fs::create_directory(folder + "/sub");
    WriteFileText(folder + "/sub/inner.out", "1");

    DeleteFilesIn(folder);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::exists(folder + "/sub/inner.out"));
    EXPECT_EQ(ReadFileText(dir / "outside/keep.txt"), "keep");
}

#ifndef _WIN32
TEST(WriteMessageFile, ReplacesContentsButNeverFollowsALinkOrWritesAFolder) {
    TTempDir dir;
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "0123456789"));
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "3\r\n"));
    EXPECT_EQ(ReadFileText(dir / "1.in"), "3\r\n");

    WriteFileText(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "2.in");
    EXPECT_FALSE(WriteMessageFile(dir / "2.in", "3\r\n"));
    EXPECT_EQ(ReadFileText(dir / "victim"), "precious");

    fs::create_directory(dir / "3.in");
    EXPECT_FALSE(WriteMessageFile(dir / "3.in", "3\r\n"));
    ASSERT_EQ(mkfifo((dir / "4.in").c_str(), 0644), 0);
    EXPECT_FALSE(WriteMessageFile(dir / "4.in", "3\r\n"));  // no reader: must not block
}

// An isolated player's ".in" is given to it, readable by it alone; in the folder it owns, a hard link it
// made to someone else's file is not written through.
TEST(WriteMessageFile, GivesTheFileToItsOwnerButNeverWritesAnotherOwnersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root: not run";
    TTempDir dir;
    constexpr uid_t Player = 54321, Other = 54322;
    ASSERT_TRUE(WriteMessageFile(dir / "1.in", "3\r\n", Player));
    struct stat st {};
    ASSERT_EQ(stat((dir / "1.in").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Player);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "4\r\n", Player));  // its own already: written again
    EXPECT_EQ(ReadFileText(dir / "1.in"), "4\r\n");

    WriteFileText(dir / "victim", "precious");
    ASSERT_EQ(chown((dir / "victim").c_str(), Other, Other), 0);
    ASSERT_EQ(link((dir / "victim").c_str(), (dir / "2.in").c_str()), 0);
    EXPECT_FALSE(WriteMessageFile(dir / "2.in", "3\r\n", Player));
    EXPECT_EQ(ReadFileText(dir / "victim"), "precious");
    ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Other);
}

#else
TEST(WriteMessageFile, ReplacesContentsButNeverWritesAFolderOrAFileHeldExclusively) {
    TTempDir dir;
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "0123456789"));
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "3\r\n"));
    EXPECT_EQ(ReadFileText(dir / "1.in"), "3\r\n");

    fs::create_directory(dir / "3.in");
    EXPECT_FALSE(WriteMessageFile(dir / "3.in", "3\r\n"));

    // A bot reading its .in with the C runtime shares it: the referee can write it meanwhile.
    FILE* reader = std::fopen((dir / "1.in").c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(WriteMessageFile(dir / "1.in", "5\r\n"));
    std::fclose(reader);
    const HANDLE exclusive =
        CreateFileA((dir / "1.in").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteMessageFile(dir / "1.in", "6\r\n"));  // a sharing violation, not a wait
    CloseHandle(exclusive);
    EXPECT_EQ(ReadFileText(dir / "1.in"), "5\r\n");
}

// The share modes stand in for the lease: a .out is read only when nobody has it open for writing, and
// nobody can open it for writing while it is read.
TEST(TReadFile, OpensOnlyWhenNoWriterHasTheFileAndKeepsWritersOut) {
    TTempDir dir;
    const std::string path = dir / "7.out";
    const DWORD shares[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    for (const DWORD share : shares) {
        const HANDLE writer =
            CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        WriteFile(writer, "2\r\n", 3, &wrote, nullptr);
        TReadFile file;
        EXPECT_FALSE(file.Open(path)) << "share mode " << share;
        CloseHandle(writer);
        EXPECT_TRUE(file.Open(path)) << "share mode " << share;
    }

    TReadFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // A second reader is let in, as a second lease would be.
    TReadFile second;
    EXPECT_TRUE(second.Open(path));

    char start[2] = {};
    EXPECT_EQ(file.ReadStart(start, sizeof start), 2u);
    char all[8] = {};
    EXPECT_EQ(file.Read(all, sizeof all), 3u);  // ReadStart moved nothing
    EXPECT_EQ(std::string(all, 3), "2\r\n");
    EXPECT_EQ(file.Read(all, sizeof all), 0u);
    file.Close();
    second.Close();
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(file.Open(path));
    EXPECT_FALSE(file.Open(dir.Path()));
}
#endif
}  // namespace
