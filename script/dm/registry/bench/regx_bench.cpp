// A tree of 1,000 keys and 10,000 values exported to a .reg file and imported
// back through RegX, in UTF-16 and ANSI: keys per second, file bytes per
// second and the process's peak resident memory.
#include "ce/testing/fresh_device.h"
#include "script/dm/registry/regx.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

constexpr int kKeys = 1000;
constexpr int kValuesPerKey = 10;

// 10 parents of 99 keys each under HKEY_LOCAL_MACHINE\Software\Bench; each
// key holds strings, DWORDs, binaries and a multi-string.
void BuildTree() {
    for (int k = 0; k < kKeys - 1; k++) {
        std::u16string path = u"Software\\Bench\\Group" + ce::Utf8ToUtf16(std::to_string(k % 10)) +
                              u"\\Key" + ce::Utf8ToUtf16(std::to_string(k));
        HKEY key = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr);
        for (int v = 0; v < kValuesPerKey; v++) {
            std::u16string name = u"Value" + ce::Utf8ToUtf16(std::to_string(v));
            std::string data;
            DWORD type = REG_SZ;
            switch (v % 4) {
            case 0: {
                std::u16string text = u"some \"quoted\" text \\ " + name;
                data.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
                break;
            }
            case 1:
                type = REG_DWORD;
                data.assign(4, char(v));
                break;
            case 2:
                type = REG_BINARY;
                data.assign(64, char(k));
                break;
            default:
                type = REG_MULTI_SZ;
                data.assign(reinterpret_cast<const char*>(u"one\0two\0"), 18);
                break;
            }
            RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          DWORD(data.size()));
        }
        RegCloseKey(key);
    }
}

void ReportPeak(benchmark::State& state, double fileBytes) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["keys_per_s"] =
        benchmark::Counter(double(kKeys) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(fileBytes * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_Export(benchmark::State& state) {
    ce::testing::FreshDevice device;
    BuildTree();
    CDOSMgr owner;
    const BOOL unicode = state.range(0) != 0;
    for (auto _ : state) {
        RegX regx(&owner);
        regx.m_bUnicode = unicode ? 1 : 0;
        regx.m_hFile = CreateFile(u"\\bench.reg", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!regx.Export(u"HKEY_LOCAL_MACHINE\\Software\\Bench", TRUE,
                         u"HKEY_LOCAL_MACHINE\\Software\\Bench"))
            state.SkipWithError("export failed");
        CloseHandle(regx.m_hFile);
    }
    ReportPeak(state, double(std::filesystem::file_size(ce::DeviceFsRoot() / "bench.reg")));
}
BENCHMARK(BM_Export)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
    ce::testing::FreshDevice device;
    BuildTree();
    CDOSMgr owner;
    const BOOL unicode = state.range(0) != 0;
    {
        RegX regx(&owner);
        regx.m_bUnicode = unicode ? 1 : 0;
        regx.m_hFile = CreateFile(u"\\bench.reg", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (unicode) {
            DWORD written = 0;
            WriteFile(regx.m_hFile, "\xFF\xFE", 2, &written, nullptr);
        }
        regx.Export(u"HKEY_LOCAL_MACHINE\\Software\\Bench", TRUE,
                    u"HKEY_LOCAL_MACHINE\\Software\\Bench");
        CloseHandle(regx.m_hFile);
    }
    RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Bench");
    for (auto _ : state) {
        RegX regx(&owner);
        if (!regx.Import(u"\\bench.reg")) state.SkipWithError("import failed");
    }
    ReportPeak(state, double(std::filesystem::file_size(ce::DeviceFsRoot() / "bench.reg")));
}
BENCHMARK(BM_Import)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
