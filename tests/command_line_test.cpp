// What the program makes of its command line, bad input included.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

TEST(CommandLineTest, OptionsThatEndTheProgramEarly) {
    struct Case {
        std::vector<std::string> args;
        std::string logged; // empty: nothing in particular
    } cases[] = {
        {{"-m", "x"}, ""},
        {{"/M", "1"}, ""},
        {{"-f", "only-one-file"}, "Incorrect Usage of '-f' parameter"},
        {{"-f", "data", "cred", "extra"}, "Incorrect Usage of '-f' parameter"},
        {{"-f", "data", "cred"}, "Username and/or Password failed to decrypt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        FreshDevice device("100");
        Program run(c.args);
        EXPECT_EQ(run.Wait(), 0);
        std::vector<LogLine> lines = ReadLog(device);
        EXPECT_TRUE(LinesWith(lines, kAttempt).empty());
        if (!c.logged.empty()) {
            EXPECT_EQ(LinesWith(lines, c.logged).size(), 1u);
        }
    }
}

TEST(CommandLineTest, AFolderWithABlankIsTheWholeLine) {
    FreshDevice device("100");
    PlaceBootstrapFile();
    ce::ProfileSet("Volumes", "List", "\\Storage Card");
    Program run({"\\Storage", "Card\\Agent"});
    ASSERT_TRUE(run.WaitFor([&] { return !LinesWith(ReadLog(device), kAttempt).empty(); }));
    run.Stop();
    EXPECT_TRUE(std::filesystem::is_directory(device.Fs() / "Storage Card" / "Agent"));
}

TEST(CommandLineTest, UnusableAgentFoldersAreRefused) {
    const std::string tooLong = "\\" + std::string(300, 'd');
    const std::vector<std::string> folders = {
        "\\\\server\\share\\agent", "\\..\\..\\outside", "relative\\agent", tooLong, "\\IPSM\\a:b",
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        FreshDevice device("100");
        Program run({folder});
        EXPECT_EQ(run.Wait(), 0);
        std::vector<LogLine> lines = ReadLog(device);
        std::vector<LogLine> refused = LinesWith(lines, "Invalid agent folder");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].level, "ERROR");
        EXPECT_TRUE(LinesWith(lines, kAttempt).empty());
        EXPECT_FALSE(std::filesystem::exists(device.Root().parent_path() / "outside"));
        EXPECT_FALSE(std::filesystem::exists(device.Root() / "outside"));
    }
}

} // namespace
