// The package reader on any bytes: header, entry table and blocks, extracted
// into a scratch device root. Nothing may land outside the target folders.
#include "enrol/packages/package_file.h"

#include "platform/testing/fuzz_device.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path PrepareDevice() {
    std::filesystem::path fs = platform_testing::FuzzDeviceFs();
    std::filesystem::create_directories(fs / "temp");
    return fs / "temp" / "p.pcg";
}

// The input as the package, in one write.
void WritePackage(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= size_t(n);
    }
    ::close(fd);
}

// Longer inputs only make an input slower (more entries, more files to
// write): the seeds and the inputs the campaigns kept are well within it,
// and it still holds a header with a few entries of the longest names and
// their blocks.
constexpr size_t kMaxInput = 1024;

// The reader's filter, from a hash of the input's bytes (so an input always
// runs the same way): the scripts ("|\") or everything else (""). Each
// input is extracted once; a mutation of any byte may take the other. Not
// instrumented: its edges, comparisons and reads of the input are the
// harness's, and checking them for every byte cost more than reading most
// inputs' headers.
__attribute__((no_sanitize("address", "coverage"))) LPCWSTR FilterFor(const uint8_t* data,
                                                                      size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash & 1 ? u"|\\" : u"";
}

} // namespace

// libFuzzer's -max_len unless the command line gives one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    static std::vector<char*> args;
    static std::string cap = "-max_len=" + std::to_string(kMaxInput);
    args.assign(*argv, *argv + *argc);
    // Flags go before the corpus folders.
    args.insert(args.begin() + 1, cap.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static const std::filesystem::path file = PrepareDevice();
    // One reader for the process, as the install controller keeps one: its
    // buffers are made once, not for every input.
    static CPackageFile reader(nullptr);
    WritePackage(file, data, size);
    CreatedPathList created;
    reader.ExtractFile(u"\\temp\\p.pcg", u"\\out", FilterFor(data, size), &created);
    // Whatever the package created goes, the package stays. The reader
    // lists every file and folder it makes.
    if (created.empty()) return 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path().parent_path()))
        if (entry.path().filename() != "temp") std::filesystem::remove_all(entry.path(), ec);
    return 0;
}
