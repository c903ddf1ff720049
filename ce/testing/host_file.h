// Whole host files for the tests: the bytes the code under test wrote below
// a device root, and the ones a test puts there first.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ce::testing {

// "" when the file is missing.
inline std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file, making its folders first.
inline void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace ce::testing
