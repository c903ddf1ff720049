// A device's first start with a "zda.ini" of many one-key sections (the
// whole file imported into the registry mirror) beside its second start
// (the mirror already up to date), and the import of the same file again.
#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"
#include "platform/config/bexa_config.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kSections = 40000;

std::string BootstrapFile() {
    std::string text;
    for (int i = 0; i < kSections; ++i)
        text += "[Section" + std::to_string(i) + "]\r\nValue=text of " + std::to_string(i) + "\r\n";
    return text;
}

// A fresh device whose "\IPSM\zda.ini" is the bootstrap file.
std::unique_ptr<ce::testing::FreshDevice> DeviceWithFile(const std::string& text) {
    auto device = std::make_unique<ce::testing::FreshDevice>("1000");
    std::filesystem::create_directories(device->Fs() / "IPSM");
    ce::testing::WriteHostFile(device->Fs() / "IPSM" / "zda.ini", text);
    std::memcpy(g_szAgentIniPath, u"\\IPSM\\zda.ini", sizeof(u"\\IPSM\\zda.ini"));
    return device;
}

void FirstStart(benchmark::State& state) {
    const std::string text = BootstrapFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto device = DeviceWithFile(text);
        state.ResumeTiming();
        if (CBexaConfig::Sync() != ERROR_SUCCESS) state.SkipWithError("first Sync failed");
        state.PauseTiming();
        device.reset();
        state.ResumeTiming();
    }
}

void SecondStart(benchmark::State& state) {
    auto device = DeviceWithFile(BootstrapFile());
    if (CBexaConfig::Sync() != ERROR_SUCCESS) state.SkipWithError("first Sync failed");
    for (auto _ : state) {
        if (CBexaConfig::Sync() != ERROR_SUCCESS) state.SkipWithError("second Sync failed");
    }
}

// What a second start does with the bootstrap file copied again (a new time,
// the same text): the whole file imported over a mirror that holds it.
void SecondStartImport(benchmark::State& state) {
    auto device = DeviceWithFile(BootstrapFile());
    if (CBexaConfig::Sync() != ERROR_SUCCESS) state.SkipWithError("first Sync failed");
    for (auto _ : state) {
        if (CBexaConfig::Import() != ERROR_SUCCESS) state.SkipWithError("import failed");
    }
}

BENCHMARK(FirstStart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SecondStart)->Unit(benchmark::kMillisecond);
BENCHMARK(SecondStartImport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
