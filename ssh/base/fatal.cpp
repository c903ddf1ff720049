#include "ssh/base/fatal.h"

#include "ssh/base/event_log.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/net/net.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    sockets_cleanup();
    pool_save_seed();
    std::exit(1);
}
