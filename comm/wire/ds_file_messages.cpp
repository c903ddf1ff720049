#include "comm/wire/ds_messages.h"

#include <cstdlib>
#include <cstring>

FileBlockMsg::~FileBlockMsg() {
    std::free(m_pData);
}

void FileBlockMsg::Clear() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nDataLength = m_nDataSize = 0;
    m_nBlock = 0;
    m_szPath[0] = 0;
    m_values[0] = m_values[1] = m_values[2] = 0;
}

void FileBlockMsg::SetData(const void* bytes, int n) {
    std::free(m_pData);
    m_pData = nullptr;
    m_nDataLength = m_nDataSize = 0;
    if (n <= 0) return;
    m_pData = static_cast<BYTE*>(std::malloc(size_t(n)));
    if (!m_pData) return;
    std::memcpy(m_pData, bytes, size_t(n));
    m_nDataLength = m_nDataSize = n;
}

bool FileBlockMsg::Write(MB& out, bool) {
    out.PushInt(m_dwCommand);
    if (!(m_dwCommand & FILEBLOCK_NO_PATH)) out.PushString(m_szPath);
    out.PushInt(DWORD(m_nBlock));
    out.PushBlob(m_pData, m_nDataLength);
    if (m_dwCommand & FILEBLOCK_NO_PATH)
        for (LONG v : m_values)
            out.PushInt(DWORD(v));
    return true;
}

bool FileBlockMsg::Read(MB& in, bool) {
    m_szPath[0] = 0;
    m_nDataLength = 0;
    if (!in.PopInt(m_dwCommand)) return false;
    if (!(m_dwCommand & FILEBLOCK_NO_PATH) && !in.PopStringBuf(m_szPath, MAX_PATH, false))
        return false;
    LONG n;
    if (!in.PopInt(m_nBlock) || !in.PopInt(n)) return false;
    if (!in.PopData(n, &m_pData, &m_nDataSize, true)) return false;
    m_nDataLength = n;
    if (m_dwCommand & FILEBLOCK_NO_PATH)
        for (LONG& v : m_values)
            if (in.Unread() >= 4) in.PopInt(v);
    return true;
}

bool FileInfoMsg::Write(MB& out, bool) {
    out.PushString(m_strFileName);
    out.PushInt(DWORD(m_nFlags));
    out.PushInt(m_find.dwFileAttributes);
    out.PushInt(m_find.nFileSizeLow);
    out.PushInt(m_find.ftLastWriteTime.dwLowDateTime);
    out.PushInt(m_find.ftLastWriteTime.dwHighDateTime);
    out.PushInt(m_find.ftCreationTime.dwLowDateTime);
    out.PushInt(m_find.ftCreationTime.dwHighDateTime);
    WriteFreeSpace(out, m_qwFreeSpace);
    return true;
}

bool FileInfoMsg::Read(MB& in, bool) {
    return in.PopString(m_strFileName) && in.PopInt(m_nFlags) &&
           in.PopInt(m_find.dwFileAttributes) && in.PopInt(m_find.nFileSizeLow) &&
           in.PopInt(m_find.ftLastWriteTime.dwLowDateTime) &&
           in.PopInt(m_find.ftLastWriteTime.dwHighDateTime) &&
           in.PopInt(m_find.ftCreationTime.dwLowDateTime) &&
           in.PopInt(m_find.ftCreationTime.dwHighDateTime) && ReadFreeSpace(in, m_qwFreeSpace);
}

bool FileListMsg::Write(MB& out, bool reply) {
    m_qwFreeSpace = FreeSpaceForFolder(m_strFolder);
    out.PushInt(DWORD(m_nMode));
    out.PushString(m_strFolder);
    WriteFreeSpace(out, m_qwFreeSpace);
    out.PushInt(DWORD(m_entries.size()));
    for (const DSFindRecord& e : m_entries) {
        out.PushString(e.cFileName);
        if (!reply) continue;
        out.PushInt(e.dwFileAttributes);
        out.PushInt(e.nFileSizeLow);
        out.PushInt(e.ftLastWriteTime.dwLowDateTime);
        out.PushInt(e.ftLastWriteTime.dwHighDateTime);
        out.PushInt(e.ftCreationTime.dwLowDateTime);
        out.PushInt(e.ftCreationTime.dwHighDateTime);
    }
    return true;
}

bool FileListMsg::Read(MB& in, bool reply) {
    m_strFolder.Empty();
    m_entries.clear();
    m_bTooMany = false;
    LONG count;
    if (!in.PopInt(m_nMode) || !in.PopString(m_strFolder) || !ReadFreeSpace(in, m_qwFreeSpace) ||
        !in.PopInt(count))
        return false;
    for (LONG i = 0; i < count; ++i) {
        // Each entry takes at least its string count: a count past the body
        // ends here, before anything is reserved for it.
        if (in.Unread() < 4) return false;
        // Past the limit the entries are read into one record and dropped.
        if (i >= kMaxEntries) m_bTooMany = true;
        DSFindRecord spare{};
        DSFindRecord& e = m_bTooMany ? spare : m_entries.emplace_back();
        if (!in.PopStringBuf(e.cFileName, MAX_PATH, false)) return false;
        if (!reply) continue;
        if (!in.PopInt(e.dwFileAttributes) || !in.PopInt(e.nFileSizeLow) ||
            !in.PopInt(e.ftLastWriteTime.dwLowDateTime) ||
            !in.PopInt(e.ftLastWriteTime.dwHighDateTime) ||
            !in.PopInt(e.ftCreationTime.dwLowDateTime) ||
            !in.PopInt(e.ftCreationTime.dwHighDateTime))
            return false;
    }
    return true;
}
