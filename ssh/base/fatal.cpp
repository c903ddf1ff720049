#include "ssh/base/fatal.h"

#include "ssh/base/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Room for every floor that adds one; no allocation on the fatal path.
fatal_cleanup_fn cleanups[4];
int cleanup_count;

} // namespace

void fatal_add_cleanup(fatal_cleanup_fn fn) {
    for (int i = 0; i < cleanup_count; ++i)
        if (cleanups[i] == fn) return;
    if (cleanup_count < static_cast<int>(sizeof cleanups / sizeof cleanups[0]))
        cleanups[cleanup_count++] = fn;
}

void fatal_exit(const char* format, ...) {
    // No allocation here: the fatal path also serves "Out of memory!".
    static char line[2048];
    int used = std::snprintf(line, sizeof line, "Fatal: ");
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line + used, sizeof line - used - 1, format, ap);
    va_end(ap);
    size_t n = 0;
    while (line[n])
        ++n;
    line[n] = '\n';
    line[n + 1] = 0;
    log_ssh_event(line);
    for (int i = 0; i < cleanup_count; ++i)
        cleanups[i]();
    std::exit(1);
}
