// The ".tzb" block file reader on arbitrary file contents.
#include "comm/compression.h"

#include "ce/device_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path root = [] {
        char tmpl[] = "/tmp/tagstage-fuzz-XXXXXX";
        std::filesystem::path p = ::mkdtemp(tmpl);
        std::filesystem::create_directories(p / "fs");
        ::setenv("TAGSTAGE_DEVICE_ROOT", p.c_str(), 1);
        return p;
    }();
    {
        std::ofstream f(root / "fs" / "in.tzb", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    UncompressFile(u"\\in.tzb", u"\\out.bin");
    return 0;
}
