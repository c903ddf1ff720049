#include "ce/runtime/handles.h"

#include "ce/runtime/errors.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<ce::KernelObject>> objects;
    uintptr_t next = 0x1000;
};

Table& TheTable() {
    static Table* table = new Table; // lives until exit; handles may close in static teardown
    return *table;
}

} // namespace

namespace ce {

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool ReleaseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) return false;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->OnHandleClosed();
    return true; // the object goes when its last reference does, outside the lock
}

} // namespace ce

BOOL CloseHandle(HANDLE handle) {
    if (!ce::ReleaseHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
