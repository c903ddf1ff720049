// A connection record for the fuzz targets: a socket that drops what is
// written, fatal reports that return, a device root of its own
// (fuzz_device_root.h).
#pragma once

#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/hmac.h"
#include "ssh/frontend/frontend.h"
#include "ssh/session/backend.h"
#include "ssh/session/session.h"
#include "ssh/testing/fuzz_device_root.h"
#include "ssh/transport/sshconn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz_conn {

inline const socket_ops* DropOps() {
    static const socket_ops ops = {[](net_sock, plug p) { return p; },
                                   [](net_sock) {},
                                   [](net_sock, const char*, int) { return 0; },
                                   [](net_sock, const char*, int) { return 0; },
                                   [](net_sock) {},
                                   [](net_sock, void*) {},
                                   [](net_sock) -> void* { return nullptr; },
                                   [](net_sock, int) {},
                                   [](net_sock) -> const char* { return nullptr; }};
    return &ops;
}

struct DropSocket {
    const socket_ops* fn;
};

inline void Init() {
    static bool done;
    if (done) return;
    done = true;
    frontend_set_fatal_report([](void*, const char*) {});
    fuzz_root::Dir();
}

inline sshconn* New(int version) {
    static DropSocket sock{DropOps()};
    auto* c = static_cast<sshconn*>(std::calloc(1, sizeof(sshconn)));
    c->plug_fn = &ssh_plug_ops;
    c->cfg.sshprot = 2;
    c->cfg.sshbug_hmac2 = c->cfg.sshbug_rekey2 = TRI_AUTO;
    c->exitcode = -1;
    c->socket = reinterpret_cast<net_sock>(&sock);
    c->transport = [](sshconn*, const char*, int, sshpkt*) { return 0; };
    session_install_hooks(c);
    if (version) {
        c->version = version;
        c->version_done = true;
        c->state = SSH_STATE_INTERMED;
        c->reader = version == 2 ? pkt2_read : pkt1_read;
    }
    return c;
}

inline void Free(sshconn* c) {
    c->socket = nullptr;
    sshb_free(c);
}

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Reads every field of a packet until the readers run dry.
inline void ReadFields(sshpkt* p) {
    for (int i = 0; i < 64 && p->readpos < p->length; ++i) {
        const char* s;
        int len;
        pkt_get_str(p, &s, &len);
        if (s && len > 0) (void)s[len - 1];
        if (!s) {
            pkt_get_u32(p);
            pkt_get_bool(p);
        }
    }
}

// Feeds the bytes in chunks whose sizes come from the front of the input.
template <typename Reader>
void FeedSplit(sshconn* c, const uint8_t* data, size_t size, Reader reader) {
    if (size < 1) return;
    unsigned step = data[0] % 64 + 1;
    const unsigned char* p = data + 1;
    int left = static_cast<int>(size - 1);
    while (left > 0 && c->state != SSH_STATE_CLOSED) {
        int n = left < static_cast<int>(step) ? left : static_cast<int>(step);
        const unsigned char* q = p;
        int m = n;
        while (m > 0 && c->state != SSH_STATE_CLOSED) {
            sshpkt* pkt = reader(c, &q, &m);
            if (!pkt) continue;
            ReadFields(pkt);
            pkt_free(pkt);
        }
        p += n;
        left -= n;
        step = step * 7 % 61 + 1;
    }
}

} // namespace fuzz_conn
