// Wildcard patterns and the remote names they are matched against.
#include "ssh/base/wild_match.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t split = in.find('\0');
    std::string pattern = in.substr(0, split);
    std::string name = split == std::string::npos ? "" : in.substr(split + 1);
    wild_match(pattern.c_str(), name.c_str());
    std::string out(pattern.size() + 1, '\0');
    wild_unescape(out.data(), pattern.c_str());
    return 0;
}
