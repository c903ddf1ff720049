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

namespace {

// A HAL UUID of the device's own, as 32 hexadecimal digits: a real device
// answers its UUID control code with one, and its device ID is made from it.
std::string NewHalUuid() {
    BYTE bytes[16] = {};
    if (!CeGenRandom(sizeof bytes, bytes)) return {};
    bytes[0] |= 1; // never sixteen zero bytes, which read as no UUID
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (BYTE b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace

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
    if (!ce::ProfileHas("Device", "HalUuid")) {
        std::string uuid = NewHalUuid();
        if (uuid.empty()) {
            error = "cannot draw the device's UUID from the host's random source";
            return false;
        }
        ce::ProfileSet("Device", "HalUuid", uuid);
    }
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
