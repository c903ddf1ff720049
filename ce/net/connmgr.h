// Connection Manager records and entry points ("CellCore.dll"). The stand-in
// implements none of them; a device without Connection Manager lacks them.
// The status list is one buffer: entries chained by pNext, texts and IP
// address lists inside the same buffer.
#pragma once

#include "ce/runtime/types.h"

#include <sys/socket.h>

#define CONNMGR_STATUS_CONNECTED 0x10
#define CONNMGRDETAILEDSTATUS_PARAM_IPADDR 0x800

#define CM_CONNTYPE_CELLULAR 1
#define CM_CONNTYPE_NIC 2
#define CM_CONNTYPE_BLUETOOTH 3
#define CM_CONNTYPE_VPN 5
#define CM_CONNTYPE_PC 7

using SOCKADDR_STORAGE = sockaddr_storage;

struct CONNMGR_CONNECTION_IPADDR {
    DWORD cIPAddr;
    SOCKADDR_STORAGE IPAddr[1]; // cIPAddr entries
};

struct CONNMGR_CONNECTION_DETAILED_STATUS {
    CONNMGR_CONNECTION_DETAILED_STATUS* pNext;
    DWORD dwParams;
    DWORD dwType;
    DWORD dwSubtype;
    DWORD dwConnectionStatus;
    DWORD dwSignalQuality;
    WCHAR* szDescription;               // may be null
    CONNMGR_CONNECTION_IPADDR* pIPAddr; // may be null
};

// Size query with a null buffer: HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
// and the needed size; S_OK and size 0 when there is no connection.
using PFN_ConnMgrQueryDetailedStatus = HRESULT (*)(CONNMGR_CONNECTION_DETAILED_STATUS* buffer,
                                                   DWORD* size);
using PFN_ConnMgrReleaseConnection = HRESULT (*)(HANDLE connection, LONG cache);
