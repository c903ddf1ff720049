#include "ce/registry/batch_rows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <string>

namespace ce::reg {

namespace {

// The most rows one insert takes; runs of fewer take the sizes below it
// that are powers of two.
constexpr size_t kMostRows = 256;
constexpr size_t kChunkBytes = 256 * 1024;

void Check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw StoreError{rc};
}

// Zero-length blobs are bound as empty blobs, never as NULL. The bytes stay
// in place until the statement has run.
void BindBytes(sqlite3_stmt* st, int at, const void* p, size_t n) {
    if (n == 0)
        Check(sqlite3_bind_zeroblob(st, at, 0));
    else
        Check(sqlite3_bind_blob64(st, at, p, n, SQLITE_STATIC));
}

void BindName(sqlite3_stmt* st, int at, std::u16string_view s) {
    BindBytes(st, at, s.data(), s.size() * sizeof(char16_t));
}

// The largest size of insert that fits in left rows.
size_t RunOf(size_t left) {
    size_t rows = kMostRows;
    while (rows > left)
        rows /= 2;
    return rows;
}

// The columns that keys and values begin with: owner, name and fold.
void BindRow(sqlite3_stmt* st, int p, std::int64_t owner, std::u16string_view name,
             std::u16string_view fold) {
    Check(sqlite3_bind_int64(st, p + 1, owner));
    BindName(st, p + 2, name);
    BindName(st, p + 3, fold);
}

// Runs a bound insert and makes it ready for the next rows.
void Run(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    Check(rc);
}

// Inserts rows in runs, each by the statement prepare gives for its size;
// bind binds a row's columns from parameter p + 1 on. The rows' ids follow
// one another from the next one the table gives (NextId), so SQLite gives
// each row the id it was held under, which is checked: a row under another
// id would belong to no handle, and fails the batch.
template <typename Row, typename Prepare, typename Bind>
void InsertInRuns(sqlite3* db, const std::vector<Row>& rows, int columns, Prepare prepare,
                  Bind bind) {
    for (size_t at = 0; at < rows.size();) {
        size_t run = RunOf(rows.size() - at);
        sqlite3_stmt* st = prepare(run);
        for (size_t r = 0; r < run; ++r)
            bind(st, static_cast<int>(r) * columns, rows[at + r]);
        Run(st);
        const std::int64_t last = rows[at + run - 1].id;
        if (rows[at].id + static_cast<std::int64_t>(run) - 1 != last ||
            sqlite3_last_insert_rowid(db) != last)
            throw StoreError{SQLITE_MISMATCH};
        at += run;
    }
}

} // namespace

const BYTE* BatchRows::Block::Copy(const void* p, size_t n) {
    // Two-byte alignment, for names.
    used_ = (used_ + 1) & ~size_t(1);
    if (chunks_.empty() || used_ + n > room_) {
        room_ = std::max(kChunkBytes, n);
        // Not zeroed: every byte is written before it is read.
        chunks_.push_back(std::make_unique_for_overwrite<BYTE[]>(room_));
        used_ = 0;
    }
    BYTE* at = chunks_.back().get() + used_;
    if (n) std::memcpy(at, p, n);
    used_ += n;
    return at;
}

std::u16string_view BatchRows::Block::Copy(std::u16string_view s) {
    auto at = reinterpret_cast<const char16_t*>(Copy(s.data(), s.size() * sizeof(char16_t)));
    return std::u16string_view(at, s.size());
}

void BatchRows::Block::Reset() {
    // One chunk is kept for the next rows.
    if (chunks_.size() > 1) chunks_.erase(chunks_.begin(), chunks_.end() - 1);
    used_ = 0;
}

BatchRows::~BatchRows() {
    for (auto& table : inserts_)
        for (sqlite3_stmt* st : table)
            sqlite3_finalize(st);
    for (sqlite3_stmt* st : lastIds_)
        sqlite3_finalize(st);
}

std::optional<KeyId> BatchRows::MadeChild(KeyId parent, std::u16string_view fold) const {
    const NameIndex::Entry* at = children_.Find(parent, fold);
    if (!at) return std::nullopt;
    return at->a;
}

// Ids only grow: past every id the table has held (AUTOINCREMENT's record)
// and every one it holds.
std::int64_t BatchRows::NextId(sqlite3* db, bool values) {
    std::int64_t& next = values ? nextValue_ : nextKey_;
    if (next) return next++;
    const char* sql =
        values ? "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'vals'), 0),"
                 " coalesce((SELECT max(id) FROM vals), 0))"
               : "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'keys'), 0),"
                 " coalesce((SELECT max(id) FROM keys), 0))";
    // Prepared once: a batch reads each table's next id again after every
    // insert of its own.
    sqlite3_stmt*& st = lastIds_[values];
    if (!st) Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr));
    int rc = sqlite3_step(st);
    std::int64_t last = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    Check(rc);
    next = last + 1;
    return next++;
}

KeyId BatchRows::HoldKey(sqlite3* db, KeyId parent, std::u16string_view name,
                         std::u16string_view fold) {
    KeyId id = NextId(db, false);
    std::u16string_view kept = folds_.Copy(fold);
    keys_.push_back(HeldKey{id, parent, held_.Copy(name), kept});
    made_.Add(id);
    children_.Add(parent, kept, id, 0);
    return id;
}

void BatchRows::NoteKey(KeyId parent, std::u16string_view fold, KeyId id) {
    if (!active_) return;
    // The statement took the next id itself.
    nextKey_ = 0;
    made_.Add(id);
    children_.Add(parent, folds_.Copy(fold), id, 0);
}

bool BatchRows::HoldValue(sqlite3* db, KeyId key, std::u16string_view name,
                          std::u16string_view fold, DWORD type, const BYTE* data, size_t bytes) {
    if (!Made(key)) return false;
    if (NameIndex::Entry* slot = valueSlots_.Find(key, fold)) {
        if (slot->b != round_) return false;
        HeldValue& v = values_[static_cast<size_t>(slot->a)];
        v.type = type;
        v.data = held_.Copy(data, bytes);
        v.bytes = bytes;
        return true;
    }
    std::u16string_view kept = folds_.Copy(fold);
    values_.push_back(HeldValue{NextId(db, true), key, held_.Copy(name), kept, type,
                                held_.Copy(data, bytes), bytes});
    valueSlots_.Add(key, kept, static_cast<std::int64_t>(values_.size() - 1), round_);
    return true;
}

void BatchRows::NoteValue(KeyId key, std::u16string_view fold) {
    if (!active_) return;
    // An insert took the next id itself.
    nextValue_ = 0;
    if (!Made(key)) return;
    // Round 0 is never the current one.
    if (NameIndex::Entry* slot = valueSlots_.Find(key, fold))
        slot->b = 0;
    else
        valueSlots_.Add(key, folds_.Copy(fold), 0, 0);
}

sqlite3_stmt* BatchRows::Insert(sqlite3* db, bool values, size_t rows) {
    size_t size = 0;
    while ((size_t(1) << size) < rows)
        ++size;
    sqlite3_stmt*& st = inserts_[values][size];
    if (st) return st;
    // The ids come from the table, in the rows' order.
    std::string sql = values ? "INSERT INTO vals(key, name, fold, type, data) VALUES "
                             : "INSERT INTO keys(parent, name, fold) VALUES ";
    const char* row = values ? "(?, ?, ?, ?, ?)" : "(?, ?, ?)";
    for (size_t r = 0; r < rows; ++r) {
        if (r) sql += ", ";
        sql += row;
    }
    Check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr));
    return st;
}

void BatchRows::WriteKeys(sqlite3* db) {
    InsertInRuns(
        db, keys_, 3, [&](size_t rows) { return Insert(db, false, rows); },
        [](sqlite3_stmt* st, int p, const HeldKey& k) {
            BindRow(st, p, k.parent, k.name, k.fold);
        });
}

void BatchRows::WriteValues(sqlite3* db) {
    InsertInRuns(
        db, values_, 5, [&](size_t rows) { return Insert(db, true, rows); },
        [](sqlite3_stmt* st, int p, const HeldValue& v) {
            BindRow(st, p, v.key, v.name, v.fold);
            Check(sqlite3_bind_int64(st, p + 4, v.type));
            BindBytes(st, p + 5, v.data, v.bytes);
        });
}

void BatchRows::Write(sqlite3* db) {
    try {
        WriteKeys(db);
        WriteValues(db);
    } catch (const StoreError& e) {
        Fail(e.code);
        throw;
    }
    // The values held so far are written.
    ++round_;
    keys_.clear();
    values_.clear();
    held_.Reset();
}

// Drops the held rows and what is known, and the ids taken: the next ones
// are read from the database again.
void BatchRows::Drop() {
    keys_.clear();
    values_.clear();
    held_.Reset();
    Forget();
    nextKey_ = 0;
    nextValue_ = 0;
}

void BatchRows::Fail(int code) {
    if (!failure_) failure_ = code;
    Drop();
}

void BatchRows::Forget() {
    made_.Clear();
    children_.Clear();
    valueSlots_.Clear();
    folds_.Reset();
}

void BatchRows::Clear() {
    // Another process may write before the next batch.
    Drop();
    failure_ = 0;
    holding_ = false;
    active_ = false;
}

} // namespace ce::reg
