#include "platform/platform_tests.h"

#include "platform/log.h"

namespace {

constexpr HRESULT kNotImplemented = E_NOTIMPL;

// 0 not yet tested, 1 not a Pocket PC, 5 a Pocket PC.
int g_nPocketPC = 0;

bool PlatformTypeIsPocketPC() {
    WCHAR type[MAX_PATH] = {};
    if (!SystemParametersInfo(SPI_GETPLATFORMTYPE, MAX_PATH, type, 0)) return false;
    type[MAX_PATH - 1] = 0;
    _wcsupr(type);
    return wcsstr(type, u"POCKET") || wcsstr(type, u"PPC");
}

using ProcessConfigXmlFn = HRESULT (*)(LPCWSTR, DWORD, LPWSTR*);

} // namespace

bool IsPocketPC() {
    if (g_nPocketPC != 0) return g_nPocketPC == 5;
    g_nPocketPC = 1;
    OSVERSIONINFO version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionEx(&version) && version.dwMajorVersion >= 5 && PlatformTypeIsPocketPC())
        g_nPocketPC = 5;
    return g_nPocketPC == 5;
}

bool IsPocketPCWithAygShell() {
    if (!PlatformTypeIsPocketPC()) return false;
    return LoadLibrary(u"AygShell.dll") != nullptr;
}

bool FileExists(LPCWSTR path) {
    FILE* file = _wfopen(path, u"r");
    if (!file) return false;
    fclose(file);
    return true;
}

AygShell::AygShell() {
    m_hModule = LoadLibrary(u"AygShell.dll");
    if (!m_hModule) LogError(u"AygShell: Error %d load dll", GetLastError());
}

AygShell::~AygShell() {
    if (m_hModule) FreeLibrary(m_hModule);
}

FARPROC AygShell::Lookup(LPCWSTR name) const {
    return m_hModule ? GetProcAddress(m_hModule, name) : nullptr;
}

HRESULT AygShell::DMProcessConfigXML(LPCWSTR xml, LPWSTR* result) {
    auto process = reinterpret_cast<ProcessConfigXmlFn>(Lookup(u"DMProcessConfigXML"));
    if (!process) return kNotImplemented;
    HRESULT hr = process(xml, CFGFLAG_PROCESS, result);
    if (hr != 0) {
        LogError(u"AygShell::DMProcessConfigXML : Error %08X", hr);
        LogEvent(u"Input XML\n%s", xml);
    }
    return hr;
}
