// The registry's walks and an import's writes, each beside plain SQLite doing
// the same on the same rows in the same run:
// - RegEnumValue over one key of 100,000 values, against one statement that
//   scans them (and against one read transaction per row, what a registry
//   call costs when it begins its own);
// - RegEnumKeyEx, RegOpenKeyEx and RegEnumValue over 1,000 keys of 100
//   values, against one statement that scans the same rows;
// - RegQueryValueEx of each of the 100,000 values by name, against one
//   prepared lookup by name per value in one read transaction;
// - RegOpenKeyEx, RegQueryValueEx and RegCloseKey of one value while no
//   other key is open (what a setting read costs a caller), against one
//   prepared lookup by name in a read transaction of its own;
// - 100,000 RegSetValueEx in one batch (what a .reg import makes), against
//   the same rows inserted into a plain table in one transaction, both
//   committed with full synchronisation.
#include "ce/ce.h"
#include "ce/registry/paths.h"
#include "ce/testing/fresh_device.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 100000;
constexpr int kKeys = 1000;
constexpr int kValuesPerKey = 100;

std::u16string Numbered(const char16_t* stem, int i) {
    std::u16string name = stem;
    for (char c : std::to_string(i))
        name += char16_t(c);
    return name;
}

std::u16string TextOf(int i) {
    return Numbered(u"text of value ", i);
}

class Rows {
  public:
    explicit Rows(sqlite3* db) : db_(db) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, fold) VALUES (?, ?, ?)", -1, &key_,
                           nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)",
                           -1, &value_, nullptr);
    }
    ~Rows() {
        sqlite3_finalize(key_);
        sqlite3_finalize(value_);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_int64 Key(sqlite3_int64 parent, const std::u16string& name) {
        std::u16string fold = ce::reg::FoldName(name);
        sqlite3_bind_int64(key_, 1, parent);
        sqlite3_bind_blob(key_, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_blob(key_, 3, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
        sqlite3_step(key_);
        sqlite3_reset(key_);
        return sqlite3_last_insert_rowid(db_);
    }
    void Value(sqlite3_int64 key, const std::u16string& name, const std::u16string& text) {
        std::u16string fold = ce::reg::FoldName(name);
        sqlite3_bind_int64(value_, 1, key);
        sqlite3_bind_blob(value_, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_blob(value_, 3, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_int(value_, 4, REG_SZ);
        sqlite3_bind_blob(value_, 5, text.c_str(), int((text.size() + 1) * 2), SQLITE_TRANSIENT);
        sqlite3_step(value_);
        sqlite3_reset(value_);
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* key_ = nullptr;
    sqlite3_stmt* value_ = nullptr;
};

// A device with HKLM\Bench (kValues REG_SZ values) and HKLM\Tree (kKeys keys
// of kValuesPerKey values each), written straight into the store.
struct BenchDevice {
    ce::testing::FreshDevice device;
    HKEY key = nullptr;
    HKEY tree = nullptr;
    sqlite3* db = nullptr;
    sqlite3_int64 keyId = 0;
    sqlite3_int64 treeId = 0;
    std::vector<std::u16string> names;

    BenchDevice() {
        sqlite3_open((device.Root() / "registry.db").c_str(), &db);
        RegCloseKey(Create(u"Bench"));
        RegCloseKey(Create(u"Tree"));
        keyId = IdOf(u"Bench");
        treeId = IdOf(u"Tree");
        {
            Rows rows(db);
            for (int i = 0; i < kValues; ++i) {
                names.push_back(Numbered(u"Value", i));
                rows.Value(keyId, names.back(), TextOf(i));
            }
            for (int k = 0; k < kKeys; ++k) {
                sqlite3_int64 id = rows.Key(treeId, Numbered(u"Key", k));
                for (int i = 0; i < kValuesPerKey; ++i)
                    rows.Value(id, Numbered(u"Value", i), TextOf(i));
            }
        }
        key = Create(u"Bench");
        tree = Create(u"Tree");
    }
    ~BenchDevice() {
        RegCloseKey(key);
        RegCloseKey(tree);
        sqlite3_close(db);
    }
    static HKEY Create(const char16_t* path) {
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                       nullptr);
        return k;
    }
    sqlite3_int64 IdOf(const std::u16string& name) {
        std::u16string fold = ce::reg::FoldName(name);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = 3 AND fold = ?", -1, &st,
                           nullptr);
        sqlite3_bind_blob(st, 1, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
        sqlite3_int64 id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        return id;
    }
};

BenchDevice& Device() {
    static auto* d = new BenchDevice;
    return *d;
}

// The values of key, as a dump walks them; how many.
DWORD WalkValues(HKEY key, WCHAR* name, BYTE* data, DWORD dataBytes) {
    DWORD count = 0;
    for (DWORD i = 0;; ++i) {
        DWORD chars = 260, bytes = dataBytes, type = 0;
        if (RegEnumValue(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        ++count;
    }
    return count;
}

// Copies each row's name and data out, as a registry walk hands them out.
DWORD ScanRows(sqlite3_stmt* st, int nameColumn, WCHAR* name, BYTE* data) {
    DWORD count = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::memcpy(name, sqlite3_column_blob(st, nameColumn),
                    size_t(sqlite3_column_bytes(st, nameColumn)));
        std::memcpy(data, sqlite3_column_blob(st, nameColumn + 2),
                    size_t(sqlite3_column_bytes(st, nameColumn + 2)));
        benchmark::DoNotOptimize(sqlite3_column_int(st, nameColumn + 1));
        ++count;
    }
    return count;
}

void RegistryEnumValues(benchmark::State& state) {
    HKEY key = Device().key;
    WCHAR name[260];
    BYTE data[1024];
    for (auto _ : state) {
        if (WalkValues(key, name, data, sizeof data) != kValues)
            state.SkipWithError("walk incomplete");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void SqliteScan(benchmark::State& state) {
    sqlite3* db = Device().db;
    WCHAR name[260];
    BYTE data[1024];
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id", -1,
                           &st, nullptr);
        sqlite3_bind_int64(st, 1, Device().keyId);
        DWORD count = ScanRows(st, 0, name, data);
        sqlite3_finalize(st);
        if (count != kValues) state.SkipWithError("scan incomplete");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void SqliteRowPerTransaction(benchmark::State& state) {
    sqlite3* db = Device().db;
    sqlite3_stmt *begin = nullptr, *next = nullptr, *end = nullptr;
    sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT id, name, type, data FROM vals WHERE key = ? AND id > ?"
                       " ORDER BY id LIMIT 1",
                       -1, &next, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &end, nullptr);
    WCHAR name[260];
    BYTE data[1024];
    for (auto _ : state) {
        DWORD count = 0;
        for (sqlite3_int64 after = 0;;) {
            sqlite3_step(begin);
            sqlite3_reset(begin);
            sqlite3_bind_int64(next, 1, Device().keyId);
            sqlite3_bind_int64(next, 2, after);
            bool row = sqlite3_step(next) == SQLITE_ROW;
            if (row) {
                after = sqlite3_column_int64(next, 0);
                std::memcpy(name, sqlite3_column_blob(next, 1),
                            size_t(sqlite3_column_bytes(next, 1)));
                std::memcpy(data, sqlite3_column_blob(next, 3),
                            size_t(sqlite3_column_bytes(next, 3)));
                ++count;
            }
            sqlite3_reset(next);
            sqlite3_step(end);
            sqlite3_reset(end);
            if (!row) break;
        }
        if (count != kValues) state.SkipWithError("walk incomplete");
        benchmark::DoNotOptimize(data);
    }
    sqlite3_finalize(begin);
    sqlite3_finalize(next);
    sqlite3_finalize(end);
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void RegistryWalkKeys(benchmark::State& state) {
    HKEY tree = Device().tree;
    WCHAR name[260], sub[260];
    BYTE data[1024];
    for (auto _ : state) {
        DWORD count = 0;
        for (DWORD i = 0;; ++i) {
            DWORD chars = 260;
            if (RegEnumKeyEx(tree, i, sub, &chars, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            HKEY k = nullptr;
            if (RegOpenKeyEx(tree, sub, 0, KEY_READ, &k) != ERROR_SUCCESS) break;
            count += WalkValues(k, name, data, sizeof data);
            RegCloseKey(k);
        }
        if (count != kKeys * kValuesPerKey) state.SkipWithError("walk incomplete");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys * kValuesPerKey);
}

void SqliteScanKeys(benchmark::State& state) {
    sqlite3* db = Device().db;
    WCHAR name[260];
    BYTE data[1024];
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT keys.name, vals.name, vals.type, vals.data FROM keys"
                           " JOIN vals ON vals.key = keys.id WHERE keys.parent = ?"
                           " ORDER BY keys.id, vals.id",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, Device().treeId);
        DWORD count = ScanRows(st, 1, name, data);
        sqlite3_finalize(st);
        if (count != kKeys * kValuesPerKey) state.SkipWithError("scan incomplete");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys * kValuesPerKey);
}

void RegistryQueryValues(benchmark::State& state) {
    HKEY key = Device().key;
    const auto& names = Device().names;
    BYTE data[1024];
    for (auto _ : state) {
        DWORD found = 0;
        for (const std::u16string& n : names) {
            DWORD bytes = sizeof data, type = 0;
            if (RegQueryValueEx(key, n.c_str(), nullptr, &type, data, &bytes) == ERROR_SUCCESS)
                ++found;
        }
        if (found != kValues) state.SkipWithError("values missing");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void SqliteLookUpValues(benchmark::State& state) {
    sqlite3* db = Device().db;
    const auto& names = Device().names;
    BYTE data[1024];
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?", -1, &st,
                           nullptr);
        DWORD found = 0;
        for (const std::u16string& n : names) {
            std::u16string fold = ce::reg::FoldName(n);
            sqlite3_bind_int64(st, 1, Device().keyId);
            sqlite3_bind_blob(st, 2, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                std::memcpy(data, sqlite3_column_blob(st, 1), size_t(sqlite3_column_bytes(st, 1)));
                ++found;
            }
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (found != kValues) state.SkipWithError("values missing");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

// Closes the device's keys for the life of a benchmark, so that each call
// pays for what a process holding no key open pays for.
class NoKeyOpen {
  public:
    NoKeyOpen() {
        RegCloseKey(Device().key);
        RegCloseKey(Device().tree);
    }
    ~NoKeyOpen() {
        Device().key = BenchDevice::Create(u"Bench");
        Device().tree = BenchDevice::Create(u"Tree");
    }
};

void RegistryOpenQueryClose(benchmark::State& state) {
    NoKeyOpen closed;
    const std::u16string& name = Device().names[kValues / 2];
    BYTE data[1024];
    for (auto _ : state) {
        HKEY k = nullptr;
        DWORD bytes = sizeof data, type = 0;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Bench", 0, KEY_READ, &k) != ERROR_SUCCESS ||
            RegQueryValueEx(k, name.c_str(), nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            state.SkipWithError("value missing");
        RegCloseKey(k);
        benchmark::DoNotOptimize(data);
    }
}

void SqlitePointQuery(benchmark::State& state) {
    NoKeyOpen closed;
    sqlite3* db = Device().db;
    const std::u16string& name = Device().names[kValues / 2];
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?", -1, &st,
                       nullptr);
    BYTE data[1024];
    for (auto _ : state) {
        std::u16string fold = ce::reg::FoldName(name);
        sqlite3_bind_int64(st, 1, Device().keyId);
        sqlite3_bind_blob(st, 2, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("value missing");
        std::memcpy(data, sqlite3_column_blob(st, 1), size_t(sqlite3_column_bytes(st, 1)));
        sqlite3_reset(st);
        benchmark::DoNotOptimize(data);
    }
    sqlite3_finalize(st);
}

void RegistryImportBatch(benchmark::State& state) {
    const auto& names = Device().names;
    std::vector<std::u16string> texts;
    for (int i = 0; i < kValues; ++i)
        texts.push_back(TextOf(i));
    for (auto _ : state) {
        CeRegBeginBatch();
        HKEY k = BenchDevice::Create(u"Imported");
        for (int i = 0; i < kValues; ++i)
            RegSetValueEx(k, names[i].c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(texts[i].c_str()),
                          DWORD((texts[i].size() + 1) * 2));
        RegCloseKey(k);
        if (CeRegEndBatch() != ERROR_SUCCESS) state.SkipWithError("commit failed");
        state.PauseTiming();
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"Imported");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void SqliteInsertOneTransaction(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open((Device().device.Root() / "plain.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 " CREATE TABLE plain(key INTEGER, name BLOB, type INTEGER, data BLOB)",
                 nullptr, nullptr, nullptr);
    const auto& names = Device().names;
    std::vector<std::u16string> texts;
    for (int i = 0; i < kValues; ++i)
        texts.push_back(TextOf(i));
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO plain(key, name, type, data) VALUES (?, ?, ?, ?)", -1,
                           &st, nullptr);
        for (int i = 0; i < kValues; ++i) {
            sqlite3_bind_int64(st, 1, 5);
            sqlite3_bind_blob(st, 2, names[i].data(), int(names[i].size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 3, REG_SZ);
            sqlite3_bind_blob(st, 4, texts[i].c_str(), int((texts[i].size() + 1) * 2),
                              SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("commit failed");
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM plain", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

BENCHMARK(RegistryEnumValues)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteRowPerTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistryWalkKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteScanKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistryQueryValues)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteLookUpValues)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistryOpenQueryClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(SqlitePointQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(RegistryImportBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteInsertOneTransaction)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
