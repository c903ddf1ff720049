// files.db in the device root: the attribute store.
#include "ce/device/root.h"
#include "ce/testing/volatile_stores.h"
#include "ce/runtime/process_id.h"
#include "ce/files/internal.h"
#include "ce/files/shared_count.h"
#include "ce/runtime/case_fold.h"
#include "ce/runtime/text.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace ce::files {

namespace {

const char* kSchema = "CREATE TABLE IF NOT EXISTS attributes("
                      " key TEXT PRIMARY KEY, inode INTEGER NOT NULL,"
                      " bits INTEGER NOT NULL DEFAULT 0, creation INTEGER);";

// A store written under an older fold of names may hold keys that lookups no
// longer compute: each key that is not the fold of itself gets that fold (the
// fold of a folded path is the path's fold). When another row already holds
// it, the old row stays as it was. ASCII paths fold as before, so a store of
// ASCII names is left untouched.
void Refold(sqlite3* db, const char* table) {
    std::vector<std::pair<std::string, std::string>> stale;
    sqlite3_stmt* q = nullptr;
    std::string select = std::string("SELECT DISTINCT key FROM ") + table;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &q, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        std::string key = text ? text : "";
        std::string fold = Utf16ToUtf8(UpperName(Utf8ToUtf16(key)));
        if (fold != key) stale.emplace_back(key, std::move(fold));
    }
    sqlite3_finalize(q);
    std::string update = std::string("UPDATE OR IGNORE ") + table + " SET key = ?1 WHERE key = ?2";
    for (const auto& [key, fold] : stale) {
        if (sqlite3_prepare_v2(db, update.c_str(), -1, &q, nullptr) != SQLITE_OK) return;
        sqlite3_bind_text(q, 1, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_step(q);
        sqlite3_finalize(q);
    }
}

int FoldVersion(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) != SQLITE_OK) return 0;
    int version = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : 0;
    sqlite3_finalize(q);
    return version;
}

} // namespace

// The count lives in its own small file, so that SQLite's files stay its own.
Db::Db(const std::filesystem::path& file)
    : changes_(MapSharedCount(file.parent_path() / "files.changes")) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, 30000);
    Exec("PRAGMA journal_mode=WAL");
    Exec(VolatileStores() ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL");
    Exec(kSchema);
    if (FoldVersion(db_) < kStoredFoldVersion && Exec("BEGIN IMMEDIATE")) {
        MovingChanges moving(*this);
        Refold(db_, "attributes");
        Exec(("PRAGMA user_version = " + std::to_string(kStoredFoldVersion)).c_str());
        Exec("COMMIT");
    }
}

Db::~Db() {
    for (auto& [sql, st] : prepared_)
        sqlite3_finalize(st);
    if (db_) sqlite3_close(db_);
    UnmapSharedCount(changes_);
}

bool Db::Changes(std::uint64_t& now) const {
    if (!changes_) return false;
    now = std::atomic_ref<std::uint64_t>(*changes_).load(std::memory_order_acquire);
    return true;
}

void Db::MoveChanges() {
    if (changes_) std::atomic_ref<std::uint64_t>(*changes_).fetch_add(1, std::memory_order_acq_rel);
}

sqlite3_stmt* Db::Prepared(const char* sql) {
    if (!db_) return nullptr;
    sqlite3_stmt*& st = prepared_[sql];
    if (!st &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        st = nullptr;
        return nullptr;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
}

bool Db::Run(const char* sql) {
    sqlite3_stmt* st = Prepared(sql);
    if (!st) return false;
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool Db::Exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Db& FilesDb() {
    struct Slot {
        std::filesystem::path file;
        pid_t pid;
        Db* db;
    };
    static std::mutex lock;
    static std::map<std::string, Slot>* open = new std::map<std::string, Slot>;
    const std::string& root = DeviceRootText();
    std::lock_guard<std::mutex> guard(lock);
    auto it = open->find(root);
    if (it != open->end() && it->second.pid == ce::ThisProcessId()) return *it->second.db;
    std::filesystem::path file = std::filesystem::path(root) / "files.db";
    // A connection must not cross a fork: the child opens its own and leaves
    // the parent's alone. Connections live as long as the process, because
    // callers may hold on to them.
    Db* db = new Db(file);
    (*open)[root] = Slot{file, ce::ThisProcessId(), db};
    return *db;
}

// The count of changes moves at the start and once more at the end, after
// the commit: the writes inside move it too, but before the commit.
Transaction::Transaction(Db& db) : db_(db), guard_(db.lock()) {
    db_.MoveChanges();
    open_ = db_.Run("BEGIN IMMEDIATE");
    if (!open_) db_.MoveChanges();
}

Transaction::~Transaction() {
    if (!open_) return;
    db_.Run("ROLLBACK");
    db_.MoveChanges();
}

bool Transaction::Commit() {
    if (!open_) return false;
    open_ = false;
    bool committed = db_.Run("COMMIT");
    if (!committed) db_.Run("ROLLBACK");
    db_.MoveChanges();
    return committed;
}

} // namespace ce::files
