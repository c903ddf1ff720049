// "PortForwardings" entries as a user or a stored setting may give them:
// the input is cut into NUL-separated entries and each is parsed and
// described.
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/fuzz_conn.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(at, end - at);
        for (int version : {1, 2}) {
            if (portfwd_rec* r = portfwd_parse_entry(entry.c_str(), version)) {
                std::free(portfwd_describe(r));
                portfwd_rec_free(r);
            }
        }
        at = end + 1;
    }
    return 0;
}
