#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

void CCmd::Reset(std::u16string args) {
    bool soft = false, hard = false;
    for (std::u16string t = NextToken(args); !t.empty(); t = NextToken(args)) {
        if (EqualsNoCase(t, u"/s")) {
            soft = true;
        } else if (EqualsNoCase(t, u"/h")) {
            hard = true;
        } else if (EqualsNoCase(t, u"/w")) {
            DWORD delay = 10;
            std::u16string next = NextToken(args);
            if (EqualsNoCase(next, u"/delay")) {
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
