// The program's property text "name=value;name=value", optionally after a
// header token, with an index of where each pair lies. The text itself is
// edited, so ToString always gives the current form.
#pragma once

#include "ce/ce.h"

#include <vector>

class CNameValueList {
  public:
    explicit CNameValueList(WCHAR quote = u'"') : m_chQuote(quote) {}
    ~CNameValueList() { Clear(); }

    void Parse(LPCWSTR text);
    CString ToString() const;
    void Clear();

    // Replaces any pair of the name and appends the new one. A value that
    // holds a quote character or (unquoted) a ";" is always written quoted,
    // with its quote characters doubled, so it stays one value.
    BOOL Set(LPCWSTR name, LPCWSTR value, BOOL quote);
    BOOL SetFormat(LPCWSTR name, LPCWSTR format, ...);
    BOOL SetInt(LPCWSTR name, int number);
    BOOL SetUInt(LPCWSTR name, UINT number);

    // Without its surrounding quotes. FALSE (out empty) when absent.
    BOOL Get(LPCWSTR name, CString& out) const;
    // size: characters, in and out (the value's length whenever found).
    BOOL GetToBuffer(LPCWSTR name, WCHAR* buffer, DWORD* size) const;
    // Text that is no number gives 0; out is untouched when absent.
    BOOL GetInt(LPCWSTR name, int* out) const;
    BOOL GetDWORD(LPCWSTR name, DWORD* out) const;
    BOOL GetUInt64(LPCWSTR name, ULONGLONG* out) const;
    BOOL GetInt64(LPCWSTR name, LONGLONG* out) const;
    BOOL GetBool(LPCWSTR name, BYTE* out) const;
    BOOL Remove(LPCWSTR name);

    int GetCount() const { return static_cast<int>(m_index.size()); }
    // Index of the first pair whose key is name, followed by "=" or white
    // space; -1 when none.
    int FindKey(LPCWSTR name) const;
    CString GetKey(int item) const;

    const CString& GetHeader() const { return m_strHeader; }
    const CString& GetBody() const { return m_strBody; }

  private:
    struct Entry {
        int key;
        int value;
        int length;
    };

    BOOL IndexNextItem();
    CString Unquote(const CString& value) const;
    bool IsQuote(WCHAR c) const { return c == u'"' || c == m_chQuote; }
    static void SplitFirstToken(CString& text, CString& token);

    WCHAR m_chQuote;
    CString m_strBody;
    CString m_strHeader;
    std::vector<Entry> m_index;
};
