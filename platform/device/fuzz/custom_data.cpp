// Custom-data expressions and the text files they read. Programs are never
// started: EXE and STDOUT expressions are skipped.
#include "platform/device/custom_data.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {
std::string g_fs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/tagstage-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    ::setenv("TAGSTAGE_DEVICE_ROOT", dir ? dir : "/tmp", 1);
    g_fs = std::string(dir ? dir : "/tmp") + "/fs";
    std::string cmd = "mkdir -p '" + g_fs + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 0;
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
