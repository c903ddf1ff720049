#include "ce/registry/walk_ahead.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace ce::reg {

namespace {

template <typename Entry> struct Run {
    std::shared_ptr<const ChangeCount> count;
    std::uint64_t seen = 0;
    DWORD first = 0;
    std::vector<Entry> entries;
};

struct Runs {
    std::mutex lock;
    std::unordered_map<uintptr_t, Run<Value>> values;
    std::unordered_map<uintptr_t, Run<std::u16string>> names;
};

Runs& TheRuns() {
    static Runs* runs = new Runs; // keys may close during static teardown
    return *runs;
}

template <typename Entry>
std::optional<LONG> Lookup(std::unordered_map<uintptr_t, Run<Entry>>& runs, HKEY handle,
                           DWORD index, const std::function<LONG(const Entry&)>& use) {
    std::lock_guard<std::mutex> guard(TheRuns().lock);
    auto it = runs.find(reinterpret_cast<uintptr_t>(handle));
    if (it == runs.end()) return std::nullopt;
    const Run<Entry>& run = it->second;
    if (run.count->Now() != run.seen) {
        runs.erase(it);
        return std::nullopt;
    }
    if (index < run.first || index - run.first >= run.entries.size()) return std::nullopt;
    return use(run.entries[index - run.first]);
}

template <typename Entry>
void Keep(std::unordered_map<uintptr_t, Run<Entry>>& runs, HKEY handle,
          std::shared_ptr<const ChangeCount> count, std::uint64_t seen, DWORD first,
          std::vector<Entry> entries) {
    if (!count || entries.empty()) return;
    // A change during the read may or may not be in it.
    if (count->Now() != seen) return;
    std::lock_guard<std::mutex> guard(TheRuns().lock);
    runs[reinterpret_cast<uintptr_t>(handle)] =
        Run<Entry>{std::move(count), seen, first, std::move(entries)};
}

} // namespace

std::optional<LONG> WalkAheadValue(HKEY handle, DWORD index,
                                   const std::function<LONG(const Value&)>& use) {
    return Lookup(TheRuns().values, handle, index, use);
}

std::optional<LONG> WalkAheadName(HKEY handle, DWORD index,
                                  const std::function<LONG(const std::u16string&)>& use) {
    return Lookup(TheRuns().names, handle, index, use);
}

void KeepValueRun(HKEY handle, std::shared_ptr<const ChangeCount> count, std::uint64_t seen,
                  DWORD first, std::vector<Value> run) {
    Keep(TheRuns().values, handle, std::move(count), seen, first, std::move(run));
}

void KeepNameRun(HKEY handle, std::shared_ptr<const ChangeCount> count, std::uint64_t seen,
                 DWORD first, std::vector<std::u16string> run) {
    Keep(TheRuns().names, handle, std::move(count), seen, first, std::move(run));
}

void ForgetWalks(HKEY handle) {
    Runs& runs = TheRuns();
    std::lock_guard<std::mutex> guard(runs.lock);
    runs.values.erase(reinterpret_cast<uintptr_t>(handle));
    runs.names.erase(reinterpret_cast<uintptr_t>(handle));
}

} // namespace ce::reg
