// A session for the fuzz targets: what the client sends is dropped, and the
// server's output is the fuzzer's input cut into pieces of varying size.
#pragma once

#include "ssh/sftp/client.h"
#include "ssh/sftp/session.h"
#include "ssh/testing/fuzz_device_root.h"

#include <cstdint>
#include <cstdlib>

namespace fuzz_sftp {

inline const uint8_t* input;
inline size_t input_left;
inline uint32_t split_state;
inline int handle_byte;

inline int fz_send(void*, const char*, int) {
    return 0;
}
inline int fz_exitcode(void*) {
    return input_left ? -1 : 0;
}
inline int fz_sendok(void*) {
    return 1;
}
inline void fz_special(void*, int) {}
inline void fz_free(void*) {}
// One piece of 1 to 64 bytes per wait, one in four of them 64 times that:
// a read's 32 KiB of data then takes tens of waits, not a thousand, and the
// short pieces still cut headers and lengths anywhere.
inline int fz_wait() {
    if (!input_left) return -1;
    split_state = split_state * 1103515245u + 12345u;
    size_t n = 1 + (split_state >> 16) % 64;
    if ((split_state >> 28) % 4 == 0) n *= 64;
    if (n > input_left) n = input_left;
    sftpcli_from_backend(nullptr, 0, reinterpret_cast<const char*>(input), static_cast<int>(n));
    input += n;
    input_left -= n;
    return 0;
}
inline const backend_ops ops = {nullptr,    fz_free, nullptr, fz_send,     nullptr,   nullptr,
                                fz_special, nullptr, nullptr, fz_exitcode, fz_sendok, nullptr,
                                nullptr,    nullptr, nullptr, nullptr,     0};

// A fresh session over this input; the first byte seeds the splits.
inline void begin(const uint8_t* data, size_t size) {
    fuzz_root::Dir(); // the log's device root, once per process
    sftpcli_use_backend(&ops, fz_wait);
    sftpcli_set_backend_handle(&handle_byte);
    sftp_requests_clear();
    sftpcli_clear_held_output();
    split_state = size ? data[0] : 0;
    input = size ? data + 1 : data;
    input_left = size ? size - 1 : 0;
}

inline void end() {
    sftp_requests_clear();
    sftpcli_clear_held_output();
    sftpcli_set_backend_handle(nullptr);
}

} // namespace fuzz_sftp
