// The registry's database: keys and values in one SQLite file per device
// root. Every call runs in one transaction, so each change is durable and
// atomic across processes, except inside a batch of the calling thread,
// where the calls share one transaction committed when the batch ends.
#pragma once

#include "ce/runtime/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace ce::reg {

using KeyId = std::int64_t;

// The four roots have fixed ids, in the order of their handle values.
inline constexpr KeyId kClassesRoot = 1;
inline constexpr KeyId kCurrentUser = 2;
inline constexpr KeyId kLocalMachine = 3;
inline constexpr KeyId kUsers = 4;

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyChars = 0;
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
};

// What a connection keeps between its transactions: prepared statements, and
// where the last walks by index over keys' subkeys and values stand, so that
// the next index is one seek from there instead of a count from the start.
struct Session;

// One transaction on the database. Database failures throw StoreError,
// which Transact turns into a Win32 result.
class Store {
  public:
    Store(sqlite3* db, Session* session) : db_(db), session_(session) {}

    bool Exists(KeyId key);
    // Notes that key exists, for the rest of a read transaction that nobody
    // writes to.
    void KnowExists(KeyId key);
    std::optional<KeyId> Child(KeyId parent, std::u16string_view name);
    KeyId AddChild(KeyId parent, std::u16string_view name);
    std::optional<std::u16string> NthChild(KeyId parent, DWORD index);
    std::optional<KeyId> Parent(KeyId key);
    // Removes the key, its values and everything below it.
    void DeleteTree(KeyId key);

    std::optional<Value> GetValue(KeyId key, std::u16string_view name);
    std::optional<Value> NthValue(KeyId key, DWORD index);
    // Entries index, index + 1, ... of key's values (or subkeys' names), at
    // most rows of them and, past the first, at most about bytes of data.
    std::vector<Value> ValuesFrom(KeyId key, DWORD index, size_t rows, size_t bytes);
    std::vector<std::u16string> ChildrenFrom(KeyId parent, DWORD index, size_t rows);
    // Every value of every subkey of parent, subkeys in creation order and
    // each one's values in theirs (with anyOrder, in an order of the store's
    // choosing: nothing is held back to be sorted); use gets the subkey's
    // name and the value, whose views last until use returns, and ends the
    // walk with false.
    void SubKeyValues(KeyId parent,
                      const std::function<bool(std::u16string_view subKey, std::u16string_view name,
                                               DWORD type, const BYTE* data, size_t bytes)>& use,
                      bool anyOrder = false);
    // Replaces a value in place (its position in the enumeration stays).
    void SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t bytes);
    bool DeleteValue(KeyId key, std::u16string_view name);
    KeyInfo Info(KeyId key);
    // Whether the call's new rows are held back by its batch (a call that
    // changes one row at most): a failure after a second change could not
    // undo the first.
    bool HoldsRows() const;

  private:
    // SubKeyValues from one pass over every value of the table, of about
    // rows rows; false (and nothing used) when most of them belong to other
    // keys. With anyOrder the rows are used as the pass finds them, and the
    // pass goes to the end.
    bool ValuesOfChildren(KeyId parent, std::int64_t rows, bool anyOrder,
                          const std::function<bool(std::u16string_view, std::u16string_view, DWORD,
                                                   const BYTE*, size_t)>& use);
    // Whether parent has at least count subkeys.
    bool HasChildren(KeyId parent, std::int64_t count);
    // Writes the rows that the batch holds back, before a statement that
    // needs the database as it stands.
    void Settle();
    // The row id of entry index of key's subkeys (or values), or nothing.
    std::optional<std::int64_t> NthId(KeyId key, bool values, DWORD index);
    // Notes that entry index of key's subkeys (or values) is row id.
    void Remember(KeyId key, bool values, DWORD index, std::int64_t id);

    // The fold of name: a look-up and the make of the same level fold once
    // (a name given to a store stays as it is while the store lives).
    const std::u16string& Fold(std::u16string_view name);

    sqlite3* db_;
    Session* session_;
    std::u16string_view folded_;
    std::u16string fold_;
};

struct StoreError {
    int code;
};

// A count of the changes to one database that every process of its device
// root shares ("registry.changes" beside it, mapped into memory). Each write
// call moves it when it starts and again when it has committed or rolled
// back, so a reader that sees the same count after its read as before holds
// what is current; reading it costs no system call.
class ChangeCount {
  public:
    explicit ChangeCount(std::uint64_t* shared) : shared_(shared) {}
    ~ChangeCount();
    ChangeCount(const ChangeCount&) = delete;
    ChangeCount& operator=(const ChangeCount&) = delete;
    std::uint64_t Now() const;
    void Move();

  private:
    std::uint64_t* shared_;
};

// The count of database, or nothing when it cannot be mapped (readers then
// keep nothing between calls).
std::shared_ptr<ChangeCount> ChangeCountFor(const std::filesystem::path& database);

// The database of the current device root.
std::filesystem::path CurrentDatabase();
// The same, built once per device root and thread and shared by the calls
// that name a root key.
std::shared_ptr<const std::filesystem::path> CurrentDatabaseShared();

// Runs fn in one transaction (a write transaction when write is set) and
// commits when it returns ERROR_SUCCESS; otherwise, or when the database
// fails, nothing changes.
// A read transaction is kept open after a read call while the process holds
// keys open, and the next read goes on in it as long as the database's
// change count shows no write since it began: a walk costs no lock and no
// look at the files per call, and any write, by any process, ends it.
// Inside a batch of this thread on the same database, fn runs in a savepoint
// of the batch's transaction instead: a call that fails leaves the batch as
// it was, and what succeeds is committed by EndBatch.
// oneChange says that fn changes the database by one statement at most,
// which SQLite keeps atomic by itself: inside a batch it needs no savepoint,
// and a row it makes is held back with the batch's others (batch_rows.h).
LONG Transact(const std::filesystem::path& database, bool write,
              const std::function<LONG(Store&)>& fn, bool oneChange = false);

// Ends the read transactions that this process's connections keep open
// between calls (see Transact); the next read begins a new one.
void EndKeptReads();

// Held by the calling thread around the read of a key it is opening: a read
// that succeeds keeps its transaction, as the key will be open after it.
class OpeningKey {
  public:
    OpeningKey();
    ~OpeningKey();
    OpeningKey(const OpeningKey&) = delete;
    OpeningKey& operator=(const OpeningKey&) = delete;
};

// Opens a batch of the calling thread on database: one write transaction
// that the thread's registry calls share until the matching EndBatch.
// Batches nest; the outermost EndBatch commits. Until then other processes
// see none of the batch's writes, and other threads of this process wait for
// the batch to end before they reach the same database.
LONG BeginBatch(const std::filesystem::path& database);
// Ends the innermost batch; the outermost commits and reports
// ERROR_DISK_FULL when the store's volume is full, else ERROR_CANTWRITE
// (nothing kept in either case), when the commit fails.
LONG EndBatch();

} // namespace ce::reg
