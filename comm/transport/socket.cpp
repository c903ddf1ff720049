// CSocket: connect, receive, send and close over WinSock.
#include "comm/transport/socket.h"

#include "platform/log.h"
#include "platform/strings.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMinSendBuffer = 16384;

WCHAR* CopyText(LPCWSTR text) {
    size_t n = 0;
    while (text[n])
        ++n;
    WCHAR* copy = new WCHAR[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
    return copy;
}

bool SetBlocking(SOCKET s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

} // namespace

CSocket::CSocket() {
    socket_detail::SocketObjectCreated();
}

CSocket::~CSocket() {
    CSocket::Close();
    socket_detail::SocketObjectDestroyed();
}

bool CSocket::CreateSocket() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket == INVALID_SOCKET) {
        LogSocketError(u"Socket: Error creating socket", 0);
        return false;
    }
    SetOptions();
    return true;
}

void CSocket::SetOptions() {
    linger lingerOn{};
    lingerOn.l_onoff = 1;
    lingerOn.l_linger = 5;
    BOOL noDelay = TRUE;
    if (setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOn),
                   sizeof lingerOn) != 0 ||
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay) != 0)
        LogSocketError(u"Socket: Error on setsockopt", 0);
}

HRESULT CSocket::Connect(LPCWSTR address, int defaultPort, int timeoutSeconds) {
    bool created = false;
    if (m_socket == INVALID_SOCKET) {
        if (!CreateSocket()) return LastErrorToHResult();
        created = true;
    }
    SetBlocking(m_socket, false);

    CString rest(address ? address : u"");
    CString host;
    SplitFirstToken(rest, u":", host, FALSE);
    int port = rest.IsEmpty() ? 0 : _wtoi(rest);
    if (port < 1) port = defaultPort;

    ULONG ip = AddressFromString(host);
    if (ip == INADDR_NONE) {
        LogError(u"Socket: Cannot resolve server address %s", address);
        return kHrHostNotFound;
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = ip;
    int rc = connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int err = rc == 0 ? 0 : WSAGetLastError();
    if (rc == 0 || err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
        delete[] m_pszHost;
        m_pszHost = CopyText(address);
        m_nPort = port;
        if (rc != 0) {
            if (timeoutSeconds == 0) return WSAEWOULDBLOCK;
            HRESULT hr = WaitWritable(timeoutSeconds);
            if (hr == S_OK) {
                // A refused or unreachable peer also makes the socket
                // writable: its error says the connect failed.
                int soError = 0, len = sizeof soError;
                if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                               &len) == 0 &&
                    soError != 0) {
                    err = soError;
                    goto failed;
                }
            }
            if (hr != S_OK) {
                if (created) Close();
                return hr;
            }
        }
        SetBlocking(m_socket, true);
        return S_OK;
    }
failed:
    LogSocketError(ce::Format(u"Socket: Error connecting %s (%d)", address, port).c_str(), err);
    if (created) Close();
    return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

HRESULT CSocket::Wait(int seconds, bool forWrite) {
    if (m_socket == INVALID_SOCKET) return kHrNoSocket;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_socket, &set);
    timeval tv{seconds, 0};
    int rc = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr,
                    seconds < 0 ? nullptr : &tv);
    if (rc == 0) return kHrSocketTimeout;
    if (rc == SOCKET_ERROR) {
        LogSocketError(u"Socket: Error on select", 0);
        return LastErrorToHResult();
    }
    return S_OK;
}

HRESULT CSocket::WaitReadable(int seconds) {
    return Wait(seconds, false);
}
HRESULT CSocket::WaitWritable(int seconds) {
    return Wait(seconds, true);
}

int CSocket::Recv(void* buffer, int size) {
    int n = recv(m_socket, static_cast<char*>(buffer), size, 0);
    if (n == 0)
        LogEvent(u"Socket: The connection has been gracefully closed");
    else if (n == SOCKET_ERROR)
        LogSocketError(u"Socket: Error on recv", 0);
    return n;
}

HRESULT CSocket::ReceiveAvailable(MB& mb, int timeoutSeconds) {
    HRESULT hr = WaitReadable(timeoutSeconds);
    if (hr != S_OK && !(timeoutSeconds == 0 && hr == kHrSocketTimeout)) return hr;
    u_long pending = 0;
    if (ioctlsocket(m_socket, FIONREAD, &pending) != 0) {
        LogSocketError(u"Socket: Error on ioctlsocket", 0);
        return LastErrorToHResult();
    }
    if (pending == 0) {
        LogError(u"Socket: The connection has been gracefully closed");
        return kHrConnectionClosed;
    }
    int n = static_cast<int>(std::min<u_long>(pending, 0x7FFFFFFF));
    if (!mb.MakeRoom(n)) return E_OUTOFMEMORY;
    int got = Recv(mb.Data() + mb.Length(), n);
    if (got == 0) return kHrConnectionClosed;
    if (got < 0) return LastErrorToHResult();
    mb.SetLength(mb.Length() + got);
    return S_OK;
}

HRESULT CSocket::Send(const void* bytes, int length, int timeout) {
    int size = 0, len = sizeof size;
    getsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len);
    if (size < kMinSendBuffer) {
        size = kMinSendBuffer;
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                   sizeof size);
    }
    DWORD limit = timeout < 100 ? static_cast<DWORD>(timeout) * 1000 : static_cast<DWORD>(timeout);
    DWORD start = GetTickCount();
    // The socket is blocking between calls; while sending it is not, so that
    // a peer that stops reading runs into the time limit instead of blocking
    // the program.
    SetBlocking(m_socket, false);
    const char* p = static_cast<const char*>(bytes);
    int left = length;
    HRESULT result = S_OK;
    while (left > 0) {
        int n = send(m_socket, p, std::min(left, size - 1), 0);
        DWORD elapsed = GetTickCount() - start;
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n == 0) {
            if (elapsed >= limit) {
                result = kHrSocketTimeout;
                break;
            }
            Sleep(200);
            continue;
        }
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            LogSocketError(u"Socket: Error on send", err);
            result = static_cast<HRESULT>(0x80070000u | static_cast<DWORD>(err));
            break;
        }
        if (elapsed >= limit) {
            result = kHrSocketTimeout;
            break;
        }
        int seconds = static_cast<int>((limit - elapsed) / 1000);
        seconds = std::clamp(seconds, 1, 10);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        timeval tv{seconds, 0};
        if (select(0, nullptr, &set, nullptr, &tv) == SOCKET_ERROR)
            LogSocketError(u"Socket: Error on select", 0);
    }
    SetBlocking(m_socket, true);
    return result;
}

void CSocket::Close() {
    delete[] m_pszHost;
    m_pszHost = nullptr;
    m_nPort = 0;
    if (m_hEvent) {
        SetEvent(m_hEvent);
        socket_detail::CloseSocketEvent(m_hEvent);
        m_hEvent = nullptr;
    }
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void CSocket::MoveTo(CSocket* other) {
    other->Close();
    other->m_socket = m_socket;
    other->m_hEvent = m_hEvent;
    other->m_hAbortEvent = m_hAbortEvent;
    other->m_pszHost = m_pszHost;
    other->m_nPort = m_nPort;
    m_socket = INVALID_SOCKET;
    m_hEvent = nullptr;
    m_pszHost = nullptr;
    m_nPort = 0;
}
