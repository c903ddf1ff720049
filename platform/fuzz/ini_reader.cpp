// The INI reader on any bytes: as a file of the device (8-bit, or UTF-16
// when the bytes start with its mark), then listed and edited; and the text
// line splitter of scripts.
#include "platform/ini_file.h"
#include "platform/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/tagstage-fuzz-ini-XXXXXX";
    if (::mkdtemp(dir)) ::setenv("TAGSTAGE_DEVICE_ROOT", dir, 1);
    std::filesystem::create_directories(std::filesystem::path(dir) / "fs");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::path host =
        std::filesystem::path(::getenv("TAGSTAGE_DEVICE_ROOT")) / "fs" / "f.ini";
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FP fp;
    fp.m_strPath = u"\\f.ini";
    fp.LoadFile();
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
    fp.SaveFile();

    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CTextLines lines;
    lines.Load(nullptr, text.c_str());
    return 0;
}
