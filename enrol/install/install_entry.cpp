// One entry of "master.ini": postponed while its time lies ahead, an
// uninstall, or an install once its dependencies are in the list.
#include "enrol/install/install_controller.h"
#include "enrol/install/install_log.h"

#include "platform/config/bexa_config.h"
#include "platform/config/name_value_list.h"
#include "platform/log.h"

namespace {

ULONGLONG FileTimeNumber(const FILETIME& time) {
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME NumberFileTime(ULONGLONG number) {
    FILETIME time;
    time.dwLowDateTime = DWORD(number);
    time.dwHighDateTime = DWORD(number >> 32);
    return time;
}

} // namespace

BOOL CInstallController::ScheduleIfNotDue(int& pending, CNameValueList& entry) {
    CString command, name, deviceId;
    if (!entry.Get(u"Cmd", command) || command.IsEmpty()) command = u"I";
    ULONGLONG number = 0;
    if ((command != u"I" && command != u"D") || !entry.GetUInt64(u"Time", &number)) return FALSE;
    name = entry.GetHeader();
    entry.Get(u"DevId", deviceId);
    BYTE utc = 0;
    entry.GetBool(u"UseUTC", &utc);
    FILETIME when = NumberFileTime(number);
    if (utc) {
        FILETIME local{};
        if (FileTimeToLocalFileTime(&when, &local)) when = local;
    }
    SYSTEMTIME nowSystem{};
    GetLocalTime(&nowSystem);
    FILETIME now{};
    SystemTimeToFileTime(&nowSystem, &now);
    if (FileTimeNumber(when) <= FileTimeNumber(now)) {
        entry.Set(u"Cmd", u"I", FALSE);
        return FALSE;
    }
    if (command == u"I") {
        int packageId = 0;
        entry.GetInt(u"PkgId", &packageId);
        WCHAR idText[16] = {};
        _snwprintf(idText, 15, u"%d", packageId);
        // A cut message has no terminator of its own: the last one stays.
        WCHAR message[200] = {};
        _snwprintf(message, 199, u"Package '%s' downloaded", LPCWSTR(name));
        CLogMgrDevice().AddEntry(name, idText, u"", 99, message);
        SendInstallReport(FALSE);
    }
    SYSTEMTIME at{};
    FileTimeToSystemTime(&when, &at);
    LPCWSTR zone = utc ? u"UTC" : u"Local";
    if (deviceId.IsEmpty())
        LogDebug(u"Package '%s' will install on %d-%02d-%02d at %d:%02d:%02d (%s) on the device",
                 LPCWSTR(name), at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond,
                 zone);
    else
        LogDebug(u"Package '%s' will install on %d-%02d-%02d at %d:%02d:%02d (%s) on the device "
                 u"'%s'",
                 LPCWSTR(name), at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond,
                 zone, LPCWSTR(deviceId));
    entry.Set(u"Cmd", u"D", FALSE);
    ++pending;
    WCHAR key[32];
    _snwprintf(key, 31, u"Pck%d", pending);
    CBexaConfig::WriteProfileString(u"PendingInstall", key, entry.ToString());
    CBexaConfig::Export(FALSE);
    return TRUE;
}

BOOL CInstallController::UninstallIfRequested(int& result, const CNameValueList& entry, int stage) {
    CString command, deviceId;
    entry.Get(u"Cmd", command);
    if (command != u"U") return FALSE;
    CString name = entry.GetHeader();
    entry.Get(u"DevId", deviceId);
    CPackageRecord* record = m_packages.Find(name, deviceId);
    if (record && (record->flags & kRecordNoUninst)) {
        result = kInstallOk;
    } else {
        InstallProgress(u"Uninstalling package '%s'", name);
        result = Uninstall(name, stage);
        InstallProgress(
            result == kInstallOk ? u"Package '%s' uninstalled" : u"Error uninstalling '%s'", name);
        if (result != kInstallOk)
            LogError(u"Error (%d) uninstalling package \"%s\"", result, LPCWSTR(name));
    }
    if (m_packages.Remove(name, deviceId)) m_packages.Save(nullptr);
    CString backup;
    if (GetBackupPackagePath(backup, name)) DeleteFile(backup);
    return TRUE;
}

void CInstallController::InstallWithDependencies(int& result, const CNameValueList& entry,
                                                 LPCWSTR folder, LPCWSTR order, int stage) {
    CString name = entry.GetHeader(), version, deviceId;
    entry.Get(u"Ver", version);
    entry.Get(u"DevId", deviceId);
    for (int k = 1;; ++k) {
        WCHAR key[32];
        _snwprintf(key, 31, u"DepPkg%d", k);
        CString dependency, minimum;
        if (!entry.Get(key, dependency) || dependency.IsEmpty()) break;
        _snwprintf(key, 31, u"DepVer%d", k);
        entry.Get(key, minimum);
        const CPackageRecord* installed = m_packages.Find(dependency, deviceId);
        if (!installed || (!minimum.IsEmpty() && ParsePackageVersion(installed->version) <
                                                     ParsePackageVersion(minimum))) {
            result = -20;
            LogError(u"Error (%d) installing package \"%s\"", result, LPCWSTR(name));
            return;
        }
    }
    CString file;
    if (!MakePackageFileName(file, folder, name, version)) {
        LogError(u"[%s] package name \"%s\" is not a plain file name",
                 u"CInstallController::InstallWithDependencies", LPCWSTR(name));
        result = kInstallBadHeader;
        return;
    }
    if (GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES)
        MakePackageFileName(file, folder, name, nullptr);
    m_strInstallDevId = deviceId;
    CPackageRecord record;
    int rc = InstallPackage(file, stage, &record);
    if (rc != kInstallOk) {
        LogError(u"Error (%d) installing package \"%s\"", rc, LPCWSTR(name));
        result = rc;
        return;
    }
    int flag = 0;
    if (entry.GetInt(u"Bck", &flag) && flag != 0) {
        CString backup;
        if (GetBackupPackagePath(backup, name)) {
            DeleteFile(backup);
            if (!MoveFile(file, backup))
                LogError(u"Error (%d) backing up package %s", int(GetLastError()), LPCWSTR(name));
        }
        record.flags |= kRecordBck;
    }
    flag = 0;
    if (entry.GetInt(u"NoUninst", &flag) && flag != 0) record.flags |= kRecordNoUninst;
    m_packages.Set(record, deviceId);
    m_packages.Save(order);
}
