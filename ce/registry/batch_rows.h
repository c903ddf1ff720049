// The keys and values that a batch makes. A call of the batch that changes
// one row at most leaves its new row here, under an id taken by the batch
// itself, and the rows are inserted many a statement when a statement needs
// the database as it stands, or when the batch commits. What the batch made
// is known by parent and name: a look-up below a key the batch made, or of a
// key it made, needs no statement.
#pragma once

#include "ce/registry/name_index.h"
#include "ce/registry/store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ce::reg {

class BatchRows {
  public:
    BatchRows() = default;
    ~BatchRows();
    BatchRows(const BatchRows&) = delete;
    BatchRows& operator=(const BatchRows&) = delete;

    // From the batch's first statement to its end (Clear), what the batch
    // makes is noted.
    void Begin() { active_ = true; }
    bool Active() const { return active_; }
    // Set around a call that changes one row at most: its new rows may be
    // held. A call that needs more runs in a savepoint and writes at once.
    void Hold(bool on) { holding_ = on && active_; }
    bool Holding() const { return holding_; }
    bool HasHeld() const { return !keys_.empty() || !values_.empty(); }

    bool Made(KeyId key) const { return made_.Has(key); }
    // The child of parent with the folded name that the batch made.
    std::optional<KeyId> MadeChild(KeyId parent, std::u16string_view fold) const;

    // Holds a new key (its name not yet among parent's) and gives its id.
    KeyId HoldKey(sqlite3* db, KeyId parent, std::u16string_view name, std::u16string_view fold);
    // Notes a key that a statement has made.
    void NoteKey(KeyId parent, std::u16string_view fold, KeyId id);
    // Holds a value of a key the batch made: a new one, or an overwrite of
    // one still held (which keeps its first spelling and its place). False
    // when the value was already written: a statement must change it.
    bool HoldValue(sqlite3* db, KeyId key, std::u16string_view name, std::u16string_view fold,
                   DWORD type, const BYTE* data, size_t bytes);
    // Notes that a statement has written a value of key.
    void NoteValue(KeyId key, std::u16string_view fold);

    // Inserts the held rows. A failure throws StoreError and fails the
    // batch: its commit keeps none of it.
    void Write(sqlite3* db);
    // The failure of an earlier Write, or of the batch's transaction, or 0.
    int Failure() const { return failure_; }
    // The batch's transaction is gone: its end fails with code, and nothing
    // held or known of it stays.
    void Fail(int code);
    // Drops what is known of the batch's keys and values (nothing may be
    // held): after a statement that may have deleted some, or a call undone.
    void Forget();
    // Drops everything at the batch's end.
    void Clear();

  private:
    struct HeldKey {
        KeyId id;
        KeyId parent;
        std::u16string_view name;
        std::u16string_view fold;
    };
    struct HeldValue {
        std::int64_t id;
        KeyId key;
        std::u16string_view name;
        std::u16string_view fold;
        DWORD type;
        const BYTE* data;
        size_t bytes;
    };
    // Bytes that stay where they are until the block is reset.
    class Block {
      public:
        const BYTE* Copy(const void* p, size_t n);
        std::u16string_view Copy(std::u16string_view s);
        void Reset();

      private:
        std::vector<std::unique_ptr<BYTE[]>> chunks_;
        size_t used_ = 0;
        size_t room_ = 0;
    };

    void Drop();
    std::int64_t NextId(sqlite3* db, bool values);
    void WriteKeys(sqlite3* db);
    void WriteValues(sqlite3* db);
    // The insert of rows rows of a table, prepared once per size.
    sqlite3_stmt* Insert(sqlite3* db, bool values, size_t rows);

    bool active_ = false;
    bool holding_ = false;
    int failure_ = 0;
    IdSet made_;
    // The keys made, by parent and name: a is the key's id.
    NameIndex children_;
    // The values of made keys, by key and name: a value is held at index a
    // while b is the current round (Write begins a new one), else written.
    NameIndex valueSlots_;
    std::uint64_t round_ = 1;
    std::vector<HeldKey> keys_;
    std::vector<HeldValue> values_;
    // The next ids to take, or 0 until read from the database.
    std::int64_t nextKey_ = 0;
    std::int64_t nextValue_ = 0;
    // The folded names of the maps, and the names and data of held rows.
    Block folds_;
    Block held_;
    // Inserts of 1, 2, 4 ... 256 rows, for keys and for values.
    static constexpr size_t kSizes = 9;
    sqlite3_stmt* inserts_[2][kSizes] = {};
    // The reads of the next key and value ids.
    sqlite3_stmt* lastIds_[2] = {};
};

} // namespace ce::reg
