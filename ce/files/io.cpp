// Reading, writing, seeking and the times of open device files.
#include "ce/files/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ce::files::FileObject;

std::shared_ptr<FileObject> Open(HANDLE h) {
    auto f = ce::HandleAs<FileObject>(h);
    if (!f || f->fd() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return f;
}

bool Writes(const FileObject& f) {
    return f.access() & (GENERIC_WRITE | GENERIC_ALL);
}
bool Reads(const FileObject& f) {
    return f.access() & (GENERIC_READ | GENERIC_ALL);
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    auto f = Open(file);
    if (!f) return FALSE;
    if (!Reads(*f)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < toRead) {
        ssize_t n = ::read(f->fd(), out + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            ce::SetLastErrorFromErrno();
            return FALSE;
        }
        if (n == 0) break; // end of file: a short count, still success
        done += static_cast<DWORD>(n);
    }
    if (read) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    if (written) *written = 0;
    auto f = Open(file);
    if (!f) return FALSE;
    if (!Writes(*f)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ce::files::BeforeChange(f->path(), ce::files::Change::Write,
                            std::string_view(static_cast<const char*>(buffer), toWrite));
    DWORD done = 0;
    auto* in = static_cast<const char*>(buffer);
    while (done < toWrite) {
        ssize_t n = ::write(f->fd(), in + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            ce::SetLastErrorFromErrno();
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto f = Open(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    // without a high word the distance is a signed 32-bit number
    std::int64_t move =
        distanceHigh ? static_cast<std::int64_t>(
                           (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                           static_cast<DWORD>(distance))
                     : static_cast<std::int64_t>(distance);
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off_t base = 0;
    if (whence == SEEK_CUR) base = ::lseek(f->fd(), 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat st;
        base = ::fstat(f->fd(), &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) {
        ce::SetLastErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t target = static_cast<std::int64_t>(base) + move;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER); // cannot be told apart from the failure value
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(f->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        ce::SetLastErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    auto f = Open(file);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        ce::SetLastErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = Open(file);
    if (!f) return FALSE;
    if (!Writes(*f)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    off_t at = ::lseek(f->fd(), 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(f->fd(), at) != 0) {
        ce::SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Writes go to the host file at once, so every process sees them and they
// outlive the writer: there is nothing left to hand over. Forcing them on to
// the disk is not part of what the device promises here, and would cost a
// disk round trip per log line.
BOOL FlushFileBuffers(HANDLE file) {
    return Open(file) ? TRUE : FALSE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
    using namespace ce::files;
    auto f = Open(file);
    if (!f) return FALSE;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        ce::SetLastErrorFromErrno();
        return FALSE;
    }
    if (creation) *creation = ToFileTime(CreationOf(f->path(), st));
    if (access) *access = ToFileTime(FileTimeFromTimespec(st.st_atim));
    if (write) *write = ToFileTime(FileTimeFromTimespec(st.st_mtim));
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write) {
    using namespace ce::files;
    auto f = Open(file);
    if (!f) return FALSE;
    if (!Writes(*f)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // a null time or a zero time leaves that time as it is
    auto given = [](const FILETIME* t) { return t && (t->dwLowDateTime || t->dwHighDateTime); };
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (given(access)) times[0] = TimespecFromFileTime(Ticks(*access));
    if (given(write)) times[1] = TimespecFromFileTime(Ticks(*write));
    if ((given(access) || given(write)) && ::futimens(f->fd(), times) != 0) {
        ce::SetLastErrorFromErrno();
        return FALSE;
    }
    if (given(creation)) {
        struct stat st;
        if (::fstat(f->fd(), &st) != 0) {
            ce::SetLastErrorFromErrno();
            return FALSE;
        }
        StoredSetCreation(f->path().key, IdentityOf(f->fd()), Ticks(*creation));
    }
    return TRUE;
}
