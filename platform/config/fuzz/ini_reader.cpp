// The INI reader on any bytes (8-bit, or UTF-16 after its mark): decoded,
// parsed, listed and edited; and the text line splitter of scripts.
#include "platform/config/ini_file.h"
#include "platform/config/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

// Invalid lines are logged: keep the device (and its log) in memory.
namespace {
char g_root[] = "/dev/shm/tagstage-fuzz-ini-XXXXXX";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!::mkdtemp(g_root)) return 0;
    ::setenv("TAGSTAGE_DEVICE_ROOT", g_root, 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BOOL wide = FALSE;
    CString text = DecodeTextBytes(std::string(reinterpret_cast<const char*>(data), size), &wide);
    FP fp;
    fp.ParseText(text);
    WCHAR names[64];
    fp.GetSectionNames(names, 64);
    for (int s = 0; s < fp.GetCount(); ++s) {
        CString name = fp.GetSectionName(s);
        fp.GetKeyNames(name, names, 64);
        CString key, value;
        for (int l = 0; fp.GetEntry(s, l, &key, &value); ++l)
            fp.FindKey(fp.GetLines(s), key, &value);
    }
    fp.SetValue(u"S", u"k", u"v");
    fp.DeleteSection(fp.GetSectionName(0));

    CTextLines lines;
    lines.Load(nullptr, text);
    return 0;
}
