#include "enrol/packages/package_file.h"

#include "platform/app_key.h"
#include "platform/log.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr BYTE kCompressed = 0x01;
constexpr BYTE kMasked = 0x02;
constexpr WORD kKeepExisting = 0x02;
constexpr WORD kCompareTime = 0x20;
constexpr WCHAR kStableStoreMacro[] = u"%FWSTABLESTOREDIR%";
// The package stream's buffer: as long as a block, so that blocks read one
// after another cost about one read of the file each.
constexpr size_t kReadAhead = 65536;

DWORD Be32(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}
WORD Be16(const BYTE* p) {
    return WORD(p[0] << 8 | p[1]);
}

// A string of the header block at *at: 32-bit byte count with the NUL,
// UTF-16LE text. False when it does not fit, is odd, lacks its NUL, holds
// another NUL or has more than maxChars characters.
bool ReadText(const std::vector<BYTE>& block, size_t& at, std::u16string& text, size_t maxChars) {
    if (block.size() - at < 4) return false;
    DWORD count = Be32(&block[at]);
    at += 4;
    if (count < 2 || count % 2 || count > block.size() - at) return false;
    size_t chars = count / 2 - 1;
    if (chars > maxChars) return false;
    text.resize(chars);
    for (size_t i = 0; i <= chars; ++i) {
        char16_t c = char16_t(block[at + 2 * i] | block[at + 2 * i + 1] << 8);
        if ((i == chars) != (c == 0)) return false;
        if (i < chars) text[i] = c;
    }
    at += count;
    return true;
}

bool StartsWith(const std::u16string& s, const char16_t* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A file part may not climb or name another drive or folder.
bool PlainName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"\\/:") == std::u16string::npos;
}

// Entry names: "*\" alone, "|\" or "*\" with a plain file name at the end,
// or a device path without empty, "." or ".." parts.
bool SafeEntryName(const std::u16string& name) {
    if (name == u"*\\") return true;
    if (StartsWith(name, u"|\\") || StartsWith(name, u"*\\"))
        return PlainName(name.substr(name.rfind(u'\\') + 1));
    if (name.empty()) return false;
    size_t start = name[0] == u'\\' ? 1 : 0;
    for (;;) {
        size_t end = name.find_first_of(u"\\/", start);
        std::u16string part = name.substr(start, end == std::u16string::npos ? end : end - start);
        if (part.empty() || part == u"." || part == u"..") return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

std::u16string StableStoreDir() {
    WCHAR dir[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(u"ZdaDir", dir, &size)) dir[0] = 0;
    dir[MAX_PATH - 1] = 0;
    std::u16string text = dir;
    if (!text.empty() && text.back() == u'\\') text.pop_back();
    return text;
}

void ReplaceAll(std::u16string& text, const std::u16string& what, const std::u16string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::u16string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

std::u16string WithSlash(std::u16string folder) {
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    return folder;
}

size_t Separators(const WCHAR* path) {
    size_t n = 0;
    for (; *path; ++path)
        n += *path == u'\\';
    return n;
}

bool LastWriteTime(LPCWSTR path, ULONGLONG& written) {
    WIN32_FIND_DATA found{};
    HANDLE h = FindFirstFile(path, &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    written =
        ULONGLONG(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
    return true;
}

// Each block is written whole from the reader's buffer: a stream buffer
// would copy it once more and split its write in two.
void Unbuffered(SF& file) {
    std::setvbuf(file.m_pFile, nullptr, _IONBF, 0);
}

} // namespace

BOOL CPackageFile::OpenPackage(LPCWSTR package) {
    m_readAt = -1;
    if (!m_file.Open(package, u"rb")) return FALSE;
    // Kept for the reader's life: every package stream it opens uses it, and
    // the stream is closed before it goes.
    // Not cleared: the stream fills it before it reads from it.
    if (!m_readAhead) m_readAhead.reset(new BYTE[kReadAhead]);
    std::setvbuf(m_file.m_pFile, reinterpret_cast<char*>(m_readAhead.get()), _IOFBF, kReadAhead);
    return TRUE;
}

BYTE* CPackageFile::StoredBuffer() {
    // Not cleared: only the bytes a read put there are used.
    if (!m_stored) m_stored.reset(new BYTE[kPackageStoredBlockMax]);
    return m_stored.get();
}

CPackageFile::~CPackageFile() {
    m_file.Close();
    m_header.Clear();
}

void CPackageFile::SetError(LPCWSTR format, ...) {
    WCHAR text[512] = {};
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 511, format, args);
    va_end(args);
    m_strError = text;
    LogError(u"CPackageFile: %s", text);
}

bool CPackageFile::Inflate(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength) {
    UncompressEntry entry = m_pContext ? m_pContext->entryPoints.uncompress : nullptr;
    if (entry) return entry(out, outLength, in, inLength) == Z_OK;
    uLongf length = *outLength;
    int rc = uncompress(out, &length, in, inLength);
    *outLength = ULONG(length);
    return rc == Z_OK;
}

int CPackageFile::ExtractHeader(std::vector<BYTE>& header) {
    header.clear();
    m_readAt = -1;
    BYTE preamble[6];
    if (m_file.Read(preamble, 6) != 6) {
        SetError(u"Error (%d) reading pcg file", int(GetLastError()));
        return kPcgRead;
    }
    m_bVersion = preamble[0];
    m_bFlags = preamble[1];
    m_wHeaderLength = Be16(preamble + 2);
    m_wStoredHeaderLength = Be16(preamble + 4);
    if (m_bVersion != 1) {
        SetError(u"Bad pcg version %d", int(m_bVersion));
        return kPcgBadVersion;
    }
    DWORD stored = (m_bFlags & kCompressed) ? m_wStoredHeaderLength : m_wHeaderLength;
    // Read into the block buffer, which holds any 16-bit length: a header
    // that claims more than the file holds costs no buffer of its own.
    BYTE* block = StoredBuffer();
    if (stored && m_file.Read(block, stored) != int(stored)) {
        SetError(u"Error (%d) reading pcg file", int(GetLastError()));
        return kPcgRead;
    }
    if (m_bFlags & kCompressed) {
        header.resize(m_wHeaderLength);
        ULONG length = m_wHeaderLength;
        if (!Inflate(header.data(), &length, block, stored)) {
            SetError(u"Error (%d) inflating pcg header", int(Z_DATA_ERROR));
            return kPcgInflate;
        }
        header.resize(length);
    } else {
        header.assign(block, block + stored);
    }
    size_t at = 0;
    std::u16string text;
    if (!ReadText(header, at, text, header.size())) {
        SetError(u"Bad pcg header");
        return kPcgBadHeader;
    }
    m_header.Clear();
    m_header.Parse(text.c_str());
    header.erase(header.begin(), header.begin() + long(at));
    return kPcgOk;
}

int CPackageFile::ReadEntryTable(const std::vector<BYTE>& header, size_t at, int count,
                                 std::vector<PackageEntry>& entries) {
    // The smallest entry: offset, length, reserved and an empty name.
    constexpr size_t kSmallest = 4 + 2 + 2 + 4 + 2;
    if (count < 0 || size_t(count) > (header.size() - at) / kSmallest) return kPcgBadHeader;
    entries.clear();
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (header.size() - at < 8) return kPcgBadHeader;
        PackageEntry e;
        e.offset = Be32(&header[at]);
        e.length = Be16(&header[at + 4]);
        at += 8;
        if (!ReadText(header, at, e.name, kPackageNameChars) || !SafeEntryName(e.name))
            return kPcgBadHeader;
        if (e.name != u"*\\") {
            if (header.size() - at < 2) return kPcgBadHeader;
            e.flags = Be16(&header[at]);
            at += 2;
        }
        entries.push_back(std::move(e));
    }
    return kPcgOk;
}

int CPackageFile::ExtractBlock(SF& output, BYTE* data, BYTE* read, const PackageEntry& entry,
                               long base) {
    long position = base + long(entry.offset);
    // The device's streams forget their position at every seek: the seek
    // reads the buffer again from its alignment, and a block across it
    // took a second read. A block that starts where the last one ended is
    // read on from the buffer.
    if (position != m_readAt && std::fseek(m_file.m_pFile, position, SEEK_SET) != 0) {
        // Reading on from elsewhere would put wrong bytes into the file.
        m_readAt = -1;
        DWORD err = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
        LogError(u"SF::Seek: Error (%d) seeking file \"%s\"", int(err), m_file.m_szPath);
        SetError(u"Error (%d) reading pcg file", int(err));
        return kPcgRead;
    }
    m_readAt = -1;
    if (entry.length && m_file.Read(read, entry.length) != int(entry.length)) {
        SetError(u"Error (%d) reading pcg file",
                 int(GetLastError() ? GetLastError() : ERROR_HANDLE_EOF));
        return kPcgRead;
    }
    m_readAt = position + long(entry.length);
    if (m_bFlags & kMasked)
        for (BYTE *b = read, *end = read + entry.length; b != end; ++b)
            *b ^= kPackageMask;
    // A stored block is written from where it was read.
    const BYTE* produced = read;
    ULONG length = entry.length;
    if (m_bFlags & kCompressed) {
        length = kPackageBlockSize;
        if (!Inflate(data, &length, read, entry.length)) {
            SetError(u"Error (%d) inflating pcg file", int(Z_DATA_ERROR));
            return kPcgInflate;
        }
        produced = data;
    } else if (length > kPackageBlockSize) {
        SetError(u"Error (%d) reading pcg file", int(ERROR_INVALID_DATA));
        return kPcgRead;
    }
    if (!output.Write(produced, length)) {
        SetError(u"Error (%d) writing file \"%s\"", int(GetLastError()), output.m_szPath);
        return kPcgOutputWrite;
    }
    if (length < kPackageBlockSize) output.Close();
    return kPcgOk;
}

int CPackageFile::EnsureFolder(LPCWSTR path, BOOL create) {
    DWORD attributes = GetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    if (!create) return 0;
    return CreateDirectory(path, nullptr) ? -1 : 0;
}

void CPackageFile::AddCreatedPath(CreatedPathList& list, LPCWSTR path, WORD flags) {
    CreatedPath entry;
    entry.path = CString(std::u16string(path).substr(0, MAX_PATH).c_str());
    entry.flags = flags;
    size_t depth = Separators(entry.path);
    auto at = list.begin();
    for (; at != list.end(); ++at) {
        size_t other = Separators(at->path);
        if (other < depth || (other == depth && _wcsicmp(at->path, entry.path) < 0)) break;
    }
    list.insert(at, entry);
}

int CPackageFile::ReadHeader(LPCWSTR package) {
    m_strError.Empty();
    if (!m_file.Open(package, u"rb")) {
        SetError(u"Error (%d) opening pcg file \"%s\"", int(GetLastError()), package);
        return kPcgCannotOpen;
    }
    std::vector<BYTE> header;
    int rc = ExtractHeader(header);
    m_file.Close();
    return rc;
}

int CPackageFile::ExtractFile(LPCWSTR package, LPCWSTR target, LPCWSTR filter,
                              CreatedPathList* list) {
    m_strError.Empty();
    if (!OpenPackage(package)) {
        SetError(u"Error (%d) opening pcg file \"%s\"", int(GetLastError()), package);
        return kPcgCannotOpen;
    }
    std::vector<BYTE> header;
    int rc = ExtractHeader(header);
    int count = 0;
    std::vector<PackageEntry> entries;
    if (rc == kPcgOk && !m_header.GetInt(u"numpacks", &count)) {
        SetError(u"No numpacks in pcg header");
        rc = kPcgNoNumpacks;
    }
    if (rc == kPcgOk && ReadEntryTable(header, 0, count, entries) != kPcgOk) {
        SetError(u"Bad pcg header");
        rc = kPcgBadHeader;
    }
    if (rc != kPcgOk) {
        m_file.Close();
        return rc;
    }
    const long base = 6 + long(m_wStoredHeaderLength);
    // The header was read whole from the start of the package.
    m_readAt = 6 + long((m_bFlags & kCompressed) ? m_wStoredHeaderLength : m_wHeaderLength);
    const std::u16string filterText = filter ? filter : u"";
    const std::u16string targetText = target ? target : u"";
    // Not cleared: only the bytes a block produced are written.
    if (!m_block) m_block.reset(new BYTE[kPackageBlockSize]);
    SF out;
    bool current = false;   // the current file is being extracted
    std::u16string kept;    // the folder part of the last device path
    std::u16string ensured; // a folder whose every level is a folder
    std::u16string stableStore;
    bool stableStoreRead = false;
    int index = -1;
    for (const PackageEntry& e : entries) {
        if (e.name == u"*\\") {
            if (!current) continue;
            if (!out.m_pFile) {
                // Its file already ended with a short block; what was
                // written stays as it is.
                SetError(u"Error (%d) reading pcg file: a block after the end of \"%s\"",
                         int(ERROR_INVALID_DATA), out.m_szPath);
                rc = kPcgRead;
                break;
            }
            rc = ExtractBlock(out, m_block.get(), StoredBuffer(), e, base);
            if (rc != kPcgOk) break;
            continue;
        }
        out.Close();
        current = false;
        ++index;
        std::u16string name = e.name;
        if (name.find(kStableStoreMacro) != std::u16string::npos) {
            if (!stableStoreRead) stableStore = StableStoreDir();
            stableStoreRead = true;
            ReplaceAll(name, kStableStoreMacro, stableStore);
            if (!SafeEntryName(name)) continue;
        }
        bool script = StartsWith(name, u"|\\");
        bool relative = StartsWith(name, u"*\\");
        size_t slash = name.rfind(u'\\');
        std::u16string folderPart = name.substr(0, slash + 1);
        std::u16string filePart = name.substr(slash + 1);
        if (!script && !relative) kept = folderPart;
        if (script && filterText != u"|\\") continue;
        if (!filterText.empty() && _wcsicmp(filterText.c_str(), folderPart.c_str()) != 0) continue;
        std::u16string folder;
        if (script) {
            folder = WithSlash(targetText);
        } else if (relative) {
            std::u16string tail = kept.size() && kept[0] == u'\\' ? kept.substr(1) : kept;
            folder = targetText == u"\\" ? WithSlash(u"\\" + tail) : WithSlash(targetText) + tail;
        } else {
            folder = folderPart;
        }
        // Every level of the folder that a file went to last is a folder:
        // the next file of the same folder needs no second look at them.
        if (folder != ensured) {
            bool folders = true;
            for (size_t at = folder.find(u'\\', 1); at != std::u16string::npos;
                 at = folder.find(u'\\', at + 1)) {
                std::u16string level = folder.substr(0, at);
                if (level.empty() || level.back() == u':') continue;
                int found = EnsureFolder(level.c_str(), TRUE);
                if (found == -1 && list) AddCreatedPath(*list, (level + u"\\").c_str());
                folders = folders && found != 0;
            }
            ensured = folders ? folder : std::u16string();
        }
        std::u16string path = folder + filePart;
        WCHAR key[32];
        _snwprintf(key, 31, u"File%d-Time", index);
        ULONGLONG stamp = 0;
        bool hasStamp = m_header.GetUInt64(key, &stamp) != FALSE;
        bool exists = GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        bool extract = true;
        ULONGLONG written = 0;
        if (exists && (e.flags & kKeepExisting))
            extract = false;
        else if (exists && (e.flags & kCompareTime) && hasStamp &&
                 LastWriteTime(path.c_str(), written) && written >= stamp)
            extract = false;
        LogDebug(u"%s file %s", extract ? u"Extract" : u"Skip", path.c_str());
        if (!extract) continue;
        if (list) AddCreatedPath(*list, path.c_str(), e.flags);
        if (exists) SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!out.Open(path.c_str(), u"wb")) {
            SetError(u"Error (%d) opening file \"%s\"", int(GetLastError()), path.c_str());
            rc = kPcgOutputOpen;
            break;
        }
        Unbuffered(out);
        out.m_ullSavedWriteTime = hasStamp ? stamp : 0;
        current = true;
        rc = ExtractBlock(out, m_block.get(), StoredBuffer(), e, base);
        if (rc != kPcgOk) break;
    }
    out.Close();
    m_file.Close();
    return rc;
}
