// What Connection Manager reports about the device's connections, and the
// release of connections that other parts of the program opened.
#pragma once

#include "ce/ce.h"

#include <memory>

// The detailed status list in a buffer of its own (entries chained inside
// it), null when there is none; *size gets its byte size. The query's code is
// left as the last error (E_NOTIMPL without Connection Manager).
std::unique_ptr<BYTE[]> ConnMgrQueryStatus(DWORD* size);

// The ConnStat bits of the connected entries; with a non-zero IPv4 address
// (network order) only of entries that carry it. 0 with last error E_NOTIMPL
// without Connection Manager.
DWORD GetConnectionTypes(DWORD address);

// TRUE when a connected data connection with IP addresses exists.
BOOL HasExistingConnection();

// Connections held by the Wi-Fi provisioning and the script commands.
constexpr DWORD kHeldConnections = 4;

// Releases held[index] (index >= 4: every slot) and clears it; a free slot
// does nothing and gives 0.
HRESULT ConnMgrHangup(HANDLE* held, DWORD index);
// Hangs up every slot and releases CellCore once more.
void ConnMgrShutdown(HANDLE* held);

// Walks a status list as returned by ConnMgrQueryStatus: every entry, its
// description and IP list, checked against the buffer's bounds.
class ConnMgrStatusList {
  public:
    ConnMgrStatusList(const BYTE* buffer, DWORD size) : m_begin(buffer), m_end(buffer + size) {}
    // The first entry, or the one after `entry`; null at the end.
    const CONNMGR_CONNECTION_DETAILED_STATUS*
    Next(const CONNMGR_CONNECTION_DETAILED_STATUS* entry) const;
    // The description or "Unknown".
    std::u16string Description(const CONNMGR_CONNECTION_DETAILED_STATUS& entry) const;
    bool CarriesAddress(const CONNMGR_CONNECTION_DETAILED_STATUS& entry, DWORD address) const;

  private:
    // Inside the buffer and aligned for its type.
    bool Holds(const void* p, size_t bytes, size_t align) const;

    const BYTE* m_begin;
    const BYTE* m_end;
};
