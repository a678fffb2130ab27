// Contest mode's settings as the referee takes them from BRICKFELL_ISOLATE, and sizes in words.
#include "match/isolation_setup.h"

#include <gtest/gtest.h>

namespace {

// Units are powers of 1024 however they are spelt: "2gb" is 2 << 30, or 2147483648 bytes, and
// "512M" equals "512MiB".
TEST(IsolationSetting, SizesInBinaryUnits) {
    const struct {
        const char* Text;
        // Empty when the text must be refused; "0" is a valid size of zero bytes and has to stay
        // distinct from that.
        std::optional<std::int64_t> Bytes;
    } cases[] = {
        {"1000", 1000},
        {"64k", 64 << 10},
        {"512M", 512 << 20},
        {"512MiB", 512 << 20},
        {"1G", std::int64_t{1} << 30},
        {"2gb", std::int64_t{2} << 30},
        {"0", 0},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"-1M", std::nullopt},
        {"1.5G", std::nullopt},
        {"1X", std::nullopt},
        {"99999999999T", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSize(c.Text), c.Bytes) << c.Text;
}

// An empty result has two meanings, told apart by the error text: still empty, the mode is off;
// filled in, the setting was bad.
TEST(IsolationSetting, OffDefaultsOrEachSetting) {
    std::string error;
    EXPECT_FALSE(ParseIsolationSetting("", error));
    EXPECT_FALSE(ParseIsolationSetting("0", error));
    EXPECT_EQ(error, "");

    const auto defaults = ParseIsolationSetting("1", error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->Limits.MemoryBytes, std::int64_t{1} << 30);
    EXPECT_EQ(defaults->Limits.Processes, 64);
    EXPECT_FALSE(defaults->Limits.Network);
    EXPECT_TRUE(defaults->Users.empty());

    // The two literals join into one text, so the last setting reads "cgroups=2". Users are split
    // at the colon and keep their order, and memory takes the same units as a size: 256M is 256 <<
    // 20 bytes.
    const auto all = ParseIsolationSetting(
        "users=alice:bob,memory=256M,processes=8,open-files=32,file-size=0,network=on,folders=shared,cgroups="
        "2",
        error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->Users, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(all->Limits.MemoryBytes, 256 << 20);
    EXPECT_EQ(all->Limits.Processes, 8);
    EXPECT_EQ(all->Limits.OpenFiles, 32);
    EXPECT_EQ(all->Limits.FileSizeBytes, 0);
    EXPECT_TRUE(all->Limits.Network);
    EXPECT_EQ(all->Folders, TFolderMode::Shared);
    EXPECT_EQ(all->GroupVersion, 2);
}

// "1" asks for the defaults only when it stands alone; as an item in a list it is a bad setting
// like the others.
TEST(IsolationSetting, BadSettingsAreNamed) {
    const struct {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"memory=lots", "bad setting \"memory=lots\""},     {"processes=-3", "bad setting \"processes=-3\""},
        {"users=alice", "bad setting \"users=alice\""},     {"users=alice:", "bad setting \"users=alice:\""},
        {"network=maybe", "bad setting \"network=maybe\""}, {"memory", "bad setting \"memory\""},
        {"colour=blue", "unknown setting \"colour\""},      {"1,memory=1G", "bad setting \"1\""},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that a message left by an earlier row cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(ParseIsolationSetting(c.Text, error)) << c.Text;
        // Only the start is compared, which leaves the message free to go on after the quoted
        // setting.
        EXPECT_TRUE(error.starts_with(c.Error)) << c.Text << ": " << error;
    }
}

TEST(IsolationSetting, LimitsInWords) {
    EXPECT_EQ(LimitsText(TBotLimits{}),
              "memory 1 GiB, processes 64, open files 256, file size 256 MiB, no network");
    // The values are positional, so reordering the fields would change what this tests. A limit of
    // 0 is worded as no limit, and 1500 is not a whole number of KiB, so it stays in bytes.
    EXPECT_EQ(LimitsText(TBotLimits{0, 0, 0, 1500, true}),
              "memory no limit, processes no limit, open files no limit, file size 1500 bytes, network kept");
}

}  // namespace

#ifdef _WIN32
namespace {
TEST(IsolationSetting, RefusedOnWindowsWithAReason) {
    std::string error;
    EXPECT_EQ(SetUpIsolation(TIsolationRequest{}, 2, error), nullptr);
    EXPECT_EQ(error, "contest mode (players as users of their own) is not available on Windows");
}
}  // namespace
#endif
