// Test helper: fake device makers' libraries. Each export journals its call
// and arguments ("LXEAPI.dll LXEBoot(): 1") and answers what profile.ini says
// in the section named after the library ("[LXEAPI.dll] LXEBoot=0"), else its
// default; the answer "restart" (the default of the calls that restart the
// device) journals ": restart" and ends the process as the reset recorder
// does. CEDDK's MmMapIoSpace hands out memory backed by the file
// "iospace-<address>.bin" in the device root, which outlives the process.
// See docs/device-root-reset.md.
#pragma once

#include "ce/device/reset.h"
#include "ce/testing/shared_object.h"
#include "ce/testing/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ce::testing {

struct FakeExport {
    const char* name;
    const char* definition; // C, using the helpers of FakeLibraryPrelude
};

// The libraries by their DLL names, with every export the program looks up.
inline const std::map<std::string, std::vector<FakeExport>>& FakeVendorLibraries() {
    static const std::map<std::string, std::vector<FakeExport>> libraries = {
        {"LXEAPI.dll",
         {{"LXEBoot", "int LXEBoot(void) { return (int)fake_call(\"LXEBoot\", \"\", 1, 1); }"},
          {"LXEBootClear",
           "int LXEBootClear(void) { return (int)fake_call(\"LXEBootClear\", \"\", 1, 1); }"},
          {"LXEWarmBoot",
           "int LXEWarmBoot(void) { return (int)fake_call(\"LXEWarmBoot\", \"\", 1, 1); }"}}},
        {"ITC50.dll",
         {{"ITCWarmBoot",
           "int ITCWarmBoot(void) { return (int)fake_call(\"ITCWarmBoot\", \"\", 0, 1); }"},
          {"ITCColdBoot",
           "int ITCColdBoot(void) { return (int)fake_call(\"ITCColdBoot\", \"\", 0, 1); }"},
          {"ITCGetDeviceType", "int ITCGetDeviceType(void) {"
                               " return (int)fake_call(\"ITCGetDeviceType\", \"\", 0, 0); }"}}},
        {"ITCSSApi.dll",
         {{"ITCSSSetW",
           "int ITCSSSetW(const unsigned short* xml, unsigned short* out, unsigned int* size,"
           " unsigned int timeout) {"
           " char args[4096]; size_t n = fake_wide(xml, args, sizeof args);"
           " snprintf(args + n, sizeof args - n, \", %u, %u\", size ? *size : 0u, timeout);"
           " if (out && size && *size) out[0] = 0;"
           " return (int)fake_call(\"ITCSSSetW\", args, 0, 1); }"}}},
        {"RCM2API32.dll",
         {{"RCM_Open",
           "void* RCM_Open(void) { return (void*)fake_call(\"RCM_Open\", \"\", 7, 0); }"},
          {"RCM_HardReset", "int RCM_HardReset(void* h) { char a[32];"
                            " snprintf(a, sizeof a, \"%ld\", (long)h);"
                            " return (int)fake_call(\"RCM_HardReset\", a, 1, 1); }"}}},
        {"9600CE_SYS.dll",
         {{"SetSystemColdBoot", "int SetSystemColdBoot(int a, int b) { char s[32];"
                                " snprintf(s, sizeof s, \"%d, %d\", a, b);"
                                " return (int)fake_call(\"SetSystemColdBoot\", s, 1, 1); }"}}},
        {"AirBeam.dll",
         {{"ValidateReboot", "int ValidateReboot(int kind) { char s[16];"
                             " snprintf(s, sizeof s, \"%d\", kind);"
                             " return (int)fake_call(\"ValidateReboot\", s, 1, 0); }"},
          {"ColdRestart",
           "int ColdRestart(void) { return (int)fake_call(\"ColdRestart\", \"\", 0, 1); }"},
          {"WarmRestart", "int WarmRestart(int kind) { char s[16];"
                          " snprintf(s, sizeof s, \"%d\", kind);"
                          " return (int)fake_call(\"WarmRestart\", s, 0, 1); }"},
          {"CleanBoot",
           "int CleanBoot(void) { return (int)fake_call(\"CleanBoot\", \"\", 0, 1); }"}}},
        {"DirectClb.dll",
         {{"CLBFullReset",
           "int CLBFullReset(void) { return (int)fake_call(\"CLBFullReset\", \"\", 1, 1); }"},
          {"CLBUserDiskClearReset",
           "int CLBUserDiskClearReset(void) {"
           " return (int)fake_call(\"CLBUserDiskClearReset\", \"\", 1, 1); }"}}},
        {"jt_lib.dll",
         {{"JT_WarmReset",
           "int JT_WarmReset(void) { return (int)fake_call(\"JT_WarmReset\", \"\", 1, 1); }"},
          {"JT_ColdReset",
           "int JT_ColdReset(void) { return (int)fake_call(\"JT_ColdReset\", \"\", 1, 1); }"}}},
        {"System.dll",
         {{"SYSTEM_Cleanboot", "int SYSTEM_Cleanboot(int flag) { char s[16];"
                               " snprintf(s, sizeof s, \"%d\", flag);"
                               " return (int)fake_call(\"SYSTEM_Cleanboot\", s, 1, 0); }"},
          {"SYSTEM_Reboot",
           "int SYSTEM_Reboot(void) { return (int)fake_call(\"SYSTEM_Reboot\", \"\", 1, 1); }"}}},
        {"CEDDK.DLL",
         {{"MmMapIoSpace",
           "void* MmMapIoSpace(long long address, unsigned int size, int cached) {"
           " char s[64]; snprintf(s, sizeof s, \"0x%08llX, %u, %d\", address, size, cached);"
           " if (!fake_call(\"MmMapIoSpace\", s, 1, 0)) return 0;"
           " char path[4096]; snprintf(path, sizeof path, \"%s/iospace-%08llX.bin\","
           " fake_root(), address);"
           " int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644); if (fd < 0) return 0;"
           " if (ftruncate(fd, size) != 0) { close(fd); return 0; }"
           " void* p = mmap(0, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); close(fd);"
           " return p == MAP_FAILED ? 0 : p; }"}}},
    };
    return libraries;
}

// The helpers every fake library shares: the journal, the profile answer, the
// restart.
inline std::string FakeLibraryPrelude(const std::string& dll) {
    std::string s = R"(#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
)";
    s += "#define FAKE_DLL \"" + dll + "\"\n";
    s += "#define FAKE_RESTART_EXIT " + std::to_string(ce::kDeviceRestartExitCode) + "\n";
    s += R"(
static const char* fake_root(void) {
    const char* root = getenv("TAGSTAGE_DEVICE_ROOT");
    return root && *root ? root : "./device";
}
static void fake_journal(const char* line) {
    char path[4096], text[8192];
    snprintf(path, sizeof path, "%s/journal.txt", fake_root());
    int n = snprintf(text, sizeof text, "%s\n", line);
    if (n < 0) return;
    if (n >= (int)sizeof text) n = (int)sizeof text - 1;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, (size_t)n) < 0) { }
    close(fd);
}
static char* fake_trim(char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = 0;
    return s;
}
/* The value of key in the library's own section of profile.ini. */
static int fake_profile(const char* key, char* out, size_t size) {
    char path[4096], line[1024];
    snprintf(path, sizeof path, "%s/profile.ini", fake_root());
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    int inSection = 0, found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        char* l = fake_trim(line);
        size_t n = strlen(l);
        if (n >= 2 && l[0] == '[' && l[n - 1] == ']') {
            l[n - 1] = 0;
            inSection = strcasecmp(fake_trim(l + 1), FAKE_DLL) == 0;
            continue;
        }
        char* eq = strchr(l, '=');
        if (!inSection || !eq) continue;
        *eq = 0;
        if (strcasecmp(fake_trim(l), key) == 0) {
            snprintf(out, size, "%s", fake_trim(eq + 1));
            found = 1;
        }
    }
    fclose(f);
    return found;
}
/* A UTF-16 text as quoted ASCII, CR and LF escaped; returns its length. */
static size_t fake_wide(const unsigned short* w, char* out, size_t size) {
    size_t n = 0;
    if (size < 8) return 0;
    out[n++] = '"';
    for (; w && *w && n + 4 < size; ++w) {
        if (*w == '\r') { out[n++] = '\\'; out[n++] = 'r'; }
        else if (*w == '\n') { out[n++] = '\\'; out[n++] = 'n'; }
        else out[n++] = *w < 128 ? (char)*w : '?';
    }
    out[n++] = '"';
    out[n] = 0;
    return n;
}
/* Journals the call and answers it; "restart" ends the process. */
static long fake_call(const char* fn, const char* args, long value, int restarts) {
    char answer[64], line[8192];
    if (fake_profile(fn, answer, sizeof answer)) {
        restarts = strcasecmp(answer, "restart") == 0;
        if (!restarts) value = strtol(answer, 0, 0);
    }
    if (restarts) {
        snprintf(line, sizeof line, "%s %s(%s): restart", FAKE_DLL, fn, args);
        fake_journal(line);
        fflush(0);
        _exit(FAKE_RESTART_EXIT);
    }
    snprintf(line, sizeof line, "%s %s(%s): %ld", FAKE_DLL, fn, args, value);
    fake_journal(line);
    return value;
}
)";
    return s;
}

// The C source of a fake library with every export but those left out.
inline std::string FakeVendorLibrarySource(const std::string& dll,
                                           const std::set<std::string>& leftOut = {}) {
    std::string source = FakeLibraryPrelude(dll);
    auto it = FakeVendorLibraries().find(dll);
    if (it == FakeVendorLibraries().end()) return source;
    for (const FakeExport& e : it->second)
        if (!leftOut.count(e.name)) source += std::string(e.definition) + "\n";
    return source;
}

// Builds the fake library once per variant in this process and copies it to
// host path `to` (a file below the device's fs/). True on success.
inline bool InstallFakeVendorLibrary(const std::filesystem::path& to, const std::string& dll,
                                     const std::set<std::string>& leftOut = {}) {
    // The images live in a temporary folder that goes when the program ends.
    struct Images {
        std::filesystem::path folder;
        std::map<std::string, std::filesystem::path> built;
        Images() { folder = MakeTempFolder("tagstage-fakes-"); }
        ~Images() {
            std::error_code ec;
            if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        }
    };
    static Images images;
    if (images.folder.empty()) return false;
    auto& built = images.built;
    const auto& folder = images.folder;
    std::string variant = dll;
    for (const std::string& name : leftOut)
        variant += "-" + name;
    auto at = built.find(variant);
    if (at == built.end()) {
        std::filesystem::path image = folder / (variant + ".so");
        if (!BuildSharedObject(image, FakeVendorLibrarySource(dll, leftOut))) return false;
        at = built.emplace(variant, image).first;
    }
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    return std::filesystem::copy_file(at->second, to,
                                      std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace ce::testing
