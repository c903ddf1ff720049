// The X client's connection set-up: collected from the channel, checked
// against the fake authorisation, and passed on to the display with the
// display's own authorisation in its place; or refused with a set-up
// failure that the client reads in its own byte order.
#include "ssh/base/memory.h"
#include "ssh/channel/channel.h"
#include "ssh/x11/x11_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHeader = 12;

int pad4(int n) {
    return (n + 3) & ~3;
}

bool big_endian(const x11_conn* x) {
    return x->header[0] == 'B';
}

int get16(const x11_conn* x, int at) {
    const unsigned char* p = x->header + at;
    return big_endian(x) ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
}

void put16(const x11_conn* x, unsigned char* p, int v) {
    if (big_endian(x)) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
}

// Copies what the buffer still lacks of a field from the data; true once
// the field is whole.
bool collect(unsigned char* field, int field_len, int field_start, x11_conn* x, const char** data,
             int* len) {
    int have = x->got - field_start;
    int take = field_len - have;
    if (take > *len) take = *len;
    if (take > 0) {
        std::memcpy(field + have, *data, static_cast<size_t>(take));
        *data += take;
        *len -= take;
        x->got += take;
    }
    return x->got - field_start == field_len;
}

// The set-up failure with the reason, then the channel and the display
// connection close.
void refuse(x11_conn* x, const char* reason) {
    char text[256];
    int n = std::snprintf(text, sizeof text, "Vireo X11 proxy: %s", reason);
    if (n < 0) n = 0;
    if (n > 255) n = 255;
    int padded = pad4(n);
    unsigned char reply[8 + 256] = {};
    reply[0] = 0;
    reply[1] = static_cast<unsigned char>(n);
    std::memcpy(reply + 2, x->header + 2, 4);
    put16(x, reply + 6, padded / 4);
    std::memcpy(reply + 8, text, static_cast<size_t>(n));
    sshchan* ch = x->ch;
    x->ch = nullptr;
    if (ch) {
        fwdchan_write(ch, reinterpret_cast<const char*>(reply), 8 + padded);
        ch->x11 = nullptr;
        ch->sock = nullptr;
        fwdchan_close(ch);
    }
    x11_conn_close(x);
}

// The header, the local authorisation's name and data, each padded.
// Returns the display socket's backlog.
int send_setup(x11_conn* x) {
    const x11_auth* a = x->auth;
    const char* name = x11_protocol_name(a->local_protocol);
    int name_len = static_cast<int>(std::strlen(name));
    int data_len = a->local_len;
    put16(x, x->header + 6, name_len);
    put16(x, x->header + 8, data_len);
    int total = kHeader + pad4(name_len) + pad4(data_len);
    auto* out = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(total), 1));
    std::memcpy(out, x->header, kHeader);
    std::memcpy(out + kHeader, name, static_cast<size_t>(name_len));
    if (data_len)
        std::memcpy(out + kHeader + pad4(name_len), a->local_data, static_cast<size_t>(data_len));
    int backlog = (*x->s)->write(x->s, reinterpret_cast<const char*>(out), total);
    smemclr(out, static_cast<size_t>(total));
    std::free(out);
    return backlog;
}

} // namespace

int x11_forward_client_data(x11_conn* x, const char* data, int len) {
    if (x->verified) return (*x->s)->write(x->s, data, len);
    if (x->got < kHeader && !collect(x->header, kHeader, 0, x, &data, &len)) return 0;
    if (!x->name) {
        x->name_len = get16(x, 6);
        x->data_len = get16(x, 8);
        // One byte more than the padded length, so that an empty field is still allocated.
        x->name = static_cast<unsigned char*>(
            checked_calloc(static_cast<size_t>(pad4(x->name_len)) + 1, 1));
        x->data = static_cast<unsigned char*>(
            checked_calloc(static_cast<size_t>(pad4(x->data_len)) + 1, 1));
    }
    int name_end = kHeader + pad4(x->name_len);
    if (x->got < name_end && !collect(x->name, pad4(x->name_len), kHeader, x, &data, &len))
        return 0;
    if (!collect(x->data, pad4(x->data_len), name_end, x, &data, &len)) return 0;

    const char* protocol = x11_protocol_name(x->auth->protocol);
    const char* err = nullptr;
    if (static_cast<size_t>(x->name_len) != std::strlen(protocol) ||
        std::memcmp(x->name, protocol, static_cast<size_t>(x->name_len)) != 0)
        err = "wrong authentication protocol attempted";
    else
        err = x11_check_auth(x->peer_ip, x->peer_port, x->auth, x->data, x->data_len);
    if (err) {
        refuse(x, err);
        return 0;
    }
    int backlog = send_setup(x);
    x->verified = true;
    return len > 0 ? (*x->s)->write(x->s, data, len) : backlog;
}
