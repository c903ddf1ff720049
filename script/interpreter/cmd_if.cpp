#include "platform/log.h"
#include "script/interpreter/cmd.h"
#include "script/interpreter/cmd_env.h"
#include "script/dm_client/dm_client.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

namespace {

const char16_t kSyntax[] = u"The syntax of the command is incorrect.";

bool HasCommand(const std::u16string& args) {
    for (char16_t c : args)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return true;
    return false;
}

void LookUpOnce(std::u16string& side) {
    if (side.size() > 2 && side.front() == u'%' && side.back() == u'%') {
        std::u16string name = side, value;
        if (g_CmdEnv.GetVar(name, value)) side = value;
    }
}

} // namespace

bool CCmd::If(std::u16string& word, std::u16string& args) {
    while (word == u"if") {
        std::u16string error;
        if (!CalcIf(args, error)) {
            word.clear();
            args.clear();
            PrintError(error, nullptr);
            return false;
        }
        word = NextToken(args);
        if (word.empty()) {
            PrintError(kSyntax, nullptr);
            return false;
        }
        for (auto& c : word)
            if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    }
    return true;
}

bool CCmd::CalcIf(std::u16string& args, std::u16string& error) {
    error.clear();
    size_t eq = args.find(u"==");
    if (args.size() > 2 && eq != std::u16string::npos && eq > 0) {
        size_t a = eq, b = eq + 2;
        while (a > 0 && args[a - 1] == u' ')
            a--;
        while (b < args.size() && args[b] == u' ')
            b++;
        args = args.substr(0, a) + u"==" + args.substr(b);
    }
    std::u16string token = NextToken(args);
    if (token.empty()) {
        error = kSyntax;
        return false;
    }
    bool negate = false;
    if (EqualsNoCase(token, u"not")) {
        negate = true;
        token = NextToken(args);
        if (token.empty()) {
            error = kSyntax;
            return false;
        }
    }
    if (EqualsNoCase(token, u"errorlevel")) {
        std::u16string n = NextToken(args);
        if (n.empty()) {
            error = kSyntax;
            return false;
        }
        if (!IsNumeric(n)) {
            error = n + u" was unsupported at this time.";
            return false;
        }
        if (!HasCommand(args)) {
            error = kSyntax;
            return false;
        }
        std::u16string copy = n;
        LONG level = 0;
        GetNumberArg(copy, &level);
        LogEvent(u"CCmd::CalcIf: m_nErrorLevel=%d, nErrroLevel=%d", m_nErrorLevel, level);
        bool holds = m_nErrorLevel >= level;
        return negate ? !holds : holds;
    }
    if (EqualsNoCase(token, u"exist")) {
        std::u16string path = NextToken(args);
        if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
            path = path.substr(1, path.size() - 2);
        // The directory part becomes a full device path, as for every
        // other command: rooted and relative folders are found too.
        std::u16string full;
        GetFullPath(path, full);
        size_t slash = full.rfind(u'\\');
        std::u16string dir =
            slash == std::u16string::npos ? m_strCurDir : full.substr(0, slash + 1);
        std::u16string pattern = slash == std::u16string::npos ? full : full.substr(slash + 1);
        MB out;
        int count = 0;
        CPCLocalSession* channel = m_pHost ? m_pHost->Channel() : nullptr;
        DMClient::ListDirRecursive(channel, dir.c_str(), pattern.c_str(), out, &count, FALSE);
        bool holds = count > 0;
        return negate ? !holds : holds;
    }
    size_t at = token.find(u"==");
    if (at == std::u16string::npos || at < 1) {
        error = kSyntax;
        return false;
    }
    std::u16string left = token.substr(0, at), right = token.substr(at + 2);
    LookUpOnce(left);
    LookUpOnce(right);
    if (!HasCommand(args) || (left.empty() && right.empty())) {
        error = kSyntax;
        return false;
    }
    bool holds = EqualsNoCase(left, right);
    return negate ? !holds : holds;
}
