// Share modes between the threads and processes of one device root: every
// open of a device file is a row in files.db until its handle closes or its
// process dies.
#include "ce/files/internal.h"
#include "ce/runtime/process_id.h"

#include <csignal>
#include <fstream>
#include <sstream>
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

struct Row {
    std::int64_t id, pid, started;
    DWORD access, share;
};

// The live opens of key (or below it); rows of dead processes are dropped.
std::vector<Row> LiveRows(Db& db, const std::string& key, bool subtree) {
    std::vector<Row> rows, dead;
    sqlite3_stmt* q =
        db.Prepared("SELECT id, pid, started, access, share FROM shares WHERE key = ?1"
                    " OR (?2 AND substr(key, 1, length(?3)) = ?3)");
    if (!q) return rows;
    std::string prefix = key == "\\" ? key : key + "\\";
    sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 2, subtree ? 1 : 0);
    sqlite3_bind_text(q, 3, prefix.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) {
        Row r{sqlite3_column_int64(q, 0), sqlite3_column_int64(q, 1), sqlite3_column_int64(q, 2),
              static_cast<DWORD>(sqlite3_column_int64(q, 3)),
              static_cast<DWORD>(sqlite3_column_int64(q, 4))};
        (Alive(static_cast<pid_t>(r.pid), r.started) ? rows : dead).push_back(r);
    }
    sqlite3_reset(q);
    for (const Row& r : dead) {
        sqlite3_stmt* d = db.Prepared("DELETE FROM shares WHERE id = ?1");
        if (!d) break;
        sqlite3_bind_int64(d, 1, r.id);
        sqlite3_step(d);
        sqlite3_reset(d);
    }
    return rows;
}

} // namespace

bool ShareOpen(Db& db, const std::string& key, DWORD access, DWORD share, std::uint64_t& record,
               DWORD& error, const std::function<bool(DWORD& error)>& open) {
    record = 0;
    Transaction t(db);
    for (const Row& r : LiveRows(db, key, false)) {
        if (Conflicts(access, share, r.access, r.share)) {
            t.Commit(); // keep the clean-up of dead rows
            error = ERROR_SHARING_VIOLATION;
            return false;
        }
    }
    if (!open(error)) {
        t.Commit();
        return false;
    }
    if (sqlite3_stmt* q = db.Prepared("INSERT INTO shares(key, pid, started, access, share)"
                                      " VALUES(?1, ?2, ?3, ?4, ?5)")) {
        sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(q, 2, ce::ThisProcessId());
        sqlite3_bind_int64(q, 3, MyStart());
        sqlite3_bind_int64(q, 4, access);
        sqlite3_bind_int64(q, 5, share);
        if (sqlite3_step(q) == SQLITE_DONE)
            record = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(db.handle()));
        sqlite3_reset(q);
    }
    t.Commit();
    return true;
}

void ShareClose(Db& db, std::uint64_t record) {
    if (!record) return;
    std::lock_guard<std::recursive_mutex> guard(db.lock());
    sqlite3_stmt* q = db.Prepared("DELETE FROM shares WHERE id = ?1");
    if (!q) return;
    sqlite3_bind_int64(q, 1, static_cast<std::int64_t>(record));
    sqlite3_step(q);
    sqlite3_reset(q);
}

bool ShareBusy(const std::string& key, bool subtree) {
    Db& db = FilesDb();
    Transaction t(db);
    bool busy = !LiveRows(db, key, subtree).empty();
    t.Commit();
    return busy;
}

} // namespace ce::files
