// The resumable SSH-1 login: each packet or piece of user input moves it on
// from the step it waits at.
#include "ssh/transport/ssh1.h"

int ssh1_login(sshconn* c, const unsigned char*, int, sshpkt* p) {
    ssh1_state* s = ssh1_state_of(c);
    if (!p) {
        ssh1_auth_input(c, s);
        return s->step == SSH1_LOGIN_DONE;
    }
    switch (s->step) {
    case SSH1_LOGIN_PUBLIC_KEY:
        ssh1_login_keys(c, s, p);
        break;
    case SSH1_LOGIN_ENCRYPTION:
        ssh1_login_session_key_reply(c, s, p);
        break;
    case SSH1_LOGIN_USER_REPLY:
    case SSH1_LOGIN_RSA_OFFER:
    case SSH1_LOGIN_RSA_RESPONSE:
    case SSH1_LOGIN_CHALLENGE_REPLY:
    case SSH1_LOGIN_RESPONSE_REPLY:
        ssh1_auth_packet(c, s, p);
        break;
    default: // a packet while a prompt waits for the user
        break;
    }
    return c->state != SSH_STATE_CLOSED && s->step == SSH1_LOGIN_DONE;
}
