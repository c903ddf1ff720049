// System store files: the records format, the whole-file write, the lock
// between processes, and the records of files read before.
#include "ce/crypto/crypt32_store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

namespace ce::crypt {

namespace {

void PutU32(Bytes& out, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
bool GetU32(const Bytes& in, size_t& pos, DWORD& v) {
    if (in.size() - pos < 4 || pos > in.size()) return false;
    v = DWORD(in[pos]) | DWORD(in[pos + 1]) << 8 | DWORD(in[pos + 2]) << 16 |
        DWORD(in[pos + 3]) << 24;
    pos += 4;
    return true;
}
bool GetBytes(const Bytes& in, size_t& pos, Bytes& out) {
    DWORD n;
    if (!GetU32(in, pos, n) || in.size() - pos < n) return false;
    out.assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
    pos += n;
    return true;
}

constexpr char kMagic[] = "TSCERTS1";

std::vector<Record> ParseRecords(const Bytes& data) {
    std::vector<Record> out;
    if (data.size() < 8 || std::memcmp(data.data(), kMagic, 8) != 0) return out;
    size_t pos = 8;
    while (pos < data.size()) {
        Record r;
        DWORD count;
        if (!GetBytes(data, pos, r.der) || !GetU32(data, pos, count)) break;
        bool ok = true;
        for (DWORD i = 0; i < count && ok; ++i) {
            DWORD id;
            Bytes value;
            ok = GetU32(data, pos, id) && GetBytes(data, pos, value);
            if (ok) r.props[id] = std::move(value);
        }
        if (!ok) break;
        out.push_back(std::move(r));
    }
    return out;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The records of a file as read, with the file kept open: while it is open
// its inode cannot go to another file, so the same device, inode, size and
// times are the same bytes. A file written in the last seconds before it was
// read is not kept: a write within the granularity of its time would leave
// that time as it was.
struct KeptFile {
    int fd = -1;
    struct stat st {};
    std::vector<Record> records;
};

constexpr size_t kMostKeptFiles = 32;
constexpr time_t kSettledSeconds = 2;

struct KeptFiles {
    std::mutex lock;
    std::map<std::string, KeptFile> files;
};

KeptFiles& Kept() {
    static auto* kept = new KeptFiles;
    return *kept;
}

void Keep(const std::filesystem::path& file, int fd, const struct stat& st,
          const std::vector<Record>& records) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool settled = st.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
    KeptFiles& k = Kept();
    std::lock_guard<std::mutex> guard(k.lock);
    auto old = k.files.find(file.string());
    if (old != k.files.end()) {
        ::close(old->second.fd);
        k.files.erase(old);
    }
    if (!settled) {
        ::close(fd);
        return;
    }
    if (k.files.size() >= kMostKeptFiles) {
        for (auto& [name, f] : k.files)
            ::close(f.fd);
        k.files.clear();
    }
    k.files[file.string()] = KeptFile{fd, st, records};
}

} // namespace

bool ReadKeptStoreFile(const std::filesystem::path& file, std::vector<Record>& out) {
    out.clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return errno == ENOENT; // an absent store is empty
    KeptFiles& k = Kept();
    std::lock_guard<std::mutex> guard(k.lock);
    auto it = k.files.find(file.string());
    if (it == k.files.end() || !SameFile(it->second.st, st)) return false;
    out = it->second.records;
    return true;
}

std::vector<Record> ReadStoreFile(const std::filesystem::path& file) {
    std::vector<Record> kept;
    if (ReadKeptStoreFile(file, kept) && !kept.empty()) return kept;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    Bytes data;
    bool whole = ::fstat(fd, &st) == 0;
    if (whole) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        whole = done == data.size();
        data.resize(done);
    }
    std::vector<Record> records = ParseRecords(data);
    if (whole)
        Keep(file, fd, st, records);
    else
        ::close(fd);
    return records;
}

void WriteStoreFile(const std::filesystem::path& file, const std::vector<Record>& records) {
    Bytes data(kMagic, kMagic + 8);
    for (const Record& r : records) {
        PutU32(data, static_cast<DWORD>(r.der.size()));
        data.insert(data.end(), r.der.begin(), r.der.end());
        PutU32(data, static_cast<DWORD>(r.props.size()));
        for (const auto& [id, value] : r.props) {
            PutU32(data, id);
            PutU32(data, static_cast<DWORD>(value.size()));
            data.insert(data.end(), value.begin(), value.end());
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path tmp = file;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    }
    std::filesystem::rename(tmp, file, ec);
}

StoreFileLock::StoreFileLock(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string lockName = file.string() + ".lock";
    fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

StoreFileLock::~StoreFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace ce::crypt
