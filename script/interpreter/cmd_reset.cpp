#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/interpreter/script_host.h"

namespace {

bool SameNoCase(const std::u16string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != char16_t(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

} // namespace

void CCmd::Reset(std::u16string args) {
    bool soft = false, hard = false;
    for (std::u16string t = NextToken(args); !t.empty(); t = NextToken(args)) {
        if (SameNoCase(t, "/s")) {
            soft = true;
        } else if (SameNoCase(t, "/h")) {
            hard = true;
        } else if (SameNoCase(t, "/w")) {
            DWORD delay = 10;
            std::u16string next = NextToken(args);
            if (SameNoCase(next, "/delay")) {
                LONG n = 0;
                std::u16string number = NextToken(args);
                if (!number.empty()) {
                    GetNumberArg(number, &n);
                    delay = DWORD(n);
                }
            }
            CPCLocalSession* channel = m_pHost ? m_pHost->Channel() : nullptr;
            if (DMClient::Wipe(channel, delay) != 0)
                PrintError(u"Error wiping device.\r\n", u"wipe");
            return;
        }
    }
    if (m_pHost) {
        m_pHost->Reset(m_dwLine, hard ? TRUE : FALSE);
        if (soft) m_pHost->AfterSoftReset();
    }
    m_output.Clear();
    m_bStop = 1;
}
