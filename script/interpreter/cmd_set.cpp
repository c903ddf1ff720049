#include "platform/device/custom_data.h"
#include "script/interpreter/cmd.h"
#include "script/interpreter/cmd_env.h"
#include "script/interpreter/string_functions.h"
#include "script/interpreter/script_text.h"

#include <string>

namespace {

// An optional sign and digits; an empty value counts.
bool IsSignedNumber(const std::u16string& v) {
    size_t i = (!v.empty() && (v[0] == u'+' || v[0] == u'-')) ? 1 : 0;
    for (; i < v.size(); i++)
        if (v[i] < u'0' || v[i] > u'9') return false;
    return true;
}

std::u16string Decimal(long long v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

long long ReadDecimal(const std::u16string& v) {
    long long n = 0;
    size_t i = (!v.empty() && (v[0] == u'+' || v[0] == u'-')) ? 1 : 0;
    for (; i < v.size(); i++) {
        n = n * 10 + (v[i] - u'0');
        if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
    }
    return (!v.empty() && v[0] == u'-') ? -n : n;
}

} // namespace

void CCmd::Set(std::u16string args) {
    if (args.empty()) {
        if (g_CmdEnv.Empty()) {
            PrintError(u"", nullptr);
            return;
        }
        for (StringPair* p : g_CmdEnv.Sorted())
            PrintError(p->name + u"=" + p->value, nullptr);
        return;
    }
    size_t eq = args.find(u'=');
    if (eq != std::u16string::npos && eq > 0) {
        std::u16string name = args.substr(0, eq), value = args.substr(eq + 1);
        if (value.empty()) {
            g_CmdEnv.Remove(name);
            PrintError(u"", nullptr);
            return;
        }
        if (EqualsNoCase(name, u"errorlevel")) {
            if (!IsNumeric(value)) {
                PrintError(value + u" was unsupported at this time.", nullptr);
                return;
            }
            m_nErrorLevel = LONG(ReadDecimal(value));
            PrintError(u"errorlevel=" + value, nullptr);
            return;
        }
        CString evaluated = EvaluateCustomData(CString(value.c_str()));
        StringFunctionError error;
        value = EvalStringFunction(evaluated.str(), &error);
        if (!error.message.empty()) PrintError(error.message, error.command.c_str());
        g_CmdEnv.SetVar(name, value);
        PrintError(name + u"=" + value, nullptr);
        return;
    }
    std::u16string name = NextToken(args);
    if (EqualsNoCase(name, u"errorlevel")) {
        PrintError(u"errorlevel=" + Decimal(m_nErrorLevel), nullptr);
        return;
    }
    int step = 0;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, u"++") == 0) step = 1;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, u"--") == 0) step = -1;
    if (step) {
        name.resize(name.size() - 2);
        if (StringPair* p = g_CmdEnv.FindVar(name)) {
            if (!IsSignedNumber(p->value)) {
                PrintError(u"Environment variable " + name + u" is not numeric, cannot be " +
                               (step > 0 ? u"incremented" : u"decremented"),
                           nullptr);
                return;
            }
            p->value = Decimal(ReadDecimal(p->value) + step);
        }
    }
    if (StringPair* p = g_CmdEnv.FindVar(name))
        PrintError(p->name + u"=" + p->value, nullptr);
    else
        PrintError(u"Environment variable " + name + u" not defined", nullptr);
}
