// "PortForwardings" entries as a user or a stored setting may give them:
// the input is cut into NUL-separated entries (at most kMaxEntries) and each
// is parsed and described.
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/fuzz_conn.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <netdb.h>
#include <string>
#include <utility>

namespace {

// Each entry is parsed alone (the parser keeps nothing from one to the
// next), and each logs a line or two, whose formatting costs more than the
// parse: past a few entries, one input only repeats the work of others.
constexpr int kMaxEntries = 16;
// Distinct names kept before the answers are dropped and looked up again.
constexpr size_t kMaxKept = 1 << 16;

struct Answer {
    bool found;
    servent entry;
};

} // namespace

// glibc reads its services file again on every lookup, a millisecond under
// the sanitizers: this program links with --wrap=getservbyname (see
// ssh/CMakeLists.txt), and each name's answer is kept for the process, as
// the database does not change under it. The parser calls the same function
// and gets the same port.
extern "C" servent* __real_getservbyname(const char* name, const char* proto);
extern "C" servent* __wrap_getservbyname(const char* name, const char* proto) {
    static std::map<std::pair<std::string, std::string>, Answer> kept;
    static char* no_aliases[] = {nullptr};
    auto key = std::make_pair(std::string(name), std::string(proto ? proto : ""));
    auto it = kept.find(key);
    if (it == kept.end()) {
        if (kept.size() >= kMaxKept) kept.clear();
        const servent* se = __real_getservbyname(name, proto);
        Answer a{se != nullptr, {}};
        if (se) a.entry.s_port = se->s_port;
        it = kept.emplace(key, a).first;
        it->second.entry.s_name = const_cast<char*>(it->first.first.c_str());
        it->second.entry.s_proto = const_cast<char*>(it->first.second.c_str());
        it->second.entry.s_aliases = no_aliases;
    }
    return it->second.found ? &it->second.entry : nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (int n = 0; n < kMaxEntries && at <= all.size(); ++n) {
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
