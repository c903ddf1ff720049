#include "ce/runtime/process_id.h"

#include <pthread.h>
#include <unistd.h>

namespace ce {

namespace {

pid_t g_pid = 0;

} // namespace

pid_t ThisProcessId() {
    static const bool watching = [] {
        g_pid = ::getpid();
        return ::pthread_atfork(nullptr, nullptr, [] { g_pid = ::getpid(); }) == 0;
    }();
    return watching ? g_pid : ::getpid();
}

} // namespace ce
