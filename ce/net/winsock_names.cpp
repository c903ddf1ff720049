// Host names and socket addresses.
#include "ce/net/winsock.h"
#include "ce/device/root.h"
#include "ce/net/winsock_internal.h"

#include <arpa/inet.h>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

using namespace ce::winsock::detail;

namespace {

// The entry gethostbyname hands out belongs to the calling thread and lives
// until its next call, as on the device.
struct HostEntry {
    hostent entry{};
    std::string name;
    std::vector<in_addr> addresses;
    std::vector<char*> list;
    char* noAliases[1] = {nullptr};
};
thread_local HostEntry t_host;

hostent* Fill(const std::string& name, const std::vector<in_addr>& addresses) {
    HostEntry& h = t_host;
    h.name = name;
    h.addresses = addresses;
    h.list.clear();
    for (in_addr& a : h.addresses)
        h.list.push_back(reinterpret_cast<char*>(&a));
    h.list.push_back(nullptr);
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.noAliases;
    h.entry.h_addrtype = AF_INET;
    h.entry.h_length = sizeof(in_addr);
    h.entry.h_addr_list = h.list.data();
    return &h.entry;
}

// The device's own name from profile.ini [Network] HostName resolves to
// HostAddress alone (none when empty), so tests need no name service.
bool ProfileHostName(std::string* name) {
    if (!ce::ProfileHas("Network", "HostName")) return false;
    *name = ce::ProfileGet("Network", "HostName");
    return true;
}

} // namespace

namespace ce::winsock {

hostent* GetHostByName(const char* name) {
    if (!name) return Fail(WSAEFAULT), nullptr;
    std::string own;
    if (ProfileHostName(&own) && strcasecmp(own.c_str(), name) == 0) {
        in_addr address{};
        if (::inet_pton(AF_INET, ce::ProfileGet("Network", "HostAddress").c_str(), &address) != 1) {
            Fail(WSAHOST_NOT_FOUND);
            return nullptr;
        }
        return Fill(own, {address});
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int rc = (::getaddrinfo)(name, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        Fail(rc == EAI_AGAIN ? WSATRY_AGAIN : rc == EAI_FAIL ? WSANO_RECOVERY : WSAHOST_NOT_FOUND);
        return nullptr;
    }
    HostEntry& h = t_host;
    h.name = found->ai_canonname ? found->ai_canonname : name;
    h.addresses.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
        in_addr address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        bool seen = false;
        for (const in_addr& known : h.addresses)
            seen = seen || known.s_addr == address.s_addr;
        if (!seen) h.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    h.list.clear();
    for (in_addr& a : h.addresses)
        h.list.push_back(reinterpret_cast<char*>(&a));
    h.list.push_back(nullptr);
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.noAliases;
    h.entry.h_addrtype = AF_INET;
    h.entry.h_length = sizeof(in_addr);
    h.entry.h_addr_list = h.list.data();
    return &h.entry;
}

int GetHostName(char* name, int length) {
    if (!name || length <= 0) return Fail(WSAEFAULT);
    char host[256] = {};
    std::string own;
    if (ProfileHostName(&own))
        std::strncpy(host, own.c_str(), sizeof host - 1);
    else if ((::gethostname)(host, sizeof host - 1) != 0)
        return FailFromErrno();
    if (std::strlen(host) + 1 > static_cast<size_t>(length)) return Fail(WSAEFAULT);
    std::strcpy(name, host);
    return 0;
}

} // namespace ce::winsock

int getsockname(SOCKET s, sockaddr* name, int* length) {
    if (!name || !length) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getsockname(static_cast<int>(s), name, &len) != 0) return FailFromErrno();
    *length = static_cast<int>(len);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* length) {
    if (!name || !length) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getpeername(static_cast<int>(s), name, &len) != 0) return FailFromErrno();
    *length = static_cast<int>(len);
    return 0;
}
