// Mounted volumes ([Volumes] List in profile.ini), free space, the temporary
// folder.
#include "ce/device/root.h"
#include "ce/files/internal.h"
#include "ce/runtime/text.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/statvfs.h>

namespace ce::files {

namespace {

// What profile.ini was when the list was read: its path, inode, size and
// time.
struct ProfileStamp {
    bool present = false;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const ProfileStamp&) const = default;
};

ProfileStamp StampOf(const std::string& path) {
    ProfileStamp stamp;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        stamp.present = true;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.seconds = st.st_mtim.tv_sec;
        stamp.nanoseconds = st.st_mtim.tv_nsec;
    }
    return stamp;
}

struct VolumeCache {
    std::mutex lock;
    bool read = false;
    std::string path;
    ProfileStamp stamp;
    std::vector<std::u16string> names;
};

VolumeCache& Cache() {
    static VolumeCache* cache = new VolumeCache;
    return *cache;
}

std::vector<std::u16string> ParseList(const std::string& list) {
    std::vector<std::u16string> names;
    std::u16string all = Utf8ToUtf16(list);
    size_t i = 0;
    while (i <= all.size()) {
        size_t j = all.find(u';', i);
        if (j == std::u16string::npos) j = all.size();
        std::u16string n = all.substr(i, j - i);
        i = j + 1;
        while (!n.empty() && (n.front() == u' ' || n.front() == u'\\'))
            n.erase(0, 1);
        while (!n.empty() && (n.back() == u' ' || n.back() == u'\\'))
            n.pop_back();
        if (n.empty() || n.find(u'\\') != std::u16string::npos) continue; // top level only
        names.push_back(n);
    }
    return names;
}

void CreateMissing(const std::vector<std::u16string>& names) {
    std::filesystem::path fsRoot = DeviceFsRoot();
    for (const auto& n : names) {
        MappedPath p;
        DWORD error = 0;
        if (!MapDevicePath(u"\\" + n, p, error)) continue;
        struct stat st;
        if (!StatPath(p, st)) ::mkdir(p.host.c_str(), 0755);
    }
}

} // namespace

std::vector<std::u16string> MountedVolumeNames() {
    const std::string& path = DeviceProfileText();
    ProfileStamp stamp = StampOf(path);
    VolumeCache& c = Cache();
    std::vector<std::u16string> names;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.read && c.path == path && c.stamp == stamp) return c.names;
    }
    std::vector<std::u16string> listed = ParseList(ProfileGet("Volumes", "List"));
    for (const auto& n : listed)
        names.push_back(UpperName(n));
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.read = true;
        c.path = path;
        c.stamp = stamp;
        c.names = names;
    }
    CreateMissing(listed); // maps paths, which asks for the volumes again
    return names;
}

void EnsureVolumeFolders() {
    const std::string& path = DeviceProfileText();
    ProfileStamp stamp = StampOf(path);
    VolumeCache& c = Cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.read && c.path == path && c.stamp == stamp) return;
    }
    MountedVolumeNames();
}

bool SpaceOf(const std::u16string& volume, const std::filesystem::path& host, ULONGLONG& freeBytes,
             ULONGLONG& totalBytes, DWORD& error) {
    std::string section = "Volume " + Utf16ToUtf8(volume);
    bool hasFree = ProfileHas(section, "FreeBytes");
    bool hasTotal = ProfileHas(section, "TotalBytes");
    if (!hasFree || !hasTotal) {
        struct statvfs vs;
        if (::statvfs(host.c_str(), &vs) != 0) {
            error = Win32FromErrno(errno);
            return false;
        }
        freeBytes = static_cast<ULONGLONG>(vs.f_bavail) * vs.f_frsize;
        totalBytes = static_cast<ULONGLONG>(vs.f_blocks) * vs.f_frsize;
    }
    auto number = [&](const char* key, ULONGLONG& out) {
        std::string v = ProfileGet(section, key);
        char* end = nullptr;
        unsigned long long n = std::strtoull(v.c_str(), &end, 0);
        if (!v.empty() && end && *end == 0) out = n;
    };
    if (hasFree) number("FreeBytes", freeBytes);
    if (hasTotal) number("TotalBytes", totalBytes);
    return true;
}

} // namespace ce::files

namespace ce {

bool IsMountedVolumeRoot(std::u16string_view device) {
    while (!device.empty() && (device.front() == u'\\' || device.front() == u'/'))
        device.remove_prefix(1);
    while (!device.empty() && (device.back() == u'\\' || device.back() == u'/'))
        device.remove_suffix(1);
    if (device.empty() || device.find_first_of(u"\\/") != std::u16string_view::npos) return false;
    std::u16string folded = UpperName(device);
    for (const auto& n : files::MountedVolumeNames())
        if (n == folded) return true;
    return false;
}

} // namespace ce

BOOL GetDiskFreeSpaceEx(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree) {
    using namespace ce::files;
    ce::MappedPath p;
    DWORD error = 0;
    if (!ce::MapDevicePath(ce::View(folder), p, error)) {
        SetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (!StatPath(p, st)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // the volume is the top-level folder when it is mounted, else the root
    std::u16string volume = u"\\";
    std::filesystem::path host = ce::DeviceFsRoot();
    size_t second = p.device.find(u'\\', 1);
    std::u16string top = p.device.substr(0, second);
    if (!p.isRoot && ce::IsMountedVolumeRoot(top)) {
        ce::MappedPath v;
        if (ce::MapDevicePath(top, v, error)) {
            volume = v.device;
            host = v.host;
        }
    }
    ULONGLONG freeBytes = 0, totalBytes = 0;
    if (!SpaceOf(volume, host, freeBytes, totalBytes, error)) {
        SetLastError(error);
        return FALSE;
    }
    if (freeToCaller) freeToCaller->QuadPart = freeBytes;
    if (total) total->QuadPart = totalBytes;
    if (totalFree) totalFree->QuadPart = freeBytes;
    return TRUE;
}

DWORD GetTempPath(DWORD bufferLength, LPWSTR buffer) {
    std::u16string path = ce::Utf8ToUtf16(ce::ProfileGet("Files", "TempPath", "\\Temp\\"));
    if (path.empty() || path.front() != u'\\') path.insert(path.begin(), u'\\');
    if (path.back() != u'\\') path += u'\\';
    ce::MappedPath p;
    DWORD error = 0;
    struct stat st;
    if (ce::MapDevicePath(path, p, error) && !ce::files::StatPath(p, st)) {
        std::error_code ec;
        std::filesystem::create_directories(p.host, ec); // the device has it
    }
    if (!buffer || bufferLength < path.size() + 1) return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
