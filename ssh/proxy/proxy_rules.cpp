// Whether a destination goes through the proxy ("ProxyLocalhost",
// "ProxyExcludeList") and who looks its name up ("ProxyDNS").
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/proxy/proxy.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool entry_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '*' || c == '-' || c == '.';
}

bool separator(char c) {
    return c == ',' || std::isspace(static_cast<unsigned char>(c));
}

bool ends_with(const char* name, const char* tail, size_t len) {
    size_t n = std::strlen(name);
    return n >= len && strncasecmp(name + n - len, tail, len) == 0;
}

bool begins_with(const char* name, const char* head, size_t len) {
    return std::strlen(name) >= len && strncasecmp(name, head, len) == 0;
}

// A host text that is itself an address of this machine, when nothing has
// been resolved yet.
bool literal_is_local(const char* host) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
        c < 256 && d < 256)
        return ipv4_address_is_local((a << 24) | (b << 16) | (c << 8) | d);
    return strcasecmp(host, "::1") == 0 || strcasecmp(host, "[::1]") == 0;
}

} // namespace

bool address_is_unresolved(const net_address* a) {
    return !a->error && !a->ai_list && !a->ipv4;
}

int proxy_applies_to(const net_address* addr, const char* host, const sshcfg* cfg) {
    if (!cfg->even_proxy_localhost &&
        (strcasecmp(host, "localhost") == 0 || (addr && address_is_local(addr)) ||
         ((!addr || address_is_unresolved(addr)) && literal_is_local(host))))
        return 0;
    char address_text[512] = "";
    bool resolved = addr && !address_is_unresolved(addr) && !addr->error;
    if (resolved) address_to_string(addr, address_text, sizeof address_text);
    const char* s = cfg->proxy_exclude_list;
    while (*s) {
        while (*s && separator(*s))
            ++s;
        const char* entry = s;
        while (*s && entry_char(*s))
            ++s;
        size_t len = static_cast<size_t>(s - entry);
        while (*s && !separator(*s)) // the rest of a malformed entry
            ++s;
        if (len == 0) continue;
        bool match;
        if (entry[0] == '*') {
            match = (resolved && ends_with(address_text, entry + 1, len - 1)) ||
                    ends_with(host, entry + 1, len - 1);
        } else {
            if (entry[len - 1] == '*') --len;
            match = (resolved && begins_with(address_text, entry, len)) ||
                    begins_with(host, entry, len);
        }
        if (match) return 0;
    }
    return 1;
}

net_address* proxy_name_lookup(const char* host, char** canonical, int family_wanted,
                               const sshcfg* cfg) {
    bool proxy_resolves = cfg->proxy_dns == TRI_YES ||
                          (cfg->proxy_dns == TRI_AUTO && cfg->proxy_type != PROXY_SOCKS4);
    if (cfg->proxy_type != PROXY_NONE && proxy_resolves && proxy_applies_to(nullptr, host, cfg)) {
        auto* a = static_cast<net_address*>(checked_calloc(1, sizeof(net_address)));
        a->family = NET_FAMILY_UNSPEC;
        std::snprintf(a->host_name, sizeof a->host_name, "%s", host);
        *canonical = text_dup(host);
        return a;
    }
    return net_lookup(host, canonical, family_wanted);
}
