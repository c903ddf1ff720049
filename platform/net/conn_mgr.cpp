#include "platform/net/conn_mgr.h"

#include "platform/log.h"
#include "platform/net/cellcore.h"
#include "platform/net/conn_stat.h"

#include <cstdint>
#include <netinet/in.h>
#include <new>

std::unique_ptr<BYTE[]> ConnMgrQueryStatus(DWORD* size) {
    *size = 0;
    if (!LoadCellCore()) {
        SetLastError(DWORD(E_NOTIMPL));
        return nullptr;
    }
    PFN_ConnMgrQueryDetailedStatus query = g_CellCore.ConnMgrQueryDetailedStatus;
    if (!query) {
        ReleaseCellCore();
        SetLastError(DWORD(E_NOTIMPL));
        return nullptr;
    }
    DWORD needed = 0;
    HRESULT hr = query(nullptr, &needed);
    std::unique_ptr<BYTE[]> buffer;
    if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) && needed > 0) {
        buffer.reset(new (std::nothrow) BYTE[needed]());
        if (!buffer) {
            hr = E_OUTOFMEMORY;
        } else {
            hr =
                query(reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(buffer.get()), &needed);
            if (hr != 0) buffer.reset();
        }
    }
    ReleaseCellCore();
    if (buffer) *size = needed;
    SetLastError(DWORD(hr));
    return buffer;
}

bool ConnMgrStatusList::Holds(const void* p, size_t bytes, size_t align) const {
    auto* b = static_cast<const BYTE*>(p);
    return b >= m_begin && b <= m_end && bytes <= size_t(m_end - b) &&
           reinterpret_cast<std::uintptr_t>(b) % align == 0;
}

const CONNMGR_CONNECTION_DETAILED_STATUS*
ConnMgrStatusList::Next(const CONNMGR_CONNECTION_DETAILED_STATUS* entry) const {
    const CONNMGR_CONNECTION_DETAILED_STATUS* next =
        entry ? entry->pNext : reinterpret_cast<const CONNMGR_CONNECTION_DETAILED_STATUS*>(m_begin);
    // Entries only move forward, so a bad link can never loop.
    if (!next ||
        (entry && reinterpret_cast<const BYTE*>(next) <= reinterpret_cast<const BYTE*>(entry)))
        return nullptr;
    return Holds(next, sizeof *next, alignof(CONNMGR_CONNECTION_DETAILED_STATUS)) ? next : nullptr;
}

std::u16string ConnMgrStatusList::Description(const CONNMGR_CONNECTION_DETAILED_STATUS& e) const {
    const WCHAR* s = e.szDescription;
    if (s && Holds(s, sizeof(WCHAR), alignof(WCHAR))) {
        std::u16string text;
        for (; Holds(s, sizeof(WCHAR), alignof(WCHAR)) && *s; ++s)
            text += *s;
        if (Holds(s, sizeof(WCHAR), alignof(WCHAR))) return text; // terminated inside the buffer
    }
    return u"Unknown";
}

bool ConnMgrStatusList::CarriesAddress(const CONNMGR_CONNECTION_DETAILED_STATUS& e,
                                       DWORD address) const {
    const CONNMGR_CONNECTION_IPADDR* list = e.pIPAddr;
    if (!(e.dwParams & CONNMGRDETAILEDSTATUS_PARAM_IPADDR) || !list ||
        !Holds(list, sizeof(DWORD), alignof(CONNMGR_CONNECTION_IPADDR)))
        return false;
    for (DWORD i = 0; i < list->cIPAddr; ++i) {
        const SOCKADDR_STORAGE* a = &list->IPAddr[i];
        if (!Holds(a, sizeof *a, alignof(SOCKADDR_STORAGE))) return false;
        if (a->ss_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == address)
            return true;
    }
    return false;
}

DWORD GetConnectionTypes(DWORD address) {
    DWORD size = 0;
    std::unique_ptr<BYTE[]> buffer = ConnMgrQueryStatus(&size);
    DWORD code = GetLastError();
    if (code == DWORD(E_NOTIMPL)) return 0;
    DWORD bits = 0;
    if (buffer) {
        ConnMgrStatusList list(buffer.get(), size);
        for (auto* e = list.Next(nullptr); e; e = list.Next(e)) {
            LogDebug(u"ConnMgr: %08X %04X %d %d %d %s", e->dwParams, e->dwConnectionStatus,
                     int(e->dwType), int(e->dwSubtype), int(e->dwSignalQuality),
                     list.Description(*e).c_str());
            if (e->dwConnectionStatus != CONNMGR_STATUS_CONNECTED) continue;
            if (address && !list.CarriesAddress(*e, address)) continue;
            bits |= ConnStatBit(e->dwType, e->dwSubtype);
        }
    }
    SetLastError(code);
    return bits;
}

BOOL HasExistingConnection() {
    DWORD size = 0;
    std::unique_ptr<BYTE[]> buffer = ConnMgrQueryStatus(&size);
    if (!buffer) return FALSE;
    ConnMgrStatusList list(buffer.get(), size);
    for (auto* e = list.Next(nullptr); e; e = list.Next(e)) {
        if (e->dwConnectionStatus != CONNMGR_STATUS_CONNECTED || !e->dwType || !e->dwSubtype)
            continue;
        if (e->dwType == CM_CONNTYPE_CELLULAR && e->dwSubtype == 8) continue; // voice
        if (!(e->dwParams & CONNMGRDETAILEDSTATUS_PARAM_IPADDR)) continue;
        LogEvent(u"ConnMgr: existing connection found: %d/%d %s", int(e->dwType), int(e->dwSubtype),
                 list.Description(*e).c_str());
        return TRUE;
    }
    return FALSE;
}

HRESULT ConnMgrHangup(HANDLE* held, DWORD index) {
    if (index >= kHeldConnections) {
        HRESULT last = 0;
        for (DWORD i = 0; i < kHeldConnections; ++i)
            if (HRESULT hr = ConnMgrHangup(held, i)) last = hr;
        return last;
    }
    if (!held[index]) return 0;
    HRESULT hr = E_NOTIMPL;
    if (LoadCellCore()) {
        if (g_CellCore.ConnMgrReleaseConnection)
            hr = g_CellCore.ConnMgrReleaseConnection(held[index], 0);
        ReleaseCellCore();
    }
    CloseHandle(held[index]);
    LogEvent(u"ConnMgr: Hangup %08X", DWORD(hr));
    held[index] = nullptr;
    return hr;
}

void ConnMgrShutdown(HANDLE* held) {
    ConnMgrHangup(held, kHeldConnections);
    ReleaseCellCore();
}
