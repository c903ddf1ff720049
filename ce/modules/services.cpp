#include "ce/modules/services.h"

#include "ce/net/wifi_state.h"
#include "ce/ui/aygshell.h"

#include <strings.h>

namespace ce {

FARPROC FindModuleService(const char* dll, const char* name) {
    if (!dll || !name) return nullptr;
    if (::strcasecmp(dll, "wzcsapi.dll") == 0) return WzcService(name);
    if (::strcasecmp(dll, "ossvcs.dll") == 0) return RadioService(name);
    if (::strcasecmp(dll, "wlanapiwzc.dll") == 0) return WlanAdapterService(name);
    if (::strcasecmp(dll, "AygShell.dll") == 0) return AygShellService(name);
    return nullptr;
}

} // namespace ce
