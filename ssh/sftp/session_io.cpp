// The session's output as the SFTP reader sees it: data fills the read that
// waits for it, the rest is held for the next read; whole packets are cut
// from the stream by their length.
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/session.h"
#include "ssh/sftp/sftp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const backend_ops* back = &ssh_backend;
int (*wait_fn)() = network_loop_iteration;
void* backhandle;

// The read that waits for output.
char* pending;
int pending_len;

// Output that arrived before a read asked for it.
char* held;
int held_len, held_size;

std::string error_text;
int error_type;
// Set when sftp_recv itself refused the stream, so the readers keep its text.
bool recv_refused;

} // namespace

void sftpcli_use_backend(const backend_ops* ops, int (*wait)()) {
    back = ops;
    wait_fn = wait;
}

const backend_ops* sftpcli_backend() {
    return back;
}

void* sftpcli_backend_handle() {
    return backhandle;
}

void sftpcli_set_backend_handle(void* handle) {
    backhandle = handle;
}

int sftpcli_wait() {
    return wait_fn ? wait_fn() : -1;
}

const char* fxp_error() {
    return error_text.c_str();
}

int fxp_error_type() {
    return error_type;
}

void fxp_set_error(const char* text, int type) {
    error_text = text;
    error_type = type;
}

bool sftp_recv_refused() {
    return recv_refused;
}

int sftpcli_from_backend(void*, int is_stderr, const char* data, int len) {
    if (is_stderr) {
        std::fwrite(data, 1, static_cast<size_t>(len), stderr);
        return 0;
    }
    if (pending && pending_len > 0) {
        int n = len < pending_len ? len : pending_len;
        std::memcpy(pending, data, static_cast<size_t>(n));
        pending += n;
        pending_len -= n;
        data += n;
        len -= n;
    }
    if (len > 0) {
        if (held_len + len > held_size) {
            held_size = held_len + len + 4096;
            held = static_cast<char*>(checked_realloc(held, static_cast<size_t>(held_size), 1));
        }
        std::memcpy(held + held_len, data, static_cast<size_t>(len));
        held_len += len;
    }
    return 0;
}

void sftpcli_clear_held_output() {
    std::free(held);
    held = nullptr;
    held_len = held_size = 0;
    pending = nullptr;
    pending_len = 0;
}

bool sftpcli_recv_exact(char* buffer, int len) {
    pending = buffer;
    pending_len = len;
    if (held_len) {
        int n = held_len < pending_len ? held_len : pending_len;
        std::memcpy(pending, held, static_cast<size_t>(n));
        std::memmove(held, held + n, static_cast<size_t>(held_len - n));
        held_len -= n;
        pending += n;
        pending_len -= n;
        if (!held_len) {
            std::free(held);
            held = nullptr;
            held_size = 0;
        }
    }
    bool ok = true;
    while (pending_len > 0) {
        if (!backhandle || back->exitcode(backhandle) >= 0 || sftpcli_wait() < 0) {
            ok = false;
            break;
        }
    }
    pending = nullptr;
    pending_len = 0;
    return ok;
}

void sftp_send(sftp_pkt* pkt) {
    put_u32_be(reinterpret_cast<unsigned char*>(pkt->data),
               static_cast<uint32_t>(sftp_pkt_body_length(pkt)));
    if (backhandle) back->send(backhandle, pkt->data, pkt->length);
    sftp_pkt_free(pkt);
}

sftp_pkt* sftp_recv() {
    recv_refused = false;
    unsigned char x[4];
    if (!sftpcli_recv_exact(reinterpret_cast<char*>(x), 4)) return nullptr;
    uint32_t len = get_u32_be(x);
    if (len > SFTP_MAX_PACKET) {
        // Nothing after this length can be trusted to start a packet.
        std::string text = "received an SFTP packet length of " + std::to_string(len) +
                           ", above the limit of " + std::to_string(SFTP_MAX_PACKET) +
                           "; the session is ended";
        fxp_set_error(text.c_str(), -1);
        recv_refused = true;
        sftpcli_abandon_session();
        return nullptr;
    }
    if (len == 0) return nullptr;
    sftp_pkt* pkt = sftp_pkt_received(static_cast<int>(len));
    if (!sftpcli_recv_exact(pkt->data, pkt->length)) {
        sftp_pkt_free(pkt);
        return nullptr;
    }
    pkt->type = static_cast<unsigned char>(pkt->data[0]);
    pkt->savedpos = 1;
    return pkt;
}

void sftpcli_abandon_session() {
    if (backhandle) {
        back->special(backhandle, 12);
        back->free(backhandle);
    }
    backhandle = nullptr;
    // The requests stay until the next session starts: their callers still
    // hold them.
    sftpcli_clear_held_output();
    sftpcli_forget_directories();
}
