// The orders of the forwarding tree and of the remote-forward tree, the
// description of a forwarding record and the family a remote forward asked for.
#include "ssh/base/text.h"
#include "ssh/portfwd/portfwd_internal.h"

#include <cstring>

namespace {

// None sorts before any text.
int cmp_text(const char* a, const char* b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return std::strcmp(a, b);
}

int cmp_int(int a, int b) {
    return (a > b) - (a < b);
}

} // namespace

int ssh_rfwd_cmp_v2(void* av, void* bv) {
    auto* a = static_cast<portfwd_rec*>(av);
    auto* b = static_cast<portfwd_rec*>(bv);
    if (int i = cmp_int(a->type, b->type)) return i;
    if (int i = cmp_int(a->family, b->family)) return i;
    if (int i = cmp_text(a->saddr, b->saddr)) return i;
    if (int i = cmp_int(a->sport, b->sport)) return i;
    if (a->type != 'D') {
        if (int i = cmp_text(a->daddr, b->daddr)) return i;
        if (int i = cmp_int(a->dport, b->dport)) return i;
    }
    return 0;
}

int ssh_rfwd_cmp_port(void* a, void* b) {
    return cmp_int(static_cast<rfwd*>(a)->sport, static_cast<rfwd*>(b)->sport);
}

int ssh_rfwd_cmp_v1(void* av, void* bv) {
    auto* a = static_cast<rfwd*>(av);
    auto* b = static_cast<rfwd*>(bv);
    if (int i = std::strcmp(a->dhost, b->dhost)) return (i > 0) - (i < 0);
    return cmp_int(a->dport, b->dport);
}

char* portfwd_describe(const portfwd_rec* r) {
    const char* kind = r->type == 'L' ? "local" : r->type == 'R' ? "remote" : "dynamic";
    char* head = text_printf("%s port forwarding from %s%s%d", kind, r->saddr ? r->saddr : "",
                             r->saddr ? ":" : "", r->sport);
    if (r->type == 'D') return head;
    char* full = text_printf("%s to %s:%d", head, r->daddr, r->dport);
    std::free(head);
    return full;
}

int rfwd_family(const rfwd* rf) {
    return rf->pfrec ? rf->pfrec->family : 0;
}
