// The fake authorisation handed to the server and the check of what the
// server's X clients present against it, with the XDM replay tree.
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/des.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/x11/x11_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One XDM presentation: its time stamp, then the address and port it named.
struct x11_replay {
    uint32_t time;
    unsigned char addr[6];
};

int replay_cmp(void* a, void* b) {
    auto* x = static_cast<x11_replay*>(a);
    auto* y = static_cast<x11_replay*>(b);
    if (x->time != y->time) return x->time < y->time ? -1 : 1;
    return std::memcmp(x->addr, y->addr, sizeof x->addr);
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Seconds between the two time stamps, either way.
uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

const char* check_xdm(uint32_t peer_ip, int peer_port, x11_auth* a, const unsigned char* data,
                      int len) {
    if (len != 24) return "XDM-AUTHORIZATION-1 data was wrong length";
    if (peer_port == -1) return "cannot do XDM-AUTHORIZATION-1 without remote address data";
    unsigned char plain[24];
    std::memcpy(plain, data, sizeof plain);
    des_keysched sched;
    des_set_key56(a->fake + 9, &sched);
    des_cbc_dec(plain, 24, &sched);
    smemclr(&sched, sizeof sched);
    static const unsigned char zeros[6] = {0, 0, 0, 0, 0, 0};
    if (std::memcmp(plain, a->fake, 8) != 0 || be32(plain + 8) != peer_ip ||
        ((plain[12] << 8) | plain[13]) != peer_port || std::memcmp(plain + 18, zeros, 6) != 0)
        return "XDM-AUTHORIZATION-1 data failed check";
    uint32_t t = be32(plain + 14);
    if (distance(t, x11_device_time()) > kXdmWindow)
        return "XDM-AUTHORIZATION-1 time stamp was too far out";
    auto* entry = static_cast<x11_replay*>(checked_calloc(1, sizeof(x11_replay)));
    entry->time = t;
    std::memcpy(entry->addr, plain + 8, 6);
    if (ctree_add(a->replays, entry, -1) != entry) {
        std::free(entry);
        return "XDM-AUTHORIZATION-1 data replayed";
    }
    // Entries older than the window behind the newest can never be presented again.
    while (auto* oldest = static_cast<x11_replay*>(ctree_at(a->replays, 0))) {
        if (!(t > oldest->time && t - oldest->time > kXdmWindow)) break;
        ctree_delete_at(a->replays, 0);
        std::free(oldest);
    }
    return nullptr;
}

} // namespace

const char* x11_protocol_name(int protocol) {
    switch (protocol) {
    case X11_MIT:
        return "MIT-MAGIC-COOKIE-1";
    case X11_XDM:
        return "XDM-AUTHORIZATION-1";
    default:
        return "";
    }
}

uint32_t x11_device_time() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // FILETIME counts 100 ns from 1601; 11644473600 seconds lie before 1970.
    uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<uint32_t>(v / 10000000u - 11644473600u);
}

x11_auth* x11_auth_new(char* proto, char* data, int protocol) {
    auto* a = static_cast<x11_auth*>(checked_calloc(1, sizeof(x11_auth)));
    a->protocol = protocol == X11_XDM ? X11_XDM : X11_MIT;
    a->fake_len = 16;
    for (unsigned char& b : a->fake)
        b = static_cast<unsigned char>(pool_random_byte());
    if (a->protocol == X11_XDM) {
        // Bytes 0-7 are the check value, 9-15 the 56-bit DES key.
        a->fake[8] = 0;
        a->replays = ctree_new(replay_cmp);
    }
    a->local_protocol = X11_NO_AUTH;
    std::snprintf(proto, 20, "%s", x11_protocol_name(a->protocol));
    for (int i = 0; i < a->fake_len; ++i)
        std::snprintf(data + 2 * i, 3, "%02x", a->fake[i]);
    return a;
}

void x11_auth_free(x11_auth* a) {
    if (!a) return;
    if (a->replays) {
        while (void* e = ctree_delete_at(a->replays, 0))
            std::free(e);
        ctree_free(a->replays);
    }
    if (a->local_data) {
        smemclr(a->local_data, static_cast<size_t>(a->local_len));
        std::free(a->local_data);
    }
    smemclr(a, sizeof *a);
    std::free(a);
}

const char* x11_check_auth(uint32_t peer_ip, int peer_port, x11_auth* a, const unsigned char* data,
                           int len) {
    if (a->protocol == X11_MIT) {
        if (len != a->fake_len) return "MIT-MAGIC-COOKIE-1 data was wrong length";
        if (std::memcmp(data, a->fake, static_cast<size_t>(len)) != 0)
            return "MIT-MAGIC-COOKIE-1 data did not match";
        return nullptr;
    }
    return check_xdm(peer_ip, peer_port, a, data, len);
}
