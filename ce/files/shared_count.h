// A count shared by the processes of a device root: 8 bytes in a small file
// of its own, mapped into each process.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ce::files {

// Maps the count kept in file (made when missing), or null when it cannot be
// had. Its block is taken before it is mapped: a sparse file on a full
// volume would end the process with SIGBUS at the first count. Unmap with
// UnmapSharedCount.
std::uint64_t* MapSharedCount(const std::filesystem::path& file);
void UnmapSharedCount(std::uint64_t* count);

} // namespace ce::files
