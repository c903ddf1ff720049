// The device commands: setdate, turnoff, lockdevice, replacetxt and
// writeprofstring / writeprivateprofstring.
#include "script/interpreter/cmd.h"

#include "platform/config/bexa_config.h"
#include "platform/strings.h"
#include "script/interpreter/cmd_device.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_payload.h"
#include "script/interpreter/script_text.h"

namespace {

// Reads a number as "%<width>d" does: blanks skipped, an optional sign and
// digits, at most width characters for sign and digits together.
bool ScanNumber(std::u16string_view text, size_t& at, int width, int* value) {
    while (at < text.size() && IsScriptBlank(text[at]))
        at++;
    bool negative = false;
    int used = 0;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+') && width > 1) {
        negative = text[at] == u'-';
        at++;
        used++;
    }
    long v = 0;
    int digits = 0;
    while (used < width && at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        v = v * 10 + (text[at] - u'0');
        at++;
        used++;
        digits++;
    }
    if (!digits) return false;
    *value = int(negative ? -v : v);
    return true;
}

// Three numbers separated by sep, as "%2d<sep>%2d<sep><width>d" reads them.
bool ScanTriple(std::u16string_view text, char16_t sep, int lastWidth, int out[3]) {
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        if (i) {
            if (at >= text.size() || text[at] != sep) return false;
            at++;
        }
        if (!ScanNumber(text, at, i == 2 ? lastWidth : 2, &out[i])) return false;
    }
    return true;
}

bool InRange(int v, int low, int high) {
    return v >= low && v <= high;
}

// The next token with one outer quote dropped at each end, or unescaped.
std::u16string Split(std::u16string& args, BOOL unescape) {
    CString rest(args.c_str()), head;
    SplitFirstToken(rest, u" \r\n\t", head, unescape);
    args = rest.str();
    return head.str();
}

} // namespace

bool CmdTransact(CCmd& cmd, int code, const MB& payload, DWORD* status) {
    CPCLocalSession* session = cmd.Session();
    if (!session) return false;
    MB reply;
    if (session->Transact(code, payload, &reply) != 0) return false;
    *status = session->m_dwStatus;
    return true;
}

void CCmd::SetDate(std::u16string args) {
    std::u16string dateToken = NextToken(args);
    if (dateToken.empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"setdate");
        return;
    }
    int date[3] = {}, time[3] = {};
    if (!ScanTriple(dateToken, u'-', 4, date)) {
        PrintError(u"Invalid command syntax.  Provided Date parameter is in not correct "
                   u"format.  \r\n",
                   u"setdate");
        return;
    }
    if (!InRange(date[0], 1, 12) || !InRange(date[1], 1, 31) || !InRange(date[2], 1601, 2100)) {
        PrintError(u"Invalid command syntax.  Provided Date parameter is invalid.  \r\n",
                   u"setdate");
        return;
    }
    std::u16string timeToken = NextToken(args);
    bool withTime = !timeToken.empty();
    if (withTime) {
        if (!ScanTriple(timeToken, u':', 2, time)) {
            PrintError(u"Invalid command syntax.  Provided Time parameter is in not correct "
                       u"format.  \r\n",
                       u"setdate");
            return;
        }
        if (!InRange(time[0], 0, 23) || !InRange(time[1], 0, 59) || !InRange(time[2], 0, 59)) {
            PrintError(u"Invalid command syntax.  Provided Time parameter is invalid.  \r\n",
                       u"setdate");
            return;
        }
    }
    if (!NextToken(args).empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"setdate");
        return;
    }
    if (DMClient::SetDate(Session(), withTime, DWORD(date[0]), DWORD(date[1]), DWORD(date[2]),
                          DWORD(time[0]), DWORD(time[1]), DWORD(time[2])) != 0)
        PrintError(u"Error setting date.", u"setdate");
}

void CCmd::TurnOff(std::u16string) {
    DWORD status = 0;
    if (CmdTransact(*this, DMCode::TurnOff, MB(), &status) && status != 0)
        PrintError(u"Error turning off device.\r\n", u"TurnOff");
}

void CCmd::LockDevice(std::u16string args) {
    // The whole text as the C run-time's decimal reading takes it.
    std::u16string text = TrimBlanks(args);
    size_t at = 0;
    int minutes = 0;
    if (!ScanNumber(text, at, 11, &minutes) || minutes == 0) {
        PrintError(u"Usage: lockdevice <minutes>", u"lockdevice");
        return;
    }
    MB payload;
    PushU32(payload, DWORD(minutes));
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::LockDevice, payload, &status)) return;
    if (status != 0)
        PrintError(u"\tFailed to lock device\r\n", u"lockdevice");
    else
        m_output.Post(kOutText, u"\tDevice locked\r\n");
}

void CCmd::ReplaceTxt(std::u16string args) {
    std::u16string file = NextToken(args), target = NextToken(args), replacement = NextToken(args);
    if (file.empty() || target.empty() || replacement.empty()) {
        PrintError(u"Usage: replacetxt <input file> <target string> <replacement string>",
                   u"replacetxt");
        return;
    }
    MB payload;
    PushDMString(payload, target);
    PushDMString(payload, replacement);
    PushDMString(payload, file);
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::ReplaceText, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"\tText replacement succeeded.\r\n");
        return;
    }
    PrintError(
        FileCommandFailure(status, file, u"\tText replacement failed with error %x\r\n").str(),
        u"replacetxt");
}

CString FileCommandFailure(DWORD status, const std::u16string& file, const WCHAR* failed_format) {
    CString text;
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case DWORD(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)):
        text.Format(u"\tFile \"%s\" not found\r\n", file.c_str());
        break;
    case DWORD(E_ACCESSDENIED):
        text = u"\tAccess denied\r\n";
        break;
    case DWORD(E_NOTIMPL):
        text = u"\tFeature not supported\r\n";
        break;
    default:
        text.Format(failed_format, status);
    }
    return text;
}

void CCmd::WriteProfString(std::u16string args, bool fileMode) {
    std::u16string file;
    if (fileMode) {
        file = Split(args, FALSE);
        if (file.empty()) {
            PrintError(u"Invalid file name!\r\n", u"writeprofstring");
            return;
        }
    }
    std::u16string section = Split(args, FALSE);
    std::u16string key = Split(args, TRUE);
    std::u16string value = Split(args, TRUE);
    if (section.empty() || !TrimBlanks(args).empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"writeprofstring");
        return;
    }
    if (fileMode) {
        std::u16string full;
        GetFullPath(file, full);
        if (DMClient::WriteIniString(Session(), full.c_str(), section.c_str(), key.c_str(),
                                     value.c_str(), TRUE) != 0)
            PrintError(u"Command failed.\r\n", u"writeprofstring");
        return;
    }
    CBexaConfig::WriteProfileString(section.c_str(), key.empty() ? nullptr : key.c_str(),
                                    value.empty() ? nullptr : value.c_str());
}
