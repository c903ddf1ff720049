// The install controller's construction, its install-state record and the
// folders and names a package may use.
#include "enrol/install/install_controller.h"
#include "enrol/registry_batch.h"

#include "platform/config/bootstrap_settings.h"
#include "platform/reg.h"

CInstallController::CInstallController(SessionContext* context)
    : PkCmd(context ? &context->entryPoints : nullptr), m_reader(context) {
    m_progress.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT",
                      kSharedMsgDropOldest | kSharedMsgNotifyEach, nullptr, 0);
    DWORD err = GetLastError();
    m_progressLock.Reset(CreateMutex(nullptr, FALSE, kSharedMsgLockName));
    SetLastError(err);
}

CInstallController::~CInstallController() = default;

bool IsPlainPackageName(LPCWSTR name) {
    if (!name || !name[0]) return false;
    std::u16string text(name);
    if (text.size() > size_t(kPackageNameChars) || text == u"." || text == u"..") return false;
    return text.find_first_of(u"\\/:") == std::u16string::npos;
}

BOOL CInstallController::GetPackageInfoDir(CString& out, LPCWSTR name) const {
    out.Empty();
    if (!IsPlainPackageName(name)) return FALSE;
    out = CString(InstallDir()) + u"\\ZdaInfo\\" + name;
    return TRUE;
}

BOOL CInstallController::GetBackupPackagePath(CString& out, LPCWSTR name) const {
    out.Empty();
    if (!IsPlainPackageName(name)) return FALSE;
    WCHAR zda[MAX_PATH] = {};
    if (!GetZdaDir(zda)) return FALSE;
    CString folder(zda);
    folder.TrimRight(u'\\');
    folder += u"\\ZdaPkg";
    CPackageFile::EnsureFolder(folder, TRUE);
    out = folder + u"\\" + name + u".pcg";
    return TRUE;
}

void CInstallController::SetInstallFlags(DWORD execList, DWORD entry) {
    RegistryBatch batch;
    CScriptStateKey key;
    if (key.Open(u"Install") != ERROR_SUCCESS) return;
    key.SetDWORDValue(u"ExecList", execList);
    key.SetDWORDValue(u"Pkg", entry);
    key.SetDWORDValue(u"Repair", 0);
}

void CInstallController::SetInstallState(DWORD stage) {
    CScriptStateKey key;
    if (key.Open(u"Install") == ERROR_SUCCESS) key.SetDWORDValue(u"State", stage);
}
