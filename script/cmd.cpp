#include "script/cmd.h"

#include "platform/log.h"
#include "platform/shell/res_library.h"
#include "script/cmd_env.h"
#include "script/pkcmd.h"
#include "script/script_host.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsDelimiter(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
}

std::u16string Trim(std::u16string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && IsDelimiter(s[a]))
        a++;
    while (b > a && IsDelimiter(s[b - 1]))
        b--;
    return std::u16string(s.substr(a, b - a));
}

std::u16string LeftTrim(std::u16string_view s) {
    size_t a = 0;
    while (a < s.size() && IsDelimiter(s[a]))
        a++;
    return std::u16string(s.substr(a));
}

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

bool StartsWith(const std::u16string& s, std::u16string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

// The words whose commands come with the file, registry, program and device
// handlers; each reports message 150 for its word here.
const char16_t* const kHandlerWords[] = {
    u"cd",
    u"certimport",
    u"certdelete",
    u"dir",
    u"copy",
    u"move",
    u"del",
    u"echo",
    u"find",
    u"showmessagebox",
    u"showtext",
    u"exportimg",
    u"mkdir",
    u"md",
    u"mouseevent",
    u"regload",
    u"regsave",
    u"regset",
    u"regget",
    u"regdelkey",
    u"regdelval",
    u"registerdll",
    u"setdate",
    u"replacetxt",
    u"ren",
    u"rename",
    u"rmdir",
    u"rd",
    u"start",
    u"turnoff",
    u"attrib",
    u"writeprofstring",
    u"writeprivateprofstring",
    u"appslist",
    u"uninstall",
    u"shellexecute",
    u"xmlconfig",
    u"zeroconfig",
    u"oemsettings",
    u"lockdevice",
    u"itcssconfig",
    u"__applywifi",
    u"sendsms",
    u"smsreportpn",
};

bool IsHandlerWord(const std::u16string& word) {
    for (const char16_t* w : kHandlerWords)
        if (word == w) return true;
    return false;
}

} // namespace

std::u16string MaskSecrets(const std::u16string& line) {
    std::u16string lower = Lower(line), out = line;
    size_t at = 0;
    while ((at = lower.find(u"-pwd", at)) != std::u16string::npos) {
        size_t i = at + 4;
        if (i < line.size() && !IsDelimiter(line[i])) {
            at = i;
            continue;
        }
        while (i < line.size() && IsDelimiter(line[i]))
            i++;
        size_t end = i;
        bool quoted = false;
        while (end < line.size() && (quoted || !IsDelimiter(line[end]))) {
            if (line[end] == u'"') quoted = !quoted;
            end++;
        }
        if (end > i) {
            out.replace(i, end - i, u"********");
            lower.replace(i, end - i, u"********");
        }
        at = i;
    }
    return out;
}

std::u16string NextToken(std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && IsDelimiter(text[i]))
        i++;
    size_t start = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsDelimiter(text[i]))) {
        if (text[i] == u'"') quoted = !quoted;
        i++;
    }
    std::u16string token = Trim(std::u16string_view(text).substr(start, i - start));
    text.erase(0, i);
    return token;
}

void CCmd::PrintError(std::u16string_view message, const char16_t* command) {
    std::u16string full = command ? std::u16string(command) + u": " : std::u16string();
    full += message;
    if (!command || m_output.m_bNormalText) {
        m_output.Post(kOutText, message, 0, TRUE);
        std::u16string logged;
        for (char16_t c : full) {
            logged += c;
            if (c == u'%') logged += u'%';
        }
        LogError(logged.c_str());
    } else {
        m_output.Post(kOutText, full, 0, TRUE);
    }
}

void CCmd::PrintErrorId(UINT id, const char16_t* command) {
    CString text;
    LoadResString(text, id);
    PrintError(text.str(), command);
}

bool CCmd::IsNumeric(std::u16string_view text) {
    size_t i = (!text.empty() && text[0] == u'-') ? 1 : 0;
    for (; i < text.size(); i++)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

bool CCmd::GetNumberArg(std::u16string& args, LONG* value) {
    std::u16string t = NextToken(args);
    if (t.empty()) return false;
    if (t.size() >= 3 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        DWORD v = 0;
        DWORD scale = 1;
        for (size_t i = t.size(); i-- > 2;) {
            char16_t c = t[i];
            DWORD d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            v += d * scale;
            scale <<= 4;
        }
        *value = LONG(v);
        return true;
    }
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
    unsigned long long v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; i++) {
        v = v * 10 + DWORD(t[i] - u'0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    LONG r = v > 0x7FFFFFFFull ? LONG(0x7FFFFFFF) : LONG(v);
    *value = negative ? -r : r;
    return true;
}

void CCmd::SendKeyCode(int command, std::u16string& args) {
    LONG v = 0;
    if (!GetNumberArg(args, &v)) return;
    BYTE payload[4];
    std::memcpy(payload, &v, 4);
    if (m_pHost && m_pHost->Channel()) m_pHost->Channel()->SendCommand(command, payload, 4);
}

int CCmd::ExecuteLine(std::u16string& line, DWORD* delay, std::u16string& gotoTarget,
                      DWORD lineNumber) {
    if (line.empty()) return kLineNext;
    if (line[0] == u'@') {
        line = LeftTrim(std::u16string_view(line).substr(1));
        m_output.m_bAtLine = 1;
    }
    if (g_bLogDebug) {
        std::u16string shown = MaskSecrets(line);
        LogDebug(u"Before Pre-Processor: %s", shown.c_str());
        LogDebug(u"After Pre-Processor: %s", shown.c_str());
    }

    std::u16string word = LeftTrim(Lower(line));
    size_t split;
    if (StartsWith(word, u"cd.") || StartsWith(word, u"cd\\"))
        split = 2;
    else if (StartsWith(word, u"dir.") || StartsWith(word, u"dir\\"))
        split = 3;
    else
        split = word.find(u' ');
    std::u16string args;
    if (split != std::u16string::npos && split > 0) {
        size_t lead = line.size() - LeftTrim(line).size();
        args = std::u16string(line.substr(std::min(line.size(), lead + split)));
        word.resize(split);
    }
    word = Trim(word);
    args = Trim(args);
    ExpandVars(args);

    auto endLine = [&](int result) {
        m_output.m_bAtLine = 0;
        return result;
    };
    if (m_pHost && !m_pHost->FilterCommand(word, lineNumber)) return endLine(kLineNext);
    m_dwLine = lineNumber;

    if (word == u"if") {
        if (!If(word, args)) {
            m_output.Post(kOutPrompt, m_strCurDir);
            return endLine(kLineNext);
        }
        word = LeftTrim(Lower(word));
        args = Trim(args);
    }
    bool script = (m_dwFlags & kCmdScriptMode) != 0;
    if (word == u"goto" || (!word.empty() && word[0] == u':')) {
        if (!script) {
            PrintErrorId(116, word.c_str());
            m_output.Post(kOutPrompt, m_strCurDir);
            return endLine(kLineNext);
        }
        if (word == u"goto") {
            gotoTarget = args;
            m_output.Post(kOutEcho, line);
        }
        return endLine(kLineNext);
    }
    if (!m_dwWaitPid && script) m_output.Post(kOutPrompt, m_strCurDir);
    if (!m_dwWaitPid) {
        EnterCriticalSection(&m_output.Lock());
        m_output.Post(kOutEcho, line);
        LeaveCriticalSection(&m_output.Lock());
    }
    if (!word.empty() && word[0] == u';') word = u"rem";

    bool isExit = false;
    int result = Dispatch(word, args, line, delay, &isExit);
    m_output.m_bAtLine = 0;
    if (!script && !isExit && result != kLinePause && !m_dwWaitPid)
        m_output.Post(kOutPrompt, m_strCurDir);
    return result;
}

int CCmd::Dispatch(const std::u16string& word, std::u16string& args, std::u16string& line,
                   DWORD* delay, bool* isExit) {
    bool script = (m_dwFlags & kCmdScriptMode) != 0;
    const char16_t* w = word.c_str();
    if (word == u"cls") {
        m_output.Post(kOutClearScreen, u"");
    } else if (word == u"keycmd" || word == u"sendkey") {
        SendKeyCode(40, args);
    } else if (word == u"sendkeyshifted") {
        SendKeyCode(41, args);
    } else if (word == u"sendkeyctrled") {
        SendKeyCode(42, args);
    } else if (word == u"postkey" || word == u"postcmd") {
        SendKeyCode(43, args);
    } else if (word == u"postkeyex") {
        SendKeyCode(44, args);
    } else if (word == u"sendkeyctrledalted") {
        LONG a = 0, b = 3;
        if (GetNumberArg(args, &a)) {
            if (!GetNumberArg(args, &b)) b = 3;
            BYTE payload[8];
            std::memcpy(payload, &a, 4);
            std::memcpy(payload + 4, &b, 4);
            if (m_pHost && m_pHost->Channel()) m_pHost->Channel()->SendCommand(45, payload, 8);
        }
    } else if (word == u"kill" || word == u"ps" || word == u"rem" || word == u"log" ||
               word == u"alert" || word == u"help" || word == u"?") {
        // no action
    } else if (word == u"pause") {
        if (script && !(m_dwFlags & kCmdNoInteraction)) {
            m_output.Post(kOutPausePrompt, u"\r\nPress any key to continue . . .");
            return kLinePause;
        }
        PrintErrorId(116, w);
    } else if (word == u"installpackage") {
        if (!m_pHost || !m_pHost->m_pOwner || m_pHost->m_pOwner->ExtractFiles() != 0)
            PrintErrorId(139, u"installpackage");
    } else if (word == u"reset") {
        Reset(args);
    } else if (word == u"sleep" || word == u"sleepex") {
        if (!script) {
            PrintErrorId(116, w);
            return kLineNext;
        }
        LONG n = 0;
        if (!GetNumberArg(args, &n)) {
            PrintErrorId(148, w);
            return kLineNext;
        }
        *delay = word == u"sleep" ? DWORD(n) * 1000 : DWORD(n);
        m_output.Post(kOutDelay, u"", *delay);
        return kLineSleep;
    } else if (word == u"type" || word == u"verify" || word == u"verifyregionadd" ||
               word == u"verifyregionsubtract" || word == u"verifyregionclear") {
        PrintErrorId(150, w);
    } else if (word == u"set") {
        Set(args);
    } else if (word == u"abortsync" || word == u"abortpkg" || word == u"finishpkg") {
        m_output.Post(kOutText, u"<" + word + u">");
        return kLineStop;
    } else if (word == u"exit" || word == u"quit" || word == u"bye") {
        if (m_pHost) m_pHost->Exit();
        *isExit = true;
    } else if (IsHandlerWord(word)) {
        PrintErrorId(150, w);
    } else if (word.size() == 2 && iswalnum(word[0]) && word[1] == u':') {
        std::u16string drive = word;
        if (drive[0] >= u'a' && drive[0] <= u'z') drive[0] = char16_t(drive[0] - u'a' + u'A');
        SetDrive(drive, m_strCurDir);
        m_output.Post(kOutText, u"");
    } else {
        // A program start; the programs' handler runs it.
        std::u16string whole = line;
        ExpandVars(whole);
        CString text;
        LoadResString(text, 149);
        WCHAR buffer[1024];
        _snwprintf(buffer, 1023, text, whole.c_str());
        buffer[1023] = 0;
        PrintError(buffer, nullptr);
    }
    return kLineNext;
}
