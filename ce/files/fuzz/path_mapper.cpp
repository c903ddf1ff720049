// Device paths from outside (DM requests, scripts, file transfers) through the
// path mapper and the find pattern matcher: nothing may leave fs/. The
// normalised device path the mapper gives maps again to itself and to the
// same host path (read(write(p)) = p for its own output).
#include "ce/device/root.h"
#include "ce/files/internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path fsRoot = [] {
        char tmpl[] = "/tmp/tagstage-fuzz-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (!dir) std::abort(); // a shared folder would be removed at exit
        ::setenv("TAGSTAGE_DEVICE_ROOT", dir, 1);
        std::filesystem::create_directories(ce::DeviceFsRoot() / "Windows" / "Sub");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ce::DeviceRoot(), ec);
        });
        return ce::DeviceFsRoot();
    }();
    std::u16string path(size / 2, u'\0');
    if (!path.empty()) std::memcpy(path.data(), data, path.size() * 2);
    ce::MappedPath p;
    DWORD error = 0;
    if (ce::MapDevicePath(path, p, error)) {
        std::string host = p.host.string(), root = fsRoot.string();
        if (host.compare(0, root.size(), root) != 0) std::abort();
        if (host.find("/../") != std::string::npos || host.find("/./") != std::string::npos ||
            (host.size() >= 3 && host.compare(host.size() - 3, 3, "/..") == 0))
            std::abort();
        if (p.device.empty() || p.device[0] != u'\\' || p.device.size() >= MAX_PATH) std::abort();
        ce::MappedPath again;
        DWORD againError = 0;
        if (!ce::MapDevicePath(std::u16string_view(p.device), again, againError) ||
            again.device != p.device || again.host != p.host || again.key != p.key)
            std::abort();
    } else if (error == 0) {
        std::abort();
    }
    // the first half as a pattern, the second as a name
    size_t half = path.size() / 2;
    ce::files::MatchPattern(std::u16string_view(path).substr(0, half),
                            std::u16string_view(path).substr(half));
    return 0;
}
