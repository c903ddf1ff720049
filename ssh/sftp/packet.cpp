// SFTP packets: building requests and reading replies with every bound
// checked before a byte is taken.
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/sftp/sftp.h"

#include <cstdlib>
#include <cstring>

namespace {

// Outgoing packets keep four bytes in front for the length that sftp_send
// writes.
constexpr int kHeader = 4;

// Room a new outgoing packet has: its type byte and 256 more, which most
// requests fit in.
constexpr int kFirstRoom = kHeader + 1 + 256;

// The room allocated with the record, just past it. A packet's bytes stay
// there unless a longer packet moves them to a block of their own, which
// cannot begin inside the record's block.
char* own_room(sftp_pkt* pkt) {
    return reinterpret_cast<char*>(pkt + 1);
}

void ensure(sftp_pkt* pkt, int extra) {
    int need = pkt->length + extra;
    if (need <= pkt->maxlen) return;
    pkt->maxlen = need + 256;
    if (pkt->data == own_room(pkt)) {
        auto* moved = static_cast<char*>(checked_realloc(nullptr, pkt->maxlen, 1));
        std::memcpy(moved, pkt->data, static_cast<size_t>(pkt->length));
        pkt->data = moved;
    } else {
        pkt->data = static_cast<char*>(checked_realloc(pkt->data, pkt->maxlen, 1));
    }
}

// A packet record and its first room in one block: one allocation a packet.
// The room is not cleared: its bytes are written before they are read.
sftp_pkt* with_room(int room) {
    size_t size = sizeof(sftp_pkt) + static_cast<size_t>(room);
    auto* pkt = static_cast<sftp_pkt*>(checked_realloc(nullptr, 1, size));
    std::memset(pkt, 0, sizeof *pkt);
    pkt->data = own_room(pkt);
    pkt->maxlen = room;
    return pkt;
}

int remaining(const sftp_pkt* pkt) {
    return pkt->length - pkt->savedpos;
}

// Where the next byte goes. The fixed-size fields are stored there in
// place, without a copy of a length known only at run time.
unsigned char* end_of(sftp_pkt* pkt) {
    return reinterpret_cast<unsigned char*>(pkt->data + pkt->length);
}

} // namespace

sftp_pkt* sftp_pkt_new(int type) {
    sftp_pkt* pkt = with_room(kFirstRoom);
    pkt->length = kHeader;
    pkt->type = type;
    sftp_pkt_add_byte(pkt, static_cast<unsigned char>(type));
    return pkt;
}

sftp_pkt* sftp_pkt_received(int len) {
    sftp_pkt* pkt = with_room(len);
    pkt->length = len;
    return pkt;
}

void sftp_pkt_free(sftp_pkt* pkt) {
    if (!pkt) return;
    if (pkt->data != own_room(pkt)) std::free(pkt->data);
    std::free(pkt);
}

void sftp_pkt_add_data(sftp_pkt* pkt, const char* data, int len) {
    ensure(pkt, len);
    if (len) std::memcpy(pkt->data + pkt->length, data, static_cast<size_t>(len));
    pkt->length += len;
}

void sftp_pkt_add_byte(sftp_pkt* pkt, unsigned char byte) {
    ensure(pkt, 1);
    *end_of(pkt) = byte;
    pkt->length += 1;
}

void sftp_pkt_add_u32(sftp_pkt* pkt, uint32_t value) {
    ensure(pkt, 4);
    put_u32_be(end_of(pkt), value);
    pkt->length += 4;
}

void sftp_pkt_add_u64(sftp_pkt* pkt, uint64_t value) {
    ensure(pkt, 8);
    put_u64_be(end_of(pkt), value);
    pkt->length += 8;
}

void sftp_pkt_add_string_start(sftp_pkt* pkt) {
    sftp_pkt_add_u32(pkt, 0);
    pkt->savedpos = pkt->length;
}

void sftp_pkt_add_data_str(sftp_pkt* pkt, const char* data, int len) {
    sftp_pkt_add_data(pkt, data, len);
    put_u32_be(reinterpret_cast<unsigned char*>(pkt->data + pkt->savedpos - 4),
               static_cast<uint32_t>(pkt->length - pkt->savedpos));
}

void sftp_pkt_add_cstr(sftp_pkt* pkt, const char* text) {
    sftp_pkt_add_data_str(pkt, text, static_cast<int>(std::strlen(text)));
}

void sftp_pkt_add_string(sftp_pkt* pkt, const char* text) {
    sftp_pkt_add_string_start(pkt);
    sftp_pkt_add_cstr(pkt, text);
}

void sftp_pkt_add_attrs(sftp_pkt* pkt, const sftp_attrs& attrs) {
    sftp_pkt_add_u32(pkt, attrs.flags);
    if (attrs.flags & SSH_FILEXFER_ATTR_SIZE) sftp_pkt_add_u64(pkt, attrs.size);
    if (attrs.flags & SSH_FILEXFER_ATTR_UIDGID) {
        sftp_pkt_add_u32(pkt, attrs.uid);
        sftp_pkt_add_u32(pkt, attrs.gid);
    }
    if (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) sftp_pkt_add_u32(pkt, attrs.permissions);
    if (attrs.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
        sftp_pkt_add_u32(pkt, attrs.atime);
        sftp_pkt_add_u32(pkt, attrs.mtime);
    }
}

bool sftp_pkt_get_u32(sftp_pkt* pkt, uint32_t* value) {
    if (remaining(pkt) < 4) return false;
    *value = get_u32_be(reinterpret_cast<const unsigned char*>(pkt->data + pkt->savedpos));
    pkt->savedpos += 4;
    return true;
}

bool sftp_pkt_get_str(sftp_pkt* pkt, const char** data, int* len) {
    if (remaining(pkt) < 4) return false;
    uint32_t n = get_u32_be(reinterpret_cast<const unsigned char*>(pkt->data + pkt->savedpos));
    if (n & 0x80000000u || n > static_cast<uint32_t>(remaining(pkt) - 4)) return false;
    *data = pkt->data + pkt->savedpos + 4;
    *len = static_cast<int>(n);
    pkt->savedpos += 4 + static_cast<int>(n);
    return true;
}

bool sftp_pkt_get_attrs(sftp_pkt* pkt, sftp_attrs* attrs) {
    int start = pkt->savedpos;
    sftp_attrs a{};
    auto fail = [&] {
        pkt->savedpos = start;
        return false;
    };
    if (!sftp_pkt_get_u32(pkt, &a.flags)) return fail();
    if (a.flags & SSH_FILEXFER_ATTR_SIZE) {
        uint32_t hi, lo;
        if (!sftp_pkt_get_u32(pkt, &hi) || !sftp_pkt_get_u32(pkt, &lo)) return fail();
        a.size = (uint64_t(hi) << 32) | lo;
    }
    if (a.flags & SSH_FILEXFER_ATTR_UIDGID)
        if (!sftp_pkt_get_u32(pkt, &a.uid) || !sftp_pkt_get_u32(pkt, &a.gid)) return fail();
    if (a.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        if (!sftp_pkt_get_u32(pkt, &a.permissions)) return fail();
    if (a.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        if (!sftp_pkt_get_u32(pkt, &a.atime) || !sftp_pkt_get_u32(pkt, &a.mtime)) return fail();
    if (a.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        uint32_t count;
        if (!sftp_pkt_get_u32(pkt, &count)) return fail();
        // Each pair takes at least eight bytes, so a false count ends soon.
        for (uint32_t i = 0; i < count; ++i) {
            const char* s;
            int n;
            if (!sftp_pkt_get_str(pkt, &s, &n) || !sftp_pkt_get_str(pkt, &s, &n)) return fail();
        }
    }
    *attrs = a;
    return true;
}

sftp_pkt* sftp_pkt_from_wire(const char* data, int len) {
    sftp_pkt* pkt = sftp_pkt_received(len);
    if (len) std::memcpy(pkt->data, data, static_cast<size_t>(len));
    pkt->type = len ? static_cast<unsigned char>(data[0]) : -1;
    pkt->savedpos = 1;
    return pkt;
}

const char* sftp_pkt_body(const sftp_pkt* pkt) {
    return pkt->data + kHeader;
}

int sftp_pkt_body_length(const sftp_pkt* pkt) {
    return pkt->length - kHeader;
}
