// An optional library the project builds: each export forwards to the
// stand-in function that the loader's ce_module_attach hands over, and fails
// with ERROR_NOT_SUPPORTED when it has none.
#pragma once

#include "ce/modules/services.h"
#include "ce/runtime/errors.h"

namespace dll {

inline ce::ModuleServiceFinder g_finder = nullptr;

template <typename F> F Service(const char* dll, const char* name) {
    return g_finder ? reinterpret_cast<F>(g_finder(dll, name)) : nullptr;
}

} // namespace dll

#define DLL_ATTACH                                                                                 \
    extern "C" __attribute__((visibility("default"))) void ce_module_attach(                       \
        ce::ModuleServiceFinder finder) {                                                          \
        dll::g_finder = finder;                                                                    \
    }

// An export named as the symbol, forwarding to the service of that name.
#define DLL_FORWARD(DLL, SYMBOL, PFN, FAILED, PARAMS, ARGS)                                        \
    extern "C" __attribute__((visibility("default"))) auto SYMBOL PARAMS {                         \
        auto f = dll::Service<PFN>(DLL, #SYMBOL);                                                  \
        if (!f) return FAILED;                                                                     \
        return f ARGS;                                                                             \
    }
