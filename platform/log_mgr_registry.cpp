#include "platform/log_mgr_registry.h"
#include "platform/reg.h"

#include "platform/app_key.h"
#include "platform/log.h"
#include "platform/named_lock.h"
#include "platform/reg_tree.h"

#include <algorithm>

namespace {

constexpr DWORD kLockTimeoutMs = 60000;

// The lock and the open key for one operation; it goes on without the lock.
class QueueAccess {
  public:
    explicit QueueAccess(CLogMgrRegistry* queue) : queue_(queue) {
        lock_.LockFile(u"BEXA.LOGMGR", kLockTimeoutMs);
        queue_->Open(queue_->m_szKeyPath, kKeyReadWrite, HKEY_LOCAL_MACHINE);
    }
    ~QueueAccess() {
        queue_->Close();
        lock_.Release();
    }
    QueueAccess(const QueueAccess&) = delete;
    QueueAccess& operator=(const QueueAccess&) = delete;

  private:
    CLogMgrRegistry* queue_;
    CNamedLock lock_;
};

} // namespace

CLogMgrRegistry::CLogMgrRegistry() {
    BuildAgentAppKeyPath(m_szKeyPath, u"Log");
}

CLogMgrRegistry::Counters CLogMgrRegistry::ReadCounters() {
    DWORD items = 0, next = 0, read = 0;
    GetDWORD(u"Items", &items, 0);
    GetDWORD(u"Next", &next, 0);
    GetDWORD(u"Read", &read, 0);
    return {static_cast<LONG>(items), static_cast<LONG>(next), static_cast<LONG>(read)};
}

void CLogMgrRegistry::ClearAll() {
    Close();
    LONG err = DeleteRegistryTree(m_szKeyPath, HKEY_LOCAL_MACHINE);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) LogError(u"ClearAll fail(%d)", err);
}

BOOL CLogMgrRegistry::IsDrained() {
    QueueAccess access(this);
    Counters c = ReadCounters();
    if (c.items <= 0) return TRUE;
    if (c.next < c.items) return FALSE;
    ClearAll();
    return TRUE;
}

BOOL CLogMgrRegistry::ReadNextLine(CString& line, BOOL restart) {
    line.Empty();
    QueueAccess access(this);
    Counters c = ReadCounters();
    LONG number = restart ? c.next : std::max(c.read, c.next);
    if (number >= c.items) return FALSE;
    CString name;
    name.Format(u"Line%d", static_cast<int>(number + 1));
    QueryStringValue(name, line);
    SetDWORDValue(u"Read", static_cast<DWORD>(number + 1));
    return TRUE;
}

BOOL CLogMgrRegistry::CommitRead() {
    QueueAccess access(this);
    Counters c = ReadCounters();
    if (c.items > 0 && (c.read >= c.items || c.next >= c.items))
        ClearAll();
    else if (c.next < c.read)
        SetDWORDValue(u"Next", static_cast<DWORD>(c.read));
    return c.read < c.items;
}
