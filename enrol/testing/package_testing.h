// Packages for the reader's tests, made by the builder of tools/ from a JSON
// description; its own reader dumps each file for the comparison.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace enrol_testing {

// Writes the package to pcg and, unless the package is broken, its files to
// dump/<n>. False when the builder failed.
inline bool BuildPackage(const std::string& spec, const std::filesystem::path& pcg,
                         const std::filesystem::path& dump) {
    std::filesystem::create_directories(dump);
    std::filesystem::create_directories(pcg.parent_path());
    std::filesystem::path file = dump / "spec.json";
    std::ofstream(file) << spec;
    std::string command = "cd '" + std::string(TAGSTAGE_TEST_SOURCE_DIR) +
                          "/tools' && " TAGSTAGE_TEST_PYTHON " -m dsserver.pcg '" + file.string() +
                          "' '" + pcg.string() + "' '" + dump.string() + "'";
    return std::system(command.c_str()) == 0;
}

inline std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace enrol_testing
