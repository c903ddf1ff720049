// The protocol functions installed by the version exchange, and the handlers
// of the transport level.
#include "ssh/transport/sshconn.h"

#include <cstring>

namespace {

const char* const disconnect_reasons[] = {"host not allowed to connect",
                                          "protocol error",
                                          "key exchange failed",
                                          "host authentication failed",
                                          "MAC error",
                                          "compression error",
                                          "service not available",
                                          "protocol version not supported",
                                          "host key not verifiable",
                                          "connection lost",
                                          "by application",
                                          "too many connections",
                                          "auth cancelled by user",
                                          "no more auth methods available",
                                          "illegal user name"};

} // namespace

void ssh2_install_handlers(sshconn* c) {
    for (auto& h : c->handlers)
        h = ssh2_msg_unimplemented_reply;
    // Left to the key exchange, the authentication and the channels.
    static const int routed[][2] = {{SSH2_MSG_UNIMPLEMENTED, SSH2_MSG_UNIMPLEMENTED},
                                    {SSH2_MSG_SERVICE_REQUEST, SSH2_MSG_SERVICE_ACCEPT},
                                    {SSH2_MSG_KEXINIT, SSH2_MSG_NEWKEYS},
                                    {SSH2_MSG_KEXDH_INIT, SSH2_MSG_KEX_DH_GEX_REPLY},
                                    {SSH2_MSG_USERAUTH_REQUEST, SSH2_MSG_USERAUTH_BANNER},
                                    {SSH2_MSG_USERAUTH_PK_OK, SSH2_MSG_USERAUTH_INFO_RESPONSE},
                                    {SSH2_MSG_GLOBAL_REQUEST, SSH2_MSG_REQUEST_FAILURE},
                                    {SSH2_MSG_CHANNEL_OPEN, SSH2_MSG_CHANNEL_FAILURE}};
    for (auto& r : routed)
        for (int t = r[0]; t <= r[1]; ++t)
            c->handlers[t] = nullptr;
    c->handlers[SSH2_MSG_DISCONNECT] = ssh2_msg_disconnect;
    c->handlers[SSH2_MSG_IGNORE] = ssh2_msg_ignore;
    c->handlers[SSH2_MSG_DEBUG] = ssh2_msg_debug;
}

void ssh1_install_handlers(sshconn* c) {
    for (auto& h : c->handlers)
        h = nullptr;
    c->handlers[1] = ssh1_msg_disconnect;
    c->handlers[32] = ssh1_msg_ignore;
    c->handlers[36] = ssh1_msg_debug;
}

void ssh2_dispatch(sshconn* c, const unsigned char*, int inlen, sshpkt* p) {
    if (c->state == SSH_STATE_CLOSED) return;
    if (p) {
        c->incoming_data += static_cast<uint32_t>(p->wire_length);
        if (!c->kex_in_progress && c->max_data_size && c->incoming_data > c->max_data_size)
            ssh_request_rekey(c, "too much data received");
        if (c->state == SSH_STATE_CLOSED) return;
        if (c->handlers[p->type]) {
            c->handlers[p->type](c, p);
            return;
        }
    }
    // Authentication and channels take what the transport passes on.
    if (c->transport && c->transport(c, nullptr, p ? -1 : inlen, p) == 1 &&
        c->state != SSH_STATE_CLOSED)
        ssh2_userauth(c, p);
}

void ssh1_dispatch(sshconn* c, const unsigned char* in, int inlen, sshpkt* p) {
    if (c->state == SSH_STATE_CLOSED) return;
    if (p && c->handlers[p->type]) {
        c->handlers[p->type](c, p);
        return;
    }
    ssh1_protocol(c, in, inlen, p);
}

void ssh2_msg_disconnect(sshconn* c, sshpkt* p) {
    uint32_t code = pkt_get_u32(p);
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    if (!text) text = "", len = 0;
    const char* reason = code >= 1 && code <= 15 ? disconnect_reasons[code - 1] : nullptr;
    if (reason)
        ssh_logf("Received disconnect message (%s)", reason);
    else
        ssh_logf("Received disconnect message (unknown type %d)", static_cast<int>(code));
    ssh_logf("Disconnection message text: %.*s", len, text);
    ssh_fatal(c, "Server sent disconnect message\ntype %d (%s):\n\"%.*s\"", static_cast<int>(code),
              reason ? reason : "unknown", len, text);
}

void ssh2_msg_debug(sshconn* c, sshpkt* p) {
    pkt_get_bool(p);
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    ssh_logf("Remote debug message: %.*s", text ? len : 0, text ? text : "");
}

void ssh2_msg_ignore(sshconn*, sshpkt*) {}

void ssh2_msg_unimplemented_reply(sshconn* c, sshpkt* p) {
    sshpkt* reply = pkt2_begin(SSH2_MSG_UNIMPLEMENTED);
    pkt_add_u32(reply, p->sequence);
    pkt2_send(c, reply);
}

void ssh1_msg_disconnect(sshconn* c, sshpkt* p) {
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    ssh_fatal(c, "Server sent disconnect message:\n\"%.*s\"", text ? len : 0, text ? text : "");
}

void ssh1_msg_debug(sshconn* c, sshpkt* p) {
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    ssh_logf("Remote debug message: %.*s", text ? len : 0, text ? text : "");
}

void ssh1_msg_ignore(sshconn*, sshpkt*) {}
