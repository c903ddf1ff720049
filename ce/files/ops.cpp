// Operations on device paths: attributes, folders, delete, move and copy.
#include "ce/files/internal.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using ce::MappedPath;
using namespace ce::files;

bool Map(LPCWSTR path, MappedPath& p) {
    DWORD error = 0;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (ce::MapDevicePath(BoundedView(path), p, error)) return true;
    SetLastError(error);
    return false;
}

// lstat, or the error for a missing path: 3 when its folder is missing too.
bool Existing(const MappedPath& p, struct stat& st) {
    if (StatPath(p, st)) return true;
    SetLastError(p.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

bool ReadOnly(const MappedPath& p, const struct stat& st) {
    return AttributesOf(p, st) & FILE_ATTRIBUTE_READONLY;
}

} // namespace

DWORD GetFileAttributes(LPCWSTR path) {
    MappedPath p;
    struct stat st;
    if (!Map(path, p) || !Existing(p, st)) return INVALID_FILE_ATTRIBUTES;
    if (p.trailingSeparator && !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(p, st);
}

BOOL SetFileAttributes(LPCWSTR path, DWORD attributes) {
    MappedPath p;
    struct stat st;
    if (!Map(path, p) || !Existing(p, st)) return FALSE;
    if (p.isRoot) return Fail(ERROR_ACCESS_DENIED);
    DWORD keep = attributes & kStoredBits;
    if (S_ISDIR(st.st_mode)) keep &= ~FILE_ATTRIBUTE_TEMPORARY; // that one marks volumes
    StoredSetAttributes(p.key, IdentityOf(p.host), keep);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    MappedPath p;
    struct stat st;
    if (!Map(path, p)) return FALSE;
    if (p.isRoot || StatPath(p, st)) return Fail(ERROR_ALREADY_EXISTS);
    if (!p.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(p.host.c_str(), 0755) != 0) return Fail(ce::Win32FromErrno(errno));
    if (::lstat(p.host.c_str(), &st) == 0)
        StoredSetCreation(p.key, IdentityOf(p.host), FileTimeFromTimespec(st.st_mtim));
    return TRUE;
}

BOOL RemoveDirectory(LPCWSTR path) {
    MappedPath p;
    struct stat st;
    if (!Map(path, p) || !Existing(p, st)) return FALSE;
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (p.isRoot || ce::IsMountedVolumeRoot(p.device)) return Fail(ERROR_ACCESS_DENIED);
    if (ReadOnly(p, st)) return Fail(ERROR_ACCESS_DENIED);
    if (::rmdir(p.host.c_str()) != 0)
        return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ce::Win32FromErrno(errno));
    StoredRemove(p.key, true);
    return TRUE;
}

BOOL DeleteFile(LPCWSTR path) {
    MappedPath p;
    struct stat st;
    if (!Map(path, p) || !Existing(p, st)) return FALSE;
    if (S_ISDIR(st.st_mode) || ReadOnly(p, st)) return Fail(ERROR_ACCESS_DENIED);
    // the check and the unlink under the share lock, so no open slips between
    BeforeChange(p, Change::Delete);
    DWORD error = 0;
    bool done = WhileUnopened(p.key, false, error, [&](DWORD& err) {
        Transaction t(FilesDb());
        if (::unlink(p.host.c_str()) != 0) {
            err = ce::Win32FromErrno(errno);
            return false;
        }
        StoredRemove(p.key, false);
        t.Commit();
        return true;
    });
    return done ? TRUE : Fail(error);
}

BOOL MoveFile(LPCWSTR from, LPCWSTR to) {
    MappedPath src, dst;
    struct stat st, dstSt;
    if (!Map(from, src) || !Existing(src, st) || !Map(to, dst)) return FALSE;
    bool dir = S_ISDIR(st.st_mode);
    if (src.isRoot || dst.isRoot || ce::IsMountedVolumeRoot(src.device))
        return Fail(ERROR_ACCESS_DENIED);
    if (ReadOnly(src, st)) return Fail(ERROR_ACCESS_DENIED);
    bool sameFile = StatPath(dst, dstSt) && dstSt.st_ino == st.st_ino && dstSt.st_dev == st.st_dev;
    if (!sameFile && StatPath(dst, dstSt)) return Fail(ERROR_ALREADY_EXISTS);
    if (!dst.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    if (dir && dst.key.compare(0, src.key.size() + 1, src.key + "\\") == 0)
        return Fail(ERROR_ACCESS_DENIED); // into itself
    // a change of spelling only renames to the name as given
    std::filesystem::path target = sameFile
                                       ? std::filesystem::path(dst.host).parent_path() / dst.leaf
                                       : std::filesystem::path(dst.host);
    BeforeChange(src, Change::Rename);
    DWORD error = 0;
    bool done = WhileUnopened(src.key, dir, error, [&](DWORD& err) {
        Transaction t(FilesDb());
        int rc = sameFile ? ::rename(src.host.c_str(), target.c_str())
                          : ::renameat2(AT_FDCWD, src.host.c_str(), AT_FDCWD, target.c_str(),
                                        RENAME_NOREPLACE);
        if (rc != 0) {
            err = errno == EEXIST ? ERROR_ALREADY_EXISTS : ce::Win32FromErrno(errno);
            return false;
        }
        if (dst.key != src.key) StoredRename(src.key, dst.key, dir);
        t.Commit();
        return true;
    });
    return done ? TRUE : Fail(error);
}

BOOL DeleteAndRenameFile(LPCWSTR to, LPCWSTR from) {
    MappedPath src, dst;
    struct stat st, dstSt;
    if (!Map(from, src) || !Existing(src, st) || !Map(to, dst) || !Existing(dst, dstSt))
        return FALSE;
    if (!S_ISREG(st.st_mode) || !S_ISREG(dstSt.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (dst.isRoot || ReadOnly(dst, dstSt)) return Fail(ERROR_ACCESS_DENIED);
    if (dstSt.st_ino == st.st_ino && dstSt.st_dev == st.st_dev) return Fail(ERROR_ACCESS_DENIED);
    // The old file's attributes and creation time stay with its name.
    DWORD keptAttributes = AttributesOf(dst, dstSt) & kStoredBits;
    std::uint64_t keptCreation = CreationOf(dst, dstSt);
    BeforeChange(dst, Change::Rename);
    DWORD error = 0;
    bool done = WhileUnopened(dst.key, false, error, [&](DWORD& err) {
        Transaction t(FilesDb());
        if (::rename(src.host.c_str(), dst.host.c_str()) != 0) {
            err = ce::Win32FromErrno(errno);
            return false;
        }
        StoredRemove(src.key, false);
        std::uint64_t identity = IdentityOf(dst.host);
        StoredSetAttributes(dst.key, identity, keptAttributes);
        StoredSetCreation(dst.key, identity, keptCreation);
        t.Commit();
        return true;
    });
    return done ? TRUE : Fail(error);
}

BOOL CopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    HANDLE in = CreateFile(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    auto source = ce::HandleAs<FileObject>(in);
    struct stat st;
    if (!source || ::fstat(source->fd(), &st) != 0) {
        CloseHandle(in);
        return Fail(ERROR_GEN_FAILURE);
    }
    DWORD attributes = AttributesOf(source->path(), st) & kStoredBits;
    HANDLE out =
        CreateFile(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                   attributes & ~FILE_ATTRIBUTE_READONLY, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(in);
        return Fail(error);
    }
    char buffer[65536];
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
            error =
                put != got && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
            break;
        }
    }
    bool ok = error == ERROR_SUCCESS;
    if (ok) {
        // the copy keeps the source's last write time and attributes
        FILETIME written = ToFileTime(FileTimeFromTimespec(st.st_mtim));
        SetFileTime(out, nullptr, nullptr, &written);
    }
    auto target = ce::HandleAs<FileObject>(out);
    ce::MappedPath targetPath = target ? target->path() : ce::MappedPath{};
    CloseHandle(out);
    CloseHandle(in);
    if (!ok) return Fail(error);
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        struct stat now;
        if (StatPath(targetPath, now))
            StoredSetAttributes(targetPath.key, IdentityOf(targetPath.host), attributes);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
