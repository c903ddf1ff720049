#include "ce/files/shared_count.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ce::files {

std::uint64_t* MapSharedCount(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    void* at = MAP_FAILED;
    if (::posix_fallocate(fd, 0, sizeof(std::uint64_t)) == 0)
        at = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(at);
}

void UnmapSharedCount(std::uint64_t* count) {
    if (count) ::munmap(count, sizeof(std::uint64_t));
}

} // namespace ce::files
