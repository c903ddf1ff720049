#include "platform/config/ini_file.h"
#include "platform/config/unit_search.h"

#include "platform/log.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The text before the first NUL: what the device's string calls would see.
// cut: something other than NULs and white space stood after it.
CString UpToNul(std::u16string text, BOOL* cut) {
    *cut = FALSE;
    size_t nul = text.find(u'\0');
    if (nul == std::u16string::npos) return CString(std::move(text));
    *cut =
        text.find_first_not_of(std::u16string_view(u"\0 \t\r\n", 5), nul) != std::u16string::npos;
    text.resize(nul);
    return CString(std::move(text));
}

// The decoded text up to its first NUL (when nul says it holds one),
// trimmed at both ends; cut (optional) as UpToNul sets it.
CString TextUpToNul(std::u16string text, bool nul, BOOL* cut) {
    BOOL cutHere = FALSE;
    CString result = nul ? UpToNul(std::move(text), &cutHere) : CString(std::move(text));
    if (cut) *cut = cutHere;
    result.Trim();
    return result;
}

// A header's name: its text without the brackets; empty for a shorter text.
std::u16string_view SectionNameOf(std::u16string_view header) {
    if (header.size() < 2) return {};
    return header.substr(1, header.size() - 2);
}

bool IsSectionHeader(const CString& line) {
    return line.GetLength() > 2 && line[0] == u'[' && line[line.GetLength() - 1] == u']';
}

// About how many section headers text holds: the lines that begin with "[",
// at most one for every four characters (the shortest header and its line
// end); and how many lines at most. Room for them keeps the arrays from
// moving their items while they grow.
struct LikelyCounts {
    size_t sections = 0;
    size_t lines = 0;
};
LikelyCounts CountLikely(const char16_t* t, size_t size) {
    size_t headers = size && t[0] == u'[' ? 1 : 0;
    size_t feeds = 0;
    for (size_t i = 1; i < size; ++i) {
        headers += static_cast<size_t>((t[i] == u'[') & (t[i - 1] == u'\n'));
        feeds += static_cast<size_t>(t[i] == u'\n');
    }
    return {std::min(headers, size / 4 + 1), feeds + 1};
}

// Widens the got bytes of block to the units at out, and adds to what the
// bytes of a text read so far tell: the bytes or'ed (seen) and their least,
// the LFs (feeds) and the "[" at a line's start (brackets), the byte before
// the first taken to be before (which becomes the block's last). Sixteen
// bytes at a time where the processor compares them at once, the rest one
// by one.
void WidenAndCount(const unsigned char* block, size_t got, char16_t* out, unsigned char* seen,
                   unsigned char* least, size_t* feeds, size_t* brackets, unsigned char* before) {
    size_t i = 0;
    unsigned char last = *before;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i bracket = _mm_set1_epi8('[');
    __m128i some = zero, low = _mm_set1_epi8(static_cast<char>(0xFF));
    // The LF lanes of the bytes before, for the "[" lanes after them.
    __m128i feedsBefore = _mm_slli_si128(_mm_cvtsi32_si128(last == '\n' ? 0xFF : 0), 15);
    // Counts a lane at a time (a compare's lane is -1), gathered into the
    // totals before a lane can overflow.
    __m128i feedLanes = zero, bracketLanes = zero;
    int steps = 0;
    auto gather = [&] {
        __m128i f = _mm_sad_epu8(feedLanes, zero), b = _mm_sad_epu8(bracketLanes, zero);
        *feeds += static_cast<size_t>(_mm_cvtsi128_si32(f) + _mm_extract_epi16(f, 4));
        *brackets += static_cast<size_t>(_mm_cvtsi128_si32(b) + _mm_extract_epi16(b, 4));
        feedLanes = bracketLanes = zero;
        steps = 0;
    };
    for (; i + 16 <= got; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        some = _mm_or_si128(some, bytes);
        low = _mm_min_epu8(low, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
        __m128i feedsHere = _mm_cmpeq_epi8(bytes, lineFeed);
        __m128i after = _mm_or_si128(_mm_slli_si128(feedsHere, 1), _mm_srli_si128(feedsBefore, 15));
        feedLanes = _mm_sub_epi8(feedLanes, feedsHere);
        bracketLanes =
            _mm_sub_epi8(bracketLanes, _mm_and_si128(_mm_cmpeq_epi8(bytes, bracket), after));
        feedsBefore = feedsHere;
        if (++steps == 255) gather();
    }
    gather();
    alignas(16) unsigned char lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), some);
    for (unsigned char lane : lanes)
        *seen |= lane;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
    for (unsigned char lane : lanes)
        *least = std::min(*least, lane);
    if (i > 0) last = block[i - 1];
#endif
    for (; i < got; ++i) {
        const unsigned char c = block[i];
        *seen |= c;
        *least = std::min(*least, c);
        out[i] = c;
        *feeds += c == '\n';
        *brackets += (c == '[') & (last == '\n');
        last = c;
    }
    *before = last;
}

// Appends name and its NUL when it fits before the final NUL; profile style.
void AppendName(const CString& name, WCHAR* buffer, int size, int* pos) {
    int room = size - 2 - *pos;
    if (room <= 0) return;
    int n = name.GetLength() < room ? name.GetLength() : room;
    if (n == 0) return;
    for (int i = 0; i < n; ++i)
        buffer[*pos + i] = name[i];
    *pos += n;
    buffer[(*pos)++] = 0;
}

int FinishNames(WCHAR* buffer, int size, int pos) {
    if (size <= 0) return 0;
    if (pos < size) buffer[pos] = 0;
    if (pos == 0 && size > 1) buffer[1] = 0;
    return pos;
}

} // namespace

BOOL IniHasLineBreak(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
    for (LPCWSTR text : {section, key, value})
        for (; text && *text; ++text)
            if (*text == u'\r' || *text == u'\n') return TRUE;
    return FALSE;
}

CString ReadTextFile(LPCWSTR path, BOOL* unicode, BOOL* readError, BOOL* cut,
                     IniTextCounts* counts) {
    if (counts) *counts = IniTextCounts();
    if (readError) *readError = FALSE;
    if (cut) *cut = FALSE;
    BOOL wide = FALSE;
    FILE* file = WFIO::OpenRegFile(path, FALSE, &wide);
    if (!file) {
        DWORD err = GetLastError();
        DWORD attributes = GetFileAttributes(path);
        if (readError && attributes != INVALID_FILE_ATTRIBUTES &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            *readError = TRUE;
        SetLastError(err);
        return CString();
    }
    size_t room = 4096;
    WIN32_FIND_DATA facts = {};
    HANDLE find = FindFirstFile(path, &facts);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        // One byte more, so that the end is seen without a second call.
        room = static_cast<size_t>(facts.nFileSizeLow) + 1;
    }
    // The decoder wants to see the mark the open went past.
    std::string bytes(wide ? "\xFF\xFE" : "");
    std::u16string text;
    bool nul = false;
    if (!wide) {
        // An 8-bit text is widened block by block as it is read, into room
        // sized once from the file's size (a hint: the text is read to its
        // end); its bytes are held whole only once a byte needs the code
        // page.
        text.reserve(room);
        unsigned char block[16384];
        // The bytes or'ed and their least: a byte of 0x80 or more, or a NUL,
        // found in the pass that widens them.
        unsigned char seen = 0, least = 0xFF;
        // The lines and the ones that begin with "[", counted in the same
        // pass, so that the parse need not read the text for them again;
        // the unit before the first is taken for a line end.
        size_t feeds = 0, brackets = 0;
        unsigned char before = '\n';
        size_t got = 0;
        while (seen < 0x80 && (got = fread(block, 1, sizeof(block), file)) > 0) {
            const size_t at = text.size();
            text.resize(at + got);
            WidenAndCount(block, got, text.data() + at, &seen, &least, &feeds, &brackets, &before);
        }
        nul = least == 0;
        // The text that stays (cut at a NUL, trimmed) holds no more of them.
        if (counts && seen < 0x80) *counts = IniTextCounts{feeds + 1, brackets, true};
        if (seen >= 0x80) {
            // The units read so far are the file's bytes.
            bytes.assign(text.begin(), text.end());
            std::u16string().swap(text);
        }
    }
    if (wide || !bytes.empty()) {
        // The rest of the bytes, read whole in one call when the hint holds.
        size_t have = bytes.size();
        for (;;) {
            if (bytes.size() < have + room) bytes.resize(have + room);
            size_t got = fread(bytes.data() + have, 1, bytes.size() - have, file);
            have += got;
            if (got == 0 || have < bytes.size()) break;
            room = bytes.size();
        }
        bytes.resize(have);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        if (readError) *readError = TRUE;
        return CString();
    }
    CString result = wide || !bytes.empty() ? DecodeTextBytes(bytes, &wide, cut)
                                            : TextUpToNul(std::move(text), nul, cut);
    if (!result.IsEmpty()) *unicode = wide;
    return result;
}

CString DecodeTextBytes(const std::string& raw, BOOL* wide, BOOL* cut) {
    std::string_view bytes(raw);
    *wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE;
    std::u16string text;
    // Whether some unit is NUL, and the bytes or'ed: one pass that finds
    // whether the text needs the code page or a cut.
    bool nul = false;
    unsigned char seen = 0;
    if (*wide) {
        bytes.remove_prefix(2);
        // An odd last byte is no character.
        text.resize(bytes.size() / 2);
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        char16_t* out = text.data();
        char16_t least = 0xFFFF;
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
            least = std::min(least, c);
            out[i] = c;
        }
        nul = least == 0;
    } else {
        text.resize(bytes.size());
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        char16_t* out = text.data();
        unsigned char least = 0xFF;
        for (size_t i = 0; i < text.size(); ++i) {
            seen |= in[i];
            least = std::min(least, in[i]);
            out[i] = in[i];
        }
        nul = least == 0;
        // A byte below 0x80 is the same character in the code page.
        if (seen >= 0x80) {
            text = ce::AnsiToUtf16(bytes);
            nul = text.find(u'\0') != std::u16string::npos;
        }
    }
    return TextUpToNul(std::move(text), nul, cut);
}

FP::~FP() {
    Clear();
}

void FP::Clear() {
    // The sections first: their lines may be lent by the blocks.
    RemoveAll();
    m_lines.clear();
    m_texts.clear();
    m_bGuardLinesFound = FALSE;
    m_bReadInPart = FALSE;
    m_bAsParsed = TRUE;
    m_bLinesLogged = FALSE;
}

void FP::TakeItems(FP& from) {
    Clear();
    Swap(from);
    m_lines.swap(from.m_lines);
    m_texts.swap(from.m_texts);
    m_bUnicode = from.m_bUnicode;
    m_bGuardLinesFound = from.m_bGuardLinesFound;
    m_bReadError = from.m_bReadError;
    m_bReadInPart = from.m_bReadInPart;
    m_bAsParsed = from.m_bAsParsed;
    m_bLinesLogged = from.m_bLinesLogged;
    from.Clear();
}

void FP::ParseText(CString&& source, const IniTextCounts* counts) {
    m_texts.push_back(std::make_unique<CString>(std::move(source)));
    CString& kept = *m_texts.back();
    const size_t length = static_cast<size_t>(kept.GetLength());
    // The text's own units: a NUL goes after each kept line, where its line
    // end or trimmed blanks stood; the length stays.
    char16_t* t = kept.GetBuffer();
    const LikelyCounts likely =
        counts && counts->known
            ? LikelyCounts{std::min(counts->brackets, length / 4 + 1), counts->lines}
            : CountLikely(t, length);
    const int firstSection = GetCount();
    Reserve(firstSection + static_cast<int>(likely.sections));
    // The key lines in file order, and where each new section's begin: a
    // section's lines follow one another.
    std::vector<CIniItem> lines;
    lines.reserve(likely.lines);
    std::vector<std::uint32_t> firsts;
    firsts.reserve(likely.sections);
    bool inSection = false;
    size_t start = 0;
    while (start <= length) {
        size_t end = static_cast<size_t>(IniFindUnit(t + start, t + length, u'\n') - t);
        size_t b = start, e = end;
        start = end + 1;
        while (e > b && t[e - 1] < 0x20)
            --e;
        while (b < e && IniIsBlank(t[b]))
            ++b;
        while (e > b && IniIsBlank(t[e - 1]))
            --e;
        if (b == e || t[b] == u'#' || t[b] == u';') continue;
        // Told apart on a view of the text.
        std::u16string_view line(t + b, e - b);
        if (line.size() > 2 && line.front() == u'[' && line.back() == u']') {
            Add(kIniSection, CIniText::Kept(line));
            firsts.push_back(static_cast<std::uint32_t>(lines.size()));
            inSection = true;
        } else if (const char16_t* eq = IniFindUnit(line.data(), line.data() + line.size(), u'=');
                   inSection && eq != line.data() + line.size() && eq > line.data()) {
            // A control character left at its end (the blank before the cut
            // ones went after them) is cut when the saved line is read again.
            if (t[e - 1] < 0x20) m_bAsParsed = FALSE;
            lines.emplace_back(kIniKey, CIniText::Kept(line));
        } else {
            m_bLinesLogged = TRUE;
            LogError(u"FP::LoadFile: Invalid line [%s]", (LPCWSTR)CString(line));
            continue;
        }
        // The text's end has its terminator already.
        if (e < length) t[e] = 0;
    }
    if (lines.empty()) return;
    m_lines.push_back(std::move(lines));
    CIniItem* block = m_lines.back().data();
    const auto total = static_cast<std::uint32_t>(m_lines.back().size());
    for (size_t i = 0; i < firsts.size(); ++i) {
        std::uint32_t next = i + 1 < firsts.size() ? firsts[i + 1] : total;
        GetAt(firstSection + static_cast<int>(i))
            ->children.Borrow(block + firsts[i], static_cast<int>(next - firsts[i]));
    }
}

void FP::NoteNewLine(const CString& line, bool header) {
    if (!m_bAsParsed) return;
    const std::u16string& t = line.str();
    bool kept =
        !t.empty() && t.find_first_of(std::u16string_view(u"\n\0", 2)) == std::u16string::npos;
    kept = kept && t.back() >= 0x20 && !iswspace(t.back()) && !iswspace(t.front()) &&
           t.front() != u'#' && t.front() != u';';
    kept = kept && (header ? IsSectionHeader(line) : !IsSectionHeader(line) && line.Find(u'=') > 0);
    // An 8-bit file holds only what its code page can say.
    if (kept && !m_bUnicode)
        for (char16_t c : t)
            if (c >= 0x80) {
                kept = ce::AnsiToUtf16(ce::Utf16ToAnsi(t)) == t;
                break;
            }
    if (!kept) m_bAsParsed = FALSE;
}

BOOL FP::LoadFile() {
    Clear();
    IniTextCounts counts;
    CString text = ReadTextFile(m_strPath, &m_bUnicode, &m_bReadError, &m_bReadInPart, &counts);
    if (m_bReadInPart)
        LogError(u"FP::LoadFile: \"%s\" holds a NUL character and is read only up to it; "
                 u"the file is kept as it is",
                 (LPCWSTR)m_strPath);
    BOOL resave = FALSE;
    // The safe mode's mending may make other lines.
    if (m_bSafeMode) resave = RecoverSafeModeText(text);
    if (text.IsEmpty()) return FALSE;
    ParseText(std::move(text), m_bSafeMode ? nullptr : &counts);
    if (resave) SaveFile();
    return GetCount() > 0;
}

BOOL FP::SaveFile() {
    // Writing now would drop whatever stood after the NUL.
    if (m_bReadInPart) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    m_bCopiesStored = FALSE;
    if (!m_bSafeMode && !m_bUnicode) {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        if (PlainBytes(&bytes, &size))
            return WFIO::ReplaceFile(m_strPath, bytes.get(), static_cast<DWORD>(size));
    }
    LPCWSTR eol = m_bUnicode ? u"\r\n" : u"\n";
    const size_t eolChars = m_bUnicode ? 2 : 1;
    // Sized once: a large file is not copied at every growth of its text.
    size_t chars = 0;
    for (int s = 0; s < GetCount(); ++s) {
        const CIniItem* header = GetAt(s);
        chars += header->text.str().size() + eolChars;
        for (int l = 0; l < header->children.GetCount(); ++l)
            chars += header->children.GetAt(l)->text.str().size() + eolChars;
    }
    std::u16string body;
    body.reserve(chars);
    for (int s = 0; s < GetCount(); ++s) {
        CIniItem* header = GetAt(s);
        if (header->type == kIniDeleted) continue;
        body += header->text.str();
        body += eol;
        for (int l = 0; l < header->children.GetCount(); ++l) {
            CIniItem* line = header->children.GetAt(l);
            if (line->type == kIniDeleted || line->text.IsEmpty()) continue;
            body += line->text.str();
            body += eol;
        }
    }
    std::u16string text;
    if (m_bSafeMode) {
        m_bCopiesStored = StoreSafeModeCopies(CString(body));
        text.reserve(body.size() + 80);
        text = kIniBeginGuard;
        text += eol;
        text += body;
        text += eol;
        text += kIniEndGuard;
    } else {
        text = std::move(body);
    }
    std::string bytes;
    if (m_bUnicode) {
        bytes.resize(2 + text.size() * 2);
        bytes[0] = '\xFF';
        bytes[1] = '\xFE';
        for (size_t i = 0; i < text.size(); ++i) {
            bytes[2 + 2 * i] = static_cast<char>(text[i] & 0xFF);
            bytes[3 + 2 * i] = static_cast<char>(text[i] >> 8);
        }
    } else {
        // The device's text mode: every LF is written as CR LF. A character
        // below 0x80 is its own byte in the code page, so such a text is
        // written without a converted copy.
        auto write = [&bytes](const auto& from) {
            bytes.resize(from.size() +
                         static_cast<size_t>(std::count(from.begin(), from.end(), '\n')));
            char* out = bytes.data();
            for (auto c : from) {
                if (c == '\n') *out++ = '\r';
                *out++ = static_cast<char>(c);
            }
        };
        if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
            write(text);
        else
            write(ce::Utf16ToAnsi(text));
    }
    return WFIO::ReplaceFile(m_strPath, bytes.data(), static_cast<DWORD>(bytes.size()));
}

namespace {

// Narrows the units [in, in + n) of a run of lines to their bytes at *out,
// which it moves past them: each NUL between two lines (where the parse
// wrote it over a CR or a LF) is written as a CR, with a LF after it when no
// LF follows it. False (out then partly written) when a unit is 0x80 or
// more.
bool NarrowRun(const char16_t* in, size_t n, char** out) {
    size_t i = 0;
    char* to = *out;
    bool wide = false;
    // One unit at a time from i to end.
    char16_t rest = 0;
    auto oneByOne = [&](size_t end) {
        for (; i < end; ++i) {
            const char16_t c = in[i];
            rest |= c;
            if (c) {
                *to++ = static_cast<char>(c);
                continue;
            }
            *to++ = '\r';
            if (in[i + 1] != u'\n') *to++ = '\n';
        }
    };
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i highs = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i returns = _mm_set1_epi8('\r');
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    __m128i some = zero;
    while (i + 16 <= n) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        some = _mm_or_si128(some, _mm_or_si128(first, second));
        __m128i narrow = _mm_packus_epi16(first, second);
        __m128i nuls = _mm_cmpeq_epi8(narrow, zero);
        auto nulLanes = static_cast<unsigned>(_mm_movemask_epi8(nuls));
        // A NUL whose next unit is a LF becomes the CR before it; another
        // one (a LF's place) takes a byte more, one by one.
        auto feedLanes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(narrow, lineFeeds)));
        feedLanes |= in[i + 15] == 0 && in[i + 16] == u'\n' ? 0x10000u : 0u;
        if (nulLanes & ~(feedLanes >> 1)) {
            oneByOne(i + 16);
            continue;
        }
        narrow = _mm_or_si128(narrow, _mm_and_si128(nuls, returns));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), narrow);
        to += 16;
        i += 16;
    }
    wide = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(some, highs), zero)) != 0xFFFF;
#endif
    oneByOne(n);
    *out = to;
    return !wide && rest < 0x80;
}

// Narrows a line of units to its bytes at out, each followed by CR LF;
// false when a unit is 0x80 or more or one is a LF (which text mode would
// write as CR LF).
bool NarrowLine(std::u16string_view text, char* out) {
    const size_t n = text.size();
    const char16_t* in = text.data();
    size_t i = 0;
    // Whether a unit is 0x80 or more, and whether one is a control
    // character (below a space; saturated to 0 by taking a space less): a
    // line is looked at for a LF only then.
    bool wide = false, control = false;
#if defined(__SSE2__)
    // Eight units at a time, each narrowed to its byte (a wider unit leaves
    // the text to the general way in any case).
    const __m128i zero = _mm_setzero_si128();
    __m128i some = zero, controls = zero;
    for (; i + 8 <= n; i += 8) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        some = _mm_or_si128(some, units);
        controls = _mm_or_si128(
            controls, _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(u' ' - 1)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
    wide = _mm_movemask_epi8(_mm_cmpeq_epi16(
               _mm_and_si128(some, _mm_set1_epi16(static_cast<short>(0xFF80))), zero)) != 0xFFFF;
    control = _mm_movemask_epi8(controls) != 0;
#endif
    // The rest one unit at a time.
    char16_t rest = 0;
    for (; i < n; ++i) {
        const char16_t c = in[i];
        rest |= c;
        control |= c < u' ';
        out[i] = static_cast<char>(c);
    }
    out[n] = '\r';
    out[n + 1] = '\n';
    return !wide && rest < 0x80 && !(control && text.find(u'\n') != std::u16string_view::npos);
}

} // namespace

BOOL FP::PlainBytes(std::unique_ptr<char[]>* bytes, size_t* size) const {
    // Each kept line and its CR LF, the device's text-mode line end. Lines
    // as they were read lie one after another in their text, each with the
    // NUL the parse wrote over its line end and the LF after it: a run of
    // them is one piece, narrowed at once with each NUL becoming the CR of
    // a line end. A line of its own text is a piece of its own. The run
    // lies in the kept text whose units are at [begin, end), told by the
    // lines' addresses (a line of its own text lies in none).
    struct Piece {
        const char16_t* units;
        size_t count;
        bool run;
    };
    std::vector<Piece> pieces;
    size_t total = 0;
    const char16_t* text = nullptr;
    std::uintptr_t begin = 0, end = 0;
    // Where the next line of the last piece's run would begin after the
    // NUL of its last line, as an address (a unit later after a CR's NUL
    // and the LF); 0 when the last piece is no run.
    std::uintptr_t next = 0;
    auto start = [&](std::u16string_view line, std::uintptr_t at) {
        if (at < begin || at >= end) {
            text = nullptr;
            begin = end = 0;
            for (const auto& kept : m_texts) {
                const auto first = reinterpret_cast<std::uintptr_t>(kept->str().data());
                if (at >= first && at < first + kept->str().size() * sizeof(char16_t)) {
                    text = kept->str().data();
                    begin = first;
                    end = first + kept->str().size() * sizeof(char16_t);
                    break;
                }
            }
        }
        pieces.push_back({line.data(), line.size(), text != nullptr});
        next = text ? at + (line.size() + 1) * sizeof(char16_t) : 0;
    };
    auto add = [&](std::u16string_view line) {
        total += line.size() + 2;
        const auto at = reinterpret_cast<std::uintptr_t>(line.data());
        // The run's last line ends with its NUL, and the LF after it when
        // the NUL stands where its CR stood.
        if ((at == next && line.data()[-1] == 0) ||
            (at == next + sizeof(char16_t) && line.data()[-2] == 0 && line.data()[-1] == u'\n')) {
            Piece& run = pieces.back();
            run.count = static_cast<size_t>(line.data() - run.units) + line.size();
            next = at + (line.size() + 1) * sizeof(char16_t);
        } else {
            start(line, at);
        }
    };
    for (int s = 0; s < GetCount(); ++s) {
        const CIniItem* header = GetAt(s);
        if (header->type == kIniDeleted) continue;
        add(header->text.str());
        for (int l = 0; l < header->children.GetCount(); ++l) {
            const CIniItem* item = header->children.GetAt(l);
            if (item->type == kIniDeleted || item->text.IsEmpty()) continue;
            add(item->text.str());
        }
    }
    // Written once, so not cleared first.
    bytes->reset(new char[total]);
    char* out = bytes->get();
    for (const Piece& piece : pieces) {
        if (!piece.run) {
            if (!NarrowLine(std::u16string_view(piece.units, piece.count), out)) return FALSE;
            out += piece.count + 2;
            continue;
        }
        if (!NarrowRun(piece.units, piece.count, &out)) return FALSE;
        *out++ = '\r';
        *out++ = '\n';
    }
    *size = static_cast<size_t>(out - bytes->get());
    return TRUE;
}

CIniItem* FP::FindSectionItem(LPCWSTR name) const {
    int index = FindSection(name);
    return index < 0 ? nullptr : GetAt(index);
}

int FP::FindSection(LPCWSTR name) const {
    if (!name) return -1;
    std::u16string_view wanted(name);
    for (int i = 0; i < GetCount(); ++i) {
        const CIniItem* item = GetAt(i);
        if (item->type != kIniSection) continue;
        if (ce::SameNameNoCase(SectionNameOf(item->text.str()), wanted)) return i;
    }
    return -1;
}

CString FP::GetSectionName(int section) const {
    const CIniItem* item = GetAt(section);
    if (!item) return CString();
    return CString(SectionNameOf(item->text.str()));
}

const CIniItemArray* FP::GetLines(int section) const {
    const CIniItem* item = GetAt(section);
    return item ? &item->children : nullptr;
}

int FP::FindKey(const CIniItemArray* lines, LPCWSTR key, CString* value) const {
    if (!lines || !key) return -1;
    std::u16string_view wanted(key);
    for (int i = 0; i < lines->GetCount(); ++i) {
        const CIniItem* line = lines->GetAt(i);
        if (line->type != kIniKey) continue;
        std::u16string_view name, text;
        if (!SplitKeyLineViews(line->text.str(), &name, &text)) continue;
        if (ce::SameNameNoCase(name, wanted)) {
            if (value) *value = CString(text);
            return i;
        }
    }
    if (value) value->Empty();
    return -1;
}

BOOL FP::GetEntry(int section, int line, CString* key, CString* value) const {
    const CIniItemArray* lines = GetLines(section);
    const CIniItem* item = lines ? lines->GetAt(line) : nullptr;
    if (!item) return FALSE;
    if (!SplitKeyLine(item->text.str(), key, value)) {
        if (key) *key = CString(item->text.str());
        if (value) value->Empty();
    }
    return TRUE;
}

BOOL FP::GetEntryViews(int section, int line, std::u16string_view* key,
                       std::u16string_view* value) const {
    const CIniItemArray* lines = GetLines(section);
    const CIniItem* item = lines ? lines->GetAt(line) : nullptr;
    if (!item) return FALSE;
    if (!SplitKeyLineViews(item->text.str(), key, value)) {
        *key = item->text.str();
        *value = key->substr(key->size());
    }
    return TRUE;
}

BOOL FP::SetValue(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
    if (!section || !key) return FALSE;
    if (IniHasLineBreak(section, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CString line;
    line.Format(u"%s=%s", key, value ? value : u"");
    CIniItem* header = FindSectionItem(section);
    if (!header) {
        CString text;
        text.Format(u"[%s]", section);
        NoteNewLine(text, true);
        header = Add(kIniSection, std::move(text));
    }
    CString old;
    int index = FindKey(&header->children, key, &old);
    if (index < 0) {
        NoteNewLine(line, false);
        header->children.Add(kIniKey, std::move(line));
        return TRUE;
    }
    // Exact: a change of letter case only (a password, a hex text) is a
    // change.
    if (old == CString(value ? value : u"")) return FALSE;
    NoteNewLine(line, false);
    header->children.GetAt(index)->text = std::move(line);
    return TRUE;
}

BOOL FP::DeleteKey(LPCWSTR section, LPCWSTR key) {
    CIniItem* header = FindSectionItem(section);
    if (!header) return FALSE;
    int index = FindKey(&header->children, key, nullptr);
    if (index < 0) return FALSE;
    header->children.RemoveAt(index);
    return TRUE;
}

BOOL FP::DeleteSection(LPCWSTR section) {
    int index = FindSection(section);
    if (index < 0) return FALSE;
    RemoveAt(index);
    return TRUE;
}

BOOL FP::RenameSection(LPCWSTR from, LPCWSTR to) {
    CIniItem* header = FindSectionItem(from);
    if (!header || !to || IniHasLineBreak(to)) return FALSE;
    CString text;
    text.Format(u"[%s]", to);
    NoteNewLine(text, true);
    header->text = std::move(text);
    return TRUE;
}

int FP::GetSectionNames(WCHAR* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    int pos = 0;
    for (int i = 0; i < GetCount(); ++i)
        AppendName(GetSectionName(i), buffer, size, &pos);
    return FinishNames(buffer, size, pos);
}

int FP::GetKeyNames(LPCWSTR section, WCHAR* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    int pos = 0;
    int index = FindSection(section);
    const CIniItemArray* lines = GetLines(index);
    for (int i = 0; lines && i < lines->GetCount(); ++i) {
        const CIniItem* line = lines->GetAt(i);
        CString key;
        if (line->type == kIniKey && SplitKeyLine(line->text.str(), &key, nullptr))
            AppendName(key, buffer, size, &pos);
    }
    return FinishNames(buffer, size, pos);
}
