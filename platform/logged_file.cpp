#include "platform/logged_file.h"

#include "platform/files.h"
#include "platform/log.h"

#include <cerrno>
#include <cstring>
#include <string>

BOOL SF::Open(LPCWSTR path, LPCWSTR mode) {
    Close();
    size_t length = path ? std::char_traits<WCHAR>::length(path) : 0;
    if (!path || length >= MAX_PATH) {
        SetLastError(path ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_PARAMETER);
        LogError(u"SF::Open: Error (%d) opening file \"%s\"", GetLastError(), path ? path : u"");
        return FALSE;
    }
    std::memcpy(m_szPath, path, (length + 1) * sizeof(WCHAR));
    m_pFile = _wfopen(path, mode);
    if (!m_pFile) {
        LogError(u"SF::Open: Error (%d) opening file \"%s\"", GetLastError(), path);
        return FALSE;
    }
    return TRUE;
}

BOOL SF::Write(const void* data, DWORD length) {
    if (!m_pFile) return FALSE;
    if (length == 0) return TRUE;
    // Flushed at once: a write the stream only buffered would fail unseen
    // at the close (a full volume), and the caller would take the file as
    // written.
    size_t done = fwrite(data, 1, length, m_pFile);
    if (done != length || fflush(m_pFile) != 0 || ferror(m_pFile)) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
        LogError(u"SF::Write: Error (%d) writing file \"%s\"", GetLastError(), m_szPath);
        return FALSE;
    }
    return TRUE;
}

int SF::Read(void* data, DWORD length) {
    if (!m_pFile) return -1;
    size_t done = fread(data, 1, length, m_pFile);
    if (ferror(m_pFile)) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_READ_FAULT);
        LogError(u"SF::Read: Error (%d) reading file \"%s\"", GetLastError(), m_szPath);
        return -1;
    }
    return static_cast<int>(done);
}

void SF::Close() {
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
        if (m_dwSavedAttributes) SetFileAttributes(m_szPath, m_dwSavedAttributes);
        if (m_ullSavedWriteTime) {
            FILETIME written;
            written.dwLowDateTime = static_cast<DWORD>(m_ullSavedWriteTime);
            written.dwHighDateTime = static_cast<DWORD>(m_ullSavedWriteTime >> 32);
            SetFileTimesByName(m_szPath, nullptr, &written);
        }
    }
    m_szPath[0] = 0;
    m_dwSavedAttributes = 0;
    m_ullSavedWriteTime = 0;
}
