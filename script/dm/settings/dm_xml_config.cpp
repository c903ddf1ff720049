// DM 145: a provisioning document from a file through the configuration
// manager, with the device's synchronisation source in place of the null
// identifier, and its result written as UTF-16 text.
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/platform_tests.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/files/text_file.h"
#include "script/dm_client/dm_payload.h"

#include <memory>

namespace {

constexpr char16_t kNullSource[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr size_t kSourceChars = sizeof kNullSource / sizeof kNullSource[0] - 1;

struct ResultDeleter {
    void operator()(WCHAR* p) const { delete[] p; }
};
using ResultXml = std::unique_ptr<WCHAR[], ResultDeleter>;

} // namespace

BOOL ActiveSyncEx(AygShell& shell, std::u16string& text) {
    size_t at = text.find(kNullSource);
    if (at == std::u16string::npos) return FALSE;
    static const char16_t kQuery[] =
        u"<wap-provisioningdoc>\r\n<characteristic type=\"Sync\">\r\n<characteristic-query "
        u"recursive=\"false\" "
        u"type=\"Sources\"/>\r\n</characteristic>\r\n</wap-provisioningdoc>\r\n";
    LPWSTR raw = nullptr;
    HRESULT hr = shell.DMProcessConfigXML(kQuery, &raw);
    ResultXml result(raw);
    std::u16string source;
    if (result) {
        std::u16string answer = result.get();
        size_t open = answer.find(u'{');
        size_t close = open == std::u16string::npos ? open : answer.find(u'}', open);
        if (close != std::u16string::npos) source = answer.substr(open, close - open + 1);
    }
    // Only an identifier of the null one's length can take its place.
    if (source.size() != kSourceChars) {
        LogError(u"ActiveSyncEx: Handling task setting: could not get source GUID, hr=0x%x", hr);
        return FALSE;
    }
    LogEvent(u"ActiveSyncEx: Handling task setting: Source GUID= %s", source.c_str());
    text.replace(at, kSourceChars, source);
    return TRUE;
}

BOOL DMXmlConfig(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string file = args.String(), resultFile = args.String();
    payload.Empty();
    DWORD& status = record->dos.m_dwLastStatus;
    std::u16string text;
    TextEncoding encoding = TextEncoding::Ansi;
    if (file.empty()) {
        status = ERROR_INVALID_PARAMETER;
        return DMReplyStatus(record, request);
    }
    if (!ReadTextFileDetectBom(file.c_str(), &text, &encoding)) {
        status = ERROR_FILE_NOT_FOUND;
        return DMReplyStatus(record, request);
    }
    AygShell shell;
    ActiveSyncEx(shell, text);
    LPWSTR raw = nullptr;
    status = DWORD(shell.DMProcessConfigXML(text.c_str(), &raw));
    ResultXml result(raw);
    if (!resultFile.empty() && result) {
        HANDLE out = WFIO::CreatehFile(resultFile.c_str(), TRUE);
        if (!out || out == INVALID_HANDLE_VALUE) {
            status = DMLastError();
        } else {
            DWORD bytes = DWORD(ce::View(result.get()).size() * sizeof(WCHAR)), written = 0;
            if (!WriteFile(out, result.get(), bytes, &written, nullptr) || written != bytes)
                status = DMLastError();
            CloseHandle(out);
        }
    }
    return DMReplyStatus(record, request);
}
