// The program, window and input commands: start and the program start of
// unknown words, uninstall, shellexecute, showmessagebox, showtext and
// mouseevent.
#include "script/interpreter/cmd.h"

#include "platform/log.h"
#include "platform/shell/res_library.h"
#include "platform/strings.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_codes.h"
#include "script/interpreter/pkcmd.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

namespace {

constexpr HRESULT kFileNotFound = HRESULT(0x80070002);

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

bool EndsWith(const std::u16string& s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The next token with one outer quote dropped at each end.
std::u16string Token(std::u16string& args) {
    CString rest(args.c_str()), head;
    SplitFirstToken(rest, u" \r\n\t", head, FALSE);
    args = rest.str();
    return head.str();
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    for (size_t at = text.find(from); at != std::u16string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool OsMajorAtLeast5() {
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionEx(&version) && version.dwMajorVersion >= 5;
}

// Decimal digits only; an empty text is 0.
bool Seconds(const std::u16string& text, DWORD* value) {
    DWORD v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + DWORD(c - u'0');
    }
    *value = v;
    return true;
}

} // namespace

CPCLocalSession* CCmd::Session() {
    return m_pHost ? m_pHost->Channel() : nullptr;
}

void CCmd::Start(std::u16string args) {
    std::u16string rest = args;
    std::u16string first = NextToken(rest);
    bool script = false;
    if (EqualsNoCase(first, u"/wait"))
        StartProgram(TrimBlanks(rest), &script, true);
    else
        StartProgram(args, &script, false);
}

int CCmd::StartProgram(const std::u16string& line, bool* script, bool wait) {
    *script = false;
    if (m_pHost && m_pHost->m_pOwner) m_pHost->m_pOwner->SetContinueLine(m_dwLine);
    std::u16string arguments = line;
    std::u16string name = Lower(NextToken(arguments));
    arguments = TrimBlanks(arguments);
    bool explicitExtension =
        name.size() > 4 && (EndsWith(name, u".exe") || EndsWith(name, u".cmd"));
    struct Candidate {
        std::u16string name;
        bool isScript;
    };
    std::vector<Candidate> passes;
    if (name.empty()) {
    } else if (explicitExtension) {
        passes.push_back({name, EndsWith(name, u".cmd")});
    } else {
        passes.push_back({name + u".cmd", true});
        passes.push_back({name + u".exe", false});
    }
    std::u16string drive = m_strCurDir.substr(0, 2);
    for (const Candidate& c : passes) {
        bool found = false;
        bool handled;
        if (c.name.size() > 1 && c.name[1] == u':') {
            std::u16string full;
            GetFullPath(c.name, full);
            handled = TryStartProgram(full, arguments, c.isScript, script, &found, wait);
        } else if (c.name.find(u'\\') == std::u16string::npos) {
            handled =
                TryStartProgram(m_strCurDir + c.name, arguments, c.isScript, script, &found, wait);
            if (handled && !found)
                handled =
                    TryStartProgram(drive + c.name, arguments, c.isScript, script, &found, wait);
        } else if (c.name[0] == u'\\') {
            handled = TryStartProgram(drive + c.name, arguments, c.isScript, script, &found, wait);
        } else {
            handled =
                TryStartProgram(m_strCurDir + c.name, arguments, c.isScript, script, &found, wait);
        }
        if (handled && found) return m_nErrorLevel;
    }
    CString format, text;
    LoadResString(format, 149);
    text.Format(format, line.c_str());
    PrintError(text.str(), nullptr);
    m_dwWaitPid = 0;
    return -1;
}

bool CCmd::TryStartProgram(const std::u16string& path, const std::u16string& arguments,
                           bool isScript, bool* script, bool* found, bool wait) {
    // Nested scripts are not run by this interpreter.
    if (isScript || !DMClient::IsDevicePath(path.c_str())) return false;
    *script = false;
    std::u16string program = path, args = arguments;
    if (OsMajorAtLeast5()) {
        program = Lower(program);
        if (program.find(u"wceload") != std::u16string::npos) {
            args = Lower(args);
            ReplaceAll(args, u"/noaskdest ", u"");
        }
    }
    DWORD code = DWORD(m_nErrorLevel);
    HRESULT hr = DMClient::CreateProcess(Session(), program.c_str(), args.c_str(), wait ? 1 : 0,
                                         &m_dwWaitPid, &code);
    m_nErrorLevel = LONG(code);
    if (hr == 0) {
        *found = true;
        return true;
    }
    if (hr == kFileNotFound) {
        *found = false;
        return true;
    }
    return false;
}

void CCmd::PollWaitedProcess() {
    DWORD code = DWORD(m_nErrorLevel);
    HRESULT hr = DMClient::ProcessStatus(Session(), &m_dwWaitPid, &code);
    if (hr != 0) {
        m_dwWaitPid = 0;
        return;
    }
    m_nErrorLevel = LONG(code);
}

void CCmd::Uninstall(std::u16string args) {
    std::u16string name = Token(args);
    bool wait = false;
    if (name.size() >= 2 && (name[0] == u'-' || name[0] == u'/')) {
        wait = name[1] == u'w' || name[1] == u'W';
        name = Token(args);
    }
    if (name.empty()) {
        PrintError(u"Usage: uninstall [/w] <App Name>", u"uninstall");
        return;
    }
    DWORD status = 0, processId = 0;
    if (DMClient::Uninstall(Session(), name.c_str(), &status, &processId) != 0)
        status = DWORD(E_FAIL);
    LogEvent(u"Cmd::Uninstall %s: %d %d", name.c_str(), int(status), int(processId));
    if (status != 0) {
        CString text;
        text.Format(u"Error (%08x) uninstalling %s", status, name.c_str());
        PrintError(text.str(), u"uninstall");
        return;
    }
    if (wait) m_dwWaitPid = processId;
}

void CCmd::ShellExecute(std::u16string args) {
    static const char16_t kUsage[] = u"Usage: ShellExecute <FileName> <-verb> [-wseconds]";
    std::u16string file = TrimBlanks(NextToken(args));
    std::u16string verbToken = NextToken(args);
    std::u16string waitToken = NextToken(args);
    DWORD seconds = 0;
    bool good = !file.empty() && !verbToken.empty() && verbToken[0] == u'-';
    if (good && !waitToken.empty())
        good = waitToken.size() >= 2 && waitToken[0] == u'-' &&
               (waitToken[1] == u'w' || waitToken[1] == u'W') &&
               Seconds(TrimBlanks(std::u16string_view(waitToken).substr(2)), &seconds);
    if (!good) {
        PrintError(kUsage, u"shellexecute");
        return;
    }
    std::u16string full;
    GetFullPath(file, full);
    full = DMClient::StripDevicePrefix(full.c_str());
    std::u16string verb = TrimBlanks(std::u16string_view(verbToken).substr(1));
    DWORD status = 0;
    if (DMClient::ShellExecute(Session(), full.c_str(), verb.c_str(), seconds, &status) != 0)
        return;
    if (status != 0) {
        CString text;
        text.Format(u"\tShellExecute failed with error %d\r\n", int(status));
        PrintError(text.str(), u"shellexecute");
    } else {
        m_output.Post(kOutText, u"\tShellExecute succeeded\r\n");
    }
}

void CCmd::ShowMessageBox(std::u16string args) {
    static const char16_t kSyntax[] = u"Invalid command syntax.\r\n";
    static const char16_t kCommand[] = u"ShowMessageBox";
    std::u16string text = Token(args);
    if (text.empty()) {
        PrintError(kSyntax, kCommand);
        return;
    }
    ReplaceAll(text, u"\\r\\n", u"\r\n");
    DWORD timeoutMs = 0;
    std::u16string token = Token(args);
    if (!token.empty() && !EqualsNoCase(token, u"NO_TIMER")) {
        LONG seconds = 0;
        if (!GetNumberArg(token, &seconds)) {
            PrintError(kSyntax, kCommand);
            return;
        }
        timeoutMs = DWORD(seconds) * 1000;
    }
    struct Name {
        const char16_t* word;
        const char16_t* digit;
        BYTE value;
    };
    static const Name kStyles[] = {{u"MB_OK", u"1", 1},
                                   {u"MB_YESNO", u"2", 2},
                                   {u"MB_ICONEXCLAMATION", u"3", 3},
                                   {u"MB_ICONQUESTION", u"4", 4},
                                   {u"MB_ICONERROR", u"5", 5}};
    static const Name kButtons[] = {
        {u"YES", u"1", 1}, {u"OK", u"1", 1}, {u"NO", u"2", 2}, {u"CANCEL", u"2", 2}};
    auto pick = [](const std::u16string& t, const auto& names, BYTE* out) {
        if (t.empty()) {
            *out = 1;
            return true;
        }
        for (const Name& n : names)
            if (EqualsNoCase(t, n.word) || t == n.digit) {
                *out = n.value;
                return true;
            }
        return false;
    };
    BYTE style = 1, button = 1;
    if (!pick(Token(args), kStyles, &style) || !pick(Token(args), kButtons, &button)) {
        PrintError(kSyntax, kCommand);
        return;
    }
    BYTE pressed = 0;
    bool shown = DMClient::MessageBox(Session(), style, text.c_str(), button, timeoutMs, &pressed);
    if (!shown) PrintError(u"Failed to show message box", kCommand);
    if (style != 2 && style != 4) return;
    const char16_t* answer = u"-1";
    if (shown) {
        switch (pressed) {
        case IDYES:
            answer = u"IDYES";
            break;
        case IDNO:
            answer = u"IDNO";
            break;
        case IDOK:
            answer = u"IDOK";
            break;
        case IDCANCEL:
            answer = u"IDCANCEL";
            break;
        default:
            break;
        }
    }
    Set(std::u16string(u"ShowMessageBoxReturn=") + answer);
}

void CCmd::ShowText(std::u16string args) {
    std::u16string text = Token(args);
    bool persistent = EqualsNoCase(text, u"persistent");
    if (persistent) text = Token(args);
    if (text.empty()) {
        PrintError(u"Usage: showtext [persistent] text\r\n", u"showtext");
        return;
    }
    DMClient::ShowText(Session(), text.c_str(), persistent);
}

void CCmd::MouseEvent(std::u16string args) {
    LONG flags = 0, x = 0, y = 0;
    if (!GetNumberArg(args, &flags)) flags = 0;
    if (!GetNumberArg(args, &x)) x = 0;
    if (!GetNumberArg(args, &y)) y = 0;
    BYTE payload[5] = {BYTE(flags), BYTE(x >> 8), BYTE(x), BYTE(y >> 8), BYTE(y)};
    if (CPCLocalSession* session = Session()) session->SendCommand(DMCode::MouseEvent, payload, 5);
    LogDebug(u"Mouse event: (%d, %d)", int(x), int(y));
}
