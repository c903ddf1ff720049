// One copy at a time, and no run at all once the full agent is installed.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

// The registry below key, one line per key and value.
void DumpKey(HKEY key, const std::string& path, std::string& out) {
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        DWORD nameChars = 300;
        BYTE data[4096];
        DWORD bytes = sizeof data;
        DWORD type = 0;
        if (RegEnumValue(key, i, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out += path + "=" + ce::Utf16ToUtf8(name) + ":" + std::to_string(type) + ":" +
               std::string(reinterpret_cast<char*>(data), bytes) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        DWORD nameChars = 300;
        if (RegEnumKeyEx(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        DumpKey(sub, path + "\\" + ce::Utf16ToUtf8(name), out);
        RegCloseKey(sub);
    }
}

// The device's files (but the log) and its registry.
std::string DeviceState(const FreshDevice& device) {
    std::string state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(device.Fs())) {
        std::string name = std::filesystem::relative(entry.path(), device.Fs()).string();
        if (name == "EnrolAgent.log") continue;
        state += name + (entry.is_regular_file() ? "=" + ReadHostFile(entry.path()) : "/") + "\n";
    }
    DumpKey(HKEY_LOCAL_MACHINE, "HKLM", state);
    DumpKey(HKEY_CURRENT_USER, "HKCU", state);
    return state;
}

void CreateKey(LPCWSTR path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void PlaceLinkstarter(const FreshDevice& device) {
    std::filesystem::create_directories(device.Fs() / "Windows" / "Startup");
    std::ofstream(device.Fs() / "Windows" / "Startup" / "Linkstarter.exe") << "loader";
}

TEST(InstancesTest, ASecondCopyEndsAtOnceAndTouchesNothing) {
    FreshDevice device("100");
    PlaceBootstrapFile();
    Program first({});
    ASSERT_TRUE(first.WaitFor([&] { return !LinesWith(ReadLog(device), kAttempt).empty(); }));
    std::string before = DeviceState(device);

    Program second({"-m", "x"});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(DeviceState(device) == before);
    std::vector<LogLine> lines = ReadLog(device);
    std::vector<LogLine> refused =
        LinesWith(lines, " already exists, cannot open more than one instance");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, "ERROR");

    // The first copy goes on with its passes.
    size_t attempts = LinesWith(lines, kAttempt).size();
    EXPECT_TRUE(
        first.WaitFor([&] { return LinesWith(ReadLog(device), kAttempt).size() > attempts; }));
}

TEST(InstancesTest, AnInstalledAgentEndsTheRunWithOne) {
    const LPCWSTR keys[] = {
        u"SOFTWARE\\Apps\\Bexa Fleetwarden Device Agent",
        u"SOFTWARE\\Apps\\Darvo Field Device Overseer Device Agent",
        u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent",
    };
    for (LPCWSTR key : keys) {
        SCOPED_TRACE(ce::Utf16ToUtf8(key));
        FreshDevice device("100");
        CreateKey(key);
        PlaceLinkstarter(device);
        Program run({});
        EXPECT_EQ(run.Wait(), 1);
        std::string journal = ce::JournalRead();
        EXPECT_NE(journal.find("Agent was already installed."), std::string::npos) << journal;
        EXPECT_NE(journal.find("Error"), std::string::npos);
        EXPECT_TRUE(LinesWith(ReadLog(device), kAttempt).empty());
    }
}

TEST(InstancesTest, HalfAnAgentIsNoAgent) {
    struct Case {
        bool key;
        bool loader;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + std::to_string(c.loader));
        FreshDevice device("100");
        PlaceBootstrapFile();
        if (c.key) CreateKey(u"SOFTWARE\\Apps\\Bexa Fleetwarden Device Agent");
        if (c.loader) PlaceLinkstarter(device);
        Program run({});
        EXPECT_TRUE(run.WaitFor([&] { return !LinesWith(ReadLog(device), kAttempt).empty(); }));
        run.Stop();
        EXPECT_EQ(ce::JournalRead().find("Agent was already installed."), std::string::npos);
    }
}

} // namespace
