// "PortForwardings" entries as a user or a stored setting may give them:
// the input is cut into NUL-separated entries (at most kMaxEntries) and each
// is parsed and described.
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/fuzz_conn.h"

#include <cstdint>
#include <cstdlib>
#include <netdb.h>
#include <set>
#include <string>
#include <unordered_map>

namespace {

// Each entry is parsed alone (the parser keeps nothing from one to the
// next), and each logs a line or two, whose formatting costs more than the
// parse: past a few entries, one input only repeats the work of others
// (half the grown inputs held more than four).
constexpr int kMaxEntries = 4;

// The services database, read once: each name and alias of an entry under
// "proto/name", and under "/name" for a lookup of any protocol, the first
// entry of the database taking each key as glibc's lookup finds it first.
const std::unordered_map<std::string, servent>& Services() {
    static const auto* services = [] {
        auto* all = new std::unordered_map<std::string, servent>;
        ::setservent(1);
        while (const servent* se = ::getservent()) {
            servent kept{};
            kept.s_port = se->s_port;
            for (const std::string& proto : {std::string(se->s_proto), std::string()}) {
                all->emplace(proto + "/" + se->s_name, kept);
                for (char** alias = se->s_aliases; alias && *alias; ++alias)
                    all->emplace(proto + "/" + *alias, kept);
            }
        }
        ::endservent();
        static char* no_aliases[] = {nullptr};
        static auto* protos = new std::set<std::string>;
        for (auto& [key, entry] : *all) {
            size_t slash = key.find('/');
            entry.s_name = const_cast<char*>(key.c_str() + slash + 1);
            entry.s_proto = const_cast<char*>(protos->insert(key.substr(0, slash)).first->c_str());
            entry.s_aliases = no_aliases;
        }
        return all;
    }();
    return *services;
}

} // namespace

// glibc reads its services file again on every lookup, a millisecond under
// the sanitizers: this program links with --wrap=getservbyname (see
// ssh/CMakeLists.txt) and answers from the database as read once at the
// first lookup, as it does not change under the process. The parser calls
// the same function and gets the same port. An input allocates nothing
// that outlives it, so libFuzzer never takes a new name for a leak and
// scans the heap.
extern "C" servent* __wrap_getservbyname(const char* name, const char* proto) {
    const auto& services = Services();
    auto it = services.find(std::string(proto ? proto : "") + "/" + name);
    return it == services.end() ? nullptr : const_cast<servent*>(&it->second);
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
