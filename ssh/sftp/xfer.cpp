// The pipelined transfer of one file: up to 1 MiB of READ or WRITE requests
// in flight, and downloaded chunks handed out in offset order.
#include "ssh/base/memory.h"
#include "ssh/sftp/sftp.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReadChunk = 32768;

struct chunk {
    uint64_t offset;
    int len, retlen;
    char* buffer;
    int complete; // 0 pending, 1 done, -1 ended
    uint32_t id;  // of the request while it is pending
    chunk *next, *prev;
};

int id_cmp(void* key, void* elem) {
    uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<sftp_req*>(elem)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

struct sftp_xfer {
    sftp_handle* fh;
    uint64_t offset;
    int req_totalsize, req_maxsize;
    chunk *head, *tail; // newest at the head
    bool eof, err;
    uint64_t furthestdata, filesize;
    chunk* handed; // the chunk whose bytes the caller holds
};

namespace {

sftp_xfer* xfer_init(sftp_handle* fh, uint64_t offset) {
    auto* x = static_cast<sftp_xfer*>(checked_calloc(1, sizeof(sftp_xfer)));
    std::memset(x, 0, sizeof *x);
    x->fh = fh;
    x->offset = offset;
    x->req_maxsize = 0x100000;
    x->filesize = ~uint64_t(0);
    return x;
}

void push_head(sftp_xfer* x, chunk* c) {
    c->prev = nullptr;
    c->next = x->head;
    if (x->head) x->head->prev = c;
    x->head = c;
    if (!x->tail) x->tail = c;
}

void unlink(sftp_xfer* x, chunk* c) {
    (c->prev ? c->prev->next : x->head) = c->next;
    (c->next ? c->next->prev : x->tail) = c->prev;
}

void free_chunk(chunk* c) {
    std::free(c->buffer);
    std::free(c);
}

chunk* new_chunk(uint64_t offset, int len) {
    auto* c = static_cast<chunk*>(checked_calloc(1, sizeof(chunk)));
    std::memset(c, 0, sizeof *c);
    c->offset = offset;
    c->len = len;
    return c;
}

// The request of a pending chunk leaves the table, so that a late reply is
// refused instead of reaching freed memory.
void withdraw(chunk* c) {
    if (c->complete != 0) return;
    int pos;
    auto* req = static_cast<sftp_req*>(ctree_find(sftp_requests(), &c->id, id_cmp, &pos));
    if (req && req->userdata == c) {
        ctree_delete_at(sftp_requests(), pos);
        sftp_req_free(req);
    }
    c->complete = -1;
}

// A reply that matches no chunk leaves the stream in doubt: the chunks still
// awaited are given up, so the transfer ends instead of waiting for them.
void abandon(sftp_xfer* x) {
    x->err = true;
    for (chunk* c = x->head; c;) {
        chunk* next = c->next;
        if (c->complete == 0) {
            withdraw(c);
            x->req_totalsize -= c->len;
            unlink(x, c);
            if (x->handed == c) x->handed = nullptr;
            free_chunk(c);
        }
        c = next;
    }
}

chunk* chunk_of(sftp_xfer* x, sftp_pkt* pkt, sftp_req** req) {
    *req = sftp_find_request(pkt);
    if (!*req) return nullptr;
    for (chunk* c = x->head; c; c = c->next)
        if (c == (*req)->userdata && c->complete == 0) return c;
    // Registered by someone else: not a reply of this transfer.
    sftp_req_free(*req);
    sftp_pkt_free(pkt);
    fxp_set_error("request ID mismatch\n", -1);
    return nullptr;
}

} // namespace

sftp_xfer* sftp_xfer_download_init(sftp_handle* handle, uint64_t offset) {
    sftp_xfer* x = xfer_init(handle, offset);
    sftp_xfer_download_queue(x);
    return x;
}

void sftp_xfer_download_queue(sftp_xfer* x) {
    while (x->req_totalsize < x->req_maxsize && !x->eof && !x->err) {
        chunk* c = new_chunk(x->offset, kReadChunk);
        push_head(x, c);
        sftp_req* req = sftp_read_send(x->fh, c->offset, c->len);
        req->userdata = c;
        req->registered = 1;
        c->id = req->id;
        x->offset += static_cast<uint64_t>(c->len);
        x->req_totalsize += c->len;
    }
}

int sftp_xfer_download_got(sftp_xfer* x, sftp_pkt* pkt) {
    sftp_req* req;
    chunk* c = chunk_of(x, pkt, &req);
    if (!c) {
        abandon(x);
        return -1;
    }
    // A read's buffer is allocated when its reply comes: the reply's data
    // lies inside its packet, so no more than the packet's length is needed,
    // and the reads in flight hold no buffers. Only the bytes the reply fills
    // are handed on, so the buffer is not cleared first.
    int room = pkt->length < c->len ? pkt->length : c->len;
    c->buffer = static_cast<char*>(checked_realloc(nullptr, static_cast<size_t>(room), 1));
    c->retlen = sftp_read_recv(pkt, req, c->buffer, c->len);
    x->req_totalsize -= c->len;
    if ((c->retlen < 0 && fxp_error_type() == SSH_FX_EOF) || c->retlen == 0) {
        x->eof = true;
        c->complete = -1;
    } else if (c->retlen < 0) {
        x->err = true;
        c->complete = -1;
        return -1;
    } else {
        c->complete = 1;
    }
    if (c->retlen > 0 && x->furthestdata < c->offset) x->furthestdata = c->offset;
    if (c->retlen < c->len) {
        uint64_t filesize = c->offset + static_cast<uint64_t>(c->retlen > 0 ? c->retlen : 0);
        if (x->filesize > filesize) x->filesize = filesize;
    }
    if (x->furthestdata > x->filesize) {
        fxp_set_error("received a short buffer from FXP_READ, but not at EOF", -1);
        x->err = true;
        return -1;
    }
    return 1;
}

bool sftp_xfer_download_data(sftp_xfer* x, const char** data, int* len) {
    if (x->handed) {
        unlink(x, x->handed);
        free_chunk(x->handed);
        x->handed = nullptr;
    }
    while (x->tail && x->tail->complete == -1) {
        chunk* c = x->tail;
        unlink(x, c);
        free_chunk(c);
    }
    chunk* c = x->tail;
    if (!c || c->complete != 1) return false;
    x->handed = c;
    *data = c->buffer;
    *len = c->retlen;
    return true;
}

sftp_xfer* sftp_xfer_upload_init(sftp_handle* handle, uint64_t offset) {
    return xfer_init(handle, offset);
}

bool sftp_xfer_upload_ready(const sftp_xfer* x) {
    return x->req_totalsize < x->req_maxsize;
}

void sftp_xfer_upload_data(sftp_xfer* x, const char* data, int len) {
    chunk* c = new_chunk(x->offset, len);
    push_head(x, c);
    sftp_req* req = sftp_write_send(x->fh, c->offset, data, len);
    req->userdata = c;
    req->registered = 1;
    c->id = req->id;
    x->offset += static_cast<uint64_t>(len);
    x->req_totalsize += len;
}

int sftp_xfer_upload_gotpkt(sftp_xfer* x, sftp_pkt* pkt) {
    sftp_req* req;
    chunk* c = chunk_of(x, pkt, &req);
    if (!c) {
        abandon(x);
        return -1;
    }
    int ret = sftp_status_recv(pkt, req);
    x->req_totalsize -= c->len;
    unlink(x, c);
    free_chunk(c);
    if (ret != 1) x->err = true;
    return ret;
}

void sftp_xfer_set_error(sftp_xfer* x) {
    x->err = true;
}

bool sftp_xfer_outstanding(const sftp_xfer* x) {
    return x->head != nullptr;
}

bool sftp_xfer_done(const sftp_xfer* x) {
    return (x->eof || x->err) && !x->head;
}

void sftp_xfer_cleanup(sftp_xfer* x) {
    if (!x) return;
    while (chunk* c = x->head) {
        withdraw(c);
        unlink(x, c);
        free_chunk(c);
    }
    std::free(x);
}
