// RegX's export, search and buffered writer.
#include "script/dm/registry/regx.h"

#include "platform/log.h"
#include "script/dm/registry/reg_access.h"

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00";
constexpr int kWriteChunk = 65536;
// Key paths are built in buffers of 260 characters with their terminator.
constexpr size_t kMaxKeyPath = 259;

std::u16string Lower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = towlower(c);
    return out;
}

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    return _wcsicmp(a.c_str(), b.c_str());
}

bool IsWordChar(char16_t c) {
    return iswalnum(c) != 0;
}

std::u16string Utf16Of(const std::string& data) {
    std::u16string out;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(char16_t(BYTE(data[i]) | BYTE(data[i + 1]) << 8));
    return out;
}

std::u16string Hex2(BYTE b) {
    static const char16_t digits[] = u"0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

std::u16string LastComponent(const std::u16string& path) {
    size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

LPCWSTR StrStrNoCase(LPCWSTR text, LPCWSTR pattern) {
    if (!text || !pattern) return nullptr;
    std::u16string lower = Lower(text);
    size_t at = lower.find(pattern);
    return at == std::u16string::npos ? nullptr : text + at;
}

RegX::RegX(CDOSMgr* owner) : m_pOwner(owner) {
    m_write.SetGrowthStep(4096);
}

RegX::~RegX() = default;

bool RegX::Cancelled() const {
    return m_pOwner && m_pOwner->m_hCancel &&
           WaitForSingleObject(m_pOwner->m_hCancel, 0) == WAIT_OBJECT_0;
}

void RegX::Flush() {
    if (m_hFile == INVALID_HANDLE_VALUE || m_write.Length() == 0) return;
    for (int at = 0; at < m_write.Length();) {
        DWORD piece = DWORD(std::min(kWriteChunk, m_write.Length() - at)), written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(m_hFile, m_write.Data() + at, piece, &written, nullptr) ||
            written != piece) {
            DWORD err = GetLastError() ? GetLastError() : DWORD(ERROR_WRITE_FAULT);
            LogError(u"WFIO::Buf2FileAppend: Error (%d) writing file %x", err,
                     DWORD(reinterpret_cast<ULONG_PTR>(m_hFile)));
            if (!m_dwWriteError) m_dwWriteError = err;
            SetLastError(err);
            m_write.Empty();
            return;
        }
        at += int(piece);
    }
    m_write.Empty();
}

void RegX::Buf2FileAppend(std::u16string_view text) {
    if (m_hFile == INVALID_HANDLE_VALUE) return;
    int n = int(text.size()) * (m_bUnicode ? 2 : 1);
    if (m_write.Length() + n > kWriteChunk) {
        Flush();
        if (m_dwWriteError) return;
    }
    if (m_bUnicode) {
        for (char16_t c : text) {
            m_write.Append(BYTE(c));
            m_write.Append(BYTE(c >> 8));
        }
    } else {
        for (char16_t c : text) {
            int b = ce::AnsiByteFor(c);
            m_write.Append(BYTE(b < 0 ? '?' : b));
        }
    }
}

void RegX::SetSearch(LPCWSTR startKey, LPCWSTR startValue, LPCWSTR text, BYTE inKeys, BYTE inValues,
                     BYTE inData, BYTE wholeWords) {
    m_bSearch = 1;
    m_bFound = 0;
    m_bStartPending = 1;
    m_bInKeys = inKeys, m_bInValues = inValues, m_bInData = inData, m_bWholeWords = wholeWords;
    m_strStartKey = startKey ? startKey : u"";
    m_strStartValue = startValue ? startValue : u"";
    m_strSearch = Lower(text ? text : u"");
}

LPCWSTR RegX::MatchText(LPCWSTR text, LPCWSTR search, BYTE wholeWords) {
    if (!text || !search || !*search) return nullptr;
    if (!wholeWords) return StrStrNoCase(text, search);
    size_t length = wcslen(search);
    for (LPCWSTR at = StrStrNoCase(text, search); at; at = StrStrNoCase(at + 1, search)) {
        bool startOk = at == text || !IsWordChar(at[-1]);
        bool endOk = !IsWordChar(at[length]);
        if (startOk && endOk) return at;
    }
    return nullptr;
}

BOOL RegX::IsPastStart(const std::u16string& key, LPCWSTR value) const {
    if (m_strStartKey.empty()) return FALSE;
    int c = CompareNoCase(key, m_strStartKey);
    if (value) {
        if (c < 0) return FALSE;
        if (c != 0) return TRUE;
        if (m_strStartValue.empty()) return TRUE;
        return _wcsicmp(value, m_strStartValue.c_str()) > 0;
    }
    return c > 0;
}

void RegX::RecordHit(const std::u16string& key, const std::u16string& value) {
    m_strFoundKey = key;
    m_strFoundValue = value;
    m_bFound = 1;
}

BOOL RegX::MatchMultiSz(const std::u16string& shown, const std::u16string& name,
                        const std::string& data) {
    if (!m_bSearch || !m_bInData) return FALSE;
    std::u16string all = Utf16Of(data);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(u'\0', at);
        if (end == std::u16string::npos) end = all.size();
        if (end == at) break;
        std::u16string one = all.substr(at, end - at);
        if (MatchText(one.c_str(), m_strSearch.c_str(), m_bWholeWords)) {
            if (!IsPastStart(shown, name.c_str())) return FALSE;
            RecordHit(shown, name);
            return TRUE;
        }
        at = end + 1;
    }
    return FALSE;
}

BOOL RegX::EscapeString(std::u16string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size() + 2);
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') out += u'\\';
        out += c;
    }
    return TRUE;
}

void RegX::WriteHexBytes(const std::string& data, size_t column) {
    long first = 26 - long(column / 3);
    size_t perLine = size_t(std::max(1L, first));
    std::u16string line;
    size_t i = 0;
    while (i < data.size()) {
        size_t end = std::min(data.size(), i + perLine);
        for (; i < end; i++) {
            line += Hex2(BYTE(data[i]));
            if (i + 1 < data.size()) line += u',';
        }
        if (i < data.size()) {
            line += u"\\\r\n  ";
            perLine = 25;
        }
        Buf2FileAppend(line);
        line.clear();
    }
}

BOOL RegX::Export(std::u16string_view keyPath, BOOL header, std::u16string_view shownRoot) {
    if (header) {
        Buf2FileAppend(kHeader);
        Buf2FileAppend(u"\r\n");
    }
    std::u16string path(keyPath), shown(shownRoot);
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    while (!shown.empty() && shown.back() == u'\\')
        shown.pop_back();
    if (path.empty()) return FALSE;
    if (!ExportKey(path, shown)) return FALSE;
    Flush();
    if (m_dwWriteError) {
        SetLastError(m_dwWriteError);
        return FALSE;
    }
    return TRUE;
}

BOOL RegX::ExportKey(const std::u16string& path, const std::u16string& shown) {
    Buf2FileAppend(u"\r\n[");
    if (m_bSearch && m_bInKeys && !m_strStartKey.empty() &&
        MatchText(LastComponent(shown).c_str(), m_strSearch.c_str(), m_bWholeWords) &&
        CompareNoCase(shown, m_strStartKey) > 0) {
        RecordHit(shown, u"");
        return FALSE;
    }
    Buf2FileAppend(shown);
    Buf2FileAppend(u"]\r\n");

    CDOSMgr scratchOwner;
    CDOSMgr& dos = m_pOwner ? *m_pOwner : scratchOwner;
    MB listing;
    std::vector<RegListedValue> values;
    if (DM::RegGetValuesByPath(dos, path, listing, true) == 0) ReadRegValueListing(listing, values);
    for (const RegListedValue& v : values) {
        if (Cancelled() || m_dwWriteError) return FALSE;
        if (m_bSearch && m_bInValues &&
            MatchText(v.name.c_str(), m_strSearch.c_str(), m_bWholeWords) &&
            IsPastStart(shown, v.name.c_str())) {
            RecordHit(shown, v.name);
            return FALSE;
        }
        if (v.data.empty()) {
            Buf2FileAppend(u"\r\n");
            continue;
        }
        std::u16string line;
        if (v.name != u"Default") {
            std::u16string escaped;
            EscapeString(v.name, escaped);
            line = u"\"" + escaped + u"\"=";
        } else {
            line = u"@=";
        }
        if (v.type == REG_SZ) {
            std::u16string text = Utf16Of(v.data);
            text = text.substr(0, text.find(u'\0'));
            if (m_bSearch && m_bInData &&
                MatchText(text.c_str(), m_strSearch.c_str(), m_bWholeWords) &&
                IsPastStart(shown, v.name.c_str())) {
                RecordHit(shown, v.name);
                return FALSE;
            }
            std::u16string escaped;
            EscapeString(text, escaped);
            Buf2FileAppend(line + u"\"" + escaped + u"\"");
        } else if (v.type == REG_DWORD) {
            BYTE b[4] = {};
            std::copy_n(v.data.begin(), std::min<size_t>(4, v.data.size()), b);
            DWORD d = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
            CString text;
            text.Format(u"dword:%08x", d);
            Buf2FileAppend(line + text.str());
        } else {
            std::string bytes = v.data;
            if (v.type == REG_MULTI_SZ) {
                if (MatchMultiSz(shown, v.name, v.data)) return FALSE;
                // An ANSI file carries multi-strings in the code page, the form
                // its import widens back.
                if (!m_bUnicode) {
                    bytes.clear();
                    for (char16_t c : Utf16Of(v.data)) {
                        int b = ce::AnsiByteFor(c);
                        bytes.push_back(char(b < 0 ? '?' : b));
                    }
                }
            }
            if (v.type == REG_BINARY) {
                line += u"hex:";
            } else {
                CString text;
                text.Format(u"hex(%d):", v.type);
                line += text.str();
            }
            Buf2FileAppend(line);
            WriteHexBytes(bytes, line.size());
        }
        Buf2FileAppend(u"\r\n");
    }

    std::vector<std::u16string> names;
    if (DM::RegEnumKeys(dos, path, listing, true) == 0) ReadRegKeyListing(listing, names);
    for (const auto& name : names) {
        if (name.empty()) continue;
        if (Cancelled() || m_dwWriteError) return FALSE;
        std::u16string childPath = path + u"\\" + name;
        std::u16string childShown = shown + u"\\" + name;
        if (childPath.size() > kMaxKeyPath || childShown.size() > kMaxKeyPath) {
            // A cut path would name another key: a search passes the subtree
            // by, an export fails.
            if (m_bSearch) continue;
            LogError(u"RegX::ExportKey: Key path too long: %s", childShown.c_str());
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        if (m_bStartPending && m_bSearch && !m_strStartKey.empty()) {
            size_t n = std::min(childPath.size(), m_strStartKey.size());
            if (_wcsnicmp(childPath.c_str(), m_strStartKey.c_str(), n) != 0) continue;
            if (childPath.size() == m_strStartKey.size()) m_bStartPending = 0;
        }
        if (!ExportKey(childPath, childShown)) return FALSE;
    }
    return TRUE;
}
