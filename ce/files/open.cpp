// Opening device files: CreateFile's dispositions, read-only and share modes,
// and the table of named device files ("UIO1:").
#include "ce/files/internal.h"
#include "ce/runtime/process_id.h"

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace ce::files {

FileObject::FileObject(int fd, DWORD access, ShareRecord share, MappedPath path)
    : fd_(fd), access_(access), share_(std::move(share)), owner_(ce::ThisProcessId()),
      path_(std::move(path)) {}

FileObject::~FileObject() {
    Close();
}

void FileObject::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // a forked child holds a copy; the record is its parent's to drop
    if (owner_ == ce::ThisProcessId()) ShareClose(share_);
}

std::shared_ptr<FileObject> OpenDeviceFile(std::u16string_view device, const OpenRequest& request,
                                           bool& existed, DWORD& error) {
    existed = false;
    MappedPath p;
    if (!MapDevicePath(device, p, error)) return nullptr;
    if (p.isRoot) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    DWORD disposition = request.disposition;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool writes = request.access & (GENERIC_WRITE | GENERIC_ALL);
    int fd = -1;
    auto open = [&](DWORD& err) {
        struct stat st;
        bool exists = StatPath(p, st);
        existed = exists;
        if (exists && !S_ISREG(st.st_mode)) {
            err = ERROR_ACCESS_DENIED; // a folder is no file
            return false;
        }
        if (p.trailingSeparator) {
            err = ERROR_INVALID_NAME;
            return false;
        }
        if (!exists && !p.parentExists) {
            err = ERROR_PATH_NOT_FOUND;
            return false;
        }
        if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
            err = ERROR_FILE_NOT_FOUND;
            return false;
        }
        if (exists && disposition == CREATE_NEW) {
            err = ERROR_FILE_EXISTS;
            return false;
        }
        bool truncate =
            exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
        if (disposition == TRUNCATE_EXISTING && !writes) {
            err = ERROR_INVALID_PARAMETER;
            return false;
        }
        if (exists && (writes || truncate) && (AttributesOf(p, st) & FILE_ATTRIBUTE_READONLY)) {
            err = ERROR_ACCESS_DENIED;
            return false;
        }
        int flags = O_CLOEXEC | O_NOFOLLOW;
        bool reads = request.access & (GENERIC_READ | GENERIC_ALL);
        flags |=
            (writes || truncate || !exists) ? (reads || truncate ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (!exists) flags |= O_CREAT | O_EXCL;
        if (truncate) flags |= O_TRUNC;
        if (request.append) flags |= O_APPEND;
        fd = ::open(p.host.c_str(), flags, 0644);
        if (fd < 0) {
            err = Win32FromErrno(errno);
            return false;
        }
        if (!exists) {
            struct stat now;
            if (::fstat(fd, &now) == 0) {
                // Both rows in one commit.
                Transaction t(FilesDb());
                std::uint64_t identity = IdentityOf(fd);
                StoredSetCreation(p.key, identity, FileTimeFromTimespec(now.st_mtim));
                StoredSetAttributes(p.key, identity, request.attributes);
                t.Commit();
            }
        } else if (disposition == CREATE_ALWAYS && request.attributes) {
            // an overwrite adds the attributes given and keeps the others
            DWORD old = AttributesOf(p, st) & kStoredBits;
            StoredSetAttributes(p.key, IdentityOf(fd), old | request.attributes);
        }
        return true;
    };
    if (writes || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
        BeforeChange(p, Change::Open);
    ShareRecord record;
    if (!ShareOpen(p.key, request.access, request.share, record, error, open)) return nullptr;
    return std::make_shared<FileObject>(fd, request.access, std::move(record), std::move(p));
}

namespace {

struct DeviceTable {
    std::mutex lock;
    std::map<std::u16string, DeviceFileFactory> factories;
};

DeviceTable& Devices() {
    static DeviceTable* table = new DeviceTable;
    return *table;
}

std::u16string DeviceKey(std::u16string_view name) {
    if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
    return UpperName(name);
}

} // namespace

bool IsDeviceName(std::u16string_view path) {
    if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    return path.size() >= 2 && path.back() == u':' &&
           path.find_first_of(u"\\/") == std::u16string_view::npos;
}

std::shared_ptr<KernelObject> OpenDeviceName(std::u16string_view path, DWORD access, DWORD share,
                                             DWORD& error) {
    DeviceFileFactory factory;
    {
        DeviceTable& t = Devices();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.factories.find(DeviceKey(path));
        if (it != t.factories.end()) factory = it->second;
    }
    if (!factory) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    error = ERROR_GEN_FAILURE;
    return factory(access, share, error);
}

} // namespace ce::files

namespace ce {

void RegisterDeviceFile(std::u16string_view name, DeviceFileFactory factory) {
    auto& t = files::Devices();
    std::lock_guard<std::mutex> guard(t.lock);
    t.factories[files::DeviceKey(name)] = std::move(factory);
}

void UnregisterDeviceFile(std::u16string_view name) {
    auto& t = files::Devices();
    std::lock_guard<std::mutex> guard(t.lock);
    t.factories.erase(files::DeviceKey(name));
}

} // namespace ce

HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE) {
    using namespace ce::files;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view view = BoundedView(path);
    DWORD error = 0;
    if (IsDeviceName(view)) {
        auto object = OpenDeviceName(view, access, share, error);
        if (!object) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(ERROR_SUCCESS);
        return ce::NewHandle(std::move(object));
    }
    OpenRequest request;
    request.access = access;
    request.share = share;
    request.disposition = disposition;
    request.attributes = flagsAndAttributes & kStoredBits;
    bool existed = false;
    auto file = OpenDeviceFile(view, request, existed, error);
    if (!file) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = ce::NewHandle(std::move(file));
    bool reopened = existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}
