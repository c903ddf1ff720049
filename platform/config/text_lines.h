// A script or text file split into lines for the script runner.
#pragma once

#include "ce/ce.h"

#include <vector>

struct CTextLine {
    // Where the line starts in the loaded text.
    int offset = 0;
    CString text;
};

class CTextLines {
  public:
    enum : DWORD { kUnicode = 0x1, kKeepHashLines = 0x2 };

    virtual ~CTextLines() = default;

    // text: taken as it is when given, else the file is read. TRUE when at
    // least one line was stored; the read position is then the first line.
    BOOL Load(LPCWSTR path, LPCWSTR text);

    int GetCount() const { return static_cast<int>(m_lines.size()); }
    const CTextLine* GetLine(int index) const;
    // The line at the read position, null past the end.
    const CTextLine* GetCurrent() const { return GetLine(m_nCurrent); }
    void MoveNext() { ++m_nCurrent; }
    int GetCurrentIndex() const { return m_nCurrent; }
    void SetCurrentIndex(int index) { m_nCurrent = index; }

    DWORD m_dwFlags = 0;
    // For the owner's use.
    CString m_strName;
    CString m_strArgs;

  private:
    void Append(int offset, const CString& line);

    std::vector<CTextLine> m_lines;
    int m_nCurrent = 0;
};
