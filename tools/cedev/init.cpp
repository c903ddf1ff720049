#include "tools/cedev/init.h"

#include "ce/ce.h"
#include "tools/cedev/defaults.h"

#ifndef TAGSTAGE_BRAND_DLL
#define TAGSTAGE_BRAND_DLL ""
#endif
#ifndef TAGSTAGE_LANG_DLL
#define TAGSTAGE_LANG_DLL ""
#endif

namespace fs = std::filesystem;

namespace cedev {

bool InitDevice(const fs::path& root, std::string& error) {
    std::error_code ec;
    for (const char* dir : {"fs/Windows/Startup", "fs/Temp"}) {
        fs::create_directories(root / dir, ec);
        if (ec) {
            error = "cannot create " + (root / dir).string() + ": " + ec.message();
            return false;
        }
    }
    // A device prepared by hand keeps what it has.
    for (const ProfileDefault& d : PlainDeviceProfile())
        if (!ce::ProfileHas(d.section, d.key)) ce::ProfileSet(d.section, d.key, d.value);
    // Opening a hive creates the registry.
    LONG r = RegFlushKey(HKEY_LOCAL_MACHINE);
    if (r != 0) {
        error = "cannot create the registry: error " + std::to_string(r);
        return false;
    }
    // The resource libraries are built separately; a build without them
    // still gives a device.
    for (const char* built : {TAGSTAGE_BRAND_DLL, TAGSTAGE_LANG_DLL}) {
        fs::path from(built);
        if (from.empty() || !fs::is_regular_file(from, ec)) continue;
        fs::copy_file(from, root / "fs/Windows" / from.filename(),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot install " + from.filename().string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace cedev
