#include "script/interpreter/string_functions.h"

#include "script/interpreter/script_text.h"

#include <climits>
#include <vector>

namespace {

std::vector<std::u16string> Tokens(const std::u16string& text) {
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
            i++;
        size_t start = i;
        while (i < text.size() && text[i] != u' ' && text[i] != u'\t')
            i++;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number as the C run-time reads it: leading blanks, a sign,
// digits up to the first other character; 0 when there are none. Clamped to
// the int range.
long long Decimal(const std::u16string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        i++;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; i++) {
        v = v * 10 + (s[i] - u'0');
        if (v > INT_MAX) v = INT_MAX;
    }
    return negative ? -v : v;
}

void Report(StringFunctionError* error, const char16_t* message, const char16_t* command) {
    if (!error) return;
    error->message = message;
    error->command = command;
}

std::u16string IpOctet(const std::u16string& value, const std::vector<std::u16string>& t,
                       StringFunctionError* error) {
    if (t.size() != 3) return value;
    const std::u16string& ip = t[1];
    int dots = 0;
    bool digitsOnly = !ip.empty();
    for (char16_t c : ip) {
        if (c == u'.')
            dots++;
        else if (c < u'0' || c > u'9')
            digitsOnly = false;
    }
    if (!digitsOnly || dots != 3) {
        Report(error, u"Bad IP address format.\r\n", u"ipoctet");
        return value;
    }
    long long n = Decimal(t[2]);
    if (n < 1 || n > 4) {
        Report(error, u"Bad octet number.\r\n", u"ipoctet");
        return value;
    }
    size_t start = 0;
    for (long long i = 1; i < n; i++)
        start = ip.find(u'.', start) + 1;
    size_t end = ip.find(u'.', start);
    return ip.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

std::u16string Substring(const std::u16string& value, const std::vector<std::u16string>& t,
                         StringFunctionError* error) {
    if (t.size() != 3 && t.size() != 4) return value;
    const std::u16string& s = t[1];
    long long size = (long long)s.size();
    bool fromEnd = t[2] == u"-1";
    long long start = Decimal(t[2]);
    if (start == 0) start = 1;
    long long length = size - start + 1;
    if (t.size() == 4 && t[3] != u"-1") length = Decimal(t[3]);
    if (length < 0) length = 0;
    if (fromEnd) {
        if (length >= size) return s;
        return s.substr(size_t(size - length));
    }
    if (start > size || start < 1) {
        Report(error, u"Index out of bounds error.\r\n", u"substring");
        return value;
    }
    return s.substr(size_t(start - 1), size_t(length));
}

} // namespace

std::u16string EvalStringFunction(const std::u16string& value, StringFunctionError* error) {
    if (error) *error = {};
    std::vector<std::u16string> t = Tokens(value);
    if (t.empty()) return value;
    if (EqualsNoCase(t[0], u"ipoctet")) return IpOctet(value, t, error);
    if (EqualsNoCase(t[0], u"substring")) return Substring(value, t, error);
    return value;
}
