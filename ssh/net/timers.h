// The timer queue on the system's millisecond tick, and the keep-alive timer.
#pragma once

#include <cstdint>

using timer_fn = void (*)(void* context, uint32_t expiry);

uint32_t timer_schedule(int milliseconds, timer_fn fn, void* context);
// Runs the due timers; false when none is left pending, else *next is the
// next expiry.
bool timer_run_due(uint32_t tick, uint32_t* next);
// Pending timers of the context are discarded when they come due.
void timer_expire_context(void* context);

struct keepalive_record {
    int interval;               // seconds
    void (*send)(void* handle); // sends the keep-alive on the session
    void* handle;
    bool armed;
    uint32_t next;
};

void keepalive_schedule(keepalive_record* k);
void keepalive_fire(void* record, uint32_t tick);
