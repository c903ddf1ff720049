// The program's command line and the agent folder taken from it.
#include "enrol/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Log lines go to a device root of the fuzzer's own.
    static const bool root = [] { return setenv("TAGSTAGE_DEVICE_ROOT", "fuzz-device", 0) == 0; }();
    (void)root;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    CommandLine parsed = ParseCommandLine(text.c_str());
    (void)parsed;
    IsUsableAgentFolder(text.c_str());
    return 0;
}
