#include "ce/modules/builtin.h"

#include "ce/modules/modules.h"

#include <map>
#include <mutex>
#include <string>

namespace ce {

namespace {

std::u16string Upper(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    return out;
}

struct Library {
    std::map<std::u16string, FARPROC> byName; // export names keep their case
    std::map<WORD, FARPROC> byOrdinal;
};

struct Registry {
    std::mutex lock;
    std::map<std::u16string, Library> libraries; // by upper-cased name
    Registry() { libraries[u"COREDLL.DLL"]; }
};

Registry& TheRegistry() {
    static Registry* registry = new Registry; // filled by static initialisers anywhere
    return *registry;
}

} // namespace

void RegisterBuiltinExport(std::u16string_view dll, std::u16string_view name, FARPROC fn) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.libraries[Upper(dll)].byName[std::u16string(name)] = fn;
}

void RegisterBuiltinExport(std::u16string_view dll, WORD ordinal, FARPROC fn) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.libraries[Upper(dll)].byOrdinal[ordinal] = fn;
}

bool IsBuiltinModule(std::u16string_view dll) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.libraries.count(Upper(dll)) != 0;
}

FARPROC BuiltinExport(std::u16string_view dll, std::u16string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto lib = r.libraries.find(Upper(dll));
    if (lib == r.libraries.end()) return nullptr;
    auto it = lib->second.byName.find(std::u16string(name));
    return it == lib->second.byName.end() ? nullptr : it->second;
}

FARPROC BuiltinExport(std::u16string_view dll, WORD ordinal) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto lib = r.libraries.find(Upper(dll));
    if (lib == r.libraries.end()) return nullptr;
    auto it = lib->second.byOrdinal.find(ordinal);
    return it == lib->second.byOrdinal.end() ? nullptr : it->second;
}

} // namespace ce
