// RegX: a registry key and its subtree as a ".reg" text file ("Windows
// Registry Editor Version 5.00", UTF-16LE with FF FE or the ANSI code page),
// the import of such a file, and a search of a subtree for a text in key
// names, value names or string data that writes nothing.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/dm/dos_mgr.h"

#include <string>

class RegX {
  public:
    explicit RegX(CDOSMgr* owner);
    virtual ~RegX();
    RegX(const RegX&) = delete;
    RegX& operator=(const RegX&) = delete;

    // Writes the tree of keyPath under the name shownRoot; with header, the
    // file's first line first. FALSE when the walk stopped (a search hit,
    // the cancel event, a path too long, a write error).
    BOOL Export(std::u16string_view keyPath, BOOL header, std::u16string_view shownRoot);
    BOOL ExportKey(const std::u16string& path, const std::u16string& shown);
    BOOL Import(LPCWSTR filePath);

    void SetSearch(LPCWSTR startKey, LPCWSTR startValue, LPCWSTR text, BYTE inKeys, BYTE inValues,
                   BYTE inData, BYTE wholeWords);
    // The position of the first match of the lower-case search text in text,
    // or null.
    static LPCWSTR MatchText(LPCWSTR text, LPCWSTR search, BYTE wholeWords);
    BOOL IsPastStart(const std::u16string& key, LPCWSTR value) const;
    BOOL MatchMultiSz(const std::u16string& shown, const std::u16string& name,
                      const std::string& data);
    static BOOL EscapeString(std::u16string_view text, std::u16string& out);
    // The first '=' outside double quotes and not escaped, or npos.
    static size_t FindAssignment(std::u16string_view line);
    // Appends the bytes of a comma-separated hexadecimal list; a backslash
    // continues it on the next line. FALSE for an entry without digits.
    static BOOL ParseHexList(std::u16string_view text, std::string& bytes, BOOL* continued);

    // The buffered writer: text is gathered and written in pieces of at
    // most 65536 bytes; null flushes.
    void Buf2FileAppend(std::u16string_view text);
    void Flush();

    CDOSMgr* m_pOwner;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    BYTE m_bUnicode = 1;
    // The first write error; it fails the export.
    DWORD m_dwWriteError = 0;
    BYTE m_bInKeys = 0, m_bInValues = 0, m_bInData = 0, m_bWholeWords = 0;
    BYTE m_bSearch = 0, m_bFound = 0, m_bStartPending = 0;
    std::u16string m_strFoundKey, m_strFoundValue;
    std::u16string m_strSearch, m_strStartKey, m_strStartValue;

  private:
    bool Cancelled() const;
    void RecordHit(const std::u16string& key, const std::u16string& value);
    void WriteHexBytes(const std::string& data, size_t column);
    BOOL CreateKey(HKEY root, const std::u16string& subkey, HKEY* key);
    BOOL SetValue(HKEY key, const std::u16string& name, std::string& bytes, DWORD type);
    bool ReadLine(FILE* file, std::u16string& line);

    MB m_write;
    MB m_convert;
};

// The text's position of the lower-case pattern, found without case; null
// when absent.
LPCWSTR StrStrNoCase(LPCWSTR text, LPCWSTR pattern);
