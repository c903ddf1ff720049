// The network wait of the event loop: timers, then socket events through
// event select, or select() on the session socket where event select is
// missing.
#include "ssh/crypto/random_pool.h"
#include "ssh/frontend/frontend.h"
#include "ssh/net/net.h"
#include "ssh/net/timers.h"
#include "ssh/net/winsock_table.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<void (*)(void*), void*>> before_wait;

void run_before_wait() {
    std::vector<std::pair<void (*)(void*), void*>> hooks;
    hooks.swap(before_wait);
    for (const auto& [hook, ctx] : hooks)
        hook(ctx);
}

// Milliseconds until the next timer after running the due ones; -1 for none.
long run_timers() {
    uint32_t next;
    if (!timer_run_due(GetTickCount(), &next)) return -1;
    int32_t d = static_cast<int32_t>(next - GetTickCount());
    return d > 0 ? d : 0;
}

int event_select_wait() {
    const winsock_table& ws = winsock();
    long timeout = run_timers();
    run_before_wait();
    net_report_pending_errors();
    WSAEVENT event = net_event_object();
    if (!event) return -1;
    DWORD r = WaitForMultipleObjects(1, &event, FALSE,
                                     timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
    if (r == WAIT_FAILED) return -1;
    if (r != WAIT_OBJECT_0) return 0;
    // Reset once before asking: an event recorded after this signals again.
    ResetEvent(event);
    std::vector<SOCKET> handles;
    for (int i = 0; net_socket* s = socket_at(i); ++i)
        handles.push_back(s->handle);
    static const long order[] = {FD_CONNECT, FD_READ, FD_CLOSE, FD_OOB, FD_WRITE, FD_ACCEPT};
    static const int bits[] = {FD_CONNECT_BIT, FD_READ_BIT,  FD_CLOSE_BIT,
                               FD_OOB_BIT,     FD_WRITE_BIT, FD_ACCEPT_BIT};
    for (SOCKET h : handles) {
        if (!socket_by_handle(h)) continue; // closed by an earlier dispatch
        WSANETWORKEVENTS ne{};
        if (ws.enum_network_events(h, nullptr, &ne) != 0) continue;
        uint32_t noise[2] = {static_cast<uint32_t>(h), static_cast<uint32_t>(ne.lNetworkEvents)};
        pool_add_noise(noise, sizeof noise);
        for (int i = 0; i < 6; ++i) {
            if (!(ne.lNetworkEvents & order[i])) continue;
            uint32_t word = static_cast<uint32_t>(order[i]) |
                            (static_cast<uint32_t>(ne.iErrorCode[bits[i]]) << 16);
            socket_dispatch_event(h, word);
        }
    }
    return 0;
}

int select_wait() {
    const winsock_table& ws = winsock();
    SOCKET h = net_session_socket();
    if (h == INVALID_SOCKET) return -1;
    run_before_wait();
    net_socket* s = socket_by_handle(h);
    if (s && s->output.total) socket_dispatch_event(h, FD_WRITE);
    for (;;) {
        net_report_pending_errors();
        if (!socket_by_handle(h)) return 0;
        long timeout = run_timers();
        run_before_wait();
        net_report_pending_errors();
        if (!socket_by_handle(h)) return 0;
        ce_fd_set readable;
        FD_ZERO(&readable);
        FD_SET(h, &readable);
        timeval tv{};
        if (timeout >= 0) {
            if (timeout < 1) timeout = 1;
            tv.tv_sec = timeout / 1000;
            tv.tv_usec = (timeout % 1000) * 1000;
        }
        int n = ws.select(1, &readable, nullptr, nullptr, timeout >= 0 ? &tv : nullptr);
        if (n < 0) return -1;
        if (n > 0) break;
    }
    socket_dispatch_event(h, FD_READ);
    return 0;
}

} // namespace

void loop_before_next_wait(void (*hook)(void* ctx), void* ctx) {
    for (const auto& entry : before_wait)
        if (entry.second == ctx) return;
    before_wait.emplace_back(hook, ctx);
}

void loop_forget_before_wait(void* ctx) {
    before_wait.erase(std::remove_if(before_wait.begin(), before_wait.end(),
                                     [ctx](const auto& entry) { return entry.second == ctx; }),
                      before_wait.end());
}

int network_loop_iteration() {
    net_report_pending_errors();
    const winsock_table& ws = winsock();
    if (ws.event_select && ws.enum_network_events) return event_select_wait();
    return select_wait();
}
