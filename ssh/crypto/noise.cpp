// The noise sources of the random pool: the system's counters, times and
// process facts, a directory listing, the system's random source, and the
// seed file carried from one run to the next.
#include "ssh/crypto/noise.h"

#include "ssh/base/memory.h"
#include "ssh/crypto/random_pool.h"

#include "ce/ce.h"

#include <cstring>
#include <string>

namespace {

std::u16string SeedPath() {
    return ce::AnsiToUtf16(random_seed_path());
}

void add_counters() {
    DWORD tick = GetTickCount();
    pool_add_noise(&tick, sizeof tick);
    LARGE_INTEGER pc;
    if (QueryPerformanceCounter(&pc)) pool_add_noise(&pc, sizeof pc);
}

} // namespace

void noise_system_time(unsigned char out[16]) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    static_assert(sizeof st == 16);
    std::memcpy(out, &st, 16);
}

void noise_write_seed_file(const unsigned char* seed, int length) {
    HANDLE f = CreateFile(SeedPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return; // no seed this time; nothing to report
    DWORD written = 0;
    WriteFile(f, seed, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(f);
}

void noise_collect_light(uint32_t value) {
    pool_add_noise(&value, sizeof value);
    add_counters();
}

void noise_collect_periodic() {
    add_counters();
    SYSTEMTIME st;
    GetSystemTime(&st);
    pool_add_noise(&st, sizeof st);
    DWORD pid = GetCurrentProcessId();
    pool_add_noise(&pid, sizeof pid);
    // Key-exchange secrets must not rest on guessable counters alone.
    BYTE fresh[32];
    if (CeGenRandom(sizeof fresh, fresh)) pool_add_noise(fresh, sizeof fresh);
    smemclr(fresh, sizeof fresh);
}

void noise_collect_bulk() {
    WIN32_FIND_DATA entry;
    HANDLE find = FindFirstFile(u"\\Windows\\*", &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do
            pool_add_bulk_noise(&entry, sizeof entry);
        while (FindNextFile(find, &entry));
        FindClose(find);
    }
    DWORD pid = GetCurrentProcessId();
    pool_add_noise(&pid, sizeof pid);
    BYTE fresh[64];
    if (CeGenRandom(sizeof fresh, fresh)) pool_add_bulk_noise(fresh, sizeof fresh);
    smemclr(fresh, sizeof fresh);
    HANDLE seed = CreateFile(SeedPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (seed != INVALID_HANDLE_VALUE) {
        unsigned char buf[1024];
        DWORD got = 0;
        while (ReadFile(seed, buf, sizeof buf, &got, nullptr) && got > 0)
            pool_add_bulk_noise(buf, static_cast<int>(got));
        smemclr(buf, sizeof buf);
        CloseHandle(seed);
    }
    pool_save_seed();
}
