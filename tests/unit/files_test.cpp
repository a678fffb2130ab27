#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {
namespace fs = std::filesystem;

TEST(DeleteFilesIn, RemovesFilesAndLinksButNoFolderAndNothingOutside) {
    TTempDir dir;
    const std::string folder = dir / "communication";
    ASSERT_FALSE(DirectoryExists(folder));
    ASSERT_TRUE(CreateDir(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    fs::create_directory(dir / "outside");
    WriteFileText(dir / "outside/keep.txt", "keep");
    WriteFileText(folder + "/1234.in", "3\r\n");
    WriteFileText(folder + "/.hidden", "x");
    WriteFileText(folder + "/read-only", "x");
    chmod((folder + "/read-only").c_str(), 0444);
    fs::create_directory(folder + "/sub");
    WriteFileText(folder + "/sub/inner.out", "1");
    fs::create_symlink(dir / "outside", folder + "/link-to-folder");
    fs::create_symlink(dir / "outside/keep.txt", folder + "/link-to-file");
    fs::create_symlink(dir / "nowhere", folder + "/dangling");

    DeleteFilesIn(folder);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::exists(folder + "/sub/inner.out"));
    EXPECT_EQ(ReadFileText(dir / "outside/keep.txt"), "keep");
}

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
}  // namespace
