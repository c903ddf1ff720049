#include "ssh/base/event_log.h"
#include "ssh/base/text.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/frontend/frontend.h"
#include "ssh/net/net.h"

#include <cstdarg>
#include <cstdlib>

namespace {
void (*fatal_report_hook)(void*, const char*);
}

void sftpcli_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* text = text_vprintf(format, ap);
    va_end(ap);
    log_ssh_event(text);
    std::free(text);
}

void fatal_exit_frontend(void*, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* text = text_vprintf(format, ap);
    va_end(ap);
    sftpcli_print("Fatal: %s\n", text);
    std::free(text);
    sockets_cleanup();
    pool_save_seed();
    std::exit(1);
}

void frontend_fatal_report(void* frontend, const char* text) {
    if (fatal_report_hook)
        fatal_report_hook(frontend, text);
    else
        fatal_exit_frontend(frontend, "%s", text);
}

void frontend_set_fatal_report(void (*report)(void* frontend, const char* text)) {
    fatal_report_hook = report;
}
