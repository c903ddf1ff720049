// Share modes between the threads and processes of one device root: every
// open of a device file holds a slot of "shares.map" in the device root until
// its handle closes or its process dies. Every process maps the file; an
// flock on it makes each check and the open that follows one step for all
// of them, so two processes cannot both pass.
#include "ce/device/root.h"
#include "ce/files/internal.h"
#include "ce/runtime/process_id.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ce::files {

namespace {

// The start time of a process (clock ticks since boot), 0 when it is gone or a
// zombie. Together with the pid it tells a live opener from a reused pid.
std::int64_t StartOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::int64_t start = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 3 && field == "Z") return 0;
        if (i == 22) start = std::stoll(field);
    }
    return start;
}

std::int64_t MyStart() {
    static pid_t pid = 0;
    static std::int64_t start = 0;
    if (pid != ce::ThisProcessId()) {
        pid = ce::ThisProcessId();
        start = StartOf(pid);
    }
    return start;
}

bool Alive(pid_t pid, std::int64_t started) {
    if (pid == ce::ThisProcessId()) return started == MyStart();
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    return StartOf(pid) == started;
}

bool Reads(DWORD access) {
    return access & (GENERIC_READ | GENERIC_ALL);
}
bool Writes(DWORD access) {
    return access & (GENERIC_WRITE | GENERIC_ALL);
}

// Opens without data access (attribute queries) neither block nor are blocked.
bool Conflicts(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare) {
    if (!(Reads(access) || Writes(access)) || !(Reads(otherAccess) || Writes(otherAccess)))
        return false;
    if (Reads(access) && !(otherShare & FILE_SHARE_READ)) return true;
    if (Writes(access) && !(otherShare & FILE_SHARE_WRITE)) return true;
    if (Reads(otherAccess) && !(share & FILE_SHARE_READ)) return true;
    if (Writes(otherAccess) && !(share & FILE_SHARE_WRITE)) return true;
    return false;
}

// One open. A slot is free while pid is 0; its owner fills it before it sets
// pid, so a process that dies half way leaves a free slot.
struct Slot {
    std::int64_t pid;
    std::int64_t started;
    std::uint32_t access, share, keyLength, unused;
    char key[kShareKeyBytes];
};
static_assert(sizeof(Slot) == 2048);
constexpr size_t kGrowSlots = 32;

bool Matches(const Slot& s, const std::string& key, const std::string& prefix, bool subtree) {
    std::string_view k(s.key, std::min<size_t>(s.keyLength, kShareKeyBytes));
    return k == key || (subtree && k.substr(0, prefix.size()) == prefix);
}

} // namespace

// shares.map of one device root as this process maps it.
class ShareTable {
  public:
    explicit ShareTable(const std::string& file) : path_(file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat now {};
        if (fd_ >= 0 && ::fstat(fd_, &now) == 0) {
            dev_ = now.st_dev;
            ino_ = now.st_ino;
        }
    }
    ~ShareTable() {
        if (slots_) ::munmap(slots_, count_ * sizeof(Slot));
        if (fd_ >= 0) ::close(fd_); // never unlocks: a forked copy's lock is its parent's
    }
    ShareTable(const ShareTable&) = delete;
    ShareTable& operator=(const ShareTable&) = delete;

    bool Usable() const { return fd_ >= 0; }
    bool Is(const std::string& file, const struct stat& st) const {
        return owner_ == ce::ThisProcessId() && path_ == file && dev_ == st.st_dev &&
               ino_ == st.st_ino;
    }

    // Runs f(slots, count) with the file locked between processes and mapped
    // in full.
    template <typename F> auto Locked(F f) {
        std::lock_guard<std::mutex> guard(lock_);
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        Remap();
        auto result = f();
        ::flock(fd_, LOCK_UN);
        return result;
    }
    // A free slot (growing the file when every slot holds a live open);
    // call inside Locked.
    Slot* FreeSlot() {
        for (size_t i = 0; i < count_; ++i)
            if (slots_[i].pid == 0) return &slots_[i];
        for (size_t i = 0; i < count_; ++i)
            if (!Alive(static_cast<pid_t>(slots_[i].pid), slots_[i].started)) {
                slots_[i].pid = 0;
                return &slots_[i];
            }
        size_t old = count_;
        // The new slots' blocks are taken with the growth: a sparse tail on
        // a full volume would end the process with SIGBUS when written.
        if (::posix_fallocate(fd_, 0, static_cast<off_t>((count_ + kGrowSlots) * sizeof(Slot))) !=
            0) {
            int undone = ::ftruncate(fd_, static_cast<off_t>(old * sizeof(Slot)));
            (void)undone; // the file keeps its old slots either way
            return nullptr;
        }
        Remap();
        return count_ > old ? &slots_[old] : nullptr;
    }
    Slot* begin() { return slots_; }
    Slot* end() { return slots_ + count_; }
    size_t IndexOf(const Slot* s) const { return static_cast<size_t>(s - slots_); }

    // Frees the slot of an open of this process. A single aligned store,
    // seen whole by every process, so it needs no lock between processes.
    void Release(size_t index) {
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= count_ || slots_[index].pid != ce::ThisProcessId()) return;
        __atomic_store_n(&slots_[index].pid, std::int64_t{0}, __ATOMIC_RELEASE);
    }

  private:
    // Follows the file's size: other processes may have grown it.
    void Remap() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return;
        size_t count = static_cast<size_t>(st.st_size) / sizeof(Slot);
        if (count == count_) return;
        if (slots_) ::munmap(slots_, count_ * sizeof(Slot));
        slots_ = nullptr;
        count_ = 0;
        if (count == 0) return;
        void* at =
            ::mmap(nullptr, count * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (at == MAP_FAILED) return;
        slots_ = static_cast<Slot*>(at);
        count_ = count;
    }

    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    pid_t owner_ = ce::ThisProcessId();
    std::mutex lock_;
    Slot* slots_ = nullptr;
    size_t count_ = 0;
};

namespace {

// The table of the current device root, kept while it is current or an open
// file holds it. A fork or a removed root gets a table of its own.
std::shared_ptr<ShareTable> CurrentTable() {
    static std::mutex lock;
    static auto* current = new std::shared_ptr<ShareTable>;
    // Built as text: a path splits itself into parts, and compares by them,
    // on every open.
    const std::string& root = DeviceRootText();
    std::string file = root;
    if (file.empty() || file.back() != '/') file += '/';
    file += "shares.map";
    struct stat st {};
    bool present = ::stat(file.c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(lock);
    if (present && *current && (*current)->Is(file, st)) return *current;
    auto table = std::make_shared<ShareTable>(file);
    if (!table->Usable()) return nullptr;
    *current = table;
    return table;
}

std::string PrefixOf(const std::string& key) {
    return key == "\\" ? key : key + "\\";
}

} // namespace

bool ShareOpen(const std::string& key, DWORD access, DWORD share, ShareRecord& record, DWORD& error,
               const std::function<bool(DWORD& error)>& open) {
    record = {};
    if (key.size() > kShareKeyBytes) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::shared_ptr<ShareTable> table = CurrentTable();
    if (!table) return open(error);
    return table->Locked([&] {
        for (Slot& s : *table) {
            if (s.pid == 0 || !Matches(s, key, key, false)) continue;
            if (!Alive(static_cast<pid_t>(s.pid), s.started)) {
                s.pid = 0;
                continue;
            }
            if (Conflicts(access, share, s.access, s.share)) {
                error = ERROR_SHARING_VIOLATION;
                return false;
            }
        }
        if (!open(error)) return false;
        if (Slot* s = table->FreeSlot()) {
            std::memcpy(s->key, key.data(), key.size());
            s->keyLength = static_cast<std::uint32_t>(key.size());
            s->access = access;
            s->share = share;
            s->started = MyStart();
            __atomic_store_n(&s->pid, std::int64_t{ce::ThisProcessId()}, __ATOMIC_RELEASE);
            record.table = table;
            record.index = table->IndexOf(s);
        }
        return true;
    });
}

void ShareClose(const ShareRecord& record) {
    if (record.table) record.table->Release(record.index);
}

bool WhileUnopened(const std::string& key, bool subtree, DWORD& error,
                   const std::function<bool(DWORD& error)>& act) {
    std::shared_ptr<ShareTable> table = CurrentTable();
    if (!table) return act(error);
    std::string prefix = PrefixOf(key);
    return table->Locked([&] {
        bool busy = false;
        for (Slot& s : *table) {
            if (s.pid == 0 || !Matches(s, key, prefix, subtree)) continue;
            if (Alive(static_cast<pid_t>(s.pid), s.started))
                busy = true;
            else
                s.pid = 0;
        }
        if (busy) {
            error = ERROR_SHARING_VIOLATION;
            return false;
        }
        return act(error);
    });
}

} // namespace ce::files
