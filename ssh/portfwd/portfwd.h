// Port forwarding: the "PortForwardings" setting turned into listeners and
// remote forwards, the local ends of forwarded channels and the SOCKS
// server of dynamic forwards.
#pragma once

#include "ssh/net/net.h"
#include "ssh/settings/settings.h"
#include "ssh/transport/packet.h"

struct sshconn;
struct sshchan;
struct portfwd_rec;
struct portfwd_state;

// A forward the server listens on for us (SSH-2: named by its port).
struct rfwd {
    int sport, dport;
    char dhost[256];
    char* description;
    char* listen; // the address the server was asked to listen on
    struct portfwd_rec* pfrec;
};

// Merges the setting into the running forwards: cancels the removed ones,
// keeps the unchanged, opens the added (session start and reconfiguration).
void portfwd_setup(sshconn* c, const sshcfg* cfg);
// The forwarding and remote-forward trees, their listeners and the pending
// global-request replies.
void portfwd_free(sshconn* c);
// The remote forward a "forwarded-tcpip" open names, or none.
const rfwd* rfwd_find_port(sshconn* c, int port);
// The remote forward an SSH-1 PORT_OPEN names by its destination, or none.
const rfwd* rfwd_find_dest(sshconn* c, const char* host, int port);
// The address family its entry asked for (0 any, 1 IPv4, 2 IPv6).
int rfwd_family(const rfwd* rf);

// Connects a forwarded channel's local end; returns an error text or none.
const char* pfwd_connect_out(net_sock* out, const char* host, int port, sshchan* ch,
                             const sshcfg* cfg, int family);
// The channel is open: the local end reads again (and a dynamic forward
// answers its SOCKS client).
void pfwd_unthrottle(net_sock s);
// The channel has sent all its socket gave it: the socket loses its own
// throttle and reads again unless the session-wide throttle holds it.
void pfwd_channel_drained(net_sock s, bool session_throttled);
// The session-wide throttle on or off: the socket is frozen while it or the
// forward's own throttle holds. A socket of no forward follows the throttle
// and what its channel still holds.
void pfwd_session_throttle(net_sock s, bool on, bool channel_holds);
// Closes a forwarded channel's local end.
void pfwd_close(net_sock s);
// Installs the forwarded socket's channel end (which also throttles X11's
// display sockets) and the "forwarded-tcpip" open reader in the channel layer.
void pfwd_install_channel_end();

// Global-request replies, matched in the order the requests were sent.
// replyq_push points the handler slots of the two reply types at
// replyq_dispatch while replies are awaited.
using replyq_fn = void (*)(sshconn* c, sshpkt* p, void* ctx);
void replyq_push(sshconn* c, int type, int other_type, replyq_fn fn, void* ctx);
void replyq_dispatch(sshconn* c, sshpkt* p);
// The reply to one "tcpip-forward" request.
void rfwd_reply(sshconn* c, sshpkt* p, void* ctx);
