// The reset recorder: every reset request reaches the journal with its
// arguments; a restart ends the process with the restart status; profile.ini
// makes any request fail with a chosen error. Requests that restart run in a
// child process.
#include "ce/ce.h"

#include "ce/testing/child_process.h"
#include "ce/testing/fake_vendor_library.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"

#include <gtest/gtest.h>

#include <cstring>

using ce::testing::ChildProcess;
using ce::testing::FreshDevice;

namespace {

using PowerFn = DWORD (*)(LPCWSTR, DWORD, DWORD);
using CleanBootFn = BOOL (*)();

FARPROC Coredll(LPCWSTR name) {
    return GetProcAddress(LoadLibrary(u"Coredll.dll"), name);
}

// Child: one request named by its argument, then "survived".
int RunRequest() {
    const std::string& what = ce::testing::ChildCommand().at(1);
    if (what == "hal-reboot") {
        KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr);
    } else if (what == "power-reset") {
        auto power = reinterpret_cast<PowerFn>(Coredll(u"SetSystemPowerState"));
        power(nullptr, POWER_STATE_RESET, POWER_FORCE);
    } else if (what == "lxe-boot") {
        HMODULE lib = LoadLibrary(u"LXEAPI.dll");
        auto boot = reinterpret_cast<int (*)()>(GetProcAddress(lib, u"LXEBoot"));
        if (boot) ce::testing::TellParent("answer " + std::to_string(boot()));
    }
    ce::testing::TellParent("survived");
    return 0;
}

const bool g_registered = ce::testing::RegisterChildJob("reset-request", RunRequest);

} // namespace

TEST(ResetRecorder, RestartingRequestsEndTheProcessAtOnce) {
    for (const char* what : {"hal-reboot", "power-reset"}) {
        SCOPED_TRACE(what);
        FreshDevice device;
        ChildProcess child("reset-request", {what});
        EXPECT_EQ(child.ReadLine(), "");
        EXPECT_EQ(child.Wait(), ce::kDeviceRestartExitCode);
        EXPECT_EQ(ce::JournalRead(), std::string(what) == "hal-reboot"
                                         ? "KernelIoControl 0x0101003C: restart\n"
                                         : "SetSystemPowerState null 0x00800000 0x00001000: "
                                           "restart\n");
    }
}

TEST(ResetRecorder, ProfileAnswersEachRequest) {
    FreshDevice device;
    ce::ProfileSet("Reset", "KernelIoControl.0101003C", "50");
    ce::ProfileSet("Reset", "KernelIoControl.010125CC", "ok");
    ce::ProfileSet("Reset", "SetSystemPowerState.reboot", "5");
    ce::ProfileSet("Reset", "SetSystemPowerState.00020000", "ok");
    ce::ProfileSet("Reset", "CleanBoot", "1168");
    ce::ProfileSet("Reset", "VOL.00071C80", "31");

    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), 50u);
    EXPECT_TRUE(KernelIoControl(0x010125CC, nullptr, 0, nullptr, 0, nullptr));
    DWORD selector = 3;
    EXPECT_TRUE(KernelIoControl(0x0101280C, &selector, sizeof selector, nullptr, 0, nullptr));
    auto power = reinterpret_cast<PowerFn>(Coredll(u"SetSystemPowerState"));
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power(u"Reboot", 0, POWER_FORCE), 5u);
    EXPECT_EQ(power(nullptr, POWER_STATE_OFF, POWER_FORCE), 0u);
    EXPECT_EQ(power(u"on", 0, 0), 0u);
    // One module under both spellings, the clean boot by its ordinal.
    auto clean = reinterpret_cast<CleanBootFn>(
        GetProcAddress(LoadLibrary(u"COREDLL.DLL"), MAKEINTRESOURCE(615)));
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(LoadLibrary(u"COREDLL.DLL"), LoadLibrary(u"Coredll.dll"));
    EXPECT_FALSE(clean());
    EXPECT_EQ(GetLastError(), 1168u);
    HANDLE vol =
        CreateFile(u"\\VOL:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(vol, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(vol, 0x00071C80, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 31u);
    CloseHandle(vol);

    EXPECT_EQ(ce::JournalRead(), "KernelIoControl 0x0101003C: error 50\n"
                                 "KernelIoControl 0x010125CC: ok\n"
                                 "KernelIoControl 0x0101280C in 03 00 00 00: ok\n"
                                 "SetSystemPowerState \"Reboot\" 0x00000000 0x00001000: error 5\n"
                                 "SetSystemPowerState null 0x00020000 0x00001000: ok\n"
                                 "SetSystemPowerState \"on\" 0x00000000 0x00000000: ok\n"
                                 "CleanBoot (COREDLL #615): error 1168\n"
                                 "DeviceIoControl \\VOL: 0x00071C80: error 31\n");
}

TEST(ResetRecorder, VolumeCanRefuseToOpen) {
    FreshDevice device;
    ce::ProfileSet("Reset", "VOL.Open", "55");
    HANDLE vol =
        CreateFile(u"\\VOL:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(vol, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 55u);
}

TEST(FakeVendorLibrary, JournalsAnswersAndRestarts) {
    FreshDevice device;
    ASSERT_TRUE(ce::testing::InstallFakeVendorLibrary(device.Fs() / "Windows" / "LXEAPI.dll",
                                                      "LXEAPI.dll"));
    ce::ProfileSet("LXEAPI.dll", "LXEBoot", "0");
    {
        ChildProcess child("reset-request", {"lxe-boot"});
        EXPECT_EQ(child.ReadLine(), "answer 0");
        EXPECT_EQ(child.ReadLine(), "survived");
        EXPECT_EQ(child.Wait(), 0);
    }
    ce::ProfileSet("LXEAPI.dll", "LXEBoot", "restart");
    ChildProcess child("reset-request", {"lxe-boot"});
    EXPECT_EQ(child.ReadLine(), "");
    EXPECT_EQ(child.Wait(), ce::kDeviceRestartExitCode);
    EXPECT_EQ(ce::JournalRead(), "LXEAPI.dll LXEBoot(): 0\nLXEAPI.dll LXEBoot(): restart\n");
}

TEST(FakeVendorLibrary, LeftOutExportsAreMissingAndIoSpaceOutlivesTheProcess) {
    FreshDevice device;
    ASSERT_TRUE(ce::testing::InstallFakeVendorLibrary(device.Fs() / "Windows" / "LXEAPI.dll",
                                                      "LXEAPI.dll", {"LXEBoot"}));
    ASSERT_TRUE(
        ce::testing::InstallFakeVendorLibrary(device.Fs() / "Windows" / "CEDDK.DLL", "CEDDK.DLL"));
    HMODULE lxe = LoadLibrary(u"LXEAPI.dll");
    ASSERT_NE(lxe, nullptr);
    EXPECT_EQ(GetProcAddress(lxe, u"LXEBoot"), nullptr);
    EXPECT_NE(GetProcAddress(lxe, u"LXEBootClear"), nullptr);
    FreeLibrary(lxe);

    HMODULE ceddk = LoadLibrary(u"CEDDK.DLL");
    auto map = reinterpret_cast<PVOID (*)(PHYSICAL_ADDRESS, ULONG, BOOLEAN)>(
        GetProcAddress(ceddk, u"MmMapIoSpace"));
    ASSERT_NE(map, nullptr);
    PHYSICAL_ADDRESS at{};
    at.QuadPart = 0xA01FF000;
    auto* words = static_cast<DWORD*>(map(at, 128, FALSE));
    ASSERT_NE(words, nullptr);
    words[20] = 0x87654321;
    std::string file = ce::testing::ReadHostFile(device.Root() / "iospace-A01FF000.bin");
    ASSERT_EQ(file.size(), 128u);
    DWORD seen = 0;
    std::memcpy(&seen, file.data() + 80, 4);
    EXPECT_EQ(seen, 0x87654321u);
    EXPECT_EQ(ce::JournalRead(), "CEDDK.DLL MmMapIoSpace(0xA01FF000, 128, 0): 1\n");
}
