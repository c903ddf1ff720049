// The ".tzb" block file reader on arbitrary file contents.
#include "comm/compression.h"

#include "ce/device_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path root = [] {
        // Memory-backed when the host has it: every run writes files.
        bool shm = std::filesystem::is_directory("/dev/shm");
        std::string tmpl = shm ? "/dev/shm/tagstage-fuzz-XXXXXX" : "/tmp/tagstage-fuzz-XXXXXX";
        std::filesystem::path p = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(p / "fs");
        ::setenv("TAGSTAGE_DEVICE_ROOT", p.c_str(), 1);
        return p;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return true;
    }();
    (void)cleanup;
    {
        std::ofstream f(root / "fs" / "in.tzb", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    UncompressFile(u"\\in.tzb", u"\\out.bin");
    return 0;
}
