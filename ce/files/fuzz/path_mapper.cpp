// Device paths from outside (DM requests, scripts, file transfers) through the
// path mapper and the find pattern matcher: nothing may leave fs/. The
// normalised device path the mapper gives maps again to itself and to the
// same host path (read(write(p)) = p for its own output).
#include "ce/device/root.h"
#include "ce/files/internal.h"
#include "ce/testing/fuzz_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The longest input: a path of twice MAX_PATH characters (a longer one is
// refused as one of MAX_PATH characters is).
constexpr size_t kMaxInput = 4 * MAX_PATH;
// The matcher's work grows with the product of the pattern's and the name's
// lengths, and nothing it does depends on a length past a few characters: it
// takes at most this many of each half.
constexpr size_t kMaxMatchChars = 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static const std::filesystem::path fsRoot = [] {
        ce::testing::UseFuzzDevice();
        std::filesystem::create_directories(ce::DeviceFsRoot() / "Windows" / "Sub");
        return ce::DeviceFsRoot();
    }();
    std::u16string path(size / 2, u'\0');
    if (!path.empty()) std::memcpy(path.data(), data, path.size() * 2);
    ce::MappedPath p;
    DWORD error = 0;
    if (ce::MapDevicePath(path, p, error)) {
        const std::string& host = p.host;
        std::string root = fsRoot.string();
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
    ce::files::MatchPattern(std::u16string_view(path).substr(0, std::min(half, kMaxMatchChars)),
                            std::u16string_view(path).substr(half, kMaxMatchChars));
    return 0;
}
