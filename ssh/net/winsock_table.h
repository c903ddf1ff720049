// The Winsock entry points of the SSH client's network layer. The table is
// filled once from the system's Winsock: the core calls always, the optional
// ones by name from its library, each left empty when the library lacks it.
#pragma once

#include "ce/ce.h"

struct winsock_table {
    SOCKET (*open_socket)(int af, int type, int protocol);
    int (*bind)(SOCKET s, const sockaddr* name, int length);
    int (*listen)(SOCKET s, int backlog);
    SOCKET (*accept)(SOCKET s, sockaddr* address, int* length);
    int (*connect)(SOCKET s, const sockaddr* name, int length);
    int (*send)(SOCKET s, const char* buffer, int length, int flags);
    int (*recv)(SOCKET s, char* buffer, int length, int flags);
    int (*closesocket)(SOCKET s);
    int (*setsockopt)(SOCKET s, int level, int name, const char* value, int length);
    int (*ioctlsocket)(SOCKET s, long command, u_long* argument);
    int (*select)(int nfds, ce_fd_set* readfds, ce_fd_set* writefds, ce_fd_set* exceptfds,
                  const timeval* timeout);
    hostent* (*host_by_name)(const char* name);
    int (*getlasterror)();
    int (*startup)(WORD version, LPWSADATA data);
    int (*cleanup)();
    // Optional.
    int (*getaddrinfo)(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result);
    void (*freeaddrinfo)(addrinfo* list);
    const char* (*gai_strerror)(int code);
    int (*address_to_string)(sockaddr* address, DWORD length, void* info, char* out,
                             DWORD* outLength);
    WSAEVENT (*create_event)();
    int (*event_select)(SOCKET s, WSAEVENT event, long events);
    int (*enum_network_events)(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events);
    int (*ioctl)(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                 DWORD* returned, void* overlapped, void* completion);
};

// Starts Winsock and fills the table on first use.
const winsock_table& winsock();

// Test use: empties the optional slot of that export name ("getaddrinfo",
// "WSAAddressToStringA", "WSAEventSelect", "WSAEnumNetworkEvents",
// "WSAIoctl"), or restores them all when the name is null.
void winsock_remove_optional(const char* name);

// Winsock has been cleaned up: the next use starts it again.
void winsock_ended();
