// The installed-package list rebuilt from [ExecList]: packages whose
// information folder is still there, with the version of their "info.ini",
// and the files the server had run.
#include "enrol/packages/package_list.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/config/ini_cache.h"
#include "platform/config/name_value_list.h"
#include "platform/log.h"

#include <string>

namespace {

BYTE KindOfFile(const std::u16string& name) {
    std::u16string end = name.substr(name.size() - 4);
    if (_wcsicmp(end.c_str(), u".reg") == 0) return kRecordRegFile;
    if (_wcsicmp(end.c_str(), u".cmd") == 0) return kRecordScript;
    if (_wcsicmp(end.c_str(), u".exe") == 0) return kRecordProgram;
    if (_wcsicmp(end.c_str(), u".cab") == 0) return kRecordCab;
    return kRecordOtherFile;
}

bool IsSet(const CNameValueList& list, LPCWSTR key) {
    int value = 0;
    return list.GetInt(key, &value) && value != 0;
}

} // namespace

void CSyncConnectionController::LoadExecList() {
    m_packages.Clear();
    for (int n = 1;; ++n) {
        WCHAR key[32];
        _snwprintf(key, 31, u"Exec%d", n);
        WCHAR text[2048] = {};
        if (CBexaConfig::GetProfileString(u"ExecList", key, text, 2048) <= 0 || !text[0]) break;
        CNameValueList list(u'"');
        list.Parse(text);
        std::u16string name = list.GetHeader().str();
        // One overlong entry is passed over; the later ones stay listed.
        if (name.size() > size_t(kRecordTextChars)) {
            LogWarning(u"SCC: ExecList entry %s has too long a name, skipped", key);
            continue;
        }
        if (name.empty()) continue;
        CPackageRecord record;
        CopyRecordText(record.name, name.c_str());
        CString deviceId;
        if (name[0] == u'\\') {
            if (name.size() < 5) continue;
            record.kind = KindOfFile(name);
            if (record.kind == kRecordProgram) {
                CString parameters;
                list.Get(u"Prm", parameters);
                CopyRecordText(record.second, parameters);
                if (IsSet(list, u"NoWait")) record.flags |= kRecordNoWait;
            }
        } else {
            record.kind = kRecordPackage;
            if (IsSet(list, u"Bck")) record.flags |= kRecordBck;
            if (IsSet(list, u"Hide")) record.flags |= kRecordHide;
            if (IsSet(list, u"NoUninst")) record.flags |= kRecordNoUninst;
            CString version;
            list.Get(u"Ver", version);
            CopyRecordText(record.version, version);
            list.Get(u"DevId", deviceId);
            CString folder;
            if (!GetPackageInfoDir(folder, record.name)) continue;
            DWORD attributes = GetFileAttributes(folder);
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            CString info = folder + u"\\info.ini";
            WCHAR wrap[7] = {}, build[7] = {};
            Ini::Get(u"Info", u"WrapV", u"", wrap, 7, info);
            Ini::Get(u"Info", u"BuildV", u"", build, 7, info);
            CString installed = CString(wrap) + u"." + build;
            CopyRecordText(record.version, installed);
            Ini::RemoveProfile(info, FALSE);
        }
        m_packages.Set(record, deviceId);
    }
}
