// The SSH-2 user authentication above the transport (RFC 4252): resumable,
// entered with each packet the transport passes on and with user input.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/crypto/blob.h"
#include "ssh/frontend/frontend.h"
#include "ssh/keyfile/keyfile.h"
#include "ssh/transport/userauth.h"

#include <cstdlib>
#include <cstring>

namespace {

// The connection layer above takes over once the authentication succeeded.
void connection_start(sshconn* c, sshpkt* p) {
    if (c->hooks && c->hooks->connection_start) c->hooks->connection_start(c, p);
}

enum {
    SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE = 14,
    SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER = 13,
};

// The method being tried.
enum {
    AUTH_TYPE_NONE = 0,
    AUTH_TYPE_PUBLICKEY = 1,
    AUTH_TYPE_PUBLICKEY_OFFER_LOUD = 2,
    AUTH_TYPE_PASSWORD = 4,
    AUTH_TYPE_KEYBOARD_INTERACTIVE = 5,
    AUTH_TYPE_KEYBOARD_INTERACTIVE_QUIET = 6,
};

// Where the procedure waits.
enum step {
    STEP_START,
    STEP_SERVICE_USERAUTH,   // "ssh-userauth" requested
    STEP_SERVICE_CONNECTION, // "ssh-connection" requested
    STEP_USERNAME_PROMPT,
    STEP_REPLY, // a reply to a request
    STEP_PK_OFFERED,
    STEP_PASSPHRASE_PROMPT,
    STEP_KI_REQUESTED,
    STEP_KI_PROMPT,
    STEP_KI_RESPONDED,
    STEP_PASSWORD_PROMPT,
    STEP_PASSWORD_SENT,
    STEP_CHANGE_PROMPT,
    STEP_GRANTED,
};

// Each packet carries at least five bytes a prompt: an empty text and the
// echo flag.
constexpr int kMinPromptBytes = 5;
// Password and keyboard-interactive packets are padded to this on the wire.
constexpr int kPaddedLength = 256;

} // namespace

struct userauth_state {
    int step;
    char username[100];
    bool got_username;
    int method;
    bool can_pubkey, can_passwd, can_keyb_inter;
    bool tried_pubkey_file, kbd_inter_refused;
    bool keyfile_ok;
    unsigned char* publickey_blob;
    int publickey_bloblen;
    const char* publickey_algorithm;
    char* publickey_comment;
    bool publickey_encrypted;
    char* password;
    bool changing_password;
    int num_prompts;
    prompt_set* cur_prompt;
};

namespace {

void console(const char* text) {
    ssh_write_stderr(text);
}

bool verbose() {
    return (ssh_client_flags & FLAG_VERBOSE) != 0;
}

void wipe_text(char** text) {
    if (!*text) return;
    smemclr(*text, std::strlen(*text));
    std::free(*text);
    *text = nullptr;
}

void drop_prompt(userauth_state* s) {
    if (s->cur_prompt) prompt_set_free(s->cur_prompt);
    s->cur_prompt = nullptr;
}

void cancelled(sshconn* c) {
    ssh_disconnect(c, nullptr, "Unable to authenticate", SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER, 1);
}

void add_str(sshpkt* p, const char* text) {
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, text);
}

sshpkt* request(userauth_state* s, const char* method) {
    sshpkt* p = pkt2_begin(SSH2_MSG_USERAUTH_REQUEST);
    add_str(p, s->username);
    add_str(p, "ssh-connection");
    add_str(p, method);
    return p;
}

void service_request(sshconn* c, const char* service) {
    sshpkt* p = pkt2_begin(SSH2_MSG_SERVICE_REQUEST);
    add_str(p, service);
    pkt2_send(c, p);
}

// Asks the prompt set; true once answered. A pending answer leaves the step
// set to wait for user input; a cancel ends the session through on_cancel.
int ask(sshconn* c, userauth_state* s, int wait_step) {
    int r = frontend_get_userpass_input(s->cur_prompt, nullptr, 0);
    if (r < 0) s->step = wait_step;
    (void)c;
    return r;
}

bool list_has(const char* list, int len, const char* word) {
    int wlen = int(std::strlen(word));
    for (int at = 0; at < len;) {
        int end = at;
        while (end < len && list[end] != ',')
            ++end;
        if (end - at == wlen && std::memcmp(list + at, word, size_t(wlen)) == 0) return true;
        at = end + 1;
    }
    return false;
}

void choose_method(sshconn* c, userauth_state* s);
void ask_username(sshconn* c, userauth_state* s);

void send_none(sshconn* c, userauth_state* s) {
    pkt2_send(c, request(s, "none"));
    s->method = AUTH_TYPE_NONE;
    s->tried_pubkey_file = false;
    s->kbd_inter_refused = false;
    s->step = STEP_REPLY;
}

void read_key_file(sshconn* c, userauth_state* s) {
    const char* file = c->cfg.keyfile;
    if (!*file) return;
    ssh_logf("Reading private key file \"%.150s\"", file);
    int type = keyfile_detect_type(file);
    if (type != SSH_KEYTYPE_SSH2) {
        ssh_logf("Unable to use this key file (%s)", keyfile_type_name(type));
        char* text = text_printf("Unable to use key file \"%.150s\" (%s)\r\n", file,
                                 keyfile_type_name(type));
        console(text);
        std::free(text);
        return;
    }
    const char* error = nullptr;
    s->publickey_blob = keyfile2_load_public_blob(
        file, &s->publickey_algorithm, &s->publickey_bloblen, &s->publickey_comment, &error);
    if (!s->publickey_blob) {
        ssh_logf("Unable to load private key (%s)", error);
        char* text =
            text_printf("Unable to load private key file \"%.150s\" (%s)\r\n", file, error);
        console(text);
        std::free(text);
        return;
    }
    s->keyfile_ok = true;
    s->publickey_encrypted = keyfile2_is_encrypted(file) != 0;
}

void got_username(sshconn* c, userauth_state* s) {
    s->got_username = true;
    send_none(c, s);
}

void ask_username(sshconn* c, userauth_state* s) {
    drop_prompt(s);
    s->cur_prompt = prompt_set_new(c->frontend);
    s->cur_prompt->to_server = 1;
    s->cur_prompt->name = text_dup("SSH login name");
    prompt_set_add(s->cur_prompt, "login as: ", 1);
    int r = ask(c, s, STEP_USERNAME_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        drop_prompt(s);
        ssh_disconnect(c, "No username provided", nullptr, 0, 1);
        return;
    }
    std::snprintf(s->username, sizeof s->username, "%s", s->cur_prompt->prompts[0].result);
    drop_prompt(s);
    got_username(c, s);
}

void begin_authentication(sshconn* c, userauth_state* s) {
    c->handlers[SSH2_MSG_USERAUTH_BANNER] = ssh2_msg_userauth_banner;
    byte_queue_clear(&c->banner);
    read_key_file(c, s);
    if (s->got_username) {
        send_none(c, s);
    } else if (c->cfg.username[0]) {
        std::snprintf(s->username, sizeof s->username, "%.99s", c->cfg.username);
        if (verbose()) {
            char* text = text_printf("Using username \"%s\".\r\n", s->username);
            console(text);
            std::free(text);
        }
        got_username(c, s);
    } else {
        ask_username(c, s);
    }
}

void access_granted(sshconn* c, userauth_state* s, sshpkt* p) {
    ssh_logf("Access granted");
    s->step = STEP_GRANTED;
    std::free(s->publickey_blob);
    s->publickey_blob = nullptr;
    std::free(s->publickey_comment);
    s->publickey_comment = nullptr;
    wipe_text(&s->password);
    connection_start(c, p);
}

// SUCCESS, FAILURE or a strange packet, after any request.
void handle_reply(sshconn* c, userauth_state* s, sshpkt* p) {
    byte_queue_clear(&c->banner); // banners are never shown
    if (p->type == SSH2_MSG_USERAUTH_SUCCESS) {
        access_granted(c, s, p);
        return;
    }
    if (p->type != SSH2_MSG_USERAUTH_FAILURE) {
        ssh_fatal(c, "Strange packet received during authentication: type %d", p->type);
        return;
    }
    const char* methods;
    int mlen;
    pkt_get_str(p, &methods, &mlen);
    if (!methods) methods = "", mlen = 0;
    int partial = pkt_get_bool(p);
    if (ssh_refuse_truncated(c, p)) return;
    if (partial) {
        console("Further authentication required\r\n");
        ssh_logf("Further authentication required");
    } else if (s->method == AUTH_TYPE_PUBLICKEY_OFFER_LOUD) {
        console("Server refused our key\r\n");
        ssh_logf("Server refused public key");
    } else if (s->method != AUTH_TYPE_NONE && s->method != AUTH_TYPE_KEYBOARD_INTERACTIVE_QUIET) {
        console("Access denied\r\n");
        ssh_logf("Access denied");
        if (s->method == AUTH_TYPE_PASSWORD && c->cfg.change_username) {
            s->can_pubkey = list_has(methods, mlen, "publickey");
            s->can_passwd = list_has(methods, mlen, "password");
            s->can_keyb_inter =
                c->cfg.try_ki_auth && list_has(methods, mlen, "keyboard-interactive");
            s->got_username = false;
            ask_username(c, s);
            return;
        }
    }
    s->can_pubkey = list_has(methods, mlen, "publickey");
    s->can_passwd = list_has(methods, mlen, "password");
    s->can_keyb_inter = c->cfg.try_ki_auth && list_has(methods, mlen, "keyboard-interactive");
    choose_method(c, s);
}

// The signed public-key request with the loaded key; false when the key
// could not be loaded (the method choice goes on).
void sign_and_send(sshconn* c, userauth_state* s, ssh2_userkey* key) {
    sshpkt* p = request(s, "publickey");
    pkt_add_bool(p, 1);
    add_str(p, s->publickey_algorithm);
    pkt_add_str_start(p);
    pkt_add_str_data(p, s->publickey_blob, s->publickey_bloblen);
    blob_out data{};
    if (c->bugs & BUG_SSH2_PK_SESSIONID)
        blob_put_bytes(&data, c->session_id, c->session_id_len);
    else
        blob_put_str(&data, c->session_id, c->session_id_len);
    blob_put_bytes(&data, p->data + 5, p->length - 5);
    int siglen = 0;
    unsigned char* sig =
        key->alg->sign(key->data, reinterpret_cast<const char*>(data.data), data.len, &siglen);
    blob_out_free(&data);
    pkt2_add_sig_blob(c, p, s->publickey_blob, s->publickey_bloblen, sig, siglen);
    std::free(sig);
    pkt2_send(c, p);
    s->method = AUTH_TYPE_PUBLICKEY;
    s->step = STEP_REPLY;
    ssh2_userkey_free(key);
}

void load_key(sshconn* c, userauth_state* s, const char* passphrase);

void ask_passphrase(sshconn* c, userauth_state* s) {
    drop_prompt(s);
    s->cur_prompt = prompt_set_new(c->frontend);
    s->cur_prompt->name = text_dup("SSH key passphrase");
    char* item = text_printf("Passphrase for key \"%.100s\": ", s->publickey_comment);
    prompt_set_add(s->cur_prompt, item, 0);
    std::free(item);
    int r = ask(c, s, STEP_PASSPHRASE_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        drop_prompt(s);
        cancelled(c);
        return;
    }
    char* passphrase = text_dup(s->cur_prompt->prompts[0].result);
    drop_prompt(s);
    load_key(c, s, passphrase);
    wipe_text(&passphrase);
}

void load_key(sshconn* c, userauth_state* s, const char* passphrase) {
    const char* error = nullptr;
    ssh2_userkey* key = keyfile2_load_private(c->cfg.keyfile, passphrase, &error);
    if (key == SSH2_WRONG_PASSPHRASE) {
        console("Wrong passphrase\r\n");
        ask_passphrase(c, s);
        return;
    }
    if (!key) {
        char* text = text_printf("Unable to load private key (%s)\r\n", error);
        console(text);
        std::free(text);
        choose_method(c, s);
        return;
    }
    sign_and_send(c, s, key);
}

void on_pk_ok(sshconn* c, userauth_state* s) {
    ssh_logf("Offer of public key accepted");
    if (verbose()) {
        console("Authenticating with public key \"");
        console(s->publickey_comment);
        console("\"\r\n");
    }
    if (s->publickey_encrypted)
        ask_passphrase(c, s);
    else
        load_key(c, s, nullptr);
}

void send_info_response(sshconn* c, userauth_state* s) {
    sshpkt* p = pkt2_begin(SSH2_MSG_USERAUTH_INFO_RESPONSE);
    pkt_add_u32(p, uint32_t(s->num_prompts));
    for (int i = 0; i < s->num_prompts; ++i) {
        pkt_add_str_start(p);
        if (c->cfg.logomitpass) pkt_set_blank(p, PKT_BLANK_PASSWORD);
        pkt_add_str_cstr(p, s->cur_prompt->prompts[i].result);
        pkt_set_blank(p, PKT_BLANK_NONE);
    }
    drop_prompt(s);
    pkt2_send_padded(c, p, kPaddedLength);
    s->step = STEP_KI_RESPONDED;
}

void answer_info_prompts(sshconn* c, userauth_state* s) {
    int r = ask(c, s, STEP_KI_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        drop_prompt(s);
        cancelled(c);
        return;
    }
    send_info_response(c, s);
}

void on_info_request(sshconn* c, userauth_state* s, sshpkt* p) {
    const char *name, *inst, *lang;
    int name_len, inst_len, lang_len;
    pkt_get_str(p, &name, &name_len);
    pkt_get_str(p, &inst, &inst_len);
    pkt_get_str(p, &lang, &lang_len);
    uint32_t count = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    // A count the rest of the packet cannot hold is refused before any
    // prompt is allocated.
    if (count > uint32_t(p->length - p->readpos) / kMinPromptBytes) {
        ssh_fatal(c, "Server sent an impossible number of keyboard-interactive prompts");
        return;
    }
    drop_prompt(s);
    s->cur_prompt = prompt_set_new(c->frontend);
    s->cur_prompt->to_server = 1;
    s->cur_prompt->name = name_len > 0 ? text_printf("SSH server: %.*s", name_len, name)
                                       : text_dup("SSH server authentication");
    s->cur_prompt->instruction = text_printf("Using keyboard-interactive authentication.%s%.*s",
                                             inst_len > 0 ? "\n" : "", inst_len, inst ? inst : "");
    for (uint32_t i = 0; i < count; ++i) {
        const char* text;
        int len;
        pkt_get_str(p, &text, &len);
        int echo = pkt_get_bool(p);
        char* item =
            len > 0 ? text_printf("%.*s", len, text) : text_dup("<server failed to send prompt>: ");
        prompt_set_add(s->cur_prompt, item, echo);
        std::free(item);
    }
    if (ssh_refuse_truncated(c, p)) {
        drop_prompt(s);
        return;
    }
    s->num_prompts = int(count);
    if (count == 0)
        send_info_response(c, s);
    else
        answer_info_prompts(c, s);
}

void send_password(sshconn* c, userauth_state* s) {
    sshpkt* p = request(s, "password");
    pkt_add_bool(p, 0);
    pkt_add_str_start(p);
    if (c->cfg.logomitpass) pkt_set_blank(p, PKT_BLANK_PASSWORD);
    pkt_add_str_cstr(p, s->password);
    pkt_set_blank(p, PKT_BLANK_NONE);
    pkt2_send_padded(c, p, kPaddedLength);
    ssh_logf("Sent password");
    s->method = AUTH_TYPE_PASSWORD;
    s->changing_password = false;
    s->step = STEP_PASSWORD_SENT;
}

void ask_password(sshconn* c, userauth_state* s) {
    drop_prompt(s);
    s->cur_prompt = prompt_set_new(c->frontend);
    s->cur_prompt->to_server = 1;
    s->cur_prompt->name = text_dup("SSH password");
    char* item = text_printf("%.90s@%.90s's password: ", s->username, c->host ? c->host : "");
    prompt_set_add(s->cur_prompt, item, 0);
    std::free(item);
    int r = ask(c, s, STEP_PASSWORD_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        drop_prompt(s);
        cancelled(c);
        return;
    }
    wipe_text(&s->password);
    s->password = text_dup(s->cur_prompt->prompts[0].result);
    drop_prompt(s);
    send_password(c, s);
}

void ask_new_password(sshconn* c, userauth_state* s) {
    int r = ask(c, s, STEP_CHANGE_PROMPT);
    if (r < 0) return;
    if (r == 0) {
        drop_prompt(s);
        wipe_text(&s->password);
        cancelled(c);
        return;
    }
    prompt_item* items = s->cur_prompt->prompts;
    if (items[0].result[0]) {
        wipe_text(&s->password);
        s->password = text_dup(items[0].result);
    }
    if (std::strcmp(items[1].result, items[2].result) != 0) {
        console("Passwords do not match\r\n");
        for (int i = 0; i < 3; ++i)
            smemclr(items[i].result, items[i].result_size);
        ask_new_password(c, s);
        return;
    }
    sshpkt* p = request(s, "password");
    pkt_add_bool(p, 1);
    for (const char* text :
         {static_cast<const char*>(s->password), static_cast<const char*>(items[1].result)}) {
        pkt_add_str_start(p);
        if (c->cfg.logomitpass) pkt_set_blank(p, PKT_BLANK_PASSWORD);
        pkt_add_str_cstr(p, text ? text : "");
        pkt_set_blank(p, PKT_BLANK_NONE);
    }
    drop_prompt(s);
    pkt2_send_padded(c, p, kPaddedLength);
    ssh_logf("Sent new password");
    s->changing_password = true;
    s->step = STEP_PASSWORD_SENT;
}

void on_change_request(sshconn* c, userauth_state* s, sshpkt* p) {
    const char* what =
        s->changing_password ? "Server rejected new password" : "Server requested password change";
    ssh_logf("%s", what);
    console(what);
    console("\r\n");
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    drop_prompt(s);
    s->cur_prompt = prompt_set_new(c->frontend);
    s->cur_prompt->to_server = 1;
    s->cur_prompt->name = text_dup("New SSH password");
    s->cur_prompt->instruction = text_printf("%.*s", len, text ? text : "");
    prompt_set_add(s->cur_prompt, "Current password (blank for previously entered password): ", 0);
    prompt_set_add(s->cur_prompt, "Enter new password: ", 0);
    prompt_set_add(s->cur_prompt, "Confirm new password: ", 0);
    ask_new_password(c, s);
}

void choose_method(sshconn* c, userauth_state* s) {
    if (s->can_pubkey && s->keyfile_ok && !s->tried_pubkey_file) {
        s->tried_pubkey_file = true;
        sshpkt* p = request(s, "publickey");
        pkt_add_bool(p, 0);
        add_str(p, s->publickey_algorithm);
        pkt_add_str_start(p);
        pkt_add_str_data(p, s->publickey_blob, s->publickey_bloblen);
        pkt2_send(c, p);
        ssh_logf("Offered public key");
        s->step = STEP_PK_OFFERED;
        return;
    }
    if (s->can_keyb_inter && !s->kbd_inter_refused) {
        s->method = AUTH_TYPE_KEYBOARD_INTERACTIVE;
        sshpkt* p = request(s, "keyboard-interactive");
        add_str(p, "");
        add_str(p, "");
        pkt2_send(c, p);
        s->step = STEP_KI_REQUESTED;
        return;
    }
    if (s->can_passwd) {
        ask_password(c, s);
        return;
    }
    ssh_disconnect(c, nullptr, "No supported authentication methods available",
                   SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, 0);
}

void on_packet(sshconn* c, userauth_state* s, sshpkt* p) {
    switch (s->step) {
    case STEP_SERVICE_USERAUTH:
        if (p->type == SSH2_MSG_SERVICE_ACCEPT) {
            begin_authentication(c, s);
        } else {
            service_request(c, "ssh-connection");
            s->step = STEP_SERVICE_CONNECTION;
        }
        return;
    case STEP_SERVICE_CONNECTION:
        if (p->type == SSH2_MSG_SERVICE_ACCEPT) {
            s->step = STEP_GRANTED;
            connection_start(c, p);
        } else {
            ssh_fatal(c, "Server refused service request");
        }
        return;
    case STEP_REPLY:
        handle_reply(c, s, p);
        return;
    case STEP_PK_OFFERED:
        if (p->type == SSH2_MSG_USERAUTH_PK_OK) {
            on_pk_ok(c, s);
        } else {
            s->method = AUTH_TYPE_PUBLICKEY_OFFER_LOUD;
            handle_reply(c, s, p);
        }
        return;
    case STEP_KI_REQUESTED:
        if (p->type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
            on_info_request(c, s, p);
        } else {
            s->method = AUTH_TYPE_KEYBOARD_INTERACTIVE_QUIET;
            s->kbd_inter_refused = true;
            if (p->type == SSH2_MSG_USERAUTH_FAILURE)
                ssh_logf("Keyboard-interactive authentication refused");
            handle_reply(c, s, p);
        }
        return;
    case STEP_KI_RESPONDED:
        if (p->type == SSH2_MSG_USERAUTH_INFO_REQUEST)
            on_info_request(c, s, p);
        else
            handle_reply(c, s, p);
        return;
    case STEP_PASSWORD_SENT:
        if (p->type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
            on_change_request(c, s, p);
        } else {
            wipe_text(&s->password);
            handle_reply(c, s, p);
        }
        return;
    case STEP_GRANTED:
        connection_start(c, p);
        return;
    default:
        // A packet while a prompt waits for the user.
        ssh_fatal(c, "Strange packet received during authentication: type %d", p->type);
        return;
    }
}

void on_input(sshconn* c, userauth_state* s) {
    switch (s->step) {
    case STEP_USERNAME_PROMPT: {
        int r = ask(c, s, STEP_USERNAME_PROMPT);
        if (r == 0) {
            drop_prompt(s);
            ssh_disconnect(c, "No username provided", nullptr, 0, 1);
        } else if (r > 0) {
            std::snprintf(s->username, sizeof s->username, "%s", s->cur_prompt->prompts[0].result);
            drop_prompt(s);
            got_username(c, s);
        }
        return;
    }
    case STEP_PASSPHRASE_PROMPT: {
        int r = ask(c, s, STEP_PASSPHRASE_PROMPT);
        if (r == 0) {
            drop_prompt(s);
            cancelled(c);
        } else if (r > 0) {
            char* passphrase = text_dup(s->cur_prompt->prompts[0].result);
            drop_prompt(s);
            load_key(c, s, passphrase);
            wipe_text(&passphrase);
        }
        return;
    }
    case STEP_KI_PROMPT:
        answer_info_prompts(c, s);
        return;
    case STEP_PASSWORD_PROMPT: {
        int r = ask(c, s, STEP_PASSWORD_PROMPT);
        if (r == 0) {
            drop_prompt(s);
            cancelled(c);
        } else if (r > 0) {
            wipe_text(&s->password);
            s->password = text_dup(s->cur_prompt->prompts[0].result);
            drop_prompt(s);
            send_password(c, s);
        }
        return;
    }
    case STEP_CHANGE_PROMPT:
        ask_new_password(c, s);
        return;
    case STEP_GRANTED:
        connection_start(c, nullptr);
        return;
    default:
        return;
    }
}

} // namespace

void ssh2_userauth(sshconn* c, sshpkt* p) {
    if (!c->auth) c->auth = static_cast<userauth_state*>(checked_calloc(1, sizeof(userauth_state)));
    userauth_state* s = c->auth;
    if (s->step == STEP_START) {
        // Entered first with the first exchange's NEWKEYS.
        if (c->cfg.ssh_no_userauth) {
            service_request(c, "ssh-connection");
            s->step = STEP_SERVICE_CONNECTION;
        } else {
            service_request(c, "ssh-userauth");
            s->step = STEP_SERVICE_USERAUTH;
        }
        return;
    }
    if (p)
        on_packet(c, s, p);
    else
        on_input(c, s);
}

void ssh2_userauth_free(sshconn* c) {
    userauth_state* s = c->auth;
    byte_queue_clear(&c->banner);
    if (!s) return;
    drop_prompt(s);
    wipe_text(&s->password);
    std::free(s->publickey_blob);
    std::free(s->publickey_comment);
    smemclr(s, sizeof *s);
    std::free(s);
    c->auth = nullptr;
}
