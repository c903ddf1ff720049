// The low-level digest calls: they load no configuration, where the
// one-shot SHA256 fetches the digest and so loads OpenSSL's configuration.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ce/kernel/named.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ce::detail {

namespace {

constexpr std::uint32_t kRecordMagic = 0x4F424A31; // "OBJ1"
constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnershipByte = 1;
constexpr std::size_t kNameOffset = 512; // the name's UTF-8 text, for people looking

bool LockByte(int fd, off_t byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

std::string HashName(const std::string& utf8) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, utf8.data(), utf8.size());
    SHA256_Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Holds <root>/objects/.lock: no other process opens or closes an object.
class DeviceObjectsLock {
  public:
    explicit DeviceObjectsLock(const std::filesystem::path& dir) {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DeviceObjectsLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The named objects this process has open, by device root and name.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<SharedRecord>> open;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry; // outlives static teardown
    return *registry;
}

} // namespace

struct RecordAccess {
    static void SetMapping(SharedRecord& r, void* base, std::size_t size, int fd, bool named,
                           std::string key) {
        r.base_ = base;
        r.mapSize_ = size;
        r.fd_ = fd;
        r.named_ = named;
        r.key_ = std::move(key);
        r.refs_ = 1;
    }
    static int& Refs(SharedRecord& r) { return r.refs_; }
    static int& Fd(SharedRecord& r) { return r.fd_; }
    static const std::string& Key(SharedRecord& r) { return r.key_; }
};

SharedRecord::~SharedRecord() {
    if (base_) ::munmap(base_, mapSize_);
    if (fd_ >= 0) ::close(fd_);
}

bool SharedRecord::TryLockOwnership() {
    if (!named_) return true;
    if (fd_ < 0) return false;
    return LockByte(fd_, kOwnershipByte, F_WRLCK);
}

void SharedRecord::UnlockOwnership() {
    if (named_ && fd_ >= 0) LockByte(fd_, kOwnershipByte, F_UNLCK);
}

std::shared_ptr<SharedRecord> OpenNamed(NamedKind kind, LPCWSTR name, bool create,
                                        std::uint64_t dataSize,
                                        const std::function<std::shared_ptr<SharedRecord>()>& make,
                                        const std::function<void(RecordHeader&)>& init,
                                        bool* existed) {
    *existed = false;
    std::string utf8 = Utf16ToUtf8(View(name));
    std::filesystem::path dir = DeviceRoot() / "objects";
    std::string key = dir.string() + '\n' + utf8;

    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto it = reg.open.find(key);
    if (it != reg.open.end()) {
        if (it->second->Header()->kind != static_cast<std::uint32_t>(kind)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        ++RecordAccess::Refs(*it->second);
        *existed = true;
        return it->second;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    DeviceObjectsLock objectsLock(dir);
    if (!objectsLock.Ok()) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    std::filesystem::path file = dir / HashName(utf8);
    int fd = ::open(file.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ENOENT) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        } else {
            SetLastErrorFromErrno();
        }
        return nullptr;
    }
    bool alone = LockByte(fd, kPresenceByte, F_WRLCK);
    if (alone && !create) { // left behind by processes that are gone
        ::unlink(file.c_str());
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::uint64_t size = dataSize;
    if (alone) {
        // The record's blocks are taken now: a sparse file on a full volume
        // would end the process with SIGBUS at the first write into the
        // view. Without the space the object is not made (ERROR_DISK_FULL).
        int err = 0;
        if (::ftruncate(fd, 0) != 0 ||
            ::ftruncate(fd, static_cast<off_t>(kRecordHeaderSize + dataSize)) != 0)
            err = errno;
        else
            err = ::posix_fallocate(fd, 0, static_cast<off_t>(kRecordHeaderSize + dataSize));
        if (err != 0) {
            if (err == ENOSPC) {
                SetLastError(ERROR_DISK_FULL);
            } else {
                errno = err;
                SetLastErrorFromErrno();
            }
            ::unlink(file.c_str());
            ::close(fd);
            return nullptr;
        }
    } else {
        RecordHeader head{};
        if (::pread(fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
            head.magic != kRecordMagic) {
            // Another process is between creating and filling it: cannot
            // happen under the objects lock, so the file is not ours.
            ::close(fd);
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (head.kind != static_cast<std::uint32_t>(kind)) {
            ::close(fd);
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        size = head.dataSize;
    }
    std::size_t mapSize = kRecordHeaderSize + size;
    void* base = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        SetLastErrorFromErrno();
        if (alone) ::unlink(file.c_str());
        ::close(fd);
        return nullptr;
    }
    if (alone) {
        auto* head = static_cast<RecordHeader*>(base);
        head->kind = static_cast<std::uint32_t>(kind);
        head->dataSize = size;
        init(*head);
        std::size_t n = std::min(utf8.size(), kRecordHeaderSize - kNameOffset - 1);
        std::memcpy(static_cast<char*>(base) + kNameOffset, utf8.data(), n);
        head->magic = kRecordMagic;
    }
    LockByte(fd, kPresenceByte, F_RDLCK); // from exclusive to shared, or a new shared one
    std::shared_ptr<SharedRecord> record = make();
    RecordAccess::SetMapping(*record, base, mapSize, fd, true, key);
    reg.open.emplace(key, record);
    *existed = !alone;
    return record;
}

std::shared_ptr<SharedRecord>
MakeUnnamed(NamedKind kind, std::uint64_t dataSize,
            const std::function<std::shared_ptr<SharedRecord>()>& make,
            const std::function<void(RecordHeader&)>& init) {
    std::size_t mapSize = kRecordHeaderSize + dataSize;
    void* base =
        ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* head = static_cast<RecordHeader*>(base);
    head->kind = static_cast<std::uint32_t>(kind);
    head->dataSize = dataSize;
    init(*head);
    head->magic = kRecordMagic;
    std::shared_ptr<SharedRecord> record = make();
    RecordAccess::SetMapping(*record, base, mapSize, -1, false, {});
    return record;
}

void RetainRecord(const std::shared_ptr<SharedRecord>& record) {
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    ++RecordAccess::Refs(*record);
}

void ReleaseRecord(const std::shared_ptr<SharedRecord>& record) {
    if (!record) return;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (--RecordAccess::Refs(*record) > 0 || !record->Named()) return;
    reg.open.erase(RecordAccess::Key(*record));
    std::string key = RecordAccess::Key(*record);
    std::filesystem::path dir = key.substr(0, key.find('\n'));
    DeviceObjectsLock objectsLock(dir);
    std::lock_guard<std::mutex> recordGuard(record->lock);
    int& fd = RecordAccess::Fd(*record);
    // The last process to close removes the record; the name is then free.
    if (LockByte(fd, kPresenceByte, F_WRLCK)) {
        std::string utf8 = key.substr(key.find('\n') + 1);
        ::unlink((dir / HashName(utf8)).c_str());
    }
    ::close(fd); // drops this process's locks, an owned mutex's included
    fd = -1;
}

} // namespace ce::detail
