// One package's install: its scripts into the information folder, then
// "prei.cmd", "main.cmd" (whose "installpackage" extracts the files) and
// "posti.cmd".
#include "enrol/install/install_controller.h"

#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "enrol/install/sync_controller.h"
#include "script/dm/files/dir_tree.h"

void CInstallController::InstallProgress(LPCWSTR format, LPCWSTR name) {
    MsgListPrintf(m_progress, format, name);
}

namespace {

// The part after the last backslash.
LPCWSTR FilePart(LPCWSTR path) {
    LPCWSTR slash = wcsrchr(path, u'\\');
    return slash ? slash + 1 : path;
}

// "ZdaInfo" of the install folder and the package's folder in it.
void MakeInfoFolder(const CString& info) {
    int slash = info.ReverseFind(u'\\');
    if (slash > 0) CPackageFile::EnsureFolder(info.Left(slash), TRUE);
    CPackageFile::EnsureFolder(info, TRUE);
}

void RemoveCreated(const CreatedPath& created) {
    if (created.flags & (0x4 | 0x100)) return;
    CString path = created.path;
    if (!path.IsEmpty() && path[path.GetLength() - 1] == u'\\') {
        RemoveDirectory(path.Left(path.GetLength() - 1));
    } else {
        DeleteFile(path);
    }
}

// Appends to the file in the encoding it already has: UTF-16 after its byte
// order mark, else narrow text.
BOOL AppendText(LPCWSTR path, const CString& text) {
    BYTE mark[2] = {};
    BOOL wide = FALSE;
    {
        SF in;
        if (in.Open(path, u"rb"))
            wide = in.Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    }
    SF out;
    if (!out.Open(path, u"ab")) return FALSE;
    if (wide) {
        std::vector<BYTE> bytes;
        for (WCHAR c : text.str()) {
            bytes.push_back(BYTE(c & 0xFF));
            bytes.push_back(BYTE(c >> 8));
        }
        return out.Write(bytes.data(), DWORD(bytes.size()));
    }
    std::string narrow = ce::Utf16ToUtf8(text.str());
    return out.Write(narrow.data(), DWORD(narrow.size()));
}

} // namespace

CString FormatUninstallLine(LPCWSTR path, WORD flags) {
    std::u16string text(path ? path : u"");
    std::u16string out;
    if (text.find_first_of(u";=\"") != std::u16string::npos) {
        out = u"\"";
        for (WCHAR c : text) {
            out += c;
            if (c == u'"') out += u'"';
        }
        out += u'"';
    } else {
        out = text;
    }
    WCHAR number[16];
    _snwprintf(number, 15, u"%u", unsigned(flags));
    return CString(out) + u";Flg=" + number;
}

void ParseUninstallLine(LPCWSTR text, CString& path, WORD* flags, bool* hasFlags) {
    std::u16string line(text ? text : u"");
    std::u16string rest;
    path.Empty();
    *hasFlags = false;
    if (!line.empty() && line[0] == u'"') {
        std::u16string out;
        size_t i = 1;
        for (; i < line.size(); ++i) {
            if (line[i] != u'"') {
                out += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == u'"') {
                out += u'"';
                ++i;
            } else {
                break;
            }
        }
        if (i >= line.size()) return; // no closing quote: no path
        path = out.c_str();
        size_t semicolon = line.find(u';', i + 1);
        if (semicolon != std::u16string::npos) rest = line.substr(semicolon + 1);
    } else {
        size_t semicolon = line.find(u';');
        path = line.substr(0, semicolon).c_str();
        if (semicolon != std::u16string::npos) rest = line.substr(semicolon + 1);
        path.Trim();
        if (path.Find(u'=') >= 0) path.Empty();
    }
    CNameValueList list(u'"');
    list.Parse(rest.c_str());
    DWORD value = 0;
    if (list.GetDWORD(u"Flg", &value)) {
        *flags = WORD(value);
        *hasFlags = true;
    }
}

int CInstallController::CheckScriptResult(MB& output) {
    CString all;
    std::u16string line;
    while (output.Unread() > 0 && output.PopString(line)) {
        CString text(line);
        text.TrimRight(u"\r\n");
        text.TrimLeft(u"\r\n");
        all += text;
        all += u'\n';
    }
    all.MakeLower();
    if (all.Find(u"<finishpkg>") >= 0) return kScriptFinish;
    if (all.Find(u"<abortpkg>") >= 0) return kScriptAbort;
    return kScriptGoOn;
}

BOOL CInstallController::RunPackageScript(const CString& folder, LPCWSTR script, BOOL resume,
                                          MB* output) {
    CString path = folder + u"\\" + script;
    if (GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES) return TRUE;
    if (RunScript(path, nullptr, resume, output)) return TRUE;
    LogError(u"Script \"%s\" did not complete", LPCWSTR(path));
    return FALSE;
}

int CInstallController::InstallPackage(LPCWSTR file, int stage, CPackageRecord* record) {
    InstallProgress(u"Installing package '%s'", FilePart(file));
    int rc = Install(file, stage, record);
    InstallProgress(rc == kInstallOk ? u"Package '%s' installed" : u"Error installing '%s'",
                    FilePart(file));
    return rc;
}

int CInstallController::Install(LPCWSTR file, int stage, CPackageRecord* record) {
    static const WCHAR kFn[] = u"CInstallController::Install";
    LogEvent(u"Install package \"%s\"", file);
    m_strCurrentPackage = file;
    m_nInstallError = 0;
    m_created.clear();
    m_reader.ClearError();

    int rc = m_reader.ReadHeader(file);
    if (rc != kPcgOk) {
        LogError(u"[%s] ExtractHeader returned %d", kFn, rc);
        return rc;
    }
    const CNameValueList& header = m_reader.Header();
    CString name, wrap, build, verstr;
    if (!header.Get(u"packname", name) || name.GetLength() > kPackageNameChars) {
        LogError(u"[%s] header.GetKey('packname') returned false", kFn);
        return kInstallBadHeader;
    }
    CString info;
    if (!GetPackageInfoDir(info, name)) {
        LogError(u"[%s] package name \"%s\" is not a plain file name", kFn, LPCWSTR(name));
        return kInstallBadHeader;
    }
    MakeInfoFolder(info);
    if (!header.Get(u"wrapver", wrap)) {
        LogError(u"[%s] 'wrapver' key not found", kFn);
        return kInstallBadHeader;
    }
    if (!header.Get(u"buildver", build)) {
        LogError(u"[%s] 'buildver' key not found", kFn);
        return kInstallBadHeader;
    }
    if (record) {
        int w = 0, b = 0;
        header.GetInt(u"wrapver", &w);
        header.GetInt(u"buildver", &b);
        header.Get(u"verstr", verstr);
        record->kind = kRecordPackage;
        CopyRecordText(record->name, name);
        WCHAR version[64];
        _snwprintf(version, 63, u"%d.%d", w, b);
        CopyRecordText(record->version, version);
        CopyRecordText(record->second, verstr);
    }

    if (stage == 0) {
        DeleteDirectoryTree(info.str(), FALSE);
        CreatedPathList scripts;
        rc = m_reader.ExtractFile(file, info, u"|\\", &scripts);
        if (rc != kPcgOk) {
            LogError(u"[%s] ExtractFile returned %d, cmpfile '%s', scriptpath '%s'", kFn, rc, file,
                     LPCWSTR(info));
            return rc;
        }
    }
    if (stage <= 1) {
        SetInstallState(1);
        LogDebug(u"PREINSTALL_SCRIPT started");
        MB output;
        if (!RunPackageScript(info, u"prei.cmd", stage == 1, &output)) return kInstallAborted;
        int check = CheckScriptResult(output);
        if (check == kScriptFinish) {
            int w = 0, b = 0;
            header.GetInt(u"wrapver", &w);
            header.GetInt(u"buildver", &b);
            WritePackageInfo(name, b, w);
            SetInstallState(0);
            m_strCurrentPackage.Empty();
            return kInstallOk;
        }
        if (check == kScriptAbort) return kInstallAborted;
    }
    if (stage <= 2) {
        SetInstallState(2);
        LogDebug(u"MAIN_SCRIPT started");
        if (!RunPackageScript(info, u"main.cmd", stage == 2, nullptr)) return kInstallAborted;
        if (m_nInstallError != 0) {
            LogError(u"[%s] install error %d", kFn, m_nInstallError);
            return m_nInstallError;
        }
    }
    if (stage <= 3) {
        SetInstallState(3);
        MB output;
        if (!RunPackageScript(info, u"posti.cmd", stage == 3, &output)) return kInstallAborted;
        int check = CheckScriptResult(output);
        if (check == kScriptAbort) {
            LogError(u"[%s] resultCheckScriptReturn %d", kFn, kInstallAborted);
            return kInstallAborted;
        }
        if (check == kScriptFinish) {
            SetInstallState(0);
            m_strCurrentPackage.Empty();
            return kInstallOk;
        }
    }
    SetInstallState(0);
    m_strCurrentPackage.Empty();
    LogDebug(u"[%s] finished, return ERR_NONE", kFn);
    return kInstallOk;
}

int CInstallController::ExtractFiles() {
    m_nInstallError = kInstallBadHeader;
    const CNameValueList& header = m_reader.Header();
    CString name, wrap, build;
    if (!header.Get(u"packname", name) || !header.Get(u"wrapver", wrap) ||
        !header.Get(u"buildver", build))
        return kInstallBadHeader;
    CString info;
    if (!GetPackageInfoDir(info, name)) return kInstallBadHeader;

    CString target = CString(InstallDir()) + u"\\";
    int rc = m_reader.ExtractFile(m_strCurrentPackage, target, u"", &m_created);
    m_nInstallError = rc;
    if (rc != kPcgOk) {
        for (const CreatedPath& created : m_created)
            RemoveCreated(created);
        m_created.clear();
        return rc;
    }
    int w = 0, b = 0;
    header.GetInt(u"wrapver", &w);
    header.GetInt(u"buildver", &b);
    CString ini = info + u"\\info.ini";
    {
        IniHeldSaves held(ini);
        WritePackageInfo(name, b, w);
        Ini::Set(u"Uninstall", nullptr, nullptr, ini);
    }
    CString text = u"\r\n[Uninstall]\r\n";
    int n = 0;
    for (const CreatedPath& created : m_created) {
        if (created.flags & 0x100) continue;
        WCHAR key[32];
        _snwprintf(key, 31, u"File%d", ++n);
        text += CString(key) + u"=" + FormatUninstallLine(created.path, created.flags) + u"\r\n";
    }
    Ini::RemoveProfile(ini, FALSE);
    AppendText(ini, text);
    m_created.clear();
    Ini::RemoveProfile(ini, FALSE);
    return kInstallOk;
}

void CInstallController::WritePackageInfo(LPCWSTR name, int build, int wrap) {
    CString info;
    if (!GetPackageInfoDir(info, name)) return;
    CString ini = info + u"\\info.ini";
    SYSTEMTIME now{};
    GetLocalTime(&now);
    WCHAR text[64];
    // The four values in one write of the file.
    IniHeldSaves held(ini);
    Ini::Set(u"Info", u"Name", name, ini);
    _snwprintf(text, 63, u"%d", build);
    Ini::Set(u"Info", u"BuildV", text, ini);
    _snwprintf(text, 63, u"%d", wrap);
    Ini::Set(u"Info", u"WrapV", text, ini);
    _snwprintf(text, 63, u"%02d:%02d:%02d %02d/%02d/%04d", now.wHour, now.wMinute, now.wSecond,
               now.wDay, now.wMonth, now.wYear);
    Ini::Set(u"Info", u"InstallTime", text, ini);
}
