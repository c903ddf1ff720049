#include "tools/cedev/install.h"

#include "ce/ce.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace cedev {

namespace {

const char* const kLibraries[] = {"wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll", "AygShell.dll"};

} // namespace

bool InstallLibrary(const std::string& name, std::string& error) {
    bool known = false;
    for (const char* lib : kLibraries)
        known |= name == lib;
    if (!known) {
        error = "unknown library \"" + name +
                "\" (wzcsapi.dll, ossvcs.dll, wlanapiwzc.dll, AygShell.dll)";
        return false;
    }
    fs::path from = fs::path(TAGSTAGE_DLL_DIR) / name;
    fs::path to = ce::DeviceFsRoot() / "Windows" / name;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        error = "cannot install " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace cedev
