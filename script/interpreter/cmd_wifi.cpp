// __applywifi: the Wi-Fi data kept in the agent configuration is applied
// again, after the profiles of the last application are taken away.
#include "script/interpreter/cmd.h"

#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/net/tagstage_data_processor.h"

#include <vector>

namespace {

// The longest staging text the processor takes; "Configured" is written with
// texts of up to this length, so it is read with the same limit.
constexpr int kMaxWifiData = 10000;
constexpr int kWifiNoMemory = 8;

// *length := the value's length; the text when it fits the limit.
std::u16string ReadWifiValue(LPCWSTR name, int* length) {
    std::vector<WCHAR> buffer(kMaxWifiData + 1);
    int chars = CBexaConfig::GetProfileString(u"Wifi", name, buffer.data(), int(buffer.size()));
    *length = chars > 0 ? chars - 1 : 0;
    if (chars > int(buffer.size())) return std::u16string();
    return std::u16string(buffer.data());
}

} // namespace

void ApplyStoredWifi() {
    int length = 0;
    std::u16string configured = ReadWifiValue(u"Configured", &length);
    if (length > kMaxWifiData) {
        LogError(u"CTagstageDataProcessor: ERR: NO MEMORY (%d)", length);
    } else if (!configured.empty()) {
        CTagstageDataProcessor removal;
        removal.m_bDeleteMode = TRUE;
        removal.ExecuteData(CString(configured.c_str()));
    }
    std::u16string data = ReadWifiValue(u"Data", &length);
    if (length == 0) {
        LogEvent(u"Wifi: Config NULL.");
        return;
    }
    int result;
    if (length > kMaxWifiData) {
        LogError(u"CTagstageDataProcessor: ERR: NO MEMORY (%d)", length);
        result = kWifiNoMemory;
    } else {
        CTagstageDataProcessor processor;
        result = processor.ExecuteData(CString(data.c_str()));
        if (result == 0) {
            CBexaConfig::WriteProfileString(u"Wifi", u"Configured", data.c_str());
            CBexaConfig::Export(FALSE);
            return;
        }
    }
    LogError(u"Wifi: Config error: %0d", result);
}
