#include "ce/registry/store.h"
#include "ce/registry/batch_rows.h"
#include "ce/testing/volatile_stores.h"

#include "ce/device/root.h"
#include "ce/files/shared_count.h"
#include "ce/runtime/errors.h"
#include "ce/registry/keys.h"
#include "ce/registry/paths.h"
#include "ce/runtime/process_id.h"
#include "ce/runtime/case_fold.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ce::reg {

struct Session {
    // A walk's position: entry index maps to row id, as long as the database
    // is the one it was read from (no commit by any connection since).
    struct Position {
        DWORD index = 0;
        std::int64_t id = 0;
        unsigned dataVersion = 0;
        sqlite3_int64 changes = 0;
    };
    std::map<std::pair<KeyId, bool>, Position> walks;
    // The last two keys found to exist in the current transaction: in a
    // read that nobody has written since, or in a batch that has deleted no
    // key since, they still exist. Two, so that a walk that turns between a
    // key and its subkeys (an import) looks neither up again.
    KeyId existing = 0;
    KeyId existingBefore = 0;
    // The counts of one key, read in the current read transaction, which
    // nobody has written since (a batch keeps none).
    KeyId counted = 0;
    KeyInfo counts;
    bool keepsCounts = false;
    void Forget() {
        existing = 0;
        existingBefore = 0;
        counted = 0;
    }
    // By the address of their text, which is a literal.
    std::map<const char*, sqlite3_stmt*> statements;
    // What the open batch made, and the rows it holds back.
    BatchRows rows;
    // The ids of the subtree a deletion gathers, its room kept between
    // deletions.
    std::vector<KeyId> tree;

    ~Session() {
        for (auto& [sql, st] : statements)
            sqlite3_finalize(st);
    }
};

namespace {

const char kSchema[] = "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);"
                       "CREATE INDEX IF NOT EXISTS keys_by_order ON keys(parent, id);"
                       "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
                       " type INTEGER NOT NULL, data BLOB NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);"
                       "CREATE INDEX IF NOT EXISTS vals_by_order ON vals(key, id);";

void Check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw StoreError{rc};
}

// A failed write's result: a store whose volume is full gives
// ERROR_DISK_FULL, any other failure ERROR_CANTWRITE.
LONG WriteFailure(const StoreError& e) {
    return (e.code & 0xFF) == SQLITE_FULL ? ERROR_DISK_FULL : ERROR_CANTWRITE;
}

// A value's bytes as a view, valid while the value is.
std::string_view ValueView(sqlite3_value* value) {
    auto p = static_cast<const char*>(sqlite3_value_blob(value));
    int n = sqlite3_value_bytes(value);
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

// A stored name into out, whose room is kept from call to call.
void ValueNameInto(sqlite3_value* value, std::u16string& out) {
    std::string_view bytes = ValueView(value);
    out.resize(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
}

class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) { Check(sqlite3_prepare_v2(db, sql, -1, &st_, nullptr)); }
    // A statement of a literal text, prepared once per connection.
    Stmt(sqlite3* db, Session* session, const char* sql) : session_(session) {
        sqlite3_stmt*& kept = session->statements[sql];
        if (!kept)
            Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr));
        st_ = kept;
    }
    ~Stmt() {
        if (!session_) {
            sqlite3_finalize(st_);
            return;
        }
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Int(int at, std::int64_t v) {
        Check(sqlite3_bind_int64(st_, at, v));
        return *this;
    }
    // Zero-length blobs are bound as empty blobs, never as NULL.
    Stmt& Bytes(int at, const void* p, size_t n) {
        if (n == 0)
            Check(sqlite3_bind_zeroblob(st_, at, 0));
        else
            Check(sqlite3_bind_blob64(st_, at, p, n, SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& Name(int at, std::u16string_view s) { return Bytes(at, s.data(), s.size() * 2); }
    Stmt& Folded(int at, std::u16string_view s) {
        std::u16string f = FoldName(s);
        return Bytes(at, f.data(), f.size() * 2);
    }
    // Starts the statement again, its bindings kept until they are bound anew.
    Stmt& Again() {
        sqlite3_reset(st_);
        return *this;
    }
    bool Row() {
        int rc = sqlite3_step(st_);
        Check(rc);
        return rc == SQLITE_ROW;
    }
    std::int64_t ColInt(int i) { return sqlite3_column_int64(st_, i); }
    std::vector<BYTE> ColBytes(int i) {
        std::string_view bytes = ColView(i);
        return std::vector<BYTE>(bytes.begin(), bytes.end());
    }
    sqlite3_stmt* Handle() { return st_; }
    // Views into the current row, valid until the next step.
    std::string_view ColView(int i) { return ValueView(Value(i)); }
    // A name into out, whose room is kept from row to row.
    void ColNameInto(int i, std::u16string& out) { ValueNameInto(Value(i), out); }
    // A column's value, valid until the next step. Read without SQLite's
    // own lock of the connection, which is opened without one: each use
    // holds the connection's lock instead.
    sqlite3_value* Value(int i) { return sqlite3_column_value(st_, i); }
    std::u16string ColName(int i) {
        std::u16string s;
        ColNameInto(i, s);
        return s;
    }

  private:
    sqlite3_stmt* st_ = nullptr;
    Session* session_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A store written under an older fold of names may hold keys that lookups no
// longer compute: each row whose key is not its name's fold gets the fold.
// When a sibling already holds that fold (two names the older fold told
// apart), the row keeps its old key: it is still listed, and lookups by name
// find the sibling. ASCII names fold as before, so a store of ASCII names is
// left untouched.
void Refold(sqlite3* db, const char* table) {
    std::vector<std::pair<std::int64_t, std::u16string>> stale;
    {
        Stmt s(db, (std::string("SELECT id, name, fold FROM ") + table + " ORDER BY id").c_str());
        while (s.Row()) {
            std::u16string fold = FoldName(s.ColName(1));
            if (fold != s.ColName(2)) stale.emplace_back(s.ColInt(0), std::move(fold));
        }
    }
    for (const auto& [id, fold] : stale) {
        Stmt u(db,
               (std::string("UPDATE OR IGNORE ") + table + " SET fold = ? WHERE id = ?").c_str());
        u.Bytes(1, fold.data(), fold.size() * 2).Int(2, id).Row();
    }
}

// One connection per database and process. A child made by fork must not use
// its parent's connection, and a database file replaced under the same name
// needs a new one.
struct Connection {
    sqlite3* db = nullptr;
    pid_t pid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::mutex lock;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::shared_ptr<ChangeCount> changes;
    // A read transaction left open between calls, and the change count it
    // was begun at: while the count stands there, nobody has written since,
    // so the next read goes on in it without a lock or a look at the files.
    bool reading = false;
    std::uint64_t readAt = 0;
    // Set while the open read transaction is kept after a call; read
    // without the lock by callers that look for a connection.
    std::atomic<bool> holdsRead{false};
    ~Connection() {
        if (db && pid == ThisProcessId()) {
            session.reset();
            sqlite3_close_v2(db);
        } else {
            // Finalizing would touch the parent's connection.
            (void)session.release();
        }
    }
};

std::mutex g_connectionsLock;
std::map<std::string, std::shared_ptr<Connection>>* g_connections =
    new std::map<std::string, std::shared_ptr<Connection>>;

// Set by a device whose store only its own process uses and that is never
// replaced (KeepReadsBetweenCalls): a read's transaction is then kept after
// every call, not only while keys are open, and a call finds its connection
// without a look at the database's file.
std::atomic<bool> g_keepReads{false};

// A store that has its tables, its roots and the current fold needs no
// write to open, so opening it does not wait for another process's writer.
bool IsCurrent(sqlite3* db) {
    Stmt version(db, "PRAGMA user_version");
    if (!version.Row() || version.ColInt(0) < kStoredFoldVersion) return false;
    Stmt roots(db, "SELECT count(*) FROM keys WHERE parent = 0");
    return roots.Row() && roots.ColInt(0) == kUsers;
}

// The count lives in its own small file, so that SQLite's files stay its own;
// without the space for it there is no count.
std::shared_ptr<ChangeCount> MapChangeCount(const std::string& database) {
    std::uint64_t* at = ce::files::MapSharedCount(std::filesystem::path(database).parent_path() /
                                                  "registry.changes");
    if (!at) return nullptr;
    return std::make_shared<ChangeCount>(at);
}

// Moves a count when a write call starts and again when it has ended.
class Moving {
  public:
    explicit Moving(ChangeCount* count) : count_(count) {
        if (count_) count_->Move();
    }
    ~Moving() {
        if (count_) count_->Move();
    }
    Moving(const Moving&) = delete;
    Moving& operator=(const Moving&) = delete;

  private:
    ChangeCount* count_;
};

std::shared_ptr<Connection> Finish(std::shared_ptr<Connection> c, const std::string& path) {
    c->changes = MapChangeCount(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        c->dev = st.st_dev;
        c->ino = st.st_ino;
    }
    return c;
}

void EndKeptReadsBeforeFork();

// How long a call waits for another process's transaction.
constexpr int kBusyMs = 60000;
// SQLite's own point for a checkpoint after a commit.
constexpr int kCheckpointFrames = 1000;

// After a commit that leaves at least kCheckpointFrames frames in the
// write-ahead log (a large batch), the log is checkpointed and, when no other
// process reads from it, cut to nothing: the next process to open the store
// rebuilds the log's index from the log itself, and so reads none of its
// frames again. A reader or writer of another process is not waited for:
// the checkpoint then does what it can, as SQLite's own would.
int CheckpointLargeLog(void*, sqlite3* db, const char* name, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyMs);
    return SQLITE_OK;
}

std::shared_ptr<Connection> Open(const std::string& path) {
    // A child made by fork must not inherit a read transaction's locks.
    static const bool atFork = ::pthread_atfork(&EndKeptReadsBeforeFork, nullptr, nullptr) == 0;
    (void)atFork;
    auto c = std::make_shared<Connection>();
    // Every use of the connection holds its lock (a batch holds it until its
    // end), so SQLite's own lock of the connection would only be taken again.
    if (sqlite3_open_v2(path.c_str(), &c->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(c->db);
        c->db = nullptr;
        return nullptr;
    }
    try {
        sqlite3_busy_timeout(c->db, kBusyMs);
        Exec(c->db, "PRAGMA journal_mode=WAL");
        sqlite3_wal_hook(c->db, &CheckpointLargeLog, nullptr);
        // A device of tests or fuzzing that asked for it does without the
        // wait for storage (its root is in memory, and it outlives no crash).
        Exec(c->db, VolatileStores() ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
        // A batch's savepoints keep what they undo in memory, and a large
        // batch (an import) keeps its pages until it commits.
        Exec(c->db, "PRAGMA temp_store=MEMORY");
        Exec(c->db, "PRAGMA cache_size=-16384");
        // Pages are read from a mapping of the database file instead of
        // being copied into the page cache one read at a time: a walk or a
        // compare of a large key costs no read call a page. The store is
        // never made smaller (no vacuum), so a mapped page stays in the file.
        Exec(c->db, "PRAGMA mmap_size=268435456");
        if (IsCurrent(c->db)) {
            c->pid = ThisProcessId();
            return Finish(c, path);
        }
        Exec(c->db, "BEGIN IMMEDIATE");
        Exec(c->db, kSchema);
        bool older;
        {
            Stmt version(c->db, "PRAGMA user_version");
            older = !version.Row() || version.ColInt(0) < kStoredFoldVersion;
        }
        if (older) {
            Refold(c->db, "keys");
            Refold(c->db, "vals");
            Exec(c->db, ("PRAGMA user_version = " + std::to_string(kStoredFoldVersion)).c_str());
        }
        const char16_t* names[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"};
        for (KeyId id = kClassesRoot; id <= kUsers; ++id) {
            Stmt s(c->db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES (?, 0, ?, ?)");
            s.Int(1, id).Name(2, names[id - 1]).Folded(3, names[id - 1]).Row();
        }
        Exec(c->db, "COMMIT");
    } catch (const StoreError&) {
        sqlite3_close(c->db);
        c->db = nullptr;
        return nullptr;
    }
    c->pid = ThisProcessId();
    return Finish(c, path);
}

std::shared_ptr<Connection> ConnectionFor(const std::filesystem::path& database) {
    std::string path = database.string();
    if (g_keepReads.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(g_connectionsLock);
        auto it = g_connections->find(path);
        if (it != g_connections->end() && it->second->pid == ThisProcessId()) return it->second;
    }
    struct stat st {};
    bool present = ::stat(path.c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(g_connectionsLock);
    auto it = g_connections->find(path);
    if (it != g_connections->end()) {
        const Connection& c = *it->second;
        if (c.pid == ThisProcessId() && present && c.dev == st.st_dev && c.ino == st.st_ino)
            return it->second;
        // The last user closes it; an inherited one is dropped unclosed, as
        // closing would touch the parent's locks.
        g_connections->erase(it);
    }
    // Tests make and remove many device roots in one process: connections to
    // databases that are gone are let go, so their files do not stay open.
    for (auto at = g_connections->begin(); at != g_connections->end();) {
        struct stat other {};
        if (::stat(at->first.c_str(), &other) != 0)
            at = g_connections->erase(at);
        else
            ++at;
    }
    auto c = Open(path);
    if (c) (*g_connections)[path] = c;
    return c;
}

// The connection of database when it holds a read transaction that is still
// current; a call that finds it needs no look at the database's file.
std::shared_ptr<Connection> HeldConnection(const std::filesystem::path& database) {
    std::lock_guard<std::mutex> guard(g_connectionsLock);
    auto it = g_connections->find(database.native());
    if (it == g_connections->end()) return nullptr;
    const Connection& c = *it->second;
    if (!c.holdsRead.load(std::memory_order_acquire) || c.pid != ThisProcessId()) return nullptr;
    return it->second;
}

void EndRead(Connection& c) {
    c.session->Forget();
    if (!c.reading) return;
    c.reading = false;
    c.holdsRead.store(false, std::memory_order_release);
    try {
        Stmt(c.db, c.session.get(), "ROLLBACK").Row();
    } catch (const StoreError&) {
    }
}

} // namespace

const std::u16string& Store::Fold(std::u16string_view name) {
    if (name.data() != folded_.data() || name.size() != folded_.size()) {
        fold_ = FoldName(name);
        folded_ = name;
    }
    return fold_;
}

void Store::Settle() {
    if (session_->rows.HasHeld()) session_->rows.Write(db_);
}

bool Store::Exists(KeyId key) {
    // The roots are made with the store and can never be deleted.
    if (key >= kClassesRoot && key <= kUsers) return true;
    if (key == session_->existing || key == session_->existingBefore) return true;
    if (session_->rows.Made(key)) return true;
    Stmt s(db_, session_, "SELECT 1 FROM keys WHERE id = ?");
    return s.Int(1, key).Row();
}

void Store::KnowExists(KeyId key) {
    if (key == session_->existing) return;
    session_->existingBefore = session_->existing;
    session_->existing = key;
}

// Every key the batch made is known, so a key it made has no other
// children, and another key no other children that it made.
std::optional<KeyId> Store::Child(KeyId parent, std::u16string_view name) {
    BatchRows& rows = session_->rows;
    const std::u16string& fold = Fold(name);
    if (rows.Active()) {
        if (auto made = rows.MadeChild(parent, fold)) return made;
        if (rows.Made(parent)) return std::nullopt;
    }
    Stmt s(db_, session_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    if (!s.Int(1, parent).Bytes(2, fold.data(), fold.size() * 2).Row()) return std::nullopt;
    return s.ColInt(0);
}

KeyId Store::AddChild(KeyId parent, std::u16string_view name) {
    BatchRows& rows = session_->rows;
    const std::u16string& fold = Fold(name);
    if (rows.Holding()) return rows.HoldKey(db_, parent, name, fold);
    Settle();
    Stmt s(db_, session_, "INSERT INTO keys(parent, name, fold) VALUES (?, ?, ?)");
    s.Int(1, parent).Name(2, name).Bytes(3, fold.data(), fold.size() * 2).Row();
    KeyId id = sqlite3_last_insert_rowid(db_);
    rows.NoteKey(parent, fold, id);
    return id;
}

std::optional<std::u16string> Store::NthChild(KeyId parent, DWORD index) {
    Settle();
    auto id = NthId(parent, false, index);
    if (!id) return std::nullopt;
    Stmt s(db_, session_, "SELECT name FROM keys WHERE id = ?");
    if (!s.Int(1, *id).Row()) return std::nullopt;
    return s.ColName(0);
}

std::optional<std::int64_t> Store::NthId(KeyId key, bool values, DWORD index) {
    const char* byOffset =
        values ? "SELECT id FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?"
               : "SELECT id FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?";
    const char* after = values
                            ? "SELECT id FROM vals WHERE key = ? AND id > ? ORDER BY id LIMIT 1"
                            : "SELECT id FROM keys WHERE parent = ? AND id > ? ORDER BY id LIMIT 1";
    // Any commit, of this connection or another, may have moved entries.
    unsigned version = 0;
    Check(sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version));
    sqlite3_int64 changes = sqlite3_total_changes64(db_);
    auto [at, added] = session_->walks.try_emplace({key, values});
    Session::Position& p = at->second;
    bool fresh = !added && p.dataVersion == version && p.changes == changes;
    std::optional<std::int64_t> id;
    if (fresh && p.index == index) {
        id = p.id;
    } else if (fresh && index == p.index + 1) {
        Stmt s(db_, session_, after);
        if (s.Int(1, key).Int(2, p.id).Row()) id = s.ColInt(0);
    } else {
        Stmt s(db_, session_, byOffset);
        if (s.Int(1, key).Int(2, index).Row()) id = s.ColInt(0);
    }
    if (!id) {
        session_->walks.erase(at);
        return std::nullopt;
    }
    Remember(key, values, index, *id);
    return id;
}

void Store::Remember(KeyId key, bool values, DWORD index, std::int64_t id) {
    unsigned version = 0;
    Check(sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version));
    Session::Position p{index, id, version, sqlite3_total_changes64(db_)};
    // Walks that were left unfinished are dropped now and then.
    if (session_->walks.size() > 64) session_->walks.clear();
    session_->walks[{key, values}] = p;
}

std::optional<KeyId> Store::Parent(KeyId key) {
    Settle();
    Stmt s(db_, session_, "SELECT parent FROM keys WHERE id = ?");
    if (!s.Int(1, key).Row()) return std::nullopt;
    return s.ColInt(0);
}

// The subtree's ids are gathered key by key through the index of children,
// then each key's values and the key itself go by its id: a recursive query
// would build its queue and its set of ids in temporary tables, opened and
// closed for each deletion, where most deleted keys have no children.
void Store::DeleteTree(KeyId key) {
    Settle();
    session_->Forget();
    session_->rows.Forget();
    std::vector<KeyId>& tree = session_->tree;
    tree.assign(1, key);
    {
        Stmt children(db_, session_, "SELECT id FROM keys WHERE parent = ?");
        for (size_t at = 0; at < tree.size(); ++at) {
            children.Again().Int(1, tree[at]);
            while (children.Row())
                tree.push_back(children.ColInt(0));
        }
    }
    Stmt values(db_, session_, "DELETE FROM vals WHERE key = ?");
    Stmt keys(db_, session_, "DELETE FROM keys WHERE id = ?");
    for (KeyId id : tree) {
        values.Again().Int(1, id).Row();
        keys.Again().Int(1, id).Row();
    }
}

std::optional<Value> Store::GetValue(KeyId key, std::u16string_view name) {
    Settle();
    Stmt s(db_, session_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
    if (!s.Int(1, key).Folded(2, name).Row()) return std::nullopt;
    return Value{s.ColName(0), static_cast<DWORD>(s.ColInt(1)), s.ColBytes(2)};
}

std::optional<Value> Store::NthValue(KeyId key, DWORD index) {
    Settle();
    auto id = NthId(key, true, index);
    if (!id) return std::nullopt;
    Stmt s(db_, session_, "SELECT name, type, data FROM vals WHERE id = ?");
    if (!s.Int(1, *id).Row()) return std::nullopt;
    return Value{s.ColName(0), static_cast<DWORD>(s.ColInt(1)), s.ColBytes(2)};
}

std::vector<Value> Store::ValuesFrom(KeyId key, DWORD index, size_t rows, size_t bytes) {
    Settle();
    std::vector<Value> run;
    auto first = NthId(key, true, index);
    if (!first) return run;
    Stmt s(db_, session_,
           "SELECT id, name, type, data FROM vals WHERE key = ? AND id >= ? ORDER BY id LIMIT ?");
    s.Int(1, key).Int(2, *first).Int(3, std::int64_t(rows));
    std::int64_t last = *first;
    for (size_t total = 0; total <= bytes && s.Row();) {
        last = s.ColInt(0);
        run.push_back(Value{s.ColName(1), static_cast<DWORD>(s.ColInt(2)), s.ColBytes(3)});
        total += run.back().name.size() * 2 + run.back().data.size();
    }
    if (!run.empty()) Remember(key, true, index + DWORD(run.size() - 1), last);
    return run;
}

void Store::SubKeyValues(KeyId parent,
                         const std::function<bool(std::u16string_view, std::u16string_view, DWORD,
                                                  const BYTE*, size_t)>& use,
                         bool anyOrder) {
    Settle();
    // A table of values that holds little besides the subkeys' values (at
    // most kRowsPerSubKey rows for each subkey) is read whole. Counting the
    // table's rows costs a look at its index pages; the subkeys are counted
    // only as far as that takes.
    constexpr std::int64_t kRowsPerSubKey = 2;
    std::int64_t rows = 0;
    {
        Stmt t(db_, session_, "SELECT count(*) FROM vals");
        if (t.Row()) rows = t.ColInt(0);
        if (rows == 0) return;
    }
    const bool enough = HasChildren(parent, (rows + kRowsPerSubKey - 1) / kRowsPerSubKey);
    if (enough && ValuesOfChildren(parent, rows, anyOrder, use)) return;
    // The subkeys in creation order: their ids, and their names one after
    // another in one text.
    std::vector<std::int64_t> ids;
    std::vector<size_t> nameEnds;
    std::u16string names, name;
    {
        Stmt k(db_, session_, "SELECT id, name FROM keys WHERE parent = ? ORDER BY id");
        k.Int(1, parent);
        while (k.Row()) {
            ids.push_back(k.ColInt(0));
            k.ColNameInto(1, name);
            names += name;
            nameEnds.push_back(names.size());
        }
    }
    if (ids.empty()) return;
    auto nameOf = [&](size_t child) {
        size_t begin = child == 0 ? 0 : nameEnds[child - 1];
        return std::u16string_view(names).substr(begin, nameEnds[child] - begin);
    };
    // The values of the keys from the first subkey's id to the last's, in
    // key and then creation order, come from one range of the index instead
    // of a look-up a subkey. The range also holds the values of keys that
    // are no subkey of parent (made between them, such as a subkey's own
    // subkeys): they are passed over, and after a run of kPassedOver of them
    // the range starts again at the next subkey, so that they cost at most
    // one look-up a subkey, as a walk of one subkey after the other would.
    constexpr int kPassedOver = 32;
    Stmt v(db_, session_,
           "SELECT key, name, type, data FROM vals WHERE key >= ? AND key <= ? ORDER BY key, id");
    v.Int(1, ids.front()).Int(2, ids.back());
    size_t next = 0;
    int passed = 0;
    while (v.Row()) {
        std::int64_t key = v.ColInt(0);
        while (next < ids.size() && ids[next] < key)
            ++next;
        if (next == ids.size()) return;
        if (ids[next] != key) {
            if (++passed < kPassedOver) continue;
            passed = 0;
            v.Again().Int(1, ids[next]).Int(2, ids.back());
            continue;
        }
        passed = 0;
        v.ColNameInto(1, name);
        auto data = v.ColView(3);
        if (!use(nameOf(next), name, static_cast<DWORD>(v.ColInt(2)),
                 reinterpret_cast<const BYTE*>(data.data()), data.size()))
            return;
    }
}

bool Store::HasChildren(KeyId parent, std::int64_t count) {
    if (count <= 0) return true;
    // The keys that are no subkey of parent, counted up to kOthersCounted,
    // with the count of all keys (taken from the table's pages) tell how
    // many subkeys it has: a key that holds most of the table costs no step
    // over each of its subkeys.
    constexpr std::int64_t kOthersCounted = 256;
    std::int64_t all = 0, others = kOthersCounted;
    {
        Stmt k(db_, session_, "SELECT count(*) FROM keys");
        if (k.Row()) all = k.ColInt(0);
        if (all < count) return false;
        Stmt o(db_, session_,
               "SELECT count(*) FROM (SELECT 1 FROM keys WHERE parent < ?1"
               " UNION ALL SELECT 1 FROM keys WHERE parent > ?1 LIMIT ?2)");
        if (o.Int(1, parent).Int(2, kOthersCounted).Row()) others = o.ColInt(0);
    }
    if (others < kOthersCounted) return all - others >= count;
    // Enough subkeys when the one at that count's place is there: the index
    // is stepped over up to it.
    Stmt c(db_, session_, "SELECT 1 FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
    return c.Int(1, parent).Int(2, count - 1).Row();
}

bool Store::ValuesOfChildren(KeyId parent, std::int64_t rows, bool anyOrder,
                             const std::function<bool(std::u16string_view, std::u16string_view,
                                                      DWORD, const BYTE*, size_t)>& use) {
    // The table's rows outside, the key of each found by its id.
    if (anyOrder) {
        // The table holds at most two rows a subkey (SubKeyValues asks no
        // pass of another), so the rows of other keys cost at most that;
        // nothing is copied to be sorted. The subkey's name is taken at each
        // row: a subkey holds few values here, and asking for its id as well
        // costs the statement more than the copy of its name.
        Stmt v(db_, session_,
               "SELECT k.name, v.name, v.type, v.data"
               " FROM vals v CROSS JOIN keys k ON k.id = v.key WHERE k.parent = ?");
        v.Int(1, parent);
        std::u16string subKey, name;
        // Each column is asked for once, as a value: its text and size then
        // come without a second look-up of the column.
        while (v.Row()) {
            ValueNameInto(v.Value(0), subKey);
            ValueNameInto(v.Value(1), name);
            auto type = static_cast<DWORD>(sqlite3_value_int64(v.Value(2)));
            auto data = ValueView(v.Value(3));
            if (!use(subKey, name, type, reinterpret_cast<const BYTE*>(data.data()), data.size()))
                break;
        }
        return true;
    }
    // A row of the pass costs about half what a value costs the walk by
    // subkey: the pass gives up once the rows of other keys outnumber the
    // values found by kOthersAtLeast (subkeys without values).
    constexpr size_t kOthersAtLeast = 256;
    constexpr size_t kRoomPerRow = 256;
    constexpr size_t kRoomRows = size_t(1) << 18;
    size_t others = 0;
    // Each value of a subkey, with the subkey's id, and where its record
    // lies in bytes: the sizes of the subkey's name, the value's name and
    // its data, then each of them. The subkey's name is there at a row whose
    // subkey is not the one of the row before (else its size is 0): the
    // first row of each subkey, in either order.
    struct Found {
        std::int64_t key;
        DWORD type;
        size_t at;
    };
    std::vector<Found> found;
    std::string bytes;
    // Room for every row of the table (up to kRoomRows), a few names and
    // data each: room never written costs no page, and growing would copy
    // what is there.
    size_t room = std::min(static_cast<size_t>(std::max<std::int64_t>(rows, 0)), kRoomRows);
    found.reserve(room);
    bytes.reserve(room * kRoomPerRow);
    auto put = [&bytes](std::string_view part) {
        auto size = static_cast<std::uint32_t>(part.size());
        bytes.append(reinterpret_cast<const char*>(&size), sizeof(size));
        bytes.append(part);
    };
    auto take = [&bytes](size_t& at) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at, sizeof(size));
        std::string_view part(bytes.data() + at + sizeof(size), size);
        at += sizeof(size) + size;
        return part;
    };
    bool inOrder = true;
    // A row of another key's value comes with a null key.
    Stmt v(db_, session_,
           "SELECT CASE WHEN k.parent = ? THEN v.key END, k.name, v.name, v.type, v.data"
           " FROM vals v CROSS JOIN keys k ON k.id = v.key");
    v.Int(1, parent);
    while (v.Row()) {
        if (sqlite3_column_type(v.Handle(), 0) == SQLITE_NULL) {
            if (++others > kOthersAtLeast + found.size()) return false;
            continue;
        }
        std::int64_t key = v.ColInt(0);
        bool sameKey = !found.empty() && found.back().key == key;
        if (!found.empty() && key < found.back().key) inOrder = false;
        found.push_back(Found{key, static_cast<DWORD>(v.ColInt(3)), bytes.size()});
        put(sameKey ? std::string_view() : v.ColView(1));
        put(v.ColView(2));
        put(v.ColView(4));
    }
    // Rows come in the values' creation order; the walk's is the subkeys'
    // and then their values' own.
    if (!inOrder)
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.key < b.key; });
    std::u16string subKey, name;
    auto text = [](std::string_view part, std::u16string& out) {
        out.resize(part.size() / 2);
        if (!out.empty()) std::memcpy(out.data(), part.data(), out.size() * 2);
    };
    for (size_t i = 0; i < found.size(); ++i) {
        size_t at = found[i].at;
        std::string_view subKeyPart = take(at);
        if (i == 0 || found[i - 1].key != found[i].key) text(subKeyPart, subKey);
        text(take(at), name);
        std::string_view data = take(at);
        if (!use(subKey, name, found[i].type, reinterpret_cast<const BYTE*>(data.data()),
                 data.size()))
            break;
    }
    return true;
}

std::vector<std::u16string> Store::ChildrenFrom(KeyId parent, DWORD index, size_t rows) {
    Settle();
    std::vector<std::u16string> run;
    auto first = NthId(parent, false, index);
    if (!first) return run;
    Stmt s(db_, session_,
           "SELECT id, name FROM keys WHERE parent = ? AND id >= ? ORDER BY id LIMIT ?");
    s.Int(1, parent).Int(2, *first).Int(3, std::int64_t(rows));
    std::int64_t last = *first;
    while (s.Row()) {
        last = s.ColInt(0);
        run.push_back(s.ColName(1));
    }
    if (!run.empty()) Remember(parent, false, index + DWORD(run.size() - 1), last);
    return run;
}

// One statement: an existing value keeps its row (its place and spelling).
void Store::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data,
                     size_t bytes) {
    BatchRows& rows = session_->rows;
    std::u16string fold = FoldName(name);
    if (rows.Holding() && rows.HoldValue(db_, key, name, fold, type, data, bytes)) return;
    Settle();
    Stmt i(db_, session_,
           "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)"
           " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    i.Int(1, key).Name(2, name).Bytes(3, fold.data(), fold.size() * 2).Int(4, type);
    i.Bytes(5, data, bytes).Row();
    rows.NoteValue(key, fold);
}

bool Store::HoldsRows() const {
    return session_->rows.Holding();
}

bool Store::DeleteValue(KeyId key, std::u16string_view name) {
    Settle();
    Stmt s(db_, session_, "DELETE FROM vals WHERE key = ? AND fold = ?");
    s.Int(1, key).Folded(2, name).Row();
    return sqlite3_changes(db_) > 0;
}

KeyInfo Store::Info(KeyId key) {
    if (key == session_->counted) return session_->counts;
    Settle();
    KeyInfo info;
    Stmt k(db_, session_,
           "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?");
    if (k.Int(1, key).Row()) {
        info.subKeys = static_cast<DWORD>(k.ColInt(0));
        info.maxSubKeyChars = static_cast<DWORD>(k.ColInt(1) / 2);
    }
    Stmt v(db_, session_,
           "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
           " FROM vals WHERE key = ?");
    if (v.Int(1, key).Row()) {
        info.values = static_cast<DWORD>(v.ColInt(0));
        info.maxValueNameChars = static_cast<DWORD>(v.ColInt(1) / 2);
        info.maxValueBytes = static_cast<DWORD>(v.ColInt(2));
    }
    if (session_->keepsCounts) {
        session_->counted = key;
        session_->counts = info;
    }
    return info;
}

ChangeCount::~ChangeCount() {
    ce::files::UnmapSharedCount(shared_);
}

std::uint64_t ChangeCount::Now() const {
    return std::atomic_ref<std::uint64_t>(*shared_).load(std::memory_order_acquire);
}

void ChangeCount::Move() {
    std::atomic_ref<std::uint64_t>(*shared_).fetch_add(1, std::memory_order_acq_rel);
}

std::filesystem::path CurrentDatabase() {
    return DeviceRoot() / "registry.db";
}

std::shared_ptr<const std::filesystem::path> CurrentDatabaseShared() {
    // A root's text stays at one address for the life of the process, so the
    // address tells whether the root is the one the path was built for.
    struct Kept {
        const std::string* root = nullptr;
        std::shared_ptr<const std::filesystem::path> database;
    };
    thread_local Kept kept;
    const std::string& root = DeviceRootText();
    if (kept.root != &root) {
        kept.database = std::make_shared<const std::filesystem::path>(CurrentDatabase());
        kept.root = &root;
    }
    return kept.database;
}

namespace {

// The open batch of a thread: its connection, held locked until it ends.
struct Batch {
    std::string path;
    std::shared_ptr<Connection> connection;
    std::unique_lock<std::mutex> guard;
    int depth = 0;
};

thread_local Batch t_batch;
thread_local bool t_openingKey = false;

// A child made by fork inherits its parent's batch but not its transaction.
bool BatchIsMine() {
    return t_batch.depth > 0 && t_batch.connection->pid == ThisProcessId();
}

void DropInheritedBatch() {
    if (t_batch.depth == 0 || BatchIsMine()) return;
    // The lock and the connection are the parent's: neither is touched.
    (void)t_batch.guard.release();
    t_batch.connection.reset();
    t_batch.path.clear();
    t_batch.depth = 0;
}

// Lets the batch hold back the rows of a call for as long as it runs.
class Holding {
  public:
    Holding(BatchRows& rows, bool on) : rows_(rows) { rows_.Hold(on); }
    ~Holding() { rows_.Hold(false); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

  private:
    BatchRows& rows_;
};

// Some failures (a full volume) make SQLite end the whole transaction: the
// batch then holds none of its writes, and its end reports the failure.
void NoteFailure(Connection& c, const StoreError& e) {
    if (!sqlite3_get_autocommit(c.db)) return;
    c.session->Forget();
    c.session->rows.Fail(e.code);
}

LONG InBatch(bool write, bool oneChange, const std::function<LONG(Store&)>& fn) {
    Connection& c = *t_batch.connection;
    Moving moving(write ? c.changes.get() : nullptr);
    Session* session = c.session.get();
    // After a lost transaction the batch's calls go on in a new one, which
    // its end undoes: none of them is committed on its own.
    try {
        if (sqlite3_get_autocommit(c.db)) Stmt(c.db, session, "BEGIN IMMEDIATE").Row();
    } catch (const StoreError& e) {
        return write ? WriteFailure(e) : ERROR_CANTREAD;
    }
    if (oneChange || !write) {
        // SQLite undoes a failed statement by itself; a read has nothing to
        // undo. A row held back is one the call has made, which cannot fail.
        Holding holding(session->rows, write);
        Store store(c.db, session);
        try {
            return fn(store);
        } catch (const StoreError& e) {
            NoteFailure(c, e);
            return write ? WriteFailure(e) : ERROR_CANTREAD;
        }
    }
    // The savepoint undoes no row of another call.
    try {
        if (session->rows.HasHeld()) session->rows.Write(c.db);
        Stmt(c.db, session, "SAVEPOINT call").Row();
    } catch (const StoreError& e) {
        NoteFailure(c, e);
        return WriteFailure(e);
    }
    Store store(c.db, session);
    LONG result;
    try {
        result = fn(store);
        if (result == ERROR_SUCCESS) {
            Stmt(c.db, session, "RELEASE call").Row();
            return result;
        }
    } catch (const StoreError& e) {
        NoteFailure(c, e);
        result = write ? WriteFailure(e) : ERROR_CANTREAD;
    }
    try {
        Stmt(c.db, session, "ROLLBACK TO call").Row();
        Stmt(c.db, session, "RELEASE call").Row();
    } catch (const StoreError&) {
    }
    // What the call made is gone again.
    session->Forget();
    session->rows.Forget();
    return result;
}

LONG Write(Connection& c, const std::function<LONG(Store&)>& fn) {
    EndRead(c);
    Moving moving(c.changes.get());
    Session* session = c.session.get();
    session->Forget();
    try {
        Stmt(c.db, session, "BEGIN IMMEDIATE").Row();
    } catch (const StoreError& e) {
        return WriteFailure(e);
    }
    Store store(c.db, session);
    LONG result;
    try {
        result = fn(store);
        if (result == ERROR_SUCCESS) {
            Stmt(c.db, session, "COMMIT").Row();
            return result;
        }
    } catch (const StoreError& e) {
        result = WriteFailure(e);
    }
    // A failed step may leave a statement running; ROLLBACK ends it too.
    try {
        Stmt(c.db, session, "ROLLBACK").Row();
    } catch (const StoreError&) {
    }
    return result;
}

// Reads go on in the read transaction of an earlier call while the change
// count says that nobody wrote since it began. It is kept while the process
// has keys open (a walk goes on) and ended otherwise, so that a process that
// is done with the registry holds no old state of it.
LONG Read(Connection& c, const std::function<LONG(Store&)>& fn) {
    Session* session = c.session.get();
    if (c.reading && (!c.changes || c.changes->Now() != c.readAt)) EndRead(c);
    if (!c.reading) {
        // Read before the transaction's first read takes its snapshot.
        std::uint64_t at = c.changes ? c.changes->Now() : 0;
        try {
            Stmt(c.db, session, "BEGIN").Row();
        } catch (const StoreError&) {
            return ERROR_CANTREAD;
        }
        c.reading = true;
        c.readAt = at;
        session->Forget();
    }
    Store store(c.db, session);
    LONG result;
    session->keepsCounts = true;
    try {
        result = fn(store);
    } catch (const StoreError&) {
        session->keepsCounts = false;
        EndRead(c);
        return ERROR_CANTREAD;
    }
    session->keepsCounts = false;
    if (c.changes && (g_keepReads.load(std::memory_order_relaxed) || OpenKeyCount() > 0 ||
                      (t_openingKey && result == ERROR_SUCCESS)))
        c.holdsRead.store(true, std::memory_order_release);
    else
        EndRead(c);
    return result;
}

} // namespace

OpeningKey::OpeningKey() {
    t_openingKey = true;
}

OpeningKey::~OpeningKey() {
    t_openingKey = false;
}

LONG BeginBatch(const std::filesystem::path& database) {
    DropInheritedBatch();
    if (t_batch.depth > 0) {
        ++t_batch.depth;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<Connection> c = ConnectionFor(database);
    if (!c) return ERROR_CANTOPEN;
    std::unique_lock<std::mutex> guard(c->lock);
    EndRead(*c);
    c->session->Forget();
    try {
        Stmt(c->db, c->session.get(), "BEGIN IMMEDIATE").Row();
    } catch (const StoreError& e) {
        return WriteFailure(e);
    }
    c->session->rows.Begin();
    t_batch.path = database.string();
    t_batch.connection = std::move(c);
    t_batch.guard = std::move(guard);
    t_batch.depth = 1;
    return ERROR_SUCCESS;
}

LONG EndBatch() {
    DropInheritedBatch();
    if (t_batch.depth == 0) return ERROR_INVALID_PARAMETER;
    if (--t_batch.depth > 0) return ERROR_SUCCESS;
    Connection& c = *t_batch.connection;
    Moving moving(c.changes.get());
    c.session->Forget();
    BatchRows& rows = c.session->rows;
    LONG result = ERROR_SUCCESS;
    try {
        // Rows that could not be written fail the whole batch.
        if (rows.Failure()) throw StoreError{rows.Failure()};
        if (rows.HasHeld()) rows.Write(c.db);
        Stmt(c.db, c.session.get(), "COMMIT").Row();
    } catch (const StoreError& e) {
        result = WriteFailure(e);
        try {
            Stmt(c.db, c.session.get(), "ROLLBACK").Row();
        } catch (const StoreError&) {
        }
    }
    rows.Clear();
    t_batch.guard.unlock();
    t_batch.guard = {};
    t_batch.connection.reset();
    t_batch.path.clear();
    return result;
}

LONG Transact(const std::filesystem::path& database, bool write,
              const std::function<LONG(Store&)>& fn, bool oneChange) {
    DropInheritedBatch();
    if (t_batch.depth > 0 && t_batch.path == database.native())
        return InBatch(write, oneChange, fn);
    // A connection whose kept read transaction is still current is used
    // as it is; any other goes through the look at the database's file.
    std::shared_ptr<Connection> c = HeldConnection(database);
    std::unique_lock<std::mutex> guard;
    if (c) {
        guard = std::unique_lock<std::mutex>(c->lock);
        if (!c->reading || c->changes->Now() != c->readAt) {
            guard.unlock();
            c.reset();
        }
    }
    if (!c) {
        c = ConnectionFor(database);
        if (!c) return ERROR_CANTOPEN;
        guard = std::unique_lock<std::mutex>(c->lock);
    }
    return write ? Write(*c, fn) : Read(*c, fn);
}

void KeepReadsBetweenCalls() {
    g_keepReads.store(true, std::memory_order_relaxed);
}

namespace {
void EndAllKeptReads() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> guard(g_connectionsLock);
        for (auto& [path, c] : *g_connections)
            if (c->holdsRead.load(std::memory_order_acquire) && c->pid == ThisProcessId())
                all.push_back(c);
    }
    // A connection held by a batch keeps no read transaction.
    for (auto& c : all) {
        std::unique_lock<std::mutex> guard(c->lock, std::try_to_lock);
        if (guard) EndRead(*c);
    }
}

void EndKeptReadsBeforeFork() {
    EndAllKeptReads();
}
} // namespace

void EndKeptReads() {
    if (!g_keepReads.load(std::memory_order_relaxed)) EndAllKeptReads();
}

std::shared_ptr<ChangeCount> ChangeCountFor(const std::filesystem::path& database) {
    DropInheritedBatch();
    if (t_batch.depth > 0 && t_batch.path == database.native()) return t_batch.connection->changes;
    std::shared_ptr<Connection> c = HeldConnection(database);
    if (!c) c = ConnectionFor(database);
    return c ? c->changes : nullptr;
}

} // namespace ce::reg
