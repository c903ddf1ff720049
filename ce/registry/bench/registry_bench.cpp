// Walking a key of 100,000 values by index with RegEnumValue, against one
// SQLite statement that scans the same rows, and against a walk that reads
// one row per read transaction (what each registry call costs SQLite).
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kValues = 100000;

// A device whose HKLM\Bench holds kValues REG_SZ values, written straight
// into the store in one transaction.
struct BenchDevice {
    ce::testing::FreshDevice device;
    HKEY key = nullptr;
    sqlite3* db = nullptr;
    sqlite3_int64 keyId = 0;

    BenchDevice() {
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr);
        sqlite3_open((device.Root() / "registry.db").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = 3", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) keyId = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)",
                           -1, &st, nullptr);
        for (int i = 0; i < kValues; ++i) {
            std::u16string name = u"Value";
            for (char c : std::to_string(i))
                name += char16_t(c);
            std::u16string fold = u"VALUE" + name.substr(5);
            std::u16string text = u"text of value " + name.substr(5);
            sqlite3_bind_int64(st, 1, keyId);
            sqlite3_bind_blob(st, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 3, fold.data(), int(fold.size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 4, REG_SZ);
            sqlite3_bind_blob(st, 5, text.c_str(), int((text.size() + 1) * 2), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~BenchDevice() {
        RegCloseKey(key);
        sqlite3_close(db);
    }
};

BenchDevice& Device() {
    static auto* d = new BenchDevice;
    return *d;
}

void RegistryEnumValues(benchmark::State& state) {
    HKEY key = Device().key;
    WCHAR name[260];
    BYTE data[1024];
    for (auto _ : state) {
        DWORD count = 0;
        for (DWORD i = 0;; ++i) {
            DWORD chars = 260, bytes = sizeof data, type = 0;
            if (RegEnumValue(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
                break;
            ++count;
        }
        if (count != kValues) state.SkipWithError("walk incomplete");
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
        DWORD count = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::memcpy(name, sqlite3_column_blob(st, 0), size_t(sqlite3_column_bytes(st, 0)));
            std::memcpy(data, sqlite3_column_blob(st, 2), size_t(sqlite3_column_bytes(st, 2)));
            benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
            ++count;
        }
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

BENCHMARK(RegistryEnumValues)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteRowPerTransaction)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
