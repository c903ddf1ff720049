// The install-status log as any INI text: the unsent lines it yields.
#include "enrol/install/install_log.h"

#include "platform/testing/fuzz_device.h"
#include "platform/config/ini_cache.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr WCHAR kLog[] = u"\\IPSM\\Remote Tidewarden.log";

std::filesystem::path PrepareDevice() {
    std::filesystem::path fs = platform_testing::FuzzDeviceFs();
    std::filesystem::create_directories(fs / "IPSM");
    platform_testing::KeepFileLockRecord(kLog);
    return fs / "IPSM" / "Remote Tidewarden.log";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = PrepareDevice();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    {
        CLogMgrDevice log(kLog);
        MB lines;
        int sent = 0;
        log.LoadLog(lines, &sent);
    }
    // The input's profile goes with it: an input that left its allocations to
    // the next would be taken for a possible leak and run twice.
    Ini::RemoveProfile(kLog, TRUE);
    return 0;
}
