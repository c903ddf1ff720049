// Test helper: a device root on a small volume of its own, for tests of what
// the program does when the device's storage is full.
//
// The outer half runs the test program again, only the tests of a filter,
// inside a user and mount namespace of its own (unshare -rm, so no root is
// needed) in which a tmpfs
// of the given size is mounted on a new folder. The mount lives and dies with
// that namespace, so a crash leaves nothing to clean up. The inner half finds
// the folder in TAGSTAGE_SMALL_VOLUME, puts a device root on it, fills it and
// gives space back.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ce::testing {

inline constexpr char kSmallVolumeVariable[] = "TAGSTAGE_SMALL_VOLUME";

// The inner run's volume folder; empty in the outer run.
inline std::filesystem::path SmallVolume() {
    const char* dir = std::getenv(kSmallVolumeVariable);
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Runs this program again with --gtest_filter=filter on a tmpfs of size (as
// mount's size= option takes it, "1M"); its exit status, its output in *output.
inline int RerunOnSmallVolume(const std::string& filter, const std::string& size,
                              std::string* output) {
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    char tmpl[] = "/tmp/tagstage-volume-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) return -1;
    std::string out = std::string(dir) + ".out";
    std::string inner = "mount -t tmpfs -o size=" + size + " tagstage-small " + dir +
                        " && exec env " + kSmallVolumeVariable + "=" + dir + " '" + self +
                        "' --gtest_filter='" + filter + "'";
    std::string command =
        "unshare -rm --propagation private sh -c \"" + inner + "\" > '" + out + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(out);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(dir, ec);
    return status;
}

// Bytes free on the volume.
inline unsigned long long FreeBytes(const std::filesystem::path& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return 0;
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

// Fills the volume with the file `filler` until at most `leave` bytes are
// free (0: none at all).
inline void FillVolume(const std::filesystem::path& filler, unsigned long long leave = 0) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::vector<char> block(4096, 'f');
    std::filesystem::path dir = filler.parent_path();
    while (FreeBytes(dir) > leave) {
        unsigned long long want = FreeBytes(dir) - leave;
        size_t n = want < block.size() ? size_t(want) : block.size();
        if (::write(fd, block.data(), n) <= 0) break;
    }
    ::close(fd);
}

// The device root "dev" on the small volume while it lives; the root it
// replaced afterwards.
class SmallVolumeDevice {
  public:
    SmallVolumeDevice() : root_(SmallVolume() / "dev") {
        std::filesystem::create_directories(root_ / "fs");
        const char* old = std::getenv("TAGSTAGE_DEVICE_ROOT");
        if (old) old_ = old;
        had_ = old != nullptr;
        ::setenv("TAGSTAGE_DEVICE_ROOT", root_.c_str(), 1);
    }
    ~SmallVolumeDevice() {
        if (had_)
            ::setenv("TAGSTAGE_DEVICE_ROOT", old_.c_str(), 1);
        else
            ::unsetenv("TAGSTAGE_DEVICE_ROOT");
    }
    SmallVolumeDevice(const SmallVolumeDevice&) = delete;
    SmallVolumeDevice& operator=(const SmallVolumeDevice&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Fs() const { return root_ / "fs"; }
    // The filler beside the root, on the same volume.
    std::filesystem::path Filler() const { return SmallVolume() / "filler"; }

  private:
    std::filesystem::path root_;
    std::string old_;
    bool had_ = false;
};

// Gives the volume a new size, keeping what it holds.
inline bool ResizeSmallVolume(const std::string& size) {
    std::string command = "mount -o remount,size=" + size + " '" + SmallVolume().string() + "'";
    return std::system(command.c_str()) == 0;
}

} // namespace ce::testing
