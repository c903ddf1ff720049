// The program's texts come from the resource libraries of the device.
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

TEST(ResourceTextsTest, UsageNamesTheProgramFromTheLanguageLibrary) {
    FreshDevice device("100");
    Program run({"-f", "only-one-file"});
    EXPECT_EQ(run.Wait(), 0);
    std::vector<LogLine> lines = ReadLog(device);
    EXPECT_EQ(
        LinesWith(lines, "Usage:  Remote Tidewarden -f <Tagstage Data File> <Credential INI File>")
            .size(),
        1u);
}

TEST(ResourceTextsTest, AnUnusableLanguageLibraryEndsTheProgramWithAFailure) {
    FreshDevice device("100");
    std::filesystem::create_directories(device.Fs() / "Windows");
    std::ofstream(device.Fs() / "Windows" / "TSRes0409.dll") << "not a library";
    Program run({"-f", "only-one-file"});
    EXPECT_EQ(run.Wait(), 1);
    std::string journal = ce::JournalRead();
    EXPECT_NE(
        journal.find("MessageBox \"Error\" \"Cannot load resource library\\n (11), exiting.\""),
        std::string::npos)
        << journal;
}

} // namespace
