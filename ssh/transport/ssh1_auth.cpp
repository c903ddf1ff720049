// SSH-1 user name and authentication: each round takes the first method
// that applies (the RSA key file, TIS, CryptoCard, else the password).
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/crypto/md5.h"
#include "ssh/frontend/frontend.h"
#include "ssh/keyfile/keyfile.h"
#include "ssh/transport/ssh1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool verbose() {
    return (ssh_client_flags & FLAG_VERBOSE) != 0;
}

void console_verbose(const char* text) {
    if (verbose()) ssh_write_stderr(text);
}

void drop_prompt(ssh1_state* s) {
    if (s->prompt) prompt_set_free(s->prompt);
    s->prompt = nullptr;
}

prompt_set* new_prompt(sshconn* c, ssh1_state* s, const char* title) {
    drop_prompt(s);
    s->prompt = prompt_set_new(c->frontend);
    s->prompt->to_server = 1;
    s->prompt->name = text_dup(title);
    s->prompt->name_reqd = 1;
    return s->prompt;
}

// The front end's answer: negative leaves the step waiting for input.
int ask(ssh1_state* s, int wait_step) {
    int r = frontend_get_userpass_input(s->prompt, nullptr, 0);
    if (r < 0) s->step = wait_step;
    return r;
}

void cancelled(sshconn* c, ssh1_state* s) {
    drop_prompt(s);
    ssh_disconnect(c, nullptr, "Unable to authenticate", 0, 1);
}

void finished(ssh1_state* s) {
    ssh_logf("Authentication successful");
    rsa_free_key_parts(&s->userkey);
    s->step = SSH1_LOGIN_DONE;
}

void next_round(sshconn* c, ssh1_state* s);

void send_user(sshconn* c, ssh1_state* s) {
    pkt1_send(c, SSH1_CMSG_USER, PKT_STR, s->username, PKT_END);
    ssh_logf("Sent username \"%s\"", s->username);
    s->step = SSH1_LOGIN_USER_REPLY;
}

void got_username(sshconn* c, ssh1_state* s, int r) {
    if (r == 0) {
        drop_prompt(s);
        ssh_disconnect(c, "No username provided", nullptr, 0, 1);
        return;
    }
    std::snprintf(s->username, sizeof s->username, "%s", s->prompt->prompts[0].result);
    drop_prompt(s);
    send_user(c, s);
}

void prepare_key_file(sshconn* c, ssh1_state* s) {
    if (c->bugs & BUG_CHOKES_ON_RSA) s->key_tried = true;
    const char* file = c->cfg.keyfile;
    if (!*file) return;
    ssh_logf("Reading private key file \"%.150s\"", file);
    int type = keyfile_detect_type(file);
    if (type != SSH_KEYTYPE_SSH1) {
        ssh_logf("Unable to use this key file (%s)", keyfile_type_name(type));
        char* text = text_printf("Unable to use key file \"%.150s\" (%s)\r\n", file,
                                 keyfile_type_name(type));
        ssh_write_stderr(text);
        std::free(text);
        return;
    }
    const char* error = nullptr;
    if (!ssh1_key_load_public_blob(file, &s->pub_blob, &s->pub_bloblen, &s->pub_comment, &error)) {
        ssh_logf("Unable to load private key (%s)", error);
        char* text =
            text_printf("Unable to load private key file \"%.150s\" (%s)\r\n", file, error);
        ssh_write_stderr(text);
        std::free(text);
        return;
    }
    s->key_loaded = true;
    // Only the header line and the cipher byte are read for this.
    if (FILE* fp = keyfile_open(file, "rb")) {
        char line[64];
        if (std::fgets(line, sizeof line, fp))
            s->key_encrypted = ssh1_key_parse(fp, nullptr, 1, nullptr, nullptr, &error) == 1;
        std::fclose(fp);
    }
}

void load_key(sshconn* c, ssh1_state* s, const char* passphrase);

// The passphrase prompt's answer, once there is one: the key is loaded with
// it; a cancelled prompt ends the session.
void passphrase_answered(sshconn* c, ssh1_state* s) {
    int r = ask(s, SSH1_LOGIN_PASSPHRASE);
    if (r < 0) return;
    if (r == 0) {
        cancelled(c, s);
        return;
    }
    char* passphrase = text_dup(s->prompt->prompts[0].result);
    drop_prompt(s);
    load_key(c, s, passphrase);
    smemclr(passphrase, std::strlen(passphrase));
    std::free(passphrase);
}

void ask_passphrase(sshconn* c, ssh1_state* s) {
    prompt_set* ps = new_prompt(c, s, "SSH key passphrase");
    char* item =
        text_printf("Passphrase for key \"%.100s\": ", s->pub_comment ? s->pub_comment : "");
    prompt_set_add(ps, item, 0);
    std::free(item);
    passphrase_answered(c, s);
}

void load_key(sshconn* c, ssh1_state* s, const char* passphrase) {
    const char* error = nullptr;
    rsa_free_key_parts(&s->userkey);
    int r = ssh1_key_load(c->cfg.keyfile, &s->userkey, passphrase, &error);
    if (r == -1) {
        ssh_write_stderr("Wrong passphrase.\r\n");
        ask_passphrase(c, s);
        return;
    }
    if (r == 0) {
        char* text = text_printf("Couldn't load private key from %s (%s).\r\n", c->cfg.keyfile,
                                 error ? error : "");
        ssh_write_stderr(text);
        std::free(text);
        next_round(c, s);
        return;
    }
    pkt1_send(c, SSH1_CMSG_AUTH_RSA, PKT_BIGNUM, s->userkey.modulus, PKT_END);
    s->step = SSH1_LOGIN_RSA_OFFER;
}

void try_rsa(sshconn* c, ssh1_state* s) {
    s->key_tried = true;
    console_verbose("Trying public key authentication.\r\n");
    ssh_logf("Trying public key \"%s\"", c->cfg.keyfile);
    if (s->key_encrypted) {
        ask_passphrase(c, s);
        return;
    }
    console_verbose("No passphrase required.\r\n");
    load_key(c, s, nullptr);
}

void answer_challenge(sshconn* c, ssh1_state* s, sshpkt* p) {
    bignum challenge = nullptr;
    int used = bn_read_ssh1(p->data + p->readpos, p->length - p->readpos, &challenge);
    if (used < 0) {
        ssh_fatal(c, "Server's RSA challenge was badly formatted");
        return;
    }
    bignum result = rsa_private_op(challenge, &s->userkey);
    bn_free(challenge);
    unsigned char buf[32];
    for (int i = 0; i < 32; ++i)
        buf[i] = static_cast<unsigned char>(bn_byte(result, 31 - i));
    bn_free(result);
    md5_state h;
    md5_init(&h);
    md5_update(&h, buf, 32);
    md5_update(&h, c->session_id, 16);
    unsigned char response[16];
    md5_final(response, &h);
    smemclr(buf, sizeof buf);
    pkt1_send(c, SSH1_CMSG_AUTH_RSA_RESPONSE, PKT_DATA, response, 16, PKT_END);
    s->step = SSH1_LOGIN_RSA_RESPONSE;
}

bool is_tis(const ssh1_state* s) {
    return s->response_type == SSH1_CMSG_AUTH_TIS_RESPONSE;
}

void request_challenge(sshconn* c, ssh1_state* s, bool tis) {
    ssh_logf(tis ? "Requested TIS authentication" : "Requested CryptoCard authentication");
    pkt1_send(c, tis ? SSH1_CMSG_AUTH_TIS : SSH1_CMSG_AUTH_CCARD, PKT_END);
    s->response_type = tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE;
    s->step = SSH1_LOGIN_CHALLENGE_REPLY;
}

void send_response(sshconn* c, ssh1_state* s) {
    char* answer = text_dup(s->prompt->prompts[0].result);
    drop_prompt(s);
    if (s->response_type == SSH1_CMSG_AUTH_PASSWORD)
        ssh1_send_password(c, answer);
    else
        pkt1_send(c, s->response_type, PKT_PASSWORD, PKT_STR, answer, PKT_END);
    smemclr(answer, std::strlen(answer));
    std::free(answer);
    s->step = SSH1_LOGIN_RESPONSE_REPLY;
}

void ask_response(sshconn* c, ssh1_state* s) {
    int r = ask(s, SSH1_LOGIN_RESPONSE_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        cancelled(c, s);
        return;
    }
    send_response(c, s);
}

void on_challenge(sshconn* c, ssh1_state* s, sshpkt* p) {
    bool tis = is_tis(s);
    int expected = tis ? SSH1_SMSG_AUTH_TIS_CHALLENGE : SSH1_SMSG_AUTH_CCARD_CHALLENGE;
    if (p->type != expected) {
        if (tis) {
            ssh_logf("TIS authentication declined");
            s->tis_tried = true;
        } else {
            ssh_logf("CryptoCard authentication declined");
            ssh_write_stderr("CryptoCard authentication refused.\r\n");
            s->ccard_tried = true;
        }
        next_round(c, s);
        return;
    }
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (!text) {
        ssh_fatal(c, tis ? "TIS challenge packet was badly formed"
                         : "CryptoCard challenge packet was badly formed");
        return;
    }
    ssh_logf(tis ? "Received TIS challenge" : "Received CryptoCard challenge");
    prompt_set* ps =
        new_prompt(c, s, tis ? "SSH TIS authentication" : "SSH CryptoCard authentication");
    bool own_line = std::memchr(text, '\n', static_cast<size_t>(len)) != nullptr;
    char* challenge = text_printf("%.*s", len, text);
    const char* instr = own_line ? "" : challenge;
    ps->instruction =
        text_printf(tis ? "Using TIS authentication.%s%s" : "Using CryptoCard authentication.%s%s",
                    *instr ? "\n" : "", instr);
    ps->instr_reqd = 1;
    prompt_set_add(ps, own_line ? challenge : "Response: ", 0);
    std::free(challenge);
    ask_response(c, s);
}

void ask_password(sshconn* c, ssh1_state* s) {
    prompt_set* ps = new_prompt(c, s, "SSH password");
    char* item = text_printf("%.90s@%.90s's password: ", s->username, c->host);
    prompt_set_add(ps, item, 0);
    std::free(item);
    s->response_type = SSH1_CMSG_AUTH_PASSWORD;
    ask_response(c, s);
}

void next_round(sshconn* c, ssh1_state* s) {
    if (c->state == SSH_STATE_CLOSED) return;
    if (s->key_loaded && !s->key_tried) {
        try_rsa(c, s);
    } else if (c->cfg.try_tis_auth && (s->auths_mask & (1u << SSH1_AUTH_TIS)) && !s->tis_tried) {
        request_challenge(c, s, true);
    } else if (c->cfg.try_tis_auth && (s->auths_mask & (1u << SSH1_AUTH_CCARD)) &&
               !s->ccard_tried) {
        request_challenge(c, s, false);
    } else {
        ask_password(c, s);
    }
}

} // namespace

void ssh1_login_user(sshconn* c, ssh1_state* s) {
    if (c->cfg.username[0]) {
        std::snprintf(s->username, sizeof s->username, "%s", c->cfg.username);
        send_user(c, s);
        return;
    }
    prompt_set* ps = new_prompt(c, s, "SSH login name");
    prompt_set_add(ps, "login as: ", 1);
    int r = ask(s, SSH1_LOGIN_USER_PROMPT);
    if (r >= 0) got_username(c, s, r);
}

void ssh1_auth_packet(sshconn* c, ssh1_state* s, sshpkt* p) {
    switch (s->step) {
    case SSH1_LOGIN_USER_REPLY:
        if (p->type != SSH1_SMSG_FAILURE) {
            finished(s);
            return;
        }
        prepare_key_file(c, s);
        next_round(c, s);
        return;
    case SSH1_LOGIN_RSA_OFFER:
        if (p->type == SSH1_SMSG_FAILURE) {
            ssh_write_stderr("Server refused our public key.\r\n");
            rsa_free_key_parts(&s->userkey);
            next_round(c, s);
        } else if (p->type == SSH1_SMSG_AUTH_RSA_CHALLENGE) {
            answer_challenge(c, s, p);
        } else {
            ssh_fatal(c, "Bizarre response to offer of public key");
        }
        return;
    case SSH1_LOGIN_RSA_RESPONSE:
        if (p->type == SSH1_SMSG_SUCCESS) {
            finished(s);
        } else if (p->type == SSH1_SMSG_FAILURE) {
            console_verbose("Failed to authenticate with our public key.\r\n");
            rsa_free_key_parts(&s->userkey);
            next_round(c, s);
        } else {
            ssh_fatal(c, "Bizarre response to RSA authentication response");
        }
        return;
    case SSH1_LOGIN_CHALLENGE_REPLY:
        on_challenge(c, s, p);
        return;
    case SSH1_LOGIN_RESPONSE_REPLY:
        if (p->type == SSH1_SMSG_SUCCESS) {
            finished(s);
        } else if (p->type == SSH1_SMSG_FAILURE) {
            console_verbose("Access denied\r\n");
            ssh_logf("Authentication refused");
            next_round(c, s);
        } else {
            ssh_fatal(c, "Strange packet received, type %d", p->type);
        }
        return;
    default:
        return;
    }
}

void ssh1_auth_input(sshconn* c, ssh1_state* s) {
    if (!s->prompt) return;
    switch (s->step) {
    case SSH1_LOGIN_USER_PROMPT: {
        int r = ask(s, SSH1_LOGIN_USER_PROMPT);
        if (r >= 0) got_username(c, s, r);
        return;
    }
    case SSH1_LOGIN_PASSPHRASE:
        passphrase_answered(c, s);
        return;
    case SSH1_LOGIN_RESPONSE_PROMPT:
        ask_response(c, s);
        return;
    default:
        return;
    }
}
