#include "ssh/base/byte_queue.h"

#include "ssh/base/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void free_chunk(byte_queue_chunk* c) {
    // Queued bytes may be session data.
    smemclr(c, sizeof *c);
    std::free(c);
}

} // namespace

void byte_queue_add(byte_queue* q, const void* data, size_t length) {
    const auto* src = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (!q->tail || q->tail->used == kByteQueueChunk) {
            auto* c = static_cast<byte_queue_chunk*>(checked_calloc(1, sizeof(byte_queue_chunk)));
            if (q->tail)
                q->tail->next = c;
            else
                q->head = c;
            q->tail = c;
        }
        size_t n = std::min(length, kByteQueueChunk - q->tail->used);
        std::memcpy(q->tail->data + q->tail->used, src, n);
        q->tail->used += n;
        q->total += n;
        src += n;
        length -= n;
    }
}

void byte_queue_consume(byte_queue* q, size_t n) {
    n = std::min(n, q->total);
    while (n > 0 && q->head) {
        byte_queue_chunk* c = q->head;
        size_t here = std::min(n, c->used - c->offset);
        c->offset += here;
        q->total -= here;
        n -= here;
        if (c->offset == c->used) {
            q->head = c->next;
            if (!q->head) q->tail = nullptr;
            free_chunk(c);
        }
    }
}

void byte_queue_fetch(const byte_queue* q, void* out, size_t n) {
    auto* dst = static_cast<unsigned char*>(out);
    for (const byte_queue_chunk* c = q->head; c && n > 0; c = c->next) {
        size_t here = std::min(n, c->used - c->offset);
        std::memcpy(dst, c->data + c->offset, here);
        dst += here;
        n -= here;
    }
}

void byte_queue_clear(byte_queue* q) {
    while (q->head) {
        byte_queue_chunk* next = q->head->next;
        free_chunk(q->head);
        q->head = next;
    }
    q->tail = nullptr;
    q->total = 0;
}
