#include "ssh/event_log.h"

void log_ssh_event(const char* message) {
    (void)message;
}
