// What starts a key re-exchange besides the server and the data limits: the
// "RekeyTime" timer and changed settings.
#include "ce/ce.h"
#include "ssh/base/text.h"
#include "ssh/net/timers.h"
#include "ssh/transport/sshconn.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kMinute = 60000;

bool due(uint32_t tick, uint32_t when) {
    return static_cast<int32_t>(tick - when) >= 0;
}

int64_t period_ms(int minutes) {
    return static_cast<int64_t>(minutes) * kMinute;
}

// Timers compare ticks as signed distances from the last timer run, which
// may lie a while back: a "RekeyTime" of more than about 12 days waits that
// long instead of wrapping round and coming due at once.
constexpr int64_t kLongestDelay = INT32_MAX / 2;

int timer_delay(int64_t ms) {
    return ms > kLongestDelay ? static_cast<int>(kLongestDelay) : static_cast<int>(ms);
}

} // namespace

void kex_schedule_rekey_timer(sshconn* c) {
    if (c->cfg.ssh_rekey_time <= 0) return;
    c->next_rekey =
        timer_schedule(timer_delay(period_ms(c->cfg.ssh_rekey_time)), rekey_timer_fired, c);
}

void rekey_timer_fired(void* ctx, uint32_t tick) {
    auto* c = static_cast<sshconn*>(ctx);
    if (c->state == SSH_STATE_CLOSED || c->kex_in_progress || c->cfg.ssh_rekey_time == 0) return;
    // An earlier timer left behind by a rescheduling comes due first.
    if (!due(tick, c->next_rekey)) return;
    ssh_request_rekey(c, "timeout");
}

void ssh2_reconfig_rekey(sshconn* c, const sshcfg* cfg) {
    const char* reason = nullptr;
    if (cfg->ssh_rekey_time != 0 && cfg->ssh_rekey_time != c->cfg.ssh_rekey_time) {
        int64_t period = period_ms(cfg->ssh_rekey_time);
        int64_t elapsed = static_cast<uint32_t>(GetTickCount() - c->last_rekey);
        if (elapsed >= period) {
            reason = "timeout shortened";
        } else {
            c->next_rekey = timer_schedule(timer_delay(period - elapsed), rekey_timer_fired, c);
        }
    }
    uint32_t limit = parse_size_suffix(cfg->ssh_rekey_data);
    if (limit != c->max_data_size && limit != 0 &&
        (limit < c->outgoing_data || limit < c->incoming_data))
        reason = "data limit lowered";
    c->max_data_size = limit;
    bool deferrable = true;
    if (cfg->ssh2_des_cbc != c->cfg.ssh2_des_cbc ||
        std::memcmp(cfg->ssh_cipherlist, c->cfg.ssh_cipherlist, sizeof cfg->ssh_cipherlist))
        reason = "cipher settings changed";
    else if (cfg->compression != c->cfg.compression)
        reason = "compression setting changed";
    else
        deferrable = false;
    c->cfg = *cfg;
    if (!reason) return;
    if (!c->kex_in_progress)
        ssh_request_rekey(c, reason);
    else if (deferrable)
        c->deferred_rekey_reason = reason;
}
