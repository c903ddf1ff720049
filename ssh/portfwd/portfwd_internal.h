// Shared inside port forwarding: the forwarding records, the connection's
// forwarding state and the steps of the set-up.
#pragma once

#include "ssh/portfwd/portfwd.h"

struct counted_tree;

enum { PFWD_DESTROY = 0, PFWD_KEEP = 1, PFWD_CREATE = 2 };

// One entry of "PortForwardings".
struct portfwd_rec {
    int status;
    char type; // 'L', 'R' or 'D'
    int sport, dport;
    char* saddr; // none when not given
    char* daddr; // none for dynamic forwards
    char* sserv; // the service names the ports were given as, or none
    char* dserv;
    rfwd* remote;
    int family; // 0 any, 1 IPv4, 2 IPv6
    net_sock local;
};

struct replyq_entry {
    int type, other_type;
    replyq_fn fn;
    void* ctx;
    replyq_entry* next;
};

struct portfwd_state {
    counted_tree* forwards; // portfwd_rec by ssh_rfwd_cmp_v2
    counted_tree* remote;   // rfwd by source port (SSH-1: by destination)
    replyq_entry *head, *tail;
};

int ssh_rfwd_cmp_v2(void* a, void* b);
int ssh_rfwd_cmp_port(void* a, void* b);
// SSH-1's remote-forward order: destination host, then destination port.
int ssh_rfwd_cmp_v1(void* a, void* b);

// Parses one entry; none when it is dropped (after logging why). Parts
// longer than 255 characters are cut.
portfwd_rec* portfwd_parse_entry(const char* entry, int ssh_version);
void portfwd_rec_free(portfwd_rec* r);

// "local port forwarding from 127.0.0.1:8080 to host:80" and the like; the
// caller frees it.
char* portfwd_describe(const portfwd_rec* r);

// Opens a listener for a local (destination given) or dynamic forward;
// returns an error text or none.
const char* pfwd_listen(const char* dhost, int dport, sshconn* c, const char* saddr, int port,
                        const sshcfg* cfg, net_sock* out, int family);

// A cancelled remote forward's pending reply finds no record.
void replyq_forget_context(sshconn* c, const void* ctx);
// Drops the pending replies and clears their handler slots.
void replyq_free(sshconn* c);
void rfwd_free(rfwd* r);
