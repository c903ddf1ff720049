// CString: construction, access, comparison, search and editing.
#include "ce/runtime/cstring.h"

#include "ce/runtime/format.h"
#include "ce/runtime/text.h"
#include "ce/runtime/wstring.h"

#include <algorithm>
#include <stdexcept>

namespace ce {
LoadStringHookFn g_loadStringHook = nullptr;
}

namespace {

bool InSet(WCHAR c, const WCHAR* set) {
    return set && *set && wcschr(set, c) != nullptr;
}

const WCHAR* OrEmpty(const WCHAR* s) {
    return s ? s : u"";
}

} // namespace

CString::CString(const WCHAR* s) {
    if (s && IS_INTRESOURCE(s))
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(s)));
    else if (s)
        s_ = s;
}

CString::CString(const WCHAR* s, int length) {
    if (s && length > 0) s_.assign(s, static_cast<std::size_t>(length));
}

CString::CString(const char* narrow) {
    if (narrow) s_ = ce::AnsiToUtf16(narrow);
}

CString::CString(WCHAR ch, int count) {
    if (count > 0) s_.assign(static_cast<std::size_t>(count), ch);
}

WCHAR CString::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) throw std::out_of_range("CString index");
    return s_[static_cast<std::size_t>(index)];
}

void CString::SetAt(int index, WCHAR ch) {
    if (index < 0 || index >= GetLength()) throw std::out_of_range("CString index");
    s_[static_cast<std::size_t>(index)] = ch;
}

CString& CString::operator=(const WCHAR* s) {
    *this = CString(s);
    return *this;
}

CString& CString::operator=(const char* narrow) {
    s_ = narrow ? ce::AnsiToUtf16(narrow) : std::u16string();
    return *this;
}

CString& CString::operator=(WCHAR ch) {
    s_.assign(1, ch);
    return *this;
}

CString& CString::operator+=(const CString& s) {
    s_ += s.s_;
    return *this;
}

CString& CString::operator+=(const WCHAR* s) {
    if (s) s_ += s;
    return *this;
}

CString& CString::operator+=(WCHAR ch) {
    s_ += ch;
    return *this;
}

CString& CString::operator+=(const char* narrow) {
    if (narrow) s_ += ce::AnsiToUtf16(narrow);
    return *this;
}

bool CString::operator==(const WCHAR* o) const {
    return Compare(o) == 0;
}

int CString::Compare(const WCHAR* s) const {
    return wcscmp(s_.c_str(), OrEmpty(s));
}

int CString::CompareNoCase(const WCHAR* s) const {
    return _wcsicmp(s_.c_str(), OrEmpty(s));
}

int CString::Find(WCHAR ch, int start) const {
    if (start < 0 || start >= GetLength()) return -1;
    auto pos = s_.find(ch, static_cast<std::size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const WCHAR* sub, int start) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    auto pos = s_.find(sub, static_cast<std::size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(WCHAR ch) const {
    auto pos = s_.rfind(ch);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const WCHAR* set) const {
    if (!set || !*set) return -1;
    auto pos = s_.find_first_of(set);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    int len = GetLength();
    first = std::clamp(first, 0, len);
    count = std::clamp(count, 0, len - first);
    return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(const WCHAR* set) const {
    return Left(static_cast<int>(wcsspn(s_.c_str(), OrEmpty(set))));
}

CString CString::SpanExcluding(const WCHAR* set) const {
    return Left(static_cast<int>(wcscspn(s_.c_str(), OrEmpty(set))));
}

CString CString::Tokenize(const WCHAR* tokens, int& start) const {
    if (start < 0) throw std::out_of_range("CString::Tokenize start");
    int len = GetLength();
    if (!tokens || !*tokens) {
        if (start < len) {
            CString rest = Mid(start);
            start = len + 1;
            return rest;
        }
    } else if (start < len) {
        const WCHAR* place = s_.c_str() + start;
        int including = static_cast<int>(wcsspn(place, tokens));
        if (start + including < len) {
            int from = start + including;
            int until = static_cast<int>(wcscspn(place + including, tokens));
            start = from + until + 1;
            return Mid(from, until);
        }
    }
    start = -1;
    return CString();
}

CString& CString::MakeUpper() {
    for (auto& c : s_)
        c = towupper(c);
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : s_)
        c = towlower(c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}

CString& CString::TrimLeft() {
    std::size_t n = 0;
    while (n < s_.size() && iswspace(s_[n]))
        ++n;
    s_.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimLeft(set);
}

CString& CString::TrimLeft(const WCHAR* set) {
    std::size_t n = 0;
    while (n < s_.size() && InSet(s_[n], set))
        ++n;
    s_.erase(0, n);
    return *this;
}

CString& CString::TrimRight() {
    std::size_t n = s_.size();
    while (n && iswspace(s_[n - 1]))
        --n;
    s_.resize(n);
    return *this;
}

CString& CString::TrimRight(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimRight(set);
}

CString& CString::TrimRight(const WCHAR* set) {
    std::size_t n = s_.size();
    while (n && InSet(s_[n - 1], set))
        --n;
    s_.resize(n);
    return *this;
}

CString& CString::Trim() {
    return TrimRight().TrimLeft();
}
CString& CString::Trim(WCHAR ch) {
    return TrimRight(ch).TrimLeft(ch);
}
CString& CString::Trim(const WCHAR* set) {
    return TrimRight(set).TrimLeft(set);
}

int CString::Replace(WCHAR oldCh, WCHAR newCh) {
    int n = 0;
    for (auto& c : s_)
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    return n;
}

int CString::Replace(const WCHAR* oldText, const WCHAR* newText) {
    if (!oldText || !*oldText) return 0;
    std::u16string_view from(oldText);
    std::u16string_view to = ce::View(newText);
    std::u16string out;
    int n = 0;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s_.find(from, pos)) != std::u16string::npos;
         pos = hit + from.size()) {
        out.append(s_, pos, hit - pos);
        out += to;
        ++n;
    }
    if (n) {
        out.append(s_, pos, std::u16string::npos);
        s_ = std::move(out);
    }
    return n;
}

int CString::Remove(WCHAR ch) {
    auto before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
    return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, WCHAR ch) {
    const WCHAR s[2] = {ch, 0};
    return Insert(index, s);
}

int CString::Insert(int index, const WCHAR* s) {
    index = std::clamp(index, 0, GetLength());
    if (s) s_.insert(static_cast<std::size_t>(index), s);
    return GetLength();
}

int CString::Delete(int index, int count) {
    index = std::max(index, 0);
    if (count > 0 && index < GetLength())
        s_.erase(static_cast<std::size_t>(index),
                 static_cast<std::size_t>(std::min(count, GetLength() - index)));
    return GetLength();
}

void CString::FormatV(const WCHAR* format, va_list args) {
    s_ = ce::FormatV(format, args);
}

void CString::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::Format(UINT formatId, ...) {
    CString format;
    if (!format.LoadString(formatId)) {
        s_.clear();
        return;
    }
    va_list args;
    va_start(args, formatId);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(const WCHAR* format, va_list args) {
    s_ += ce::FormatV(format, args);
}

void CString::AppendFormat(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

LPWSTR CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) s_.resize(static_cast<std::size_t>(minLength));
    return s_.data();
}

LPWSTR CString::GetBufferSetLength(int length) {
    s_.resize(static_cast<std::size_t>(std::max(length, 0)));
    return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0)
        s_.resize(wcslen(s_.c_str()));
    else
        s_.resize(std::min(static_cast<std::size_t>(newLength), s_.size()));
}

BOOL CString::LoadString(UINT id) {
    std::u16string text;
    if (!ce::g_loadStringHook || !ce::g_loadStringHook(id, &text)) return FALSE;
    s_ = std::move(text);
    return TRUE;
}

CString operator+(const CString& a, const CString& b) {
    return CString(a.str() + b.str());
}
CString operator+(const CString& a, const WCHAR* b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const WCHAR* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, WCHAR b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(WCHAR a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}
bool operator<(const CString& a, const WCHAR* b) {
    return a.Compare(b) < 0;
}
bool operator<(const WCHAR* a, const CString& b) {
    return b.Compare(a) > 0;
}
