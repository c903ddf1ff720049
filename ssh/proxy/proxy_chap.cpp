// SOCKS 5 CHAP with HMAC-MD5: the proxy's messages, read attribute by
// attribute as far as they have arrived.
#include "ssh/base/memory.h"
#include "ssh/crypto/hmac.h"
#include "ssh/proxy/proxy.h"

#include <cstdlib>
#include <cstring>

namespace {

int fail(proxy_sock* ps, const char* text) {
    proxy_fail(ps, text);
    return -1;
}

void answer_challenge(proxy_sock* ps, const unsigned char* challenge, int length) {
    unsigned char digest[16];
    void* ctx = hmac_md5_make_context();
    hmac_md5_set_key_len(ctx, reinterpret_cast<const unsigned char*>(ps->cfg.proxy_password),
                         static_cast<int>(std::strlen(ps->cfg.proxy_password)));
    hmac_md5_data(ctx, challenge, length, digest);
    ssh_hmac_md5.free_context(ctx);
    unsigned char response[4 + 16] = {1, 1, 0x04, 16};
    std::memcpy(response + 4, digest, 16);
    proxy_send(ps, response, sizeof response);
}

} // namespace

// 1 while CHAP goes on or once it has succeeded (state moves to the
// request), -1 after a reported error.
int proxy_socks5_chap(proxy_sock* ps) {
    byte_queue* in = &ps->pending_input;
    for (;;) {
        if (ps->chap_num_attributes == 0) {
            if (in->total < 2) return 1;
            unsigned char head[2];
            byte_queue_fetch(in, head, 2);
            if (head[0] != 1)
                return fail(ps, "Proxy error: SOCKS proxy wants a different CHAP version");
            if (head[1] == 0)
                return fail(ps, "Proxy error: SOCKS proxy won't negotiate CHAP with us");
            byte_queue_consume(in, 2);
            ps->chap_num_attributes = head[1];
            ps->chap_num_attributes_processed = 0;
            ps->chap_current_attribute = -1;
        }
        if (ps->chap_current_attribute == -1) {
            if (in->total < 2) return 1;
            unsigned char head[2];
            byte_queue_fetch(in, head, 2);
            byte_queue_consume(in, 2);
            ps->chap_current_attribute = head[0];
            ps->chap_current_datalen = head[1];
        }
        if (in->total < static_cast<size_t>(ps->chap_current_datalen)) return 1;
        unsigned char value[255];
        int length = ps->chap_current_datalen;
        byte_queue_fetch(in, value, static_cast<size_t>(length));
        byte_queue_consume(in, static_cast<size_t>(length));
        int type = ps->chap_current_attribute;
        ps->chap_current_attribute = -1;
        ++ps->chap_num_attributes_processed;
        if (ps->chap_num_attributes_processed >= ps->chap_num_attributes)
            ps->chap_num_attributes = 0; // the next message header
        switch (type) {
        case 0x00: // status
            if (length < 1 || value[0] != 0)
                return fail(ps, "Proxy error: SOCKS proxy refused CHAP authentication");
            ps->chap_num_attributes = 0;
            proxy_socks5_send_request(ps);
            return 1;
        case 0x03: // challenge
            answer_challenge(ps, value, length);
            break;
        case 0x11: // algorithm
            if (length < 1 || value[0] != 0x85)
                return fail(ps, "Proxy error: Server chose CHAP of other than HMAC-MD5 but we "
                                "didn't offer it!");
            break;
        default:
            break;
        }
    }
}
