// The forwarding tree merged with "PortForwardings" on every set-up:
// removed entries cancelled, kept ones left alone, new ones opened.
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGlobalRequest = 80, kRequestSuccess = 81, kRequestFailure = 82;
constexpr int kSsh1PortForwardRequest = 28, kSsh1Success = 14, kSsh1Failure = 15;

portfwd_state* state_of(sshconn* c) {
    if (!c->portfwd)
        c->portfwd = static_cast<portfwd_state*>(checked_calloc(1, sizeof(portfwd_state)));
    return c->portfwd;
}

// The address the server is asked to listen on.
const char* listen_address(const portfwd_rec* r, const sshcfg* cfg) {
    if (r->saddr) return r->saddr;
    return cfg->rport_acceptall ? "0.0.0.0" : "127.0.0.1";
}

void send_forward_request(sshconn* c, const char* name, int want_reply, const char* address,
                          int port) {
    sshpkt* p = pkt2_begin(kGlobalRequest);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, name);
    pkt_add_bool(p, want_reply);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, address);
    pkt_add_u32(p, static_cast<uint32_t>(port));
    pkt2_send(c, p);
}

void cancel(sshconn* c, portfwd_rec* r) {
    char* desc = portfwd_describe(r);
    ssh_logf("Cancelling %s", desc);
    std::free(desc);
    if (r->type == 'R') {
        if (rfwd* rf = r->remote) {
            // The address of the request, whatever "RemotePortAcceptAll" says now:
            // the server cancels only a forward it can match.
            if (c->version == 2 && rf->listen)
                send_forward_request(c, "cancel-tcpip-forward", 0, rf->listen, r->sport);
            ctree_delete(c->portfwd->remote, rf);
            replyq_forget_context(c, rf);
            rfwd_free(rf);
        }
    } else if (r->local) {
        pfwd_close(r->local);
    }
    portfwd_rec_free(r);
}

const char* family_text(int family) {
    return family == 1 ? "IPv4 " : family == 2 ? "IPv6 " : "";
}

void create_remote(sshconn* c, portfwd_rec* r, const sshcfg* cfg, const char* sdesc,
                   const char* ddesc) {
    portfwd_state* st = c->portfwd;
    if (!st->remote) st->remote = ctree_new(c->version == 1 ? ssh_rfwd_cmp_v1 : ssh_rfwd_cmp_port);
    auto* rf = static_cast<rfwd*>(checked_calloc(1, sizeof(rfwd)));
    rf->sport = r->sport;
    rf->dport = r->dport;
    std::strncpy(rf->dhost, r->daddr, sizeof rf->dhost - 1);
    if (ctree_add(st->remote, rf, -1) != rf) {
        ssh_logf("Duplicate remote port forwarding to %s:%d", rf->dhost, rf->dport);
        std::free(rf);
        return;
    }
    rf->description = text_dup(sdesc);
    rf->pfrec = r;
    r->remote = rf;
    ssh_logf("Requesting remote port %s forward to %s", sdesc, ddesc);
    if (c->version == 1) {
        pkt1_send(c, kSsh1PortForwardRequest, PKT_INT, r->sport, PKT_STR, r->daddr, PKT_INT,
                  r->dport, PKT_END);
        replyq_push(c, kSsh1Success, kSsh1Failure, rfwd_reply, rf);
    } else {
        rf->listen = text_dup(listen_address(r, cfg));
        send_forward_request(c, "tcpip-forward", 1, rf->listen, r->sport);
        replyq_push(c, kRequestSuccess, kRequestFailure, rfwd_reply, rf);
    }
}

void create(sshconn* c, portfwd_rec* r, const sshcfg* cfg) {
    char* sdesc =
        text_printf("%s%s%s%s%d%s", r->saddr ? r->saddr : "", r->saddr ? ":" : "",
                    r->sserv ? r->sserv : "", r->sserv ? "(" : "", r->sport, r->sserv ? ")" : "");
    char* ddesc = nullptr;
    if (r->type != 'D')
        ddesc = text_printf("%s:%s%s%d%s", r->daddr, r->dserv ? r->dserv : "", r->dserv ? "(" : "",
                            r->dport, r->dserv ? ")" : "");
    if (r->type == 'R') {
        create_remote(c, r, cfg, sdesc, ddesc);
    } else {
        const char* err = pfwd_listen(r->type == 'L' ? r->daddr : nullptr, r->dport, c, r->saddr,
                                      r->sport, cfg, &r->local, r->family);
        if (r->type == 'L')
            ssh_logf("Local %sport %s forwarding to %s%s%s", family_text(r->family), sdesc, ddesc,
                     err ? " failed: " : "", err ? err : "");
        else
            ssh_logf("Local %sport %s SOCKS dynamic forwarding%s%s", family_text(r->family), sdesc,
                     err ? " failed: " : "", err ? err : "");
    }
    std::free(sdesc);
    std::free(ddesc);
}

} // namespace

void portfwd_setup(sshconn* c, const sshcfg* cfg) {
    portfwd_state* st = state_of(c);
    if (!st->forwards) st->forwards = ctree_new(ssh_rfwd_cmp_v2);
    for (int i = 0; auto* r = static_cast<portfwd_rec*>(ctree_at(st->forwards, i)); i++)
        r->status = PFWD_DESTROY;

    for (const char* entry = cfg->portfwd; entry < cfg->portfwd + sizeof cfg->portfwd && *entry;
         entry += std::strlen(entry) + 1) {
        if (!std::memchr(entry, 0, cfg->portfwd + sizeof cfg->portfwd - entry)) break;
        portfwd_rec* r = portfwd_parse_entry(entry, c->version);
        if (!r) continue;
        auto* found = static_cast<portfwd_rec*>(ctree_add(st->forwards, r, -1));
        if (found != r) {
            if (found->status == PFWD_DESTROY) found->status = PFWD_KEEP;
            portfwd_rec_free(r);
        } else {
            r->status = PFWD_CREATE;
        }
    }

    for (int i = 0; auto* r = static_cast<portfwd_rec*>(ctree_at(st->forwards, i));) {
        if (r->status != PFWD_DESTROY) {
            i++;
            continue;
        }
        ctree_delete_at(st->forwards, i);
        cancel(c, r);
    }
    for (int i = 0; auto* r = static_cast<portfwd_rec*>(ctree_at(st->forwards, i)); i++) {
        if (r->status != PFWD_CREATE) continue;
        create(c, r, cfg);
        r->status = PFWD_KEEP;
    }
}

void portfwd_free(sshconn* c) {
    portfwd_state* st = c->portfwd;
    if (!st) return;
    replyq_free(c);
    if (st->forwards) {
        while (auto* r = static_cast<portfwd_rec*>(ctree_delete_at(st->forwards, 0))) {
            if (r->local) pfwd_close(r->local);
            portfwd_rec_free(r);
        }
        ctree_free(st->forwards);
    }
    if (st->remote) {
        while (auto* rf = static_cast<rfwd*>(ctree_delete_at(st->remote, 0)))
            rfwd_free(rf);
        ctree_free(st->remote);
    }
    std::free(st);
    c->portfwd = nullptr;
}

const rfwd* rfwd_find_port(sshconn* c, int port) {
    if (!c->portfwd || !c->portfwd->remote) return nullptr;
    rfwd key{};
    key.sport = port;
    return static_cast<const rfwd*>(ctree_find(c->portfwd->remote, &key, nullptr, nullptr));
}

const rfwd* rfwd_find_dest(sshconn* c, const char* host, int port) {
    if (c->version != 1 || !c->portfwd || !c->portfwd->remote) return nullptr;
    rfwd key{};
    std::strncpy(key.dhost, host, sizeof key.dhost - 1);
    key.dport = port;
    return static_cast<const rfwd*>(ctree_find(c->portfwd->remote, &key, nullptr, nullptr));
}
