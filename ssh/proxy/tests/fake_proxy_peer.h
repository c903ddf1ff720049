// A proxied socket over a fake inner socket that keeps what is written to
// the proxy, with an owner that records what the proxied socket tells it.
// Shared by the unit tests and the fuzz targets.
#pragma once

#include "ssh/proxy/proxy.h"
#include "ssh/settings/settings.h"

#include <cstring>
#include <string>
#include <vector>

namespace fake_proxy {

struct Inner {
    const socket_ops* fn;
    std::string sent, urgent;
    int frozen = 0, flushes = 0, closes = 0;
    std::vector<std::string> events; // "write", "urgent", "flush", "freeze", "thaw" in order
};

inline Inner* In(net_sock s) {
    return reinterpret_cast<Inner*>(s);
}

inline const socket_ops* InnerOps() {
    static const socket_ops ops = {[](net_sock, plug p) { return p; },
                                   [](net_sock s) { ++In(s)->closes; },
                                   [](net_sock s, const char* d, int n) {
                                       In(s)->sent.append(d, static_cast<size_t>(n));
                                       In(s)->events.push_back("write");
                                       return 0;
                                   },
                                   [](net_sock s, const char* d, int n) {
                                       In(s)->urgent.append(d, static_cast<size_t>(n));
                                       In(s)->events.push_back("urgent");
                                       return 0;
                                   },
                                   [](net_sock s) {
                                       ++In(s)->flushes;
                                       In(s)->events.push_back("flush");
                                   },
                                   [](net_sock, void*) {},
                                   [](net_sock) -> void* { return nullptr; },
                                   [](net_sock s, int f) {
                                       In(s)->frozen = f;
                                       In(s)->events.push_back(f ? "freeze" : "thaw");
                                   },
                                   [](net_sock) -> const char* { return nullptr; }};
    return &ops;
}

struct Owner {
    const plug_ops* fn;
    bool closed = false;
    std::string error;
    int code = 0;
    std::string received;
    std::vector<int> pieces;
    int freeze_after = -1; // pieces before the owner freezes
    bool close_on_receive = false;
    int sent_backlog = -1;
    net_sock socket = nullptr;
};

inline Owner* Own(plug p) {
    return reinterpret_cast<Owner*>(p);
}

inline const plug_ops* OwnerOps() {
    static const plug_ops ops = {
        [](plug, int, const char*, int, const char*, int) {},
        [](plug p, const char* error, int code, int) {
            Own(p)->closed = true;
            Own(p)->error = error ? error : "";
            Own(p)->code = code;
            return 0;
        },
        [](plug p, int, char* data, int n) {
            Owner* o = Own(p);
            o->received.append(data, static_cast<size_t>(n));
            o->pieces.push_back(n);
            if (o->close_on_receive && o->socket) {
                (*o->socket)->close(o->socket);
                o->socket = nullptr;
            } else if (o->freeze_after >= 0 &&
                       static_cast<int>(o->pieces.size()) >= o->freeze_after && o->socket) {
                (*o->socket)->set_frozen(o->socket, 1);
            }
            return 1;
        },
        [](plug p, int backlog) { Own(p)->sent_backlog = backlog; },
        [](plug, SOCKET) { return 1; }};
    return &ops;
}

// A proxied socket of the method towards the destination (a dotted address
// or, unresolved, a name), not yet started.
struct Session {
    Inner inner;
    Owner owner;
    proxy_sock* ps = nullptr;
    Session(const sshcfg& cfg, const char* destination, bool unresolved, int port = 22) {
        inner.fn = InnerOps();
        owner.fn = OwnerOps();
        net_address* addr;
        if (unresolved) {
            sshcfg c = cfg;
            c.proxy_dns = TRI_YES;
            c.even_proxy_localhost = 1;
            char* canonical = nullptr;
            addr = proxy_name_lookup(destination, &canonical, 0, &c);
            std::free(canonical);
        } else {
            char* canonical = nullptr;
            addr = net_lookup(destination, &canonical, 0);
            std::free(canonical);
        }
        ps = proxy_sock_create(addr, port, reinterpret_cast<plug>(&owner), &cfg);
        ps->negotiate = proxy_negotiator_for(cfg.proxy_type);
        owner.socket = reinterpret_cast<net_sock>(ps);
    }
    void Start() { proxy_sock_start(ps, reinterpret_cast<net_sock>(&inner)); }
    // Feeds the proxy's bytes in pieces of step bytes (0: all at once);
    // stops once the owner has been told of an error.
    void Feed(const std::string& bytes, size_t step = 0) {
        if (step == 0) step = bytes.size();
        auto* p = reinterpret_cast<plug>(&ps->inner_plug);
        for (size_t i = 0; i < bytes.size() && !owner.closed && owner.socket; i += step) {
            std::string piece = bytes.substr(i, step);
            (*p)->receive(p, 0, piece.data(), static_cast<int>(piece.size()));
        }
    }
    ~Session() {
        if (owner.socket) (*owner.socket)->close(owner.socket);
    }
};

} // namespace fake_proxy
