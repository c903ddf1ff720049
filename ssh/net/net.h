// The SSH client's network layer: name lookup, connected and listening
// sockets that queue their output and report through their owner's
// callbacks, the network-event dispatcher and the error texts.
#pragma once

#include "ce/ce.h"
#include "ssh/base/byte_queue.h"

#include <cstdint>

// The owner's callbacks, in slot order. A plug is a pointer to the owner's
// record whose first member points to its table.
struct plug_ops;
using plug = const plug_ops**;
struct plug_ops {
    // kind 0: connecting to the address; 1: the address failed with the error.
    void (*log)(plug p, int kind, const char* address, int port, const char* error, int code);
    // The connection ended; no text is an orderly end.
    int (*closing)(plug p, const char* error, int code, int calling_back);
    // urgent: 0 normal data, 1 read before the urgent mark, 2 out-of-band.
    int (*receive)(plug p, int urgent, char* data, int length);
    void (*sent)(plug p, int backlog);
    // Non-zero makes the layer close the new handle.
    int (*accepting)(plug p, SOCKET handle);
};

struct socket_ops;
using net_sock = const socket_ops**;
struct socket_ops {
    plug (*set_plug)(net_sock s, plug p);
    void (*close)(net_sock s);
    int (*write)(net_sock s, const char* data, int length);
    int (*write_urgent)(net_sock s, const char* data, int length);
    void (*flush)(net_sock s);
    void (*set_private)(net_sock s, void* ptr);
    void* (*get_private)(net_sock s);
    void (*set_frozen)(net_sock s, int frozen);
    const char* (*error_text)(net_sock s);
};

constexpr int NET_FAMILY_UNSPEC = 0, NET_FAMILY_IPV4 = 2, NET_FAMILY_IPV6 = 23;

struct net_address {
    const char* error;
    int family;
    addrinfo* ai_list;
    addrinfo* ai_current;
    uint32_t* ipv4; // host order
    int ipv4_count;
    int ipv4_index;
    char host_name[512];
};

struct net_socket {
    const socket_ops* fn;
    const char* error;
    SOCKET handle;
    plug owner;
    void* private_ptr;
    byte_queue output;
    char urgent[4];
    int urgent_len;
    bool connected, writable, frozen, frozen_readable, localhost_only, oob_inline, nodelay,
        keepalive;
    int pending_error;
    int port;
    net_address* address;
    net_socket* parent;
    net_socket* child;
};

// Lookup and addresses. family_wanted: 0 any, 1 IPv4, 2 IPv6.
net_address* net_lookup(const char* host, char** canonical, int family_wanted);
void address_to_string(const net_address* a, char* buffer, int size);
bool address_is_local(const net_address* a);
bool ipv4_address_is_local(uint32_t address);                   // host order
int address_copy_raw(const net_address* a, unsigned char* out); // bytes written: 4 or 16
void address_free(net_address* a);

// Sockets. Takes ownership of the address.
net_sock net_socket_new(net_address* address, int port, int nodelay, int keepalive, plug owner);
net_sock socket_new_listener(const char* source, int port, plug owner, int localhost_only,
                             int family_wanted);
// A listener's accepted handle as a connected, writable and frozen socket
// with its events registered; none when they cannot be (the caller closes
// the handle then).
net_sock socket_new_accepted(SOCKET handle, plug owner);
// The socket of a Winsock handle, or none.
net_socket* socket_by_handle(SOCKET handle);
int socket_backlog(net_sock s);
const char* socket_event_select(SOCKET handle, int start);
void socket_dispatch_event(SOCKET handle, uint32_t event_word);
const char* net_error_text(int code);
void sockets_cleanup();
// The sockets in handle order, for the event loop.
net_socket* socket_at(int position);

// Event select: the loop's one event object, created on first need.
WSAEVENT net_event_object();
// The last socket registered (the session's); INVALID_SOCKET when cleared.
SOCKET net_session_socket();
// Reports each socket's pending send error through its owner's closing
// callback; the event loop calls it before each wait.
void net_report_pending_errors();
