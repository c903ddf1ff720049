// The handlers that hand settings to programs and libraries: the Wi-Fi
// profile file (146), the device lock (181), the maker's settings function
// (182) and the maker's configuration-file function (183).
#include "platform/log.h"
#include "platform/net/wifi_setting.h"
#include "platform/net/wzcsapi_dll.h"
#include "platform/shell/res_library.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr DWORD kResultBufferBytes = 0x80000;
constexpr DWORD kNotSupported = ERROR_NOT_SUPPORTED;

bool EndsWithXmlNoCase(const std::u16string& name) {
    if (name.size() < 5) return false;
    std::u16string tail = name.substr(name.size() - 4);
    for (auto& c : tail)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return tail == u".xml";
}

} // namespace

BOOL DMZeroConfig(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string file = args.String();
    payload.Empty();
    DWORD& status = record->dos.m_dwLastStatus;
    if (file.empty()) {
        status = ERROR_INVALID_PARAMETER;
    } else if (GetFileAttributes(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        status = ERROR_FILE_NOT_FOUND;
    } else {
        CWZCSAPIDLL::Load();
        CWiFiSetting setting;
        status = DWORD(setting.LoadWiFiProfilesFromFile(file.c_str()));
        CWZCSAPIDLL::Unload();
    }
    return DMReplyStatus(record, request);
}

BOOL DMLockDevice(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    DWORD minutes = args.U32();
    payload.Empty();
    if (minutes == 0) {
        record->dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
        return DMReplyStatus(record, request);
    }
    CString program, arguments;
    program.Format(u"%s\\ZIZidad.exe", g_szWindowsFolder);
    arguments.Format(u"-l %d", int(minutes));
    std::vector<WCHAR> line(arguments.str().begin(), arguments.str().end());
    line.push_back(0);
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &pi)) {
        record->dos.m_dwLastStatus = DMLastError();
        LogError(u"CDOSMgr::LockDevice Create process (%s-%s) fail(%d)",
                 static_cast<LPCWSTR>(program), static_cast<LPCWSTR>(arguments),
                 int(record->dos.m_dwLastStatus));
        return DMReplyStatus(record, request);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return DMReplyStatus(record, request);
}

BOOL DMOemSettings(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string library = args.String(), function = args.String();
    DWORD type = args.U32();
    std::u16string file = args.String();
    payload.Empty();
    DWORD& status = record->dos.m_dwLastStatus;
    if (library.empty() || function.empty() || file.empty()) {
        status = ERROR_INVALID_PARAMETER;
        return DMReplyStatus(record, request);
    }
    HMODULE module = LoadLibrary(library.c_str());
    if (!module) {
        status = DMLastError();
        LogError(u"OEMSettings: Error %d loading %s", int(status), library.c_str());
        return DMReplyStatus(record, request);
    }
    using SettingsFn = DWORD (*)(DWORD type, LPCWSTR file);
    auto apply = reinterpret_cast<SettingsFn>(GetProcAddress(module, function.c_str()));
    if (!apply) {
        status = DMLastError();
        LogError(u"OEMSettings: Error %d finding proc %s in %s", int(status), function.c_str(),
                 library.c_str());
    } else {
        status = apply(type & 0xFF, file.c_str());
    }
    FreeLibrary(module);
    return DMReplyStatus(record, request);
}

BOOL DMItcssConfig(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string file = args.String();
    payload.Empty();
    DWORD& status = record->dos.m_dwLastStatus;
    HANDLE opened =
        CreateFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        status = DMLastError();
        return DMReplyStatus(record, request);
    }
    CloseHandle(opened);
    HMODULE module = LoadLibrary(u"ITCSSApi.dll");
    using ConfigFn = DWORD (*)(LPCWSTR file, LPCWSTR result, LPWSTR buffer, DWORD * size,
                               DWORD timeout, DWORD reserved1, DWORD reserved2);
    auto configure =
        module ? reinterpret_cast<ConfigFn>(GetProcAddress(module, u"ITCSSConfigFromFileW"))
               : nullptr;
    if (!configure) {
        if (module) FreeLibrary(module);
        status = kNotSupported;
        return DMReplyStatus(record, request);
    }
    std::u16string result = file;
    if (EndsWithXmlNoCase(result)) result.resize(result.size() - 4);
    result += u".out.xml";
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[kResultBufferBytes / sizeof(WCHAR)]);
    if (!buffer) {
        FreeLibrary(module);
        status = DWORD(E_OUTOFMEMORY);
        return DMReplyStatus(record, request);
    }
    DWORD size = kResultBufferBytes / sizeof(WCHAR);
    status = configure(file.c_str(), result.c_str(), buffer.get(), &size, 2000, 0, 0);
    if (status != 0) LogError(u"ITCSSConfigFromFileW Returned 0x%08x", status);
    FreeLibrary(module);
    return DMReplyStatus(record, request);
}
