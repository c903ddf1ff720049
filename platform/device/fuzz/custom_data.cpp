// Custom-data expressions and the text files they read. Programs are never
// started: EXE and STDOUT expressions are skipped.
#include "platform/device/custom_data.h"

#include "platform/testing/fuzz_device.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {
std::string g_fs;
}

// One device root for the whole process, in memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fs = platform_testing::FuzzDeviceFs().string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        std::ofstream(g_fs + "/input.txt", std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        ReadCustomDataLine(u"\\input.txt", 1 + data[0] % 7);
        return 0;
    }
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * 2);
    CString expression(text.c_str());
    CString upper = expression;
    upper.MakeUpper();
    if (upper.Find(u"EXE://") == 0 || upper.Find(u"STDOUT://") == 0) return 0;
    EvaluateCustomData(expression);
    return 0;
}
