// What "AygShell.dll" answers: [AygShell] Policy<n> holds policy n (absent:
// E_NOTIMPL); every provisioning document is journaled and answered with
// [AygShell] Result, and the text of QueryAnswer (a document holding a
// characteristic-query) or Answer (any other), allocated for delete[].
#include "ce/ui/aygshell.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <cstring>
#include <string>

namespace {

constexpr char kSection[] = "AygShell";

HRESULT QueryPolicy(DWORD policy, DWORD* value) {
    if (!value) return E_INVALIDARG;
    std::string key = "Policy" + std::to_string(policy);
    if (!ce::ProfileHas(kSection, key)) return E_NOTIMPL;
    *value = DWORD(ce::ProfileGetInt(kSection, key, 0));
    return S_OK;
}

HRESULT DMProcessConfigXML(LPCWSTR xml, DWORD flags, LPWSTR* result) {
    if (!xml || !result) return E_INVALIDARG;
    *result = nullptr;
    std::string document = ce::Utf16ToUtf8(xml);
    ce::JournalWrite("aygshell DMProcessConfigXML flags=" + std::to_string(flags) + "\n" +
                     document);
    const char* key =
        document.find("characteristic-query") != std::string::npos ? "QueryAnswer" : "Answer";
    if (ce::ProfileHas(kSection, key)) {
        std::u16string answer = ce::Utf8ToUtf16(ce::ProfileGet(kSection, key));
        *result = new WCHAR[answer.size() + 1];
        std::memcpy(*result, answer.c_str(), (answer.size() + 1) * sizeof(WCHAR));
    }
    return HRESULT(ce::ProfileGetInt(kSection, "Result", S_OK));
}

} // namespace

namespace ce {

FARPROC AygShellService(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "QueryPolicy") == 0) return reinterpret_cast<FARPROC>(&QueryPolicy);
    if (std::strcmp(name, "DMProcessConfigXML") == 0)
        return reinterpret_cast<FARPROC>(&DMProcessConfigXML);
    return nullptr;
}

} // namespace ce
