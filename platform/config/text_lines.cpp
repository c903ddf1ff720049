#include "platform/config/text_lines.h"

#include "platform/config/ini_file.h"

const CTextLine* CTextLines::GetLine(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_lines[static_cast<size_t>(index)];
}

void CTextLines::Append(int offset, const CString& line) {
    m_lines.push_back(CTextLine{offset, line});
}

BOOL CTextLines::Load(LPCWSTR path, LPCWSTR given) {
    m_lines.clear();
    m_nCurrent = 0;
    CString text;
    BOOL unicode = TRUE;
    if (given) {
        text = given;
    } else {
        BOOL wide = FALSE;
        text = ReadTextFile(path, &wide);
        unicode = text.IsEmpty() ? TRUE : wide;
    }
    if (text.IsEmpty()) return FALSE;
    m_dwFlags = unicode ? (m_dwFlags | kUnicode) : (m_dwFlags & ~kUnicode);

    bool quoted = false;
    int start = 0;
    int length = text.GetLength();
    for (int i = 0; i <= length; ++i) {
        WCHAR c = i < length ? text[i] : 0;
        if (c == u'"') quoted = !quoted;
        if (i < length && (c != u'\n' || quoted)) continue;
        CString line = text.Mid(start, i - start);
        int keep = line.GetLength();
        while (keep > 0 && line[keep - 1] < 0x20)
            --keep;
        line = line.Left(keep);
        line.Trim();
        if (!line.IsEmpty() && ((m_dwFlags & kKeepHashLines) || line[0] != u'#'))
            Append(start, line);
        start = i + 1;
    }
    if (m_lines.empty()) Append(0, text);
    m_nCurrent = 0;
    return TRUE;
}
