// Where the random pool keeps its seed between runs.
#include "ssh/crypto/random_pool.h"
#include "ssh/settings/settings.h"

#include <string>

namespace {

std::string g_path;
std::string g_root; // the device the path was looked up for

} // namespace

const char* random_seed_path() {
    std::string root = ce::DeviceRoot().string();
    if (g_path.empty() || root != g_root) {
        g_root = root;
        HKEY key = nullptr;
        char path[530] = "";
        if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\KestrelWorks\\Vireo", 0, KEY_READ, &key) ==
            0) {
            if (!registry_read_string(key, "RandSeedFile", path, sizeof path)) path[0] = 0;
            RegCloseKey(key);
        }
        g_path = path[0] ? path : "\\My Documents\\VIREO.RND";
    }
    return g_path.c_str();
}
