#include "platform/net/tagstage_data_processor.h"

#include "platform/log.h"
#include "platform/net/command_processor.h"

const WCHAR kStagingResultKey[] = u"Software\\Apps\\BEXA\\Tagstage\\";
const WCHAR kStagingResultValue[] = u"FailedToConfigure";

namespace {

constexpr WCHAR kWhere[] = u"CTagstageDataProcessor::ExecuteData";
constexpr int kHeaderChars = 4;

bool IsLengthChar(WCHAR c) {
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

BOOL CTagstageDataProcessor::ParseRecord(CString& text, CString& header, CString& payload) {
    if (text.GetLength() < kHeaderChars) return FALSE;
    for (int i = 0; i < 2; ++i)
        if (text[i] < u'0' || text[i] > u'9') return FALSE;
    if (!IsLengthChar(text[2]) || !IsLengthChar(text[3])) return FALSE;
    int length = (text[2] - 32) * 95 + (text[3] - 32);
    if (length > text.GetLength() - kHeaderChars) return FALSE;
    header = text.Left(kHeaderChars);
    m_nLastRecordType = (text[0] - u'0') * 10 + (text[1] - u'0');
    payload = text.Mid(kHeaderChars, length);
    text = text.Mid(kHeaderChars + length);
    return TRUE;
}

int CTagstageDataProcessor::ExecuteData(const CString& data) {
    CString text = data;
    bool failed = false;
    while (text.GetLength() >= 2) {
        CString header, payload;
        if (!ParseRecord(text, header, payload)) {
            LogError(u"[%s]: Bad record header '%s'", kWhere, (LPCWSTR)text.Left(kHeaderChars));
            failed = true;
            break;
        }
        int result;
        if (m_nLastRecordType == kStagingWifiRecord) {
            result = m_bDeleteMode ? CCommandProcessor::DeleteOldWZCProfiles(payload)
                                   : CCommandProcessor::ApplyZeroConfig(payload);
        } else {
            LogError(u"[%s]: Unknown command type: %d", kWhere, m_nLastRecordType);
            result = -1;
        }
        failed = result != 0;
        if (failed) break;
    }

    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kStagingResultKey, 0, KEY_ALL_ACCESS, &key) !=
            ERROR_SUCCESS &&
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, kStagingResultKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                       nullptr, &key, nullptr) != ERROR_SUCCESS) {
        LogError(u"[%s]: Failed to create %s registry", kWhere, u"Tagstage");
        return 0;
    }
    DWORD value = failed ? 1 : 0;
    if (RegSetValueEx(key, kStagingResultValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                      sizeof value) != ERROR_SUCCESS)
        LogError(u"[%s]: Failed to save the configuration status to the registry", kWhere);
    RegCloseKey(key);
    return 0;
}
