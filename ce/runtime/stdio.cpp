// _wfopen on device files: a FILE* over the stand-in's open file, through
// fopencookie, with the device's text-mode line ends.
#include "ce/runtime/stdio.h"

#include "ce/device/root.h"
#include "ce/files/internal.h"
#include "ce/runtime/text.h"
#include "ce/runtime/wstring.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

using ce::files::FileObject;

int ErrnoFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EINVAL;
    }
}

struct Stream {
    std::shared_ptr<FileObject> file;
    bool text = false;
    std::string ahead; // text mode: raw bytes read but not yet handed out
    size_t at = 0;
    // Test hook: operations that fail on this file (FailingOperations).
    bool failRead = false;
    bool failWrite = false;
    bool failSeek = false;

    // Gives the read-ahead back to the file, so its position is the stream's.
    bool DropAhead() {
        off_t back = static_cast<off_t>(ahead.size() - at);
        ahead.clear();
        at = 0;
        return back == 0 || ::lseek(file->fd(), -back, SEEK_CUR) >= 0;
    }
    bool Fill(bool keepLast) {
        std::string keep = keepLast ? ahead.substr(at) : std::string();
        char buf[4096];
        ssize_t n;
        do
            n = ::read(file->fd(), buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        ahead = keep + std::string(buf, static_cast<size_t>(n));
        at = 0;
        return true;
    }
};

ssize_t Read(void* cookie, char* out, size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    if (s->failRead) {
        SetLastError(ERROR_READ_FAULT);
        errno = EIO;
        return -1;
    }
    if (!s->text) {
        ssize_t n;
        do
            n = ::read(s->file->fd(), out, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) ce::SetLastErrorFromErrno();
        return n;
    }
    size_t done = 0;
    while (done < size) {
        if (s->at == s->ahead.size()) {
            errno = 0;
            if (!s->Fill(false)) {
                if (errno && !done) {
                    ce::SetLastErrorFromErrno();
                    return -1;
                }
                break;
            }
        }
        char c = s->ahead[s->at];
        if (c == '\r') {
            if (s->at + 1 == s->ahead.size() && !s->Fill(true)) {
                out[done++] = '\r'; // a CR at the very end stays
                ++s->at;
                continue;
            }
            if (s->ahead[s->at + 1] == '\n') {
                out[done++] = '\n';
                s->at += 2;
                continue;
            }
        }
        out[done++] = c;
        ++s->at;
    }
    return static_cast<ssize_t>(done);
}

ssize_t Write(void* cookie, const char* in, size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    if (s->failWrite) {
        SetLastError(ERROR_WRITE_FAULT);
        errno = EIO;
        return -1;
    }
    if (!s->DropAhead()) return -1;
    ce::files::BeforeChange(s->file->path(), ce::files::Change::Write, std::string_view(in, size));
    std::string translated;
    const char* data = in;
    size_t length = size;
    if (s->text) {
        translated.reserve(size + size / 16);
        for (size_t i = 0; i < size; ++i) {
            if (in[i] == '\n') translated += '\r';
            translated += in[i];
        }
        data = translated.data();
        length = translated.size();
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(s->file->fd(), data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ce::SetLastErrorFromErrno();
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int Seek(void* cookie, off64_t* position, int whence) {
    auto* s = static_cast<Stream*>(cookie);
    if (s->failSeek) {
        SetLastError(ERROR_READ_FAULT);
        errno = EIO;
        return -1;
    }
    off_t pending = static_cast<off_t>(s->ahead.size() - s->at);
    s->ahead.clear();
    s->at = 0;
    off_t target = *position;
    if (whence == SEEK_CUR) target -= pending;
    off_t r = ::lseek(s->file->fd(), target, whence);
    if (r < 0) {
        ce::SetLastErrorFromErrno();
        return -1;
    }
    *position = r;
    return 0;
}

int Close(void* cookie) {
    auto* s = static_cast<Stream*>(cookie);
    s->file->Close();
    delete s;
    return 0;
}

// Test hook: device files whose reads, writes or seeks fail, named in
// profile.ini as
//   [Files]
//   FailRead=\data\a.bin;\other
//   FailWrite=...
//   FailSeek=...
bool Listed(const std::string& list, const WCHAR* path) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        std::string name = list.substr(start, end == std::string::npos ? end : end - start);
        if (!name.empty() && _wcsicmp(ce::Utf8ToUtf16(name).c_str(), path) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

FILE* Fail(DWORD error) {
    SetLastError(error);
    errno = ErrnoFor(error);
    return nullptr;
}

} // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    using namespace ce::files;
    if (!path || !mode) return Fail(ERROR_INVALID_PARAMETER);
    OpenRequest request;
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::u16string_view m(mode);
    if (m.empty()) return Fail(ERROR_INVALID_PARAMETER);
    bool plus = false, binary = false;
    for (char16_t c : m.substr(1)) {
        if (c == u'+')
            plus = true;
        else if (c == u'b')
            binary = true;
        else if (c == u't' || c == u'c' || c == u'n')
            continue;
        else
            return Fail(ERROR_INVALID_PARAMETER);
    }
    const char* cmode;
    switch (m[0]) {
    case u'r':
        request.access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
        request.disposition = OPEN_EXISTING;
        cmode = plus ? "r+" : "r";
        break;
    case u'w':
        request.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
        request.disposition = CREATE_ALWAYS;
        cmode = plus ? "w+" : "w";
        break;
    case u'a':
        request.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
        request.disposition = OPEN_ALWAYS;
        request.append = true;
        cmode = plus ? "a+" : "a";
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    bool existed = false;
    DWORD error = 0;
    auto file = OpenDeviceFile(BoundedView(path), request, existed, error);
    if (!file) return Fail(error);
    auto* stream = new Stream;
    stream->file = std::move(file);
    stream->text = !binary;
    // The three lists from one look at profile.ini.
    const std::string_view keys[] = {"FailRead", "FailWrite", "FailSeek"};
    std::string lists[3];
    ce::ProfileGetEach("Files", keys, lists, 3);
    stream->failRead = Listed(lists[0], path);
    stream->failWrite = Listed(lists[1], path);
    stream->failSeek = Listed(lists[2], path);
    FILE* f = fopencookie(stream, cmode, cookie_io_functions_t{Read, Write, Seek, Close});
    if (!f) {
        stream->file->Close();
        delete stream;
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // Unbuffered in text mode: the C library's position then stays the
    // file's (its buffer would hold translated bytes).
    if (stream->text) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

WCHAR* fgetws(WCHAR* buffer, int count, FILE* stream) {
    if (!buffer || count <= 0 || !stream) return nullptr;
    int n = 0;
    while (n < count - 1) {
        int c = std::fgetc(stream);
        if (c == EOF) break;
        buffer[n++] = ce::AnsiCharFor(static_cast<unsigned char>(c));
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    buffer[n] = 0;
    return buffer;
}

int fputws(const WCHAR* text, FILE* stream) {
    if (!text || !stream) return EOF;
    std::string bytes = ce::Utf16ToAnsi(ce::View(text));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        return EOF;
    return 0;
}

int _wremove(const WCHAR* path) {
    if (DeleteFile(path)) return 0;
    errno = ErrnoFor(GetLastError());
    return -1;
}

int _wrename(const WCHAR* from, const WCHAR* to) {
    if (MoveFile(from, to)) return 0;
    errno = ErrnoFor(GetLastError());
    return -1;
}
