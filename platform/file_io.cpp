#include "platform/file_io.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"

#include <algorithm>
#include <cstdlib>

namespace {

const BYTE kUnicodeMark[2] = {0xFF, 0xFE};

// Size of an open file, false when it cannot be taken.
bool FileSize64(HANDLE file, ULONGLONG* size) {
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
    *size = (static_cast<ULONGLONG>(high) << 32) | low;
    return true;
}

bool SeekTo(HANDLE file, ULONGLONG offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(ERROR_SUCCESS);
    DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

} // namespace

FILE* WFIO::CreateFile(LPCWSTR path, BOOL unicode, BOOL closeNow) {
    FILE* file = _wfopen(path, unicode ? u"wb" : u"w");
    if (!file) {
        LogError(u"WFIO::CreateFile: Error (%d) opening file %s", GetLastError(), path);
        return nullptr;
    }
    if (unicode && fwrite(kUnicodeMark, 1, 2, file) != 2) {
        fclose(file);
        return nullptr;
    }
    if (closeNow) {
        fclose(file);
        return nullptr;
    }
    return file;
}

FILE* WFIO::OpenRegFile(LPCWSTR path, BOOL text, BOOL* unicode) {
    *unicode = FALSE;
    FILE* file = _wfopen(path, u"rb");
    if (!file) return nullptr;
    BYTE mark[2] = {};
    if (fread(mark, 1, 2, file) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        *unicode = TRUE;
        return file;
    }
    fclose(file);
    return _wfopen(path, text ? u"rt" : u"rb");
}

HANDLE WFIO::CreatehFile(LPCWSTR path, BOOL unicode) {
    ScopedHandle file(OpenFileForIO(path, TRUE, CREATE_ALWAYS));
    if (!file || !unicode) return file.Release();
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteFile(file.Get(), kUnicodeMark, 2, &written, nullptr) || written != 2) {
        DWORD err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        LogError(u"WFIO::CreatehFile: Error %d writing UNICODE_FMT to file %s", err, path);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    return file.Release();
}

BOOL WFIO::Buf2File(LPCWSTR path, const void* data, DWORD length, BOOL unicode) {
    ScopedHandle file(CreatehFile(path, unicode));
    if (!file) return FALSE;
    BOOL ok = TRUE;
    if (length) {
        DWORD written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(file.Get(), data, length, &written, nullptr) || written != length) {
            DWORD err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            LogError(u"WFIO::Buf2File: Error (%d) writing file \"%s\"", err, path);
            SetLastError(err);
            ok = FALSE;
        }
    }
    return ok;
}

BOOL WFIO::ReplaceFile(LPCWSTR path, const void* data, DWORD length) {
    DWORD attributes = GetFileAttributes(path);
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    CString temp = CString(path) + u"~";
    ScopedHandle file;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        auto create = [&file, &temp] {
            file.Reset(::CreateFile(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        };
        create();
        // A read-only temporary file left by an earlier save is made
        // writable and opened again; the usual save asks for no attributes.
        if (!file && GetLastError() == ERROR_ACCESS_DENIED) {
            ClearReadOnly(temp);
            create();
        }
    }
    if (!file) {
        LogError(u"WFIO::CreateFile: Error (%d) opening file %s", GetLastError(), path);
        return FALSE;
    }
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    bool ok =
        !length || (WriteFile(file.Get(), data, length, &written, nullptr) && written == length);
    DWORD err = ok ? ERROR_SUCCESS : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    file.Reset();
    // A file made meanwhile by someone else is replaced all the same.
    if (ok && !(exists ? DeleteAndRenameFile(path, temp)
                       : MoveFile(temp, path) || DeleteAndRenameFile(path, temp))) {
        ok = false;
        err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }
    if (!ok) {
        DeleteFile(temp);
        SetLastError(err);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WFIO::Buf2FileBlock(LPCWSTR path, const void* data, DWORD length) {
    ScopedHandle file(OpenFileForIO(path, TRUE, OPEN_ALWAYS));
    if (!file) return FALSE;
    BOOL ok = TRUE;
    SetLastError(ERROR_SUCCESS);
    LONG high = 0;
    DWORD low = SetFilePointer(file.Get(), 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        ok = FALSE;
    } else if (length) {
        DWORD written = 0;
        if (!WriteFile(file.Get(), data, length, &written, nullptr) || written != length) {
            DWORD err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            LogError(u"WFIO::Buf2FileBlock: Error (%d) writing file \"%s\"", err, path);
            SetLastError(err);
            ok = FALSE;
        }
    }
    return ok;
}

BOOL WFIO::File2Buf(LPCWSTR path, BYTE** buffer, DWORD* size) {
    *buffer = nullptr;
    *size = 0;
    ScopedHandle file(::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        LogError(u"WFIO::File2Buf: Error (%d) opening file \"%s\"", GetLastError(), path);
        return FALSE;
    }
    ULONGLONG total = 0;
    BOOL ok = FALSE;
    DWORD err = ERROR_SUCCESS;
    if (!FileSize64(file.Get(), &total)) {
        err = GetLastError();
        LogError(u"WFIO::File2Buf: Error (%d) reading file \"%s\"", err, path);
    } else if (total > 0x7FFFFFFF) {
        err = ERROR_NOT_ENOUGH_MEMORY; // no buffer of that size
    } else if (total == 0) {
        ok = TRUE;
    } else {
        BYTE* data = static_cast<BYTE*>(std::malloc(static_cast<size_t>(total)));
        DWORD got = 0;
        if (!data) {
            err = ERROR_NOT_ENOUGH_MEMORY;
        } else if (SetLastError(ERROR_SUCCESS),
                   !ReadFile(file.Get(), data, static_cast<DWORD>(total), &got, nullptr) ||
                       got != total) {
            err = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
            LogError(u"WFIO::File2Buf: Error (%d) reading file \"%s\"", err, path);
            std::free(data);
        } else {
            *buffer = data;
            *size = got;
            ok = TRUE;
        }
    }
    if (!ok) SetLastError(err);
    return ok;
}

BOOL WFIO::FileBlock2Buf(LPCWSTR path, BYTE** buffer, DWORD* capacity, DWORD block, DWORD* length,
                         BOOL* moreFollows) {
    *length = 0;
    *moreFollows = FALSE;
    ScopedHandle file(OpenFileForIO(path, FALSE, OPEN_EXISTING));
    auto fail = [&](DWORD err) {
        file.Reset();
        std::free(*buffer);
        *buffer = nullptr;
        *capacity = 0;
        *length = 0;
        *moreFollows = FALSE;
        SetLastError(err);
        return FALSE;
    };

    if (!file) return fail(GetLastError());
    ULONGLONG size = 0;
    if (!FileSize64(file.Get(), &size)) return fail(GetLastError());
    if (size == 0) return TRUE;
    ULONGLONG lastBlock = (size + kFileBlockBytes - 1) / kFileBlockBytes - 1;
    ULONGLONG offset = static_cast<ULONGLONG>(block) * kFileBlockBytes;
    // The block number comes from the peer: one past the last block has no
    // bytes to give.
    if (block > lastBlock) {
        LogError(u"WFIO::FileBlock2Buf: Error (%d) reading file \"%s\"", ERROR_HANDLE_EOF, path);
        return fail(ERROR_HANDLE_EOF);
    }
    *moreFollows = block != lastBlock;
    DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(size - offset, kFileBlockBytes));
    if (!SeekTo(file.Get(), offset)) return fail(GetLastError());
    if (*capacity < want || !*buffer) {
        std::free(*buffer);
        *buffer = static_cast<BYTE*>(std::malloc(want));
        *capacity = *buffer ? want : 0;
        if (!*buffer) return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    if (!ReadFile(file.Get(), *buffer, want, &got, nullptr) || got != want) {
        DWORD err = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
        LogError(u"WFIO::FileBlock2Buf: Error (%d) reading file \"%s\"", err, path);
        return fail(err);
    }
    *length = want;
    return TRUE;
}
