// The program's command line and the agent folder taken from it.
#include "enrol/startup/command_line.h"

#include "platform/testing/fuzz_device.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A device root of the fuzzer's own, with the build's resource libraries in
// its Windows folder: a bad "-f" line logs its usage with their texts, and
// without them the program would end.
void PrepareDevice() {
    std::filesystem::path windows = platform_testing::FuzzDeviceFs() / "Windows";
    std::filesystem::create_directories(windows);
    for (const char* rel : {"brand/TSResBrand.dll", "tools/tsres/TSRes0409.dll"}) {
        std::filesystem::path built = std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / rel;
        std::error_code ec;
        std::filesystem::copy_file(built, windows / built.filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = [] {
        PrepareDevice();
        return true;
    }();
    (void)prepared;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    CommandLine parsed = ParseCommandLine(text.c_str());
    (void)parsed;
    IsUsableAgentFolder(text.c_str());
    return 0;
}
