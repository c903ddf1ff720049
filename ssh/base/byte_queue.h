// A FIFO of bytes kept as a chain of 512-byte chunks. An all-zero queue is
// empty and ready.
#pragma once

#include <cstddef>

constexpr size_t kByteQueueChunk = 512;

struct byte_queue_chunk {
    byte_queue_chunk* next;
    size_t used;   // bytes written into data
    size_t offset; // bytes already consumed from the front of data
    unsigned char data[kByteQueueChunk];
};

struct byte_queue {
    byte_queue_chunk* head;
    byte_queue_chunk* tail;
    size_t total;
};

void byte_queue_add(byte_queue* q, const void* data, size_t length);
void byte_queue_consume(byte_queue* q, size_t n);
// Copies n bytes from the front without removing them; n must not exceed total.
void byte_queue_fetch(const byte_queue* q, void* out, size_t n);
void byte_queue_clear(byte_queue* q);
