#include "ssh/net/timers.h"

#include "ce/ce.h"
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"

#include <cstdlib>

namespace {

struct timer_entry {
    timer_fn fn;
    void* context;
    uint32_t expiry;
};

counted_tree* timers;
counted_tree* contexts;
uint32_t now;

int cmp_timer(void* av, void* bv) {
    auto* a = static_cast<timer_entry*>(av);
    auto* b = static_cast<timer_entry*>(bv);
    int32_t da = static_cast<int32_t>(a->expiry - now), db = static_cast<int32_t>(b->expiry - now);
    if (da != db) return da < db ? -1 : 1;
    auto fa = reinterpret_cast<uintptr_t>(a->fn), fb = reinterpret_cast<uintptr_t>(b->fn);
    if (fa != fb) return fa < fb ? -1 : 1;
    auto ca = reinterpret_cast<uintptr_t>(a->context), cb = reinterpret_cast<uintptr_t>(b->context);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

int cmp_pointer(void* a, void* b) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

void init_trees() {
    if (timers) return;
    timers = ctree_new(cmp_timer);
    contexts = ctree_new(cmp_pointer);
    now = GetTickCount();
}

} // namespace

uint32_t timer_schedule(int milliseconds, timer_fn fn, void* context) {
    init_trees();
    uint32_t when = GetTickCount() + static_cast<uint32_t>(milliseconds);
    if (static_cast<int32_t>(when - now) <= 0) when = now + 1;
    auto* t = static_cast<timer_entry*>(checked_calloc(1, sizeof(timer_entry)));
    t->fn = fn;
    t->context = context;
    t->expiry = when;
    if (ctree_add(timers, t, -1) != t) std::free(t);
    ctree_add(contexts, context, -1);
    return when;
}

bool timer_run_due(uint32_t tick, uint32_t* next) {
    if (!timers) return false;
    uint32_t current = GetTickCount();
    int32_t off = static_cast<int32_t>(tick - current);
    now = (off >= -20 && off <= 20) ? tick : current;
    for (;;) {
        auto* first = static_cast<timer_entry*>(ctree_at(timers, 0));
        if (!first) return false;
        if (!ctree_find(contexts, first->context, nullptr, nullptr)) {
            ctree_delete_at(timers, 0);
            std::free(first);
            continue;
        }
        if (static_cast<int32_t>(first->expiry - now) > 0) {
            *next = first->expiry;
            return true;
        }
        ctree_delete_at(timers, 0);
        first->fn(first->context, first->expiry);
        std::free(first);
    }
}

void timer_expire_context(void* context) {
    if (contexts && ctree_find(contexts, context, nullptr, nullptr))
        ctree_delete(contexts, context);
}

void keepalive_schedule(keepalive_record* k) {
    if (k->interval <= 0) {
        k->armed = false;
        return;
    }
    uint32_t when = timer_schedule(k->interval * 1000, keepalive_fire, k);
    if (!k->armed || static_cast<int32_t>(when - k->next) < 0) {
        k->armed = true;
        k->next = when;
    }
}

void keepalive_fire(void* record, uint32_t tick) {
    auto* k = static_cast<keepalive_record*>(record);
    if (!k->armed || static_cast<int32_t>(tick - k->next) < 0) return;
    k->send(k->handle);
    k->armed = false;
    keepalive_schedule(k);
}
