// CSocket: the TCP client socket at the bottom of the DS transport. Connects
// with a bounded wait, receives what is pending into an MB and sends a buffer
// completely within a time limit; results are HRESULTs.
#pragma once

#include "ce/ce.h"
#include "comm/wire/message_buffer.h"

// HRESULTs of the socket layer.
constexpr HRESULT kHrSocketTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
constexpr HRESULT kHrConnectionClosed = HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT);
constexpr HRESULT kHrHostNotFound = HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND);
constexpr HRESULT kHrNoSocket = HRESULT_FROM_WIN32(WSAENOTSOCK);

bool InitWinsock();
// IPv4 address in network order, or INADDR_NONE.
ULONG AddressFromString(LPCWSTR text);
LPCWSTR GetWSAErrorName(int code);
void LogSocketError(LPCWSTR text, int code);
HRESULT LastErrorToHResult();

// What the socket objects share of the loaded WinSock library.
namespace socket_detail {
// Called as socket objects come and go: the first loads the library, the
// last unloads it.
void SocketObjectCreated();
void SocketObjectDestroyed();
// Closes a socket's event through the loaded library; false (last error
// WSAEOPNOTSUPP) without that entry.
bool CloseSocketEvent(HANDLE event);
} // namespace socket_detail

class CSocket {
  public:
    CSocket();
    virtual ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    virtual void Close();
    virtual void MoveTo(CSocket* other);
    virtual HRESULT Connect(LPCWSTR address, int defaultPort, int timeoutSeconds);
    virtual HRESULT ReceiveAvailable(MB& mb, int timeoutSeconds);
    virtual int Recv(void* buffer, int size);
    virtual HRESULT Send(const void* bytes, int length, int timeout);

    bool CreateSocket();
    void SetOptions();
    HRESULT WaitReadable(int seconds);
    HRESULT WaitWritable(int seconds);

    SOCKET m_socket = INVALID_SOCKET;
    HANDLE m_hEvent = nullptr;
    HANDLE m_hAbortEvent = nullptr;
    WCHAR* m_pszHost = nullptr;
    int m_nPort = 0;

  private:
    HRESULT Wait(int seconds, bool forWrite);
};
