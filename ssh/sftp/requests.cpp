// The outstanding requests: ids from 256 up, the lowest free one first, and
// the match of each reply to the request that waits for it.
#include "ssh/base/memory.h"
#include "ssh/sftp/sftp.h"

#include <cstdlib>

namespace {

counted_tree* tree;

int req_cmp(void* a, void* b) {
    uint32_t x = static_cast<sftp_req*>(a)->id, y = static_cast<sftp_req*>(b)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

int req_find_cmp(void* key, void* elem) {
    uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<sftp_req*>(elem)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

counted_tree* sftp_requests() {
    if (!tree) tree = ctree_new(req_cmp);
    return tree;
}

sftp_req* sftp_req_alloc() {
    counted_tree* t = sftp_requests();
    // The first position k whose element does not hold 256 + k: the end
    // when the last one holds its own (all ids below are taken, as they are
    // while a transfer keeps its reads in flight), else a binary search.
    int count = ctree_count(t);
    int low = -1, high = count;
    if (count && static_cast<sftp_req*>(ctree_at(t, count - 1))->id ==
                     256u + static_cast<uint32_t>(count - 1))
        low = count - 1;
    while (high - low > 1) {
        int mid = (high + low) / 2;
        auto* r = static_cast<sftp_req*>(ctree_at(t, mid));
        if (r->id == 256u + static_cast<uint32_t>(mid))
            low = mid;
        else
            high = mid;
    }
    auto* req = static_cast<sftp_req*>(checked_calloc(1, sizeof(sftp_req)));
    req->id = 256u + static_cast<uint32_t>(high);
    req->registered = 0;
    req->userdata = nullptr;
    // Its id sorts it at that position, which takes no comparisons.
    ctree_add(t, req, high);
    return req;
}

void sftp_req_free(sftp_req* req) {
    std::free(req);
}

void sftp_requests_clear() {
    if (!tree) return;
    while (ctree_count(tree))
        std::free(ctree_delete_at(tree, 0));
}

sftp_req* sftp_find_request(sftp_pkt* pkt) {
    uint32_t id;
    if (!pkt || !sftp_pkt_get_u32(pkt, &id)) {
        if (!pkt && sftp_recv_refused()) return nullptr;
        fxp_set_error("did not receive a valid SFTP packet\n", -1);
        sftp_pkt_free(pkt);
        return nullptr;
    }
    int pos;
    auto* req = static_cast<sftp_req*>(ctree_find(sftp_requests(), &id, req_find_cmp, &pos));
    if (!req || !req->registered) {
        fxp_set_error("request ID mismatch\n", -1);
        sftp_pkt_free(pkt);
        return nullptr;
    }
    ctree_delete_at(sftp_requests(), pos);
    return req;
}

sftp_pkt* sftp_wait_for_reply(sftp_req* req) {
    req->registered = 1;
    sftp_pkt* pkt = sftp_recv();
    sftp_req* got = sftp_find_request(pkt);
    if (got == req) return pkt;
    if (got) {
        // The reply of another registered request: it is not ours to read.
        fxp_set_error("request ID mismatch\n", -1);
        sftp_req_free(got);
        sftp_pkt_free(pkt);
    }
    // Stays outstanding but unregistered: a late reply is refused and its id
    // is not handed out again.
    req->registered = 0;
    return nullptr;
}
