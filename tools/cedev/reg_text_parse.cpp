#include "ce/ce.h"
#include "ce/registry/paths.h"
#include "tools/cedev/reg_text.h"
#include "tools/cedev/reg_text_chars.h"

namespace cedev {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to eight hexadecimal digits, the whole of text.
bool ParseHex32(std::string_view text, DWORD& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<DWORD>(d);
    }
    return true;
}

void SkipBlanks(std::string_view s, size_t& at) {
    while (at < s.size() && IsBlank(s[at]))
        ++at;
}

bool ParseBytes(std::string_view s, std::vector<BYTE>& out, std::string& error) {
    size_t at = 0;
    SkipBlanks(s, at);
    if (at == s.size()) return true;
    for (;;) {
        if (s.size() - at < 2 || HexDigit(s[at]) < 0 || HexDigit(s[at + 1]) < 0) {
            error = "expected two hexadecimal digits per byte";
            return false;
        }
        out.push_back(static_cast<BYTE>(HexDigit(s[at]) * 16 + HexDigit(s[at + 1])));
        at += 2;
        SkipBlanks(s, at);
        if (at == s.size()) return true;
        if (s[at] != ',') {
            error = "expected ',' between bytes";
            return false;
        }
        ++at;
        SkipBlanks(s, at);
    }
}

void PutText(std::vector<BYTE>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// A quoted string that must fill the rest of s.
bool ParseWholeQuoted(std::string_view s, std::u16string& out, std::string& error) {
    size_t at = 0;
    if (s.empty() || s[0] != '"') {
        error = "expected a quoted string";
        return false;
    }
    if (!ReadQuoted(s, at, out, error)) return false;
    if (at != s.size()) {
        error = "unexpected text after the closing quote";
        return false;
    }
    return true;
}

bool ParseMulti(std::string_view s, std::vector<BYTE>& out, std::string& error) {
    size_t at = 0;
    SkipBlanks(s, at);
    while (at < s.size()) {
        std::u16string item;
        if (s[at] != '"') {
            error = "expected a quoted string";
            return false;
        }
        if (!ReadQuoted(s, at, item, error)) return false;
        std::vector<BYTE> bytes;
        PutText(bytes, item);
        out.insert(out.end(), bytes.begin(), bytes.end());
        SkipBlanks(s, at);
        if (at == s.size()) break;
        if (s[at] != ',') {
            error = "expected ',' between strings";
            return false;
        }
        ++at;
        SkipBlanks(s, at);
        if (at == s.size()) {
            error = "expected a quoted string after ','";
            return false;
        }
    }
    out.push_back(0);
    out.push_back(0);
    return true;
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The data after "=": fills op's kind, type and data.
bool ParseData(std::string_view s, RegOp& op, std::string& error) {
    op.kind = RegOp::SetValue;
    if (s == "-") {
        op.kind = RegOp::DeleteValue;
        return true;
    }
    std::u16string text;
    if (!s.empty() && s[0] == '"') {
        op.type = REG_SZ;
        if (!ParseWholeQuoted(s, text, error)) return false;
        PutText(op.data, text);
        return true;
    }
    if (StartsWith(s, "expand:")) {
        op.type = REG_EXPAND_SZ;
        if (!ParseWholeQuoted(s.substr(7), text, error)) return false;
        PutText(op.data, text);
        return true;
    }
    if (StartsWith(s, "multi:")) {
        op.type = REG_MULTI_SZ;
        return ParseMulti(s.substr(6), op.data, error);
    }
    if (StartsWith(s, "dword:")) {
        DWORD v = 0;
        if (!ParseHex32(s.substr(6), v)) {
            error = "dword: needs one to eight hexadecimal digits";
            return false;
        }
        op.type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            op.data.push_back(static_cast<BYTE>(v >> (8 * i)));
        return true;
    }
    if (StartsWith(s, "hex:")) {
        op.type = REG_BINARY;
        return ParseBytes(s.substr(4), op.data, error);
    }
    if (StartsWith(s, "hex(")) {
        size_t close = s.find("):");
        if (close == std::string_view::npos || !ParseHex32(s.substr(4, close - 4), op.type)) {
            error = "hex(TYPE): needs a hexadecimal type";
            return false;
        }
        return ParseBytes(s.substr(close + 2), op.data, error);
    }
    error = "unknown value data (expected \"text\", dword:, hex:, hex(TYPE):, multi:, expand: "
            "or -)";
    return false;
}

bool ParseValueLine(std::string_view line, RegOp& op, std::string& error) {
    size_t at = 0;
    if (line[0] == '@') {
        at = 1;
    } else if (!ReadQuoted(line, at, op.name, error)) {
        error = "value name: " + error;
        return false;
    }
    if (op.name.find(u'\0') != std::u16string::npos) {
        error = "value name holds a NUL";
        return false;
    }
    if (at >= line.size() || line[at] != '=') {
        error = "expected '=' after the value name";
        return false;
    }
    return ParseData(line.substr(at + 1), op, error);
}

} // namespace

bool ParseKeyPath(std::string_view text, KeyPath& path, std::string& error) {
    path = KeyPath{};
    size_t sep = text.find('\\');
    std::u16string rootName;
    if (!DecodeUtf8(text.substr(0, sep), rootName) ||
        !(path.root = ce::reg::PredefinedByName(rootName))) {
        error = "unknown root \"" + std::string(text.substr(0, sep)) + "\"";
        return false;
    }
    size_t at = sep;
    while (at != std::string_view::npos && at < text.size()) {
        ++at; // past the "\"
        std::u16string name;
        if (at < text.size() && text[at] == '"') {
            if (!ReadQuoted(text, at, name, error)) return false;
            if (at < text.size() && text[at] != '\\') {
                error = "expected '\\' after a quoted key name";
                return false;
            }
        } else {
            size_t end = text.find('\\', at);
            if (!DecodeUtf8(text.substr(at, end == std::string_view::npos ? end : end - at),
                            name)) {
                error = "invalid UTF-8";
                return false;
            }
            at = end;
        }
        if (name.empty() ||
            name.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string::npos) {
            error = "empty key name, or one holding '\\' or NUL";
            return false;
        }
        path.levels.push_back(std::move(name));
    }
    return true;
}

bool ParseRegText(std::string_view text, std::vector<RegOp>& ops, ParseError& error) {
    ops.clear();
    bool inKey = false; // a key is open for value lines
    int lineNo = 0;
    size_t at = 0;
    // A UTF-8 byte-order mark, as editors may write one, is no part of line 1.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && IsBlank(line.back()))
            line.remove_suffix(1);
        size_t first = 0;
        SkipBlanks(line, first);
        if (first == line.size() || line[first] == ';') continue;

        RegOp op;
        op.line = lineNo;
        std::string message;
        if (line[0] == '[') {
            bool del = line.size() > 1 && line[1] == '-';
            if (line.back() != ']' || line.size() < (del ? 3u : 2u)) {
                message = "a key line ends with ']'";
            } else if (ParseKeyPath(line.substr(del ? 2 : 1, line.size() - (del ? 3 : 2)), op.key,
                                    message)) {
                op.kind = del ? RegOp::DeleteKey : RegOp::OpenKey;
                if (del && op.key.levels.empty()) message = "a root cannot be deleted";
                inKey = !del;
            }
        } else if (line[0] == '"' || line[0] == '@') {
            if (!inKey)
                message = "value line outside a key";
            else
                ParseValueLine(line, op, message);
        } else {
            message = "expected [KEY], [-KEY], a value line or a ';' comment";
        }
        if (!message.empty()) {
            error = ParseError{lineNo, message};
            ops.clear();
            return false;
        }
        ops.push_back(std::move(op));
    }
    return true;
}

} // namespace cedev
