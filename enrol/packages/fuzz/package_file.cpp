// The package reader on any bytes: header, entry table and blocks, extracted
// into a scratch device root. Nothing may land outside the target folders.
#include "enrol/packages/package_file.h"

#include "platform/testing/fuzz_device.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::filesystem::path PrepareDevice() {
    std::filesystem::path fs = platform_testing::FuzzDeviceFs();
    std::filesystem::create_directories(fs / "temp");
    return fs / "temp" / "p.pcg";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = PrepareDevice();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    for (LPCWSTR filter : {u"", u"|\\"}) {
        CPackageFile reader(nullptr);
        CreatedPathList created;
        reader.ExtractFile(u"\\temp\\p.pcg", u"\\out", filter, &created);
    }
    // Whatever the package created goes, the package stays.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path().parent_path()))
        if (entry.path().filename() != "temp") std::filesystem::remove_all(entry.path(), ec);
    return 0;
}
