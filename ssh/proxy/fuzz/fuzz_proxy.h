// One negotiation fed an arbitrary proxy reply in arbitrary splits: the
// first byte picks the destination kind, credentials and the first piece
// size.
#pragma once

#include "ssh/proxy/tests/fake_proxy_peer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz_proxy {

inline void Init() {
    static bool done;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/tagstage-fuzz-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("TAGSTAGE_DEVICE_ROOT", dir, 1);
}

inline int Run(int method, bool credentials, const uint8_t* data, size_t size) {
    Init();
    if (size < 1) return 0;
    sshcfg cfg{};
    cfg.proxy_type = method;
    cfg.proxy_dns = TRI_AUTO;
    cfg.proxy_port = 1080;
    if (credentials || (data[0] & 1)) {
        std::strcpy(cfg.proxy_username, "alice");
        std::strcpy(cfg.proxy_password, "pw");
    }
    fake_proxy::Session s(cfg, data[0] & 2 ? "ssh.example" : "10.1.2.3", data[0] & 2);
    s.owner.freeze_after = data[0] & 4 ? 1 : -1;
    s.Start();
    unsigned step = data[0] / 8 % 32 + 1;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    auto* pl = reinterpret_cast<plug>(&s.ps->inner_plug);
    while (left > 0 && !s.owner.closed && s.owner.socket) {
        size_t n = left < step ? left : step;
        std::string piece(reinterpret_cast<const char*>(p), n);
        (*pl)->receive(pl, 0, piece.data(), static_cast<int>(n));
        p += n;
        left -= n;
        step = step * 5 % 29 + 1;
    }
    if (s.owner.socket && !s.owner.closed) (*s.owner.socket)->set_frozen(s.owner.socket, 0);
    return 0;
}

} // namespace fuzz_proxy
