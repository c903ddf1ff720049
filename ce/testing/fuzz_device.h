// The device a fuzz target runs on: one root per process, made on first use
// in memory (a folder under /dev/shm when the host has one, else under
// $TMPDIR) with fs/ in it, named by TAGSTAGE_DEVICE_ROOT and removed at exit.
// Its databases commit without waiting for storage (volatile_stores.h): a
// fuzz process outlives no crash of the host, and each input pays for the
// work it asks for, not for the disk. Each input resets what it touched.
// Its root volume reports a fixed size: /dev/shm is shared with every other
// process, so its free space moves between two reads of one input (a DS file
// list writes it), and one input must give the same bytes each time.
#pragma once

#include "ce/device/root.h"

#include "ce/testing/store_heap.h"
#include "ce/testing/temp_folder.h"
#include "ce/testing/volatile_stores.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace ce::reg {
// The registry's read transactions are kept between calls, also while no key
// is open, for as long as the store's change count stands still: a process
// whose device root no other process uses, and whose store is never
// replaced, has nothing to find in a new transaction's look at the files.
// Defined with the store.
void KeepReadsBetweenCalls();
} // namespace ce::reg

namespace ce::testing {

// SQLite's own memory for the process, set before its first use: each
// statement's small allocations (cursors, records, parsed names) come from a
// connection's lookaside slots and its pages from a block taken once per
// connection, and its other blocks from free lists of its own
// (store_heap.h), instead of the heap; under AddressSanitizer every heap block
// costs a recorded stack and a quarantine turn. Without the count of memory
// in use no allocation takes SQLite's memory lock either. A call after SQLite
// started is refused and changes nothing.
inline void SizeStoreMemory() {
    constexpr int kLookasideSlot = 1024, kLookasideSlots = 512; // 512 KiB a connection
    // The stores keep SQLite's default page size.
    constexpr int kPageSize = 4096, kCachedPages = 256;
    UseStoreHeap();
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, kLookasideSlot, kLookasideSlots);
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) == SQLITE_OK)
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, kPageSize + header, kCachedPages);
}

// The root's folder; the same on every call.
inline const std::filesystem::path& UseFuzzDevice() {
    // Never destroyed, so the clean-up at exit still has it.
    static const std::filesystem::path* root = [] {
        SizeStoreMemory();
        std::filesystem::path p;
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) {
            std::string tmpl = "/dev/shm/tagstage-fuzz-XXXXXX";
            if (::mkdtemp(tmpl.data())) p = tmpl;
        }
        if (p.empty()) p = MakeTempFolder("tagstage-fuzz-");
        if (p.empty()) std::abort();
        std::filesystem::create_directories(p / "fs", ec);
        ::setenv("TAGSTAGE_DEVICE_ROOT", p.c_str(), 1);
        UseVolatileStores();
        ce::reg::KeepReadsBetweenCalls();
        ce::ProfileSet("Volume \\", "TotalBytes", "2147483648");
        ce::ProfileSet("Volume \\", "FreeBytes", "1073741824");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*root, ignored);
        });
        return new std::filesystem::path(p);
    }();
    return *root;
}

// The device's file system folder ("<root>/fs").
inline std::filesystem::path FuzzDeviceFs() {
    return UseFuzzDevice() / "fs";
}

} // namespace ce::testing
