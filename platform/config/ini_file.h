// One INI file in memory, read and written whole. Safe-mode files ("zda.ini"
// and "Remote Tidewarden.log" off the system folders) carry guard lines and a
// registry copy or backup file from which a damaged file is rebuilt.
#pragma once

#include "ce/ce.h"
#include "platform/config/ini_items.h"

#include <memory>
#include <string>
#include <vector>

extern const WCHAR kIniBeginGuard[];
extern const WCHAR kIniEndGuard[];

// The whole text of a file after its byte-order mark, converted from the
// ANSI code page when 8-bit, trimmed at both ends. unicode is set only when
// something was read. readError (optional) tells a file that exists but
// could not be read apart from a missing or empty one. cut (optional) is set
// when the text ends at a NUL character that more text follows.
// counts (optional) is set when the text's lines were counted as it was
// read.
struct IniTextCounts;
CString ReadTextFile(LPCWSTR path, BOOL* unicode, BOOL* readError = nullptr, BOOL* cut = nullptr,
                     IniTextCounts* counts = nullptr);
// The text of a file's bytes, as ReadTextFile gives it; wide is TRUE when
// the bytes begin with the UTF-16 mark.
CString DecodeTextBytes(const std::string& bytes, BOOL* wide, BOOL* cut = nullptr);
// TRUE when one of the texts (null ones count as empty) holds a CR or LF:
// written into a line, it would read back as other lines, even other items.
BOOL IniHasLineBreak(LPCWSTR section, LPCWSTR key = nullptr, LPCWSTR value = nullptr);

// At most how many lines a text holds, and how many of them begin with
// "[" (the lines that may be headers); known when they were counted.
struct IniTextCounts {
    size_t lines = 0;
    size_t brackets = 0;
    bool known = false;
};

// Its items are the section headers in file order.
class FP : public CIniItemArray {
  public:
    FP() = default;
    FP(const FP&) = delete;
    FP& operator=(const FP&) = delete;
    ~FP();

    BOOL LoadFile();
    BOOL SaveFile();
    void Clear();
    // Appends the sections and lines of text, dropping comments and invalid
    // lines. The items' lines are views of the text, which the FP keeps (a
    // NUL written after each kept line) until Clear: a line read costs no
    // allocation of its own, and a section's lines lie in one block of the
    // FP's, lent to the section.
    // counts (optional), when known, are those of the text or more.
    void ParseText(CString&& text, const IniTextCounts* counts = nullptr);
    void ParseText(const CString& text) { ParseText(CString(text)); }

    int FindSection(LPCWSTR name) const;
    int FindKey(const CIniItemArray* lines, LPCWSTR key, CString* value) const;
    BOOL GetEntry(int section, int line, CString* key, CString* value) const;
    // GetEntry's key and value as views into the line, which last while it
    // is unchanged; the value ends with the line's text.
    BOOL GetEntryViews(int section, int line, std::u16string_view* key,
                       std::u16string_view* value) const;
    // The section's name without its brackets; empty out of range.
    CString GetSectionName(int section) const;
    // Null out of range.
    const CIniItemArray* GetLines(int section) const;

    // FALSE, nothing changed, when the value is the stored one; FALSE with
    // ERROR_INVALID_PARAMETER when a name or the value holds a line break.
    BOOL SetValue(LPCWSTR section, LPCWSTR key, LPCWSTR value);
    BOOL DeleteKey(LPCWSTR section, LPCWSTR key);
    BOOL DeleteSection(LPCWSTR section);
    // The header becomes "[to]"; FALSE when from is missing or to holds a
    // line break.
    BOOL RenameSection(LPCWSTR from, LPCWSTR to);

    int GetSectionNames(WCHAR* buffer, int size) const;
    int GetKeyNames(LPCWSTR section, WCHAR* buffer, int size) const;

    static CString GetBackupPath(LPCWSTR path);
    static BOOL IsSafeModeFile(LPCWSTR path);

    CString m_strPath;
    BOOL m_bUnicode = FALSE;
    BOOL m_bSafeMode = FALSE;
    BOOL m_bGuardLinesFound = FALSE;
    // Set by LoadFile when the file exists but could not be read.
    BOOL m_bReadError = FALSE;
    // Set by LoadFile when the text ended at a NUL character with more text
    // after it: SaveFile then refuses, so that nothing after it is lost.
    BOOL m_bReadInPart = FALSE;
    // Set by SaveFile in safe mode when the registry copy was stored.
    BOOL m_bCopiesStored = FALSE;

    // TRUE while reading the text SaveFile writes would give these items
    // back unchanged: every line is one the reader keeps as it stands.
    BOOL IsAsParsed() const { return m_bAsParsed; }
    // TRUE when the parse since the last Clear logged no invalid line.
    BOOL IsParsedQuietly() const { return !m_bLinesLogged; }
    // Takes the items, the encoding and the read state of from, which is
    // left cleared: what loading a byte copy of from's file would give.
    void TakeItems(FP& from);

  private:
    // Safe-mode repair of a loaded text; TRUE when the file must be saved.
    BOOL RecoverSafeModeText(CString& text);
    // The bytes of a file that is neither in safe mode nor UTF-16 (size of
    // them) when every character is below 0x80 and none is a LF; FALSE
    // otherwise.
    BOOL PlainBytes(std::unique_ptr<char[]>* bytes, size_t* size) const;
    // TRUE when the registry copy was stored.
    BOOL StoreSafeModeCopies(const CString& body);
    // Keeps m_bAsParsed true only while line reads back as itself, as a
    // section header when header.
    void NoteNewLine(const CString& line, bool header);
    BOOL m_bAsParsed = TRUE;
    BOOL m_bLinesLogged = FALSE;
    CIniItem* FindSectionItem(LPCWSTR name) const;
    // The texts the parsed lines view, each where it was made, and the
    // blocks of key lines lent to the sections; kept until Clear.
    std::vector<std::unique_ptr<CString>> m_texts;
    std::vector<std::vector<CIniItem>> m_lines;
};

// The registry copy of a safe-mode file is a value of the application key
// named by the file's path.
LONG DeleteIniRegistryCopy(LPCWSTR path);
