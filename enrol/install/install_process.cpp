// The install controller's walk of "master.ini": each entry installed,
// postponed, uninstalled or only listed, logged and reported, then the
// package files that nothing waits for any more are deleted.
#include "enrol/install/install_controller.h"
#include "enrol/install/install_log.h"

#include "platform/config/bexa_config.h"
#include "platform/config/ini_cache.h"
#include "platform/config/name_value_list.h"
#include "platform/log.h"

#include <string>
#include <vector>

namespace {

constexpr WCHAR kPending[] = u"PendingInstall";

// The value names of [PendingInstall].
std::vector<std::u16string> PendingNames() {
    std::vector<WCHAR> buffer(4096);
    for (;;) {
        int need =
            CBexaConfig::GetProfileString(kPending, nullptr, buffer.data(), int(buffer.size()));
        if (need <= 0) return {};
        if (size_t(need) <= buffer.size()) break;
        buffer.assign(size_t(need) + 1, 0);
    }
    std::vector<std::u16string> names;
    for (const WCHAR* at = buffer.data(); *at; at += std::char_traits<char16_t>::length(at) + 1)
        names.emplace_back(at);
    return names;
}

// n of "Pck<n>", 0 for any other name.
int PendingNumber(const std::u16string& name) {
    if (name.size() < 4 || name.size() > 12 || name.compare(0, 3, u"Pck") != 0) return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return 0;
        n = n * 10 + (name[i] - u'0');
    }
    return n;
}

} // namespace

BOOL MakePackageFileName(CString& out, LPCWSTR folder, LPCWSTR name, LPCWSTR version) {
    out.Empty();
    if (!IsPlainPackageName(name)) return FALSE;
    std::u16string ver = version ? version : u"";
    if (ver.find_first_of(u"\\/:") != std::u16string::npos) return FALSE;
    out = CString(folder) + u"\\" + name;
    if (!ver.empty()) out += CString(u"_version_") + ver.c_str();
    out += u".pcg";
    return TRUE;
}

int ParsePackageVersion(LPCWSTR text) {
    std::u16string version(text ? text : u"");
    version.resize(std::min(version.size(), size_t(20)));
    version = version.substr(0, version.find(u'-'));
    auto number = [&version](size_t at) {
        unsigned value = 0;
        for (; at < version.size() && version[at] >= u'0' && version[at] <= u'9'; ++at)
            value = (value * 10 + unsigned(version[at] - u'0')) % 256;
        return int(value);
    };
    int major = number(0);
    size_t dot = version.find(u'.');
    int minor = dot == std::u16string::npos ? 0 : number(dot + 1);
    return major * 256 + minor;
}

int InstallResultStatus(int result, LPCWSTR readerError, CString& message) {
    int status = 10;
    LPCWSTR text = u"Cannot extract the package file";
    switch (result) {
    case kInstallOk:
        status = 0;
        text = u"";
        break;
    case kInstallAborted:
        status = 13;
        text = u"";
        break;
    case -20:
        status = 12;
        text = u"The dependent packages not found";
        break;
    case -16:
        status = 11;
        text = u"The installation was aborted by the user";
        break;
    case -12:
    case -11:
    case -10:
        status = 9;
        text = u"The package is incompatible with the device";
        break;
    case kInstallNoInfo:
    case kPcgCannotOpen:
        status = 3;
        text = u"The package file not found";
        break;
    case kPcgOutputWrite:
    case kPcgOutputOpen:
        status = 5;
        text = u"Cannot extract file(s) to the device";
        break;
    default:
        break;
    }
    message = readerError && readerError[0] ? readerError : text;
    return status;
}

int CInstallController::SendInstallReport(BOOL) {
    return 0;
}

int CInstallController::HighestPendingNumber() {
    int highest = 0;
    for (const std::u16string& name : PendingNames())
        highest = std::max(highest, PendingNumber(name));
    return highest;
}

int CInstallController::ProcessAll(LPCWSTR folder) {
    LogDebug(u"[%s] started", u"CInstallController::ProcessAll");
    CString master = CString(folder) + u"\\master.ini";
    if (GetFileAttributes(master) == INVALID_FILE_ATTRIBUTES) return 0;
    if (InstallState() == kInstallProcessing) {
        LogEvent(u"Install state is IN_PROGRESS state, process aborted.");
        return 0;
    }
    if (InterlockedCompareExchange(&m_lInstallState, kInstallProcessing, kInstallIdle) !=
        kInstallIdle)
        return 0;
    LogDebug(u"Installation started.");
    WCHAR order[512] = {};
    Ini::Get(u"Packages", u"InstallOrder", u"", order, 512, master);
    // Numbered after the entries of earlier lists, which stay postponed.
    int pending = HighestPendingNumber();
    ProcessPackages(pending, master, folder, order, 0);
    DeleteFile(master);
    Ini::RemoveProfile(master, TRUE);
    InterlockedExchange(&m_lInstallState, kInstallIdle);
    return 0;
}

void CInstallController::ProcessPackages(int& pending, LPCWSTR master, LPCWSTR folder,
                                         LPCWSTR order, int stage) {
    CLogMgrDevice log;
    PackagePairList pairs;
    for (int n = 1;; ++n) {
        WCHAR key[32];
        _snwprintf(key, 31, u"Pck%d", n);
        WCHAR text[512] = {};
        Ini::Get(u"Packages", key, u"", text, 512, master);
        CNameValueList entry(u'"');
        entry.Parse(text);
        CString name = entry.GetHeader();
        if (name.IsEmpty()) break;
        CString version, command, deviceId;
        entry.Get(u"Ver", version);
        pairs.AddUnique(name, version);
        if (!entry.Get(u"Cmd", command) || command.IsEmpty()) command = u"I";
        command = command.Left(6);
        if (command.GetLength() > 1) {
            LogError(u"Command length is more than 1. Command '%s', package name '%s', line "
                     u"number %d",
                     LPCWSTR(command), LPCWSTR(name), n);
            command = u"I";
            entry.Set(u"Cmd", command, FALSE);
        }
        int packageId = 0;
        entry.GetInt(u"PkgId", &packageId);
        WCHAR idText[16];
        _snwprintf(idText, 15, u"%d", packageId);
        entry.Get(u"DevId", deviceId);

        if (ScheduleIfNotDue(pending, entry)) continue;
        if (command == u"A") {
            CPackageRecord record;
            record.kind = kRecordPackage;
            CopyRecordText(record.name, name);
            CopyRecordText(record.version, version);
            CopyRecordText(record.second, version);
            m_packages.Set(record, nullptr);
            continue;
        }
        if (command == u"R") {
            if (m_packages.Remove(name, deviceId)) m_packages.Save(nullptr);
            continue;
        }
        SetInstallFlags(0, DWORD(n));
        m_reader.ClearError();
        int result = kInstallOk;
        if (!UninstallIfRequested(result, entry, stage))
            InstallWithDependencies(result, entry, folder, order, stage);
        CString message;
        int status = InstallResultStatus(result, m_reader.Error(), message);
        log.AddEntry(name, idText, u"", status, message.IsEmpty() ? nullptr : LPCWSTR(message));
        SendInstallReport(FALSE);
        ClearScriptState(u"Install");
        stage = 0;
    }
    CleanupPackageFiles(folder, pairs);
}

void CInstallController::CleanupPackageFiles(LPCWSTR folder, const PackagePairList& pairs) {
    PackagePairList kept;
    for (const std::u16string& key : PendingNames()) {
        if (key.compare(0, 3, u"Pck") != 0) continue;
        WCHAR text[2048] = {};
        CBexaConfig::GetProfileString(kPending, key.c_str(), text, 2048);
        CNameValueList entry(u'"');
        entry.Parse(text);
        CString version;
        entry.Get(u"Ver", version);
        kept.AddUnique(entry.GetHeader(), version);
    }
    for (const PackagePairList::Pair& pair : pairs.Pairs()) {
        if (kept.Find(pair)) continue;
        CString file;
        if (!MakePackageFileName(file, folder, pair.first, pair.second)) {
            LogError(u"[%s] package name \"%s\" is not a plain file name",
                     u"CInstallController::CleanupPackageFiles", LPCWSTR(pair.first));
            continue;
        }
        DeleteFile(file);
    }
}
