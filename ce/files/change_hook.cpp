#include "ce/files/internal.h"

#include <atomic>

namespace ce::files {

namespace {
std::atomic<ChangeHook> g_hook{nullptr};
} // namespace

void SetChangeHook(ChangeHook hook) {
    g_hook.store(hook);
}

void BeforeChange(const MappedPath& path, Change change, std::string_view bytes) {
    if (change == Change::Write) KillAtChosenWrite(path, bytes);
    if (ChangeHook hook = g_hook.load()) hook(path, change);
}

} // namespace ce::files
