// Global-request replies matched to the requests strictly in order, and
// the handler of the replies to remote-forward requests.
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>

namespace {

portfwd_state* state_of(sshconn* c) {
    if (!c->portfwd)
        c->portfwd = static_cast<portfwd_state*>(checked_calloc(1, sizeof(portfwd_state)));
    return c->portfwd;
}

void point_slots(sshconn* c, const replyq_entry* e, ssh_handler h) {
    c->handlers[e->type] = h;
    c->handlers[e->other_type] = h;
}

} // namespace

void replyq_push(sshconn* c, int type, int other_type, replyq_fn fn, void* ctx) {
    portfwd_state* st = state_of(c);
    auto* e = static_cast<replyq_entry*>(checked_calloc(1, sizeof(replyq_entry)));
    e->type = type & 0xFF;
    e->other_type = other_type & 0xFF;
    e->fn = fn;
    e->ctx = ctx;
    if (st->tail) {
        st->tail->next = e;
    } else {
        st->head = e;
        point_slots(c, e, replyq_dispatch);
    }
    st->tail = e;
}

void replyq_dispatch(sshconn* c, sshpkt* p) {
    portfwd_state* st = c->portfwd;
    if (!st || !st->head) {
        c->handlers[p->type & 0xFF] = nullptr;
        return;
    }
    replyq_entry* e = st->head;
    point_slots(c, e, nullptr);
    st->head = e->next;
    if (st->head) {
        point_slots(c, st->head, replyq_dispatch);
    } else {
        st->tail = nullptr;
        c->handlers[p->type & 0xFF] = nullptr;
    }
    e->fn(c, p, e->ctx);
    std::free(e);
}

void replyq_forget_context(sshconn* c, const void* ctx) {
    if (!c->portfwd) return;
    for (replyq_entry* e = c->portfwd->head; e; e = e->next)
        if (e->ctx == ctx) e->ctx = nullptr;
}

void replyq_free(sshconn* c) {
    if (!c->portfwd) return;
    while (replyq_entry* e = c->portfwd->head) {
        point_slots(c, e, nullptr);
        c->portfwd->head = e->next;
        std::free(e);
    }
    c->portfwd->tail = nullptr;
}

void rfwd_free(rfwd* r) {
    if (!r) return;
    std::free(r->description);
    std::free(r->listen);
    std::free(r);
}

void rfwd_reply(sshconn* c, sshpkt* p, void* ctx) {
    auto* r = static_cast<rfwd*>(ctx);
    if (!r) return; // cancelled while its reply was awaited
    if (p->type == SSH2_MSG_REQUEST_SUCCESS || (c->version == 1 && p->type == 14)) {
        ssh_logf("Remote port forwarding from %s enabled", r->description);
        return;
    }
    ssh_logf("Remote port forwarding from %s refused", r->description);
    if (c->portfwd && c->portfwd->remote) ctree_delete(c->portfwd->remote, r);
    if (r->pfrec) r->pfrec->remote = nullptr;
    rfwd_free(r);
}
