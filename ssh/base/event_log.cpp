#include "ssh/base/event_log.h"

#include "platform/log.h"

#include <string>

void log_ssh_event(const char* message) {
    std::u16string wide = ce::AnsiToUtf16(message ? message : "");
    LogError(u"%s", wide.c_str());
}
