#include "ce/files/internal.h"

#include <atomic>

namespace ce::files {

namespace {
std::atomic<ChangeHook> g_hook{nullptr};
} // namespace

void SetChangeHook(ChangeHook hook) {
    g_hook.store(hook);
}

void BeforeChange(const std::string& key) {
    if (ChangeHook hook = g_hook.load()) hook(key);
}

} // namespace ce::files
