// One package's uninstall: "preu.cmd", "unins.cmd", the files "info.ini"
// lists, "postu.cmd", then the information folder.
#include "enrol/install/install_controller.h"

#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "script/dm/files/dir_tree.h"

int CInstallController::Uninstall(LPCWSTR name, int stage) {
    LogEvent(u"Uninstall package \"%s\"", name);
    m_strCurrentPackage = name;
    m_nInstallError = 0;
    CString info;
    if (!GetPackageInfoDir(info, name)) {
        LogError(u"[%s] package name \"%s\" is not a plain file name",
                 u"CInstallController::Uninstall", name);
        m_strCurrentPackage.Empty();
        return kInstallBadHeader;
    }
    if (stage <= 4) {
        SetInstallState(4);
        MB output;
        if (!RunPackageScript(info, u"preu.cmd", stage == 4, &output)) return kInstallAborted;
        int check = CheckScriptResult(output);
        if (check == kScriptFinish) return kInstallOk;
        if (check == kScriptAbort) return kInstallAborted;
    }
    if (stage <= 5) {
        SetInstallState(5);
        if (!RunPackageScript(info, u"unins.cmd", stage == 5, nullptr)) return kInstallAborted;
        int rc = RemoveFiles();
        if (rc != kInstallOk) return rc;
    }
    if (stage <= 6) {
        SetInstallState(6);
        if (!RunPackageScript(info, u"postu.cmd", stage == 6, nullptr)) return kInstallAborted;
    }
    SetInstallState(0);
    DeleteDirectoryTree(info.str(), TRUE);
    m_strCurrentPackage.Empty();
    return kInstallOk;
}

int CInstallController::RemoveFiles() {
    CString info;
    if (!GetPackageInfoDir(info, m_strCurrentPackage)) return kInstallNoInfo;
    CString ini = info + u"\\info.ini";
    if (GetFileAttributes(ini) == INVALID_FILE_ATTRIBUTES) return kInstallNoInfo;
    WORD flags = 0;
    for (int i = 1;; ++i) {
        WCHAR key[32];
        _snwprintf(key, 31, u"File%d", i);
        WCHAR text[512] = {};
        Ini::Get(u"Uninstall", key, u"", text, 512, ini);
        CString path;
        bool hasFlags = false;
        ParseUninstallLine(text, path, &flags, &hasFlags);
        if (path.IsEmpty()) break;
        if (flags & 0x4) continue;
        if (path[path.GetLength() - 1] == u'\\')
            RemoveDirectory(path.Left(path.GetLength() - 1));
        else
            DeleteFile(path);
    }
    Ini::RemoveProfile(ini, FALSE);
    return kInstallOk;
}
