// Outgoing connections through a proxy: the choice of whether a destination
// is proxied, name lookup by the proxy, and the proxied socket, which offers
// the same socket_ops as a plain socket and hides the negotiation (HTTP
// CONNECT, SOCKS 4 and 4A, SOCKS 5, a telnet-style command) from its owner.
#pragma once

#include "ssh/base/byte_queue.h"
#include "ssh/net/net.h"
#include "ssh/settings/settings.h"

// Closing codes of negotiation errors.
constexpr int PROXY_ERROR_CODE = 8000, PROXY_ERROR_UNEXPECTED = 8001;

// The change codes a negotiator is called with.
enum {
    PROXY_CHANGE_START = -1,
    PROXY_CHANGE_CLOSING = 0,
    PROXY_CHANGE_SENT = 1,
    PROXY_CHANGE_RECEIVE = 2,
    PROXY_CHANGE_ACCEPTING = 3
};

// Bounds of an HTTP proxy's reply header: a longer line, or a longer block
// before the empty line, fails the negotiation.
constexpr int PROXY_HTTP_LINE_MAX = 4096, PROXY_HTTP_HEADER_MAX = 16384;

struct proxy_sock;
// Returns what the inner socket's plug callback returns.
using proxy_negotiator = int (*)(proxy_sock* ps, int change);

// The plug given to the inner socket.
struct proxy_plug {
    const plug_ops* fn;
    proxy_sock* ps;
};

struct proxy_sock {
    const socket_ops* fn;
    const char* error;
    net_sock inner;
    plug owner;
    net_address* remote_addr;
    int remote_port;
    int state; // -1 not started, 0 done, else per method
    proxy_negotiator negotiate;
    byte_queue pending_output, pending_oob, pending_input;
    bool freeze, pending_flush;
    const char* closing_error;
    int closing_code, closing_calling_back;
    int receive_urgent, receive_length;
    int sent_backlog;
    SOCKET accepted;
    sshcfg cfg;
    int chap_num_attributes, chap_num_attributes_processed, chap_current_attribute,
        chap_current_datalen;
    int http_header_bytes;
    proxy_plug inner_plug;
    // Owner callbacks in progress during activation; a close inside one
    // frees the record once they have returned.
    int depth;
    bool dead, starting;
};

// An unresolved record holding the host text when the proxy looks names up
// and the destination is proxied; else an ordinary lookup.
net_address* proxy_name_lookup(const char* host, char** canonical, int family_wanted,
                               const sshcfg* cfg);
// 0 when the destination is reached directly. The address may be none.
int proxy_applies_to(const net_address* addr, const char* host, const sshcfg* cfg);
// A plain socket, or a proxied one. Takes ownership of the address.
net_sock proxy_new_connection(net_address* addr, const char* host, int port, int nodelay,
                              int keepalive, plug owner, const sshcfg* cfg);
// The expanded "ProxyTelnetCommand"; the caller frees it.
char* telnet_proxy_command(const net_address* addr, int port, const sshcfg* cfg, int* length);

// An address record naming a host that the proxy resolves.
bool address_is_unresolved(const net_address* a);

// The parts the negotiators and tests share.
// A proxied socket that is not connected yet: takes ownership of the address.
proxy_sock* proxy_sock_create(net_address* addr, int port, plug owner, const sshcfg* cfg);
// The negotiator of the method, or none.
proxy_negotiator proxy_negotiator_for(int method);
// Starts negotiating over the inner socket.
void proxy_sock_start(proxy_sock* ps, net_sock inner);
// Reports a negotiation error to the owner (or records it while starting).
int proxy_fail(proxy_sock* ps, const char* text, int code = PROXY_ERROR_CODE);
// The negotiation is done: queued data goes out, received data goes in.
void proxy_activate(proxy_sock* ps);
// Sends to the proxy.
void proxy_send(proxy_sock* ps, const void* data, int length);
// The handling every negotiator shares for changes other than data received.
int proxy_common_change(proxy_sock* ps, int change);

int proxy_negotiate_http(proxy_sock* ps, int change);
int proxy_negotiate_socks4(proxy_sock* ps, int change);
int proxy_negotiate_socks5(proxy_sock* ps, int change);
int proxy_negotiate_telnet(proxy_sock* ps, int change);
// The SOCKS 5 CHAP exchange; returns to the request when it succeeds.
int proxy_socks5_chap(proxy_sock* ps);
void proxy_socks5_send_request(proxy_sock* ps);
