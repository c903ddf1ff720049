// Process-wide WinSock state of the sockets, and socket error reporting.
#include "comm/transport/socket.h"

#include "platform/log.h"

#include <string>

namespace {

LONG volatile g_nSocketObjects = 0;
HMODULE g_hWinsock2 = nullptr;
FARPROC g_pfnWSASocketW = nullptr;
FARPROC g_pfnWSACreateEvent = nullptr;
FARPROC g_pfnWSAEventSelect = nullptr;
FARPROC g_pfnWSAEnumNetworkEvents = nullptr;
BOOL (*g_pfnWSACloseEvent)(WSAEVENT) = nullptr;
CRITICAL_SECTION g_csWinsock;

struct ErrorName {
    int code;
    LPCWSTR name;
};
constexpr ErrorName kErrorNames[] = {
    {10022, u"WSAEINVAL"},       {10035, u"WSAEWOULDBLOCK"},    {10036, u"WSAEINPROGRESS"},
    {10038, u"WSAENOTSOCK"},     {10048, u"WSAEADDRINUSE"},     {10049, u"WSAEADDRNOTAVAIL"},
    {10050, u"WSAENETDOWN"},     {10053, u"WSAECONNABORTED"},   {10054, u"WSAECONNRESET"},
    {10058, u"WSAESHUTDOWN"},    {10060, u"WSAETIMEDOUT"},      {10061, u"WSAECONNREFUSED"},
    {10065, u"WSAEHOSTUNREACH"}, {10093, u"WSANOTINITIALISED"},
};

} // namespace

namespace socket_detail {

// Called as socket objects come and go.
void SocketObjectCreated() {
    if (InterlockedIncrement(&g_nSocketObjects) == 1) InitWinsock();
}

void SocketObjectDestroyed() {
    if (InterlockedDecrement(&g_nSocketObjects) != 0) return;
    EnterCriticalSection(&g_csWinsock);
    if (g_hWinsock2) {
        g_pfnWSASocketW = g_pfnWSACreateEvent = g_pfnWSAEventSelect = nullptr;
        g_pfnWSAEnumNetworkEvents = nullptr;
        g_pfnWSACloseEvent = nullptr;
        FreeLibrary(g_hWinsock2);
        g_hWinsock2 = nullptr;
        WSACleanup();
    }
    LeaveCriticalSection(&g_csWinsock);
}

// Closes a socket's event through the loaded library; false (last error
// WSAEOPNOTSUPP) without that entry.
bool CloseSocketEvent(HANDLE event) {
    EnterCriticalSection(&g_csWinsock);
    auto close = g_pfnWSACloseEvent;
    LeaveCriticalSection(&g_csWinsock);
    if (!close) {
        SetLastError(WSAEOPNOTSUPP);
        return false;
    }
    return close(event) != FALSE;
}

} // namespace socket_detail

bool InitWinsock() {
    EnterCriticalSection(&g_csWinsock);
    bool ok = true;
    if (!g_hWinsock2) {
        WSADATA data;
        int rc = WSAStartup(MAKEWORD(2, 0), &data);
        if (rc != 0) rc = WSAStartup(MAKEWORD(1, 1), &data);
        if (rc != 0) {
            LogError(u"WSAStartup error %d", rc);
            ok = false;
        } else {
            g_hWinsock2 = LoadLibrary(u"ws2.dll");
            if (!g_hWinsock2) g_hWinsock2 = LoadLibrary(u"ws2_32.dll");
            if (g_hWinsock2) {
                g_pfnWSASocketW = GetProcAddress(g_hWinsock2, u"WSASocketW");
                g_pfnWSACreateEvent = GetProcAddress(g_hWinsock2, u"WSACreateEvent");
                g_pfnWSAEventSelect = GetProcAddress(g_hWinsock2, u"WSAEventSelect");
                g_pfnWSAEnumNetworkEvents = GetProcAddress(g_hWinsock2, u"WSAEnumNetworkEvents");
                g_pfnWSACloseEvent = reinterpret_cast<BOOL (*)(WSAEVENT)>(
                    GetProcAddress(g_hWinsock2, u"WSACloseEvent"));
            }
        }
    }
    LeaveCriticalSection(&g_csWinsock);
    return ok;
}

ULONG AddressFromString(LPCWSTR text) {
    CString wide(text ? text : u"");
    std::string narrow;
    for (WCHAR c : wide.str())
        narrow.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    ULONG address = inet_addr(narrow.c_str());
    if (address != INADDR_NONE) return address;
    hostent* entry = gethostbyname(narrow.c_str());
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
        LogError(u"AddressFromString: gethostbyname return NULL: WSAGetLastError %d",
                 WSAGetLastError());
        return INADDR_NONE;
    }
    return reinterpret_cast<in_addr*>(entry->h_addr_list[0])->s_addr;
}

LPCWSTR GetWSAErrorName(int code) {
    if (code == 0) code = static_cast<int>(GetLastError());
    if ((static_cast<DWORD>(code) & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return nullptr;
}

void LogSocketError(LPCWSTR text, int code) {
    if (code == 0) code = static_cast<int>(GetLastError());
    LPCWSTR name = GetWSAErrorName(code);
    if (name)
        LogError(u"%s [%s]", text, name);
    else
        LogError(u"%s [unknown error %d (%d)]", text, code, static_cast<int>(GetLastError()));
    if (code != 0) SetLastError(static_cast<DWORD>(code));
}

HRESULT LastErrorToHResult() {
    LONG e = static_cast<LONG>(GetLastError());
    if (e == 0) return E_FAIL;
    if (e > 0) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
    return e;
}
