#include "ssh/net/winsock_table.h"

#include "ssh/base/fatal.h"
#include "ssh/net/net.h"

#include <cstring>

namespace {

winsock_table table;
bool filled;

SOCKET CallSocket(int af, int type, int protocol) {
    return socket(af, type, protocol);
}
int CallBind(SOCKET s, const sockaddr* name, int length) {
    return bind(s, name, length);
}
int CallListen(SOCKET s, int backlog) {
    return listen(s, backlog);
}
SOCKET CallAccept(SOCKET s, sockaddr* address, int* length) {
    return accept(s, address, length);
}
int CallConnect(SOCKET s, const sockaddr* name, int length) {
    return connect(s, name, length);
}
int CallSend(SOCKET s, const char* buffer, int length, int flags) {
    return send(s, buffer, length, flags);
}
int CallRecv(SOCKET s, char* buffer, int length, int flags) {
    return recv(s, buffer, length, flags);
}
int CallSetsockopt(SOCKET s, int level, int name, const char* value, int length) {
    return setsockopt(s, level, name, value, length);
}
hostent* CallGethostbyname(const char* name) {
    return gethostbyname(name);
}

template <typename F> void Find(HMODULE lib, const char16_t* name, F& slot) {
    slot = lib ? reinterpret_cast<F>(GetProcAddress(lib, name)) : nullptr;
}

void FillOptional() {
    HMODULE lib = LoadLibrary(u"ws2.dll");
    if (!lib) lib = LoadLibrary(u"ws2_32.dll");
    Find(lib, u"getaddrinfo", table.getaddrinfo);
    Find(lib, u"freeaddrinfo", table.freeaddrinfo);
    Find(lib, u"gai_strerror", table.gai_strerror);
    Find(lib, u"WSAAddressToStringA", table.address_to_string);
    Find(lib, u"WSACreateEvent", table.create_event);
    Find(lib, u"WSAEventSelect", table.event_select);
    Find(lib, u"WSAEnumNetworkEvents", table.enum_network_events);
    Find(lib, u"WSAIoctl", table.ioctl);
    if (!table.getaddrinfo || !table.freeaddrinfo) table.getaddrinfo = nullptr;
    // Events come as a set: without any one of them the loop uses select().
    if (!table.create_event || !table.event_select || !table.enum_network_events)
        table.event_select = nullptr, table.enum_network_events = nullptr;
}

} // namespace

const winsock_table& winsock() {
    if (filled) return table;
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    table.open_socket = CallSocket;
    table.bind = CallBind;
    table.listen = CallListen;
    table.accept = CallAccept;
    table.connect = CallConnect;
    table.send = CallSend;
    table.recv = CallRecv;
    table.closesocket = closesocket;
    table.setsockopt = CallSetsockopt;
    table.ioctlsocket = ioctlsocket;
    table.select = select;
    table.host_by_name = CallGethostbyname;
    table.getlasterror = WSAGetLastError;
    table.startup = WSAStartup;
    table.cleanup = WSACleanup;
    FillOptional();
    filled = true;
    // From here on a fatal exit closes the sockets and ends Winsock.
    fatal_add_cleanup(sockets_cleanup);
    return table;
}

void winsock_remove_optional(const char* name) {
    winsock();
    if (!name) {
        FillOptional();
        return;
    }
    if (!std::strcmp(name, "getaddrinfo")) table.getaddrinfo = nullptr;
    if (!std::strcmp(name, "WSAAddressToStringA")) table.address_to_string = nullptr;
    if (!std::strcmp(name, "WSAEventSelect")) table.event_select = nullptr;
    if (!std::strcmp(name, "WSAEnumNetworkEvents")) table.enum_network_events = nullptr;
    if (!std::strcmp(name, "WSAIoctl")) table.ioctl = nullptr;
}

void winsock_ended() {
    if (filled) table.cleanup();
    filled = false;
}
