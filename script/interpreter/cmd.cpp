#include "script/interpreter/cmd.h"

#include "script/dm_client/dm_codes.h"
#include "platform/log.h"
#include "platform/shell/res_library.h"
#include "script/interpreter/cmd_env.h"
#include "script/interpreter/fw_env.h"
#include "script/interpreter/pkcmd.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

#include <algorithm>
#include <cstring>

namespace {

std::u16string LeftTrim(std::u16string_view s) {
    size_t a = 0;
    while (a < s.size() && IsScriptBlank(s[a]))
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

} // namespace

std::u16string MaskSecrets(const std::u16string& line) {
    std::u16string lower = Lower(line), out = line;
    size_t at = 0;
    while ((at = lower.find(u"-pwd", at)) != std::u16string::npos) {
        size_t i = at + 4;
        if (i < line.size() && !IsScriptBlank(line[i])) {
            at = i;
            continue;
        }
        while (i < line.size() && IsScriptBlank(line[i]))
            i++;
        size_t end = i;
        bool quoted = false;
        while (end < line.size() && (quoted || !IsScriptBlank(line[end]))) {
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
    while (i < text.size() && IsScriptBlank(text[i]))
        i++;
    size_t start = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsScriptBlank(text[i]))) {
        if (text[i] == u'"') quoted = !quoted;
        i++;
    }
    std::u16string token = TrimBlanks(std::u16string_view(text).substr(start, i - start));
    text.erase(0, i);
    return token;
}

void CCmd::PrintError(std::u16string_view message, const char16_t* command) {
    std::u16string full = command ? std::u16string(command) + u": " : std::u16string();
    full += message;
    if (!command || m_output.m_bNormalText) {
        m_output.Post(kOutText, message, 0, TRUE);
        // The text is the log line's format: each '%' doubled.
        std::u16string logged;
        logged.reserve(full.size());
        for (size_t at = 0; at < full.size();) {
            size_t pct = full.find(u'%', at);
            size_t end = pct == std::u16string::npos ? full.size() : pct + 1;
            logged.append(full, at, end - at);
            if (pct != std::u16string::npos) logged += u'%';
            at = end;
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
    if (g_bLogDebug) LogDebug(u"Before Pre-Processor: %s", MaskSecrets(line).c_str());
    CFWEnv().ExpandVariables(line);
    if (g_bLogDebug) LogDebug(u"After Pre-Processor: %s", MaskSecrets(line).c_str());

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
    word = TrimBlanks(word);
    args = TrimBlanks(args);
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
        args = TrimBlanks(args);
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

namespace {

// What one dispatched line works on.
struct Line {
    CCmd& cmd;
    const std::u16string& word;
    std::u16string& args;
    std::u16string& text;
    DWORD* delay;
    bool* isExit;
};

using Handler = int (*)(Line&);

int NoAction(Line&) {
    return kLineNext;
}

int Run(Line& l, void (CCmd::*command)(std::u16string)) {
    (l.cmd.*command)(l.args);
    return kLineNext;
}

int KeyCode(Line& l, int command) {
    l.cmd.SendKeyCode(command, l.args);
    return kLineNext;
}

int SleepFor(Line& l, DWORD unit) {
    if (!(l.cmd.m_dwFlags & kCmdScriptMode)) {
        l.cmd.PrintErrorId(116, l.word.c_str());
        return kLineNext;
    }
    LONG n = 0;
    if (!CCmd::GetNumberArg(l.args, &n)) {
        l.cmd.PrintErrorId(148, l.word.c_str());
        return kLineNext;
    }
    *l.delay = DWORD(n) * unit;
    l.cmd.m_output.Post(kOutDelay, u"", *l.delay);
    return kLineSleep;
}

// A retry of a waited start that sees the end goes on without the prompt.
int StartLine(Line& l) {
    bool retry = l.cmd.m_dwWaitPid != 0;
    l.cmd.Start(l.args);
    if (l.cmd.m_dwWaitPid) return kLineRetry;
    l.cmd.m_output.Post(kOutText, u"");
    if (retry) *l.isExit = true;
    return kLineNext;
}

struct Entry {
    const char16_t* names[3];
    Handler run;
};

// In the order the words are tried; the first match runs.
const Entry kDispatch[] = {
    {{u"cls"},
     [](Line& l) {
         l.cmd.m_output.Post(kOutClearScreen, u"");
         return kLineNext;
     }},
    {{u"cd"}, [](Line& l) { return Run(l, &CCmd::Cd); }},
    {{u"certimport"}, [](Line& l) { return Run(l, &CCmd::CertImport); }},
    {{u"certdelete"}, [](Line& l) { return Run(l, &CCmd::CertDelete); }},
    {{u"dir"}, [](Line& l) { return Run(l, &CCmd::Dir); }},
    {{u"copy"}, [](Line& l) { return Run(l, &CCmd::Copy); }},
    {{u"move"}, [](Line& l) { return Run(l, &CCmd::Move); }},
    {{u"del"}, [](Line& l) { return Run(l, &CCmd::Del); }},
    {{u"echo"},
     [](Line& l) {
         l.cmd.Echo(l.args);
         return kLineNext;
     }},
    {{u"keycmd"}, [](Line& l) { return KeyCode(l, 40); }},
    {{u"find"}, [](Line& l) { return Run(l, &CCmd::Find); }},
    {{u"showmessagebox"}, [](Line& l) { return Run(l, &CCmd::ShowMessageBox); }},
    {{u"showtext"}, [](Line& l) { return Run(l, &CCmd::ShowText); }},
    {{u"exportimg"}, [](Line& l) { return Run(l, &CCmd::ExportImg); }},
    {{u"kill"}, NoAction},
    {{u"mkdir", u"md"}, [](Line& l) { return Run(l, &CCmd::MkDir); }},
    {{u"mouseevent"}, [](Line& l) { return Run(l, &CCmd::MouseEvent); }},
    {{u"pause"},
     [](Line& l) {
         if ((l.cmd.m_dwFlags & kCmdScriptMode) && !(l.cmd.m_dwFlags & kCmdNoInteraction)) {
             l.cmd.m_output.Post(kOutPausePrompt, u"\r\nPress any key to continue . . .");
             return kLinePause;
         }
         l.cmd.PrintErrorId(116, l.word.c_str());
         return kLineNext;
     }},
    {{u"postkey", u"postcmd"}, [](Line& l) { return KeyCode(l, 43); }},
    {{u"postkeyex"}, [](Line& l) { return KeyCode(l, 44); }},
    {{u"ps"}, NoAction},
    {{u"regload"}, [](Line& l) { return Run(l, &CCmd::RegLoad); }},
    {{u"regsave"}, [](Line& l) { return Run(l, &CCmd::RegSave); }},
    {{u"regset"}, [](Line& l) { return Run(l, &CCmd::RegSet); }},
    {{u"regget"}, [](Line& l) { return Run(l, &CCmd::RegGet); }},
    {{u"regdelkey"}, [](Line& l) { return Run(l, &CCmd::RegDelKey); }},
    {{u"regdelval"}, [](Line& l) { return Run(l, &CCmd::RegDelVal); }},
    {{u"registerdll"}, [](Line& l) { return Run(l, &CCmd::RegisterDll); }},
    {{u"setdate"}, [](Line& l) { return Run(l, &CCmd::SetDate); }},
    {{u"replacetxt"}, [](Line& l) { return Run(l, &CCmd::ReplaceTxt); }},
    {{u"installpackage"},
     [](Line& l) {
         CScriptHost* host = l.cmd.m_pHost;
         if (!host || !host->m_pOwner || host->m_pOwner->ExtractFiles() != 0)
             l.cmd.PrintErrorId(139, u"installpackage");
         return kLineNext;
     }},
    {{u"rem"}, NoAction},
    {{u"ren", u"rename"}, [](Line& l) { return Run(l, &CCmd::Rename); }},
    {{u"reset"},
     [](Line& l) {
         l.cmd.Reset(l.args);
         return kLineNext;
     }},
    {{u"rmdir", u"rd"}, [](Line& l) { return Run(l, &CCmd::RmDir); }},
    {{u"sendkey"}, [](Line& l) { return KeyCode(l, 40); }},
    {{u"sendkeyshifted"}, [](Line& l) { return KeyCode(l, 41); }},
    {{u"sendkeyctrled"}, [](Line& l) { return KeyCode(l, 42); }},
    {{u"sendkeyctrledalted"},
     [](Line& l) {
         LONG a = 0, b = 3;
         if (CCmd::GetNumberArg(l.args, &a)) {
             if (!CCmd::GetNumberArg(l.args, &b)) b = 3;
             BYTE payload[8];
             std::memcpy(payload, &a, 4);
             std::memcpy(payload + 4, &b, 4);
             CScriptHost* host = l.cmd.m_pHost;
             if (host && host->Channel())
                 host->Channel()->SendCommand(DMCode::KeyInput, payload, 8);
         }
         return kLineNext;
     }},
    {{u"sleep"}, [](Line& l) { return SleepFor(l, 1000); }},
    {{u"sleepex"}, [](Line& l) { return SleepFor(l, 1); }},
    {{u"start"}, StartLine},
    {{u"type"},
     [](Line& l) {
         l.cmd.PrintErrorId(150, u"type");
         return kLineNext;
     }},
    {{u"turnoff"}, [](Line& l) { return Run(l, &CCmd::TurnOff); }},
    {{u"attrib"}, [](Line& l) { return Run(l, &CCmd::Attrib); }},
    {{u"verify"},
     [](Line& l) {
         l.cmd.PrintErrorId(150, l.word.c_str());
         return kLineNext;
     }},
    {{u"verifyregionadd", u"verifyregionsubtract", u"verifyregionclear"},
     [](Line& l) {
         l.cmd.PrintErrorId(150, l.word.c_str());
         return kLineNext;
     }},
    {{u"writeprofstring"},
     [](Line& l) {
         l.cmd.WriteProfString(l.args, true);
         return kLineNext;
     }},
    {{u"writeprivateprofstring"},
     [](Line& l) {
         l.cmd.WriteProfString(l.args, false);
         return kLineNext;
     }},
    {{u"appslist"}, [](Line& l) { return Run(l, &CCmd::AppsList); }},
    {{u"set"},
     [](Line& l) {
         l.cmd.Set(l.args);
         return kLineNext;
     }},
    {{u"uninstall"},
     [](Line& l) {
         if (l.cmd.m_dwWaitPid)
             l.cmd.PollWaitedProcess();
         else
             l.cmd.Uninstall(l.args);
         return l.cmd.m_dwWaitPid ? kLineRetry : kLineNext;
     }},
    {{u"shellexecute"}, [](Line& l) { return Run(l, &CCmd::ShellExecute); }},
    {{u"xmlconfig"}, [](Line& l) { return Run(l, &CCmd::XmlConfig); }},
    {{u"zeroconfig"}, [](Line& l) { return Run(l, &CCmd::ZeroConfig); }},
    {{u"oemsettings"}, [](Line& l) { return Run(l, &CCmd::OemSettings); }},
    {{u"lockdevice"}, [](Line& l) { return Run(l, &CCmd::LockDevice); }},
    {{u"log", u"alert"}, NoAction},
    {{u"itcssconfig"}, [](Line& l) { return Run(l, &CCmd::ItcssConfig); }},
    {{u"abortsync", u"abortpkg", u"finishpkg"},
     [](Line& l) {
         std::u16string text = u"<" + l.word + u">";
         l.cmd.Echo(text);
         return kLineStop;
     }},
    {{u"__applywifi"},
     [](Line&) {
         ApplyStoredWifi();
         return kLineNext;
     }},
    {{u"sendsms"}, [](Line& l) { return Run(l, &CCmd::SendSms); }},
    {{u"smsreportpn"}, [](Line& l) { return Run(l, &CCmd::SmsReportPn); }},
    {{u"exit", u"quit", u"bye"},
     [](Line& l) {
         if (l.cmd.m_pHost) l.cmd.m_pHost->Exit();
         *l.isExit = true;
         return kLineNext;
     }},
    {{u"help", u"?"}, NoAction},
};

} // namespace

const int kCmdDispatchEntries = int(sizeof(kDispatch) / sizeof(kDispatch[0])) + 2;

void CCmd::Echo(std::u16string args) {
    if (EqualsNoCase(args, u"off"))
        m_output.m_bEchoOff = 1;
    else if (EqualsNoCase(args, u"on"))
        m_output.m_bEchoOff = 0;
    else
        m_output.Post(kOutText, args);
}

int CCmd::Dispatch(const std::u16string& word, std::u16string& args, std::u16string& line,
                   DWORD* delay, bool* isExit) {
    Line l{*this, word, args, line, delay, isExit};
    for (const Entry& e : kDispatch)
        for (const char16_t* name : e.names)
            if (name && word == name) return e.run(l);
    // 66: a drive change.
    if (word.size() == 2 && iswalnum(word[0]) && word[1] == u':') {
        std::u16string drive = word;
        if (drive[0] >= u'a' && drive[0] <= u'z') drive[0] = char16_t(drive[0] - u'a' + u'A');
        SetDrive(drive, m_strCurDir);
        m_output.Post(kOutText, u"");
        return kLineNext;
    }
    // 67: a program start.
    std::u16string whole = line;
    ExpandVars(whole);
    bool script = false;
    StartProgram(whole, &script, false);
    if (m_dwWaitPid) return kLineRetry;
    m_output.Post(kOutText, u"");
    return kLineNext;
}
