// Attributes and creation times the host cannot hold, kept in files.db by the
// folded device path and tied to the host inode.
#include "ce/files/internal.h"

#include <algorithm>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>

namespace ce::files {

namespace {

constexpr std::uint64_t kEpochDifference = 11644473600ull; // 1601 to 1970, seconds

// A literal statement of the connection, used under its lock.
class Statement {
  public:
    Statement(Db& db, const char* sql) : guard_(db.lock()), st_(db.Prepared(sql)) {}
    ~Statement() {
        if (st_) sqlite3_reset(st_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& Text(int i, const std::string& s) {
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Int(int i, std::int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    bool Step() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
    bool Run() {
        if (!st_) return false;
        int rc = sqlite3_step(st_);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    std::int64_t Column(int i) { return sqlite3_column_int64(st_, i); }
    bool IsNull(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

  private:
    std::lock_guard<std::recursive_mutex> guard_;
    sqlite3_stmt* st_ = nullptr;
};

} // namespace

std::uint64_t FileTimeFromTimespec(const struct timespec& ts) {
    std::int64_t secs =
        static_cast<std::int64_t>(ts.tv_sec) + static_cast<std::int64_t>(kEpochDifference);
    if (secs < 0) return 0;
    return static_cast<std::uint64_t>(secs) * 10000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

struct timespec TimespecFromFileTime(std::uint64_t ticks) {
    struct timespec ts;
    std::int64_t secs = static_cast<std::int64_t>(ticks / 10000000ull) -
                        static_cast<std::int64_t>(kEpochDifference);
    ts.tv_sec = static_cast<time_t>(secs);
    ts.tv_nsec = static_cast<long>((ticks % 10000000ull) * 100);
    return ts;
}

namespace {

std::uint64_t Identity(int dirfd, const char* path, int flags) {
    struct statx sx;
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return 0;
    std::uint64_t id = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        std::uint64_t birth =
            static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec;
        id ^= birth * 0x9E3779B97F4A7C15ull;
    }
    return id & 0x7FFFFFFFFFFFFFFFull; // fits SQLite's signed integers
}

} // namespace

std::uint64_t IdentityOf(const std::string& host) {
    return Identity(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::uint64_t IdentityOf(int fd) {
    return Identity(fd, "", AT_EMPTY_PATH);
}

namespace {

// A row as read (or its absence), with the count of changes it was read at.
struct KeptRow {
    std::uint64_t at = 0;
    bool found = false;
    std::uint64_t inode = 0;
    DWORD bits = 0;
    std::optional<std::uint64_t> creation;
};
constexpr size_t kMostKeptRows = 4096;

// The rows of each store of this process; used under the store's lock.
std::unordered_map<std::string, KeptRow>& KeptRows(const Db& db) {
    static auto* kept = new std::map<const Db*, std::unordered_map<std::string, KeptRow>>;
    return (*kept)[&db];
}

} // namespace

Stored StoredGet(const std::string& key, const std::string& host) {
    Db& db = FilesDb();
    std::lock_guard<std::recursive_mutex> guard(db.lock());
    // The count is read before the row: a write that ends after this moves it.
    std::uint64_t now = 0;
    bool counted = db.Changes(now);
    auto& rows = KeptRows(db);
    auto kept = counted ? rows.find(key) : rows.end();
    KeptRow row;
    if (kept != rows.end() && kept->second.at == now) {
        row = kept->second;
    } else {
        Statement q(db, "SELECT inode, bits, creation FROM attributes WHERE key = ?1");
        q.Text(1, key);
        row.at = now;
        row.found = q.Step();
        if (row.found) {
            row.inode = static_cast<std::uint64_t>(q.Column(0));
            row.bits = static_cast<DWORD>(q.Column(1));
            if (!q.IsNull(2)) row.creation = static_cast<std::uint64_t>(q.Column(2));
        }
        if (counted) {
            if (rows.size() >= kMostKeptRows) rows.clear();
            rows[key] = row;
        }
    }
    Stored out;
    if (!row.found) return out;
    // the host file's identity only for a row to check it against
    if (row.inode != IdentityOf(host)) return out; // left by another file
    out.attributes = row.bits & kStoredBits;
    out.creation = row.creation;
    return out;
}

void StoredSetAttributes(const std::string& key, std::uint64_t inode, DWORD attributes) {
    Db& db = FilesDb();
    std::lock_guard<std::recursive_mutex> guard(db.lock());
    MovingChanges moving(db);
    Statement q(db, "INSERT INTO attributes(key, inode, bits) VALUES(?1, ?2, ?3)"
                    " ON CONFLICT(key) DO UPDATE SET bits = excluded.bits,"
                    " creation = CASE WHEN inode = excluded.inode THEN creation END,"
                    " inode = excluded.inode");
    q.Text(1, key).Int(2, static_cast<std::int64_t>(inode)).Int(3, attributes & kStoredBits).Run();
}

void StoredSetCreation(const std::string& key, std::uint64_t inode, std::uint64_t creation) {
    Db& db = FilesDb();
    std::lock_guard<std::recursive_mutex> guard(db.lock());
    MovingChanges moving(db);
    Statement q(db, "INSERT INTO attributes(key, inode, creation) VALUES(?1, ?2, ?3)"
                    " ON CONFLICT(key) DO UPDATE SET creation = excluded.creation,"
                    " bits = CASE WHEN inode = excluded.inode THEN bits ELSE 0 END,"
                    " inode = excluded.inode");
    q.Text(1, key)
        .Int(2, static_cast<std::int64_t>(inode))
        .Int(3, static_cast<std::int64_t>(creation))
        .Run();
}

namespace {

// The keys below a folder's key begin with prefix (the key and a
// separator): in byte order they run from prefix up to, not including, the
// prefix with its last byte one higher. A range the key's index finds, where
// a test of each key's start reads the whole table.
std::string PrefixEnd(std::string prefix) {
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

} // namespace

void StoredRemove(const std::string& key, bool subtree) {
    Db& db = FilesDb();
    std::lock_guard<std::recursive_mutex> guard(db.lock());
    MovingChanges moving(db);
    Statement q(db, "DELETE FROM attributes WHERE key = ?1");
    q.Text(1, key).Run();
    if (!subtree) return;
    std::string prefix = key == "\\" ? key : key + "\\";
    Statement below(db, "DELETE FROM attributes WHERE key >= ?1 AND key < ?2");
    below.Text(1, prefix).Text(2, PrefixEnd(prefix)).Run();
}

void StoredRename(const std::string& from, const std::string& to, bool subtree) {
    Db& db = FilesDb();
    Transaction t(db);
    StoredRemove(to, true);
    Statement q(db, "UPDATE attributes SET key = ?2 WHERE key = ?1");
    q.Text(1, from).Text(2, to).Run();
    if (subtree) {
        std::string prefix = from + "\\";
        Statement below(db, "UPDATE attributes SET key = ?3 || substr(key, length(?1))"
                            " WHERE key >= ?1 AND key < ?2");
        below.Text(1, prefix).Text(2, PrefixEnd(prefix)).Text(3, to).Run();
    }
    t.Commit();
}

DWORD AttributesOf(const MappedPath& path, const struct stat& st) {
    DWORD a = 0;
    bool dir = S_ISDIR(st.st_mode);
    if (dir) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!path.isRoot) a |= StoredGet(path.key, path.host).attributes;
    if (dir) {
        a &= ~FILE_ATTRIBUTE_TEMPORARY; // only mounted volumes carry it
        if (IsMountedVolumeRoot(path.device)) a |= FILE_ATTRIBUTE_TEMPORARY;
    }
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

std::uint64_t CreationOf(const MappedPath& path, const struct stat& st) {
    Stored s = StoredGet(path.key, path.host);
    return s.creation ? *s.creation : FileTimeFromTimespec(st.st_mtim);
}

} // namespace ce::files
