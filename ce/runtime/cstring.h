// CString: the class library's wide string class, as the program uses it.
// Index errors (GetAt, SetAt, operator[] out of range, a negative Tokenize
// start) throw std::out_of_range; Mid, Left, Right, Insert and Delete clamp.
#pragma once

#include "ce/runtime/types.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace ce {
// Fills `out` with string resource `id`; installed by the resource layer.
// Null until then: LoadString fails.
using LoadStringHookFn = bool (*)(UINT id, std::u16string* out);
extern LoadStringHookFn g_loadStringHook;
} // namespace ce

class CString {
  public:
    CString() = default;
    // A resource id in pointer form (MAKEINTRESOURCE) loads that string.
    CString(const WCHAR* s);
    CString(const WCHAR* s, int length);
    CString(const char* narrow); // Windows-1252
    CString(WCHAR ch, int count = 1);
    CString(std::u16string s) : s_(std::move(s)) {}
    CString(std::u16string_view s) : s_(s) {}

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    WCHAR GetAt(int index) const;
    void SetAt(int index, WCHAR ch);
    WCHAR operator[](int index) const { return GetAt(index); }
    operator LPCWSTR() const { return s_.c_str(); }
    LPCWSTR GetString() const { return s_.c_str(); }
    const std::u16string& str() const { return s_; }

    CString& operator=(const WCHAR* s);
    CString& operator=(const char* narrow);
    CString& operator=(WCHAR ch);
    CString& operator+=(const CString& s);
    CString& operator+=(const WCHAR* s);
    CString& operator+=(WCHAR ch);
    CString& operator+=(const char* narrow);

    bool operator==(const CString& o) const { return s_ == o.s_; }
    bool operator==(const WCHAR* o) const;
    int Compare(const WCHAR* s) const;
    int CompareNoCase(const WCHAR* s) const;

    int Find(WCHAR ch, int start = 0) const;
    int Find(const WCHAR* sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(const WCHAR* set) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const WCHAR* set) const;
    CString SpanExcluding(const WCHAR* set) const;
    CString Tokenize(const WCHAR* tokens, int& start) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(WCHAR ch);
    CString& Trim(const WCHAR* set);
    CString& TrimLeft();
    CString& TrimLeft(WCHAR ch);
    CString& TrimLeft(const WCHAR* set);
    CString& TrimRight();
    CString& TrimRight(WCHAR ch);
    CString& TrimRight(const WCHAR* set);

    int Replace(WCHAR oldCh, WCHAR newCh);
    int Replace(const WCHAR* oldText, const WCHAR* newText);
    int Remove(WCHAR ch);
    int Insert(int index, WCHAR ch);
    int Insert(int index, const WCHAR* s);
    int Delete(int index, int count = 1);

    void Format(const WCHAR* format, ...);
    void Format(UINT formatId, ...);
    void FormatV(const WCHAR* format, va_list args);
    void AppendFormat(const WCHAR* format, ...);
    void AppendFormatV(const WCHAR* format, va_list args);

    // Direct access: GetBuffer(n) gives room for n characters and a NUL; the
    // length is fixed again by ReleaseBuffer (-1: up to the first NUL).
    LPWSTR GetBuffer(int minLength);
    LPWSTR GetBuffer() { return GetBuffer(0); }
    LPWSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);
    LPWSTR LockBuffer() { return GetBuffer(0); }
    void UnlockBuffer() {}

    BOOL LoadString(UINT id);

  private:
    std::u16string s_;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const WCHAR* b);
CString operator+(const WCHAR* a, const CString& b);
CString operator+(const CString& a, WCHAR b);
CString operator+(WCHAR a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const WCHAR* b);
bool operator<(const WCHAR* a, const CString& b);
