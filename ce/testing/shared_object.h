// Test helper: builds a fake optional library (a Linux shared object) from C
// source, to be placed in the device's folders under a DLL's name.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ce::testing {

// Compiles source into out with the host's C compiler ($CC, else cc); true on
// success. Exports keep their C names; an ordinal n is the symbol ordinal_<n>.
inline bool BuildSharedObject(const std::filesystem::path& out, std::string_view source) {
    std::filesystem::create_directories(out.parent_path());
    std::filesystem::path src = out;
    src += ".c";
    {
        std::ofstream f(src);
        f << source;
    }
    const char* cc = std::getenv("CC");
    std::string cmd = std::string(cc && *cc ? cc : "cc") + " -shared -fPIC -o '" + out.string() +
                      "' '" + src.string() + "'";
    bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(src);
    return ok;
}

} // namespace ce::testing
