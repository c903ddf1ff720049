#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

class Process : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_{"1000"};

    // A program at fs/<relative> with the given shell body.
    void Program(const std::string& relative, const std::string& body) {
        auto path = device_.Fs() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::string Read(const std::string& name) {
        std::ifstream in(device_.Root() / name);
        std::string s;
        std::getline(in, s);
        return s;
    }
};

TEST_F(Process, ExitCodeIsStillActiveThenRealWhileAHandleIsOpen) {
    Program("Windows/Waiter.exe",
            "while [ ! -f \"$TAGSTAGE_DEVICE_ROOT/go\" ]; do sleep 0.01; done\nexit 7");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(u"\\WINDOWS\\waiter.EXE", nullptr, nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, nullptr, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    HANDLE again = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId);
    ASSERT_NE(again, nullptr);
    std::ofstream(device_.Root() / "go") << "";
    EXPECT_EQ(WaitForSingleObject(again, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 7u);
    HANDLE later = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId); // ended, still held
    EXPECT_TRUE(GetExitCodeProcess(later, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(later);
    CloseHandle(again);
    // With its last handle closed the ended process is gone, as on the device.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ce::JournalRead(), "CreateProcess \\WINDOWS\\waiter.EXE\n");
}

TEST_F(Process, ArgumentsAreSplitOnBlanksAndTheDeviceRootIsPassed) {
    Program("Windows/args.exe",
            "printf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$3\" \"$TAGSTAGE_DEVICE_ROOT\" "
            "> \"$TAGSTAGE_DEVICE_ROOT/out\"");
    std::u16string cmd = u"-a  \"b c\"\td";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(u"\\Windows\\args.exe", cmd.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Read("out"), "4|-a|c\"|" + device_.Root().string());
    Program("Windows/line.exe",
            "printf '%s\\n' \"$TAGSTAGE_COMMAND_LINE\" > \"$TAGSTAGE_DEVICE_ROOT/line\"");
    std::u16string verbatim = u"-a  \"b c\"\t$(d) `e` ;f";
    PROCESS_INFORMATION li{};
    ASSERT_TRUE(CreateProcess(u"line.exe", verbatim.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, nullptr, &li)); // a bare name: the Windows folder's
    EXPECT_EQ(WaitForSingleObject(li.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Read("line"), "-a  \"b c\"\t$(d) `e` ;f");
    CloseHandle(li.hProcess);
    CloseHandle(li.hThread);
    EXPECT_NE(ce::JournalRead().find("CreateProcess \\Windows\\args.exe -a  \"b c\"\td"),
              std::string::npos);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(Process, TerminateGivesTheCode) {
    Program("bin/sleeper", "exec sleep 1000");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(u"\\bin\\sleeper", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, nullptr, &pi));
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 5));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 6)); // already ended
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(Process, FailuresSetTheLastError) {
    struct Case {
        const char16_t* app;
        DWORD error;
    };
    std::filesystem::create_directories(device_.Fs() / "Windows");
    std::filesystem::create_symlink("/bin/sh", device_.Fs() / "Windows" / "sh.exe");
    const Case cases[] = {
        {u"\\Windows\\missing.exe", ERROR_FILE_NOT_FOUND},
        {u"\\Windows", ERROR_ACCESS_DENIED},
        {u"\\..\\..\\bin\\sh", ERROR_FILE_NOT_FOUND}, // ".." stops at the device's root
        {u"\\\\server\\share\\x.exe", ERROR_BAD_NETPATH},
        {u"\\Windows\\sh.exe", ERROR_ACCESS_DENIED}, // a link out of the device
    };
    for (const auto& c : cases) {
        PROCESS_INFORMATION pi{};
        SetLastError(0);
        EXPECT_FALSE(CreateProcess(c.app, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &pi));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ce::JournalRead(), "");
    // only the stand-in's own children answer
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()), nullptr);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 1), nullptr);
}

} // namespace
