// The program handlers: start (72), poll (73), open through the shell (76),
// call a library function (77) and uninstall (140).
#include "platform/platform_tests.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

#include <vector>

namespace {

constexpr DWORD kStillActive = STILL_ACTIVE;

std::vector<WCHAR> Writable(const std::u16string& text) {
    std::vector<WCHAR> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// The name goes into an attribute of the document: every character that
// could end the attribute or start markup is escaped.
std::u16string EscapeXmlAttribute(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

void DMCreateProcess(DMJob& job) {
    MB& payload = job.payload;
    DMArgs args(payload);
    std::u16string program = args.String();
    std::vector<WCHAR> arguments = Writable(args.String());
    BYTE wait = args.Byte();
    payload.Empty();
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(program.c_str(), arguments.size() > 1 ? arguments.data() : nullptr, nullptr,
                       nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
        job.status = DMLastError();
        return;
    }
    CloseHandle(pi.hThread);
    if (wait) {
        job.dos.KeepProcess(pi.dwProcessId, pi.hProcess);
        PushU32(payload, pi.dwProcessId);
    } else {
        CloseHandle(pi.hProcess);
    }
}

BOOL DMProcessStatus(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    DWORD id = args.U32();
    payload.Empty();
    HANDLE kept = record->dos.KeptProcess(id);
    HANDLE process = kept ? kept : OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
    if (!process) {
        record->dos.m_dwLastStatus = DMLastError();
        PushByte(payload, 0);
        PushU32(payload, 0);
        return DMReplyStatus(record, request);
    }
    DWORD code = 0;
    BOOL active = GetExitCodeProcess(process, &code) && code == kStillActive;
    PushByte(payload, active ? 1 : 0);
    PushU32(payload, code);
    if (!kept)
        CloseHandle(process);
    else if (!active)
        record->dos.CloseProcess(id);
    return DMReplyStatus(record, request);
}

BOOL DMShellExecute(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string file = args.String();
    std::u16string verb = args.String();
    DWORD seconds = args.U32();
    payload.Empty();
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb.empty() ? nullptr : verb.c_str();
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteEx(&info)) {
        record->dos.m_dwLastStatus = DMLastError();
        return DMReplyStatus(record, request);
    }
    if (info.hProcess) {
        if (seconds) WaitForSingleObject(info.hProcess, seconds * 1000);
        CloseHandle(info.hProcess);
    }
    return DMReplyStatus(record, request);
}

BOOL DMCallDllFunction(CCommMsgBase& request) {
    if (!DMBegin(request)) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string text = args.String();
    payload.Empty();
    size_t colon = text.find(u':');
    if (colon == std::u16string::npos || colon == 0) return TRUE;
    std::u16string library = text.substr(0, colon), function = text.substr(colon + 1);
    HMODULE module = LoadLibrary(library.c_str());
    if (!module) return TRUE;
    using Function = void (*)();
    if (auto call = reinterpret_cast<Function>(GetProcAddress(module, function.c_str()))) call();
    FreeLibrary(module);
    return TRUE;
}

BOOL DMUninstall(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string name = args.String();
    payload.Empty();
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionEx(&version) && version.dwMajorVersion > 4) {
        std::u16string document =
            u"<wap-provisioningdoc> <characteristic type=\"UnInstall\"> <characteristic type=\"" +
            EscapeXmlAttribute(name) +
            u"\"> <parm name=\"uninstall\" value=\"1\"/> </characteristic> </characteristic> "
            u"</wap-provisioningdoc>";
        AygShell shell;
        LPWSTR result = nullptr;
        record->dos.m_dwLastStatus = DWORD(shell.DMProcessConfigXML(document.c_str(), &result));
        delete[] result;
        PushU32(payload, 0);
        return DMReplyStatus(record, request);
    }
    std::vector<WCHAR> arguments = Writable(name);
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(u"\\windows\\unload.exe", arguments.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, nullptr, &pi)) {
        record->dos.m_dwLastStatus = DMLastError();
        PushU32(payload, 0);
        return DMReplyStatus(record, request);
    }
    CloseHandle(pi.hThread);
    record->dos.KeepProcess(pi.dwProcessId, pi.hProcess);
    PushU32(payload, pi.dwProcessId);
    return DMReplyStatus(record, request);
}
