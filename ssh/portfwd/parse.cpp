// One entry of "PortForwardings": family, type, source and destination,
// with ports given as numbers or service names.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPartMax = 255;

// Copies at most kPartMax characters of [from, to).
char* part(const char* from, const char* to) {
    size_t n = static_cast<size_t>(to - from);
    if (n > kPartMax) n = kPartMax;
    auto* out = static_cast<char*>(checked_calloc(n + 1, 1));
    std::memcpy(out, from, n);
    return out;
}

bool all_digits(const char* text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The port of the text, or -1 when it is neither a number nor a known
// service. *name is set to a copy of the text when it was a service name.
int port_of(const char* text, char** name) {
    *name = nullptr;
    if (all_digits(text)) {
        if (std::strlen(text) > 5) return -1;
        int port = std::atoi(text);
        return port <= 65535 ? port : -1;
    }
    servent* se = getservbyname(text, "tcp");
    if (!se) return -1;
    *name = text_dup(text);
    return ntohs(static_cast<u_short>(se->s_port));
}

} // namespace

void portfwd_rec_free(portfwd_rec* r) {
    if (!r) return;
    std::free(r->saddr);
    std::free(r->daddr);
    std::free(r->sserv);
    std::free(r->dserv);
    std::free(r);
}

portfwd_rec* portfwd_parse_entry(const char* entry, int ssh_version) {
    auto* r = static_cast<portfwd_rec*>(checked_calloc(1, sizeof(portfwd_rec)));
    const char* q = entry;
    if (*q == '4') {
        r->family = 1;
        q++;
    } else if (*q == '6') {
        r->family = 2;
        q++;
    } else if (*q == 'A') {
        q++;
    }
    r->type = 'L';
    if (*q == 'L' || *q == 'R' || *q == 'D') r->type = *q++;

    const char* tab = std::strchr(q, '\t');
    const char* end = tab ? tab : q + std::strlen(q);
    const char* colon = nullptr;
    for (const char* k = q; k < end; k++)
        if (*k == ':') colon = k;
    char* sports = part(colon ? colon + 1 : q, end);
    if (colon) r->saddr = part(q, colon);
    if (r->saddr && r->type == 'R' && ssh_version == 1) {
        ssh_logf("SSH-1 cannot handle remote source address spec \"%s\"; ignoring", r->saddr);
        std::free(r->saddr);
        r->saddr = nullptr;
    }

    char* dports = nullptr;
    if (r->type != 'D') {
        const char* d = tab ? tab + 1 : end;
        const char* dend = d + std::strlen(d);
        const char* dcolon = std::strchr(d, ':');
        r->daddr = part(d, dcolon ? dcolon : dend);
        dports = part(dcolon ? dcolon + 1 : dend, dend);
        r->dport = port_of(dports, &r->dserv);
        if (r->dport < 0) {
            ssh_logf("Service lookup failed for destination port \"%s\"", dports);
            goto drop;
        }
        if (r->dport == 0) goto drop;
    }
    r->sport = port_of(sports, &r->sserv);
    if (r->sport < 0) {
        ssh_logf("Service lookup failed for source port \"%s\"", sports);
        goto drop;
    }
    std::free(sports);
    std::free(dports);
    return r;
drop:
    std::free(sports);
    std::free(dports);
    portfwd_rec_free(r);
    return nullptr;
}
