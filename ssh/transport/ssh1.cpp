// The SSH-1 protocol function: the login until the user is authenticated,
// then the connection; and the session's SSH-1 state.
#include "ssh/transport/ssh1.h"

#include "ssh/base/memory.h"

#include <cstdlib>

ssh1_state* ssh1_state_of(sshconn* c) {
    if (!c->ssh1) c->ssh1 = static_cast<ssh1_state*>(checked_calloc(1, sizeof(ssh1_state)));
    return c->ssh1;
}

void ssh1_state_free(sshconn* c) {
    ssh1_state* s = c->ssh1;
    if (!s) return;
    rsa_free_key_parts(&s->servkey);
    rsa_free_key_parts(&s->hostkey);
    rsa_free_key_parts(&s->userkey);
    std::free(s->pub_blob);
    std::free(s->pub_comment);
    if (s->prompt) prompt_set_free(s->prompt);
    smemclr(s, sizeof *s);
    std::free(s);
    c->ssh1 = nullptr;
}

void ssh1_protocol(sshconn* c, const unsigned char* in, int inlen, sshpkt* p) {
    ssh1_state* s = ssh1_state_of(c);
    if (!s->login_done) {
        if (!ssh1_login(c, in, inlen, p)) return;
        s->login_done = true;
        // The same call goes on into the connection.
        p = nullptr;
        in = nullptr;
        inlen = 0;
    }
    if (c->state == SSH_STATE_CLOSED) return;
    if (c->hooks && c->hooks->ssh1_connection) c->hooks->ssh1_connection(c, in, inlen, p);
}
