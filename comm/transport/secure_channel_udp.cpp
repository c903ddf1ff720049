// SC's datagram operations, used by the UDP discovery.
#include "comm/transport/secure_channel.h"

#include "platform/log.h"

bool SC::OpenUdp(int port) {
    Close();
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_socket == INVALID_SOCKET) {
        LogError(u"SC::Error creating socket");
        return false;
    }
    BOOL on = TRUE;
    setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<u_short>(port));
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        Close();
        LogError(u"SC::Error binding socket");
        return false;
    }
    return true;
}

int SC::SendTo(MB& mb, ULONG address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(static_cast<u_short>(port));
    int n = sendto(m_socket, reinterpret_cast<const char*>(mb.ReadPtr()), mb.Unread(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == SOCKET_ERROR) LogSocketError(u"SC::SendTo", 0);
    return n;
}

bool SC::ReceiveFrom(MB& mb, CString& address, int& port, int timeoutMs) {
    mb.Empty();
    if (WaitReadable(timeoutMs / 1000) != S_OK) return false;
    u_long pending = 0;
    if (ioctlsocket(m_socket, FIONREAD, &pending) != 0) {
        LogSocketError(u"Socket: Error on ioctlsocket", 0);
        return false;
    }
    // An empty datagram is taken off the queue too, or every later wait
    // would end at once on it.
    int n = pending == 0 ? 1 : static_cast<int>(pending);
    if (!mb.MakeRoom(n)) return false;
    sockaddr_in from{};
    int fromLen = sizeof from;
    int got = recvfrom(m_socket, reinterpret_cast<char*>(mb.Data() + mb.Length()), n, 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got == SOCKET_ERROR) {
        LogSocketError(u"SC::ReceiveFrom", 0);
        return false;
    }
    port = ntohs(from.sin_port);
    address = CString(inet_ntoa(from.sin_addr));
    if (got > 0) mb.SetLength(mb.Length() + got);
    return got > 0;
}
