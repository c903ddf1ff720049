#include "ssh/base/event_log.h"

#include "ce/runtime/text.h"
#include "platform/log.h"

void log_ssh_event(const char* message) {
    // The log keeps at most kLogLineChars characters of a line: the
    // message's bytes as the code page's characters, as far as that, in a
    // buffer of the line's size rather than a string of the whole message.
    WCHAR wide[kLogLineChars + 1];
    int n = 0;
    for (const char* p = message ? message : ""; *p && n < kLogLineChars; ++p)
        wide[n++] = ce::AnsiCharFor(static_cast<unsigned char>(*p));
    wide[n] = 0;
    LogError(u"%s", wide);
}
