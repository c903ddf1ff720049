#include "ce/files/internal.h"

#include <atomic>

namespace ce::files {

namespace {
std::atomic<ChangeHook> g_hook{KillAtChosenWrite};
} // namespace

void SetChangeHook(ChangeHook hook) {
    g_hook.store(hook);
}

void BeforeChange(const MappedPath& path, Change change) {
    if (ChangeHook hook = g_hook.load()) hook(path, change);
}

} // namespace ce::files
