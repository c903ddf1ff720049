// The SSH-1 protocol above the packet layer: the login (keys, user name,
// authentication), the connection set-up and the data phase's handlers.
#pragma once

#include "ssh/base/prompt_set.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/keys.h"
#include "ssh/transport/sshconn.h"

#include <cstdint>

// Message numbers of SSH-1 (protocol version 1.5).
enum {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_CMSG_AUTH_RSA = 6,
    SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
    SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_CMSG_EXEC_CMD = 13,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_CMSG_EOF = 19,
    SSH1_SMSG_EXIT_STATUS = 20,
    SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
    SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
    SSH1_MSG_CHANNEL_DATA = 23,
    SSH1_MSG_CHANNEL_CLOSE = 24,
    SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
    SSH1_SMSG_X11_OPEN = 27,
    SSH1_MSG_PORT_OPEN = 29,
    SSH1_SMSG_AGENT_OPEN = 30,
    SSH1_MSG_IGNORE = 32,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
    SSH1_MSG_DEBUG = 36,
    SSH1_CMSG_REQUEST_COMPRESSION = 37,
    SSH1_CMSG_AUTH_TIS = 39,
    SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
    SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
    SSH1_CMSG_AUTH_CCARD = 70,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
    SSH1_CMSG_AUTH_CCARD_RESPONSE = 72
};

// Bits of the supported-authentications mask.
enum { SSH1_AUTH_TIS = 5, SSH1_AUTH_CCARD = 16 };
// The client's protocol flags: the screen number goes with X11 requests.
constexpr uint32_t kSsh1LocalFlags = 1;
// Front-end output held past this throttles the connection.
constexpr int kSsh1BufferLimit = 0x8000;
// User input leaves in STDIN_DATA packets of at most this many bytes.
constexpr int kSsh1StdinChunk = 512;

// Where the login waits.
enum {
    SSH1_LOGIN_PUBLIC_KEY = 0,  // the server's PUBLIC_KEY
    SSH1_LOGIN_ENCRYPTION,      // SUCCESS after SESSION_KEY
    SSH1_LOGIN_USER_PROMPT,     // the user name from the user
    SSH1_LOGIN_USER_REPLY,      // the reply to USER
    SSH1_LOGIN_PASSPHRASE,      // the key file's passphrase from the user
    SSH1_LOGIN_RSA_OFFER,       // the reply to AUTH_RSA
    SSH1_LOGIN_RSA_RESPONSE,    // the reply to AUTH_RSA_RESPONSE
    SSH1_LOGIN_CHALLENGE_REPLY, // the reply to AUTH_TIS or AUTH_CCARD
    SSH1_LOGIN_RESPONSE_PROMPT, // the answer or the password from the user
    SSH1_LOGIN_RESPONSE_REPLY,  // the reply to the password or the answer
    SSH1_LOGIN_DONE
};

struct ssh1_state {
    // Login.
    int step;
    bool login_done;
    unsigned char cookie[8];
    rsa_key servkey, hostkey;
    uint32_t server_flags, ciphers_mask, auths_mask;
    unsigned char session_key[32];
    int cipher_type;
    char username[100];
    unsigned char* pub_blob;
    int pub_bloblen;
    char* pub_comment;
    bool key_loaded, key_encrypted, key_tried;
    bool tis_tried, ccard_tried;
    int response_type; // 9 password, 41 TIS response, 72 CryptoCard response
    prompt_set* prompt;
    rsa_key userkey; // the loaded private key while its challenge is answered
    // Connection.
    int cstep;
    bool connection_begun;
    int ospeed, ispeed;
    bool stdout_throttling;
};

// The session's SSH-1 state, made on first use.
ssh1_state* ssh1_state_of(sshconn* c);
void ssh1_state_free(sshconn* c);

int ssh1_login(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);

// Login pieces.
void ssh1_login_keys(sshconn* c, ssh1_state* s, sshpkt* p);
void ssh1_login_session_key_reply(sshconn* c, ssh1_state* s, sshpkt* p);
// The cipher type chosen from the "Cipher" order and the server's mask; 0
// with *fatal set when none is found; *warn tells the warning line came
// before the winner.
int ssh1_choose_cipher(const int order[CIPHER_MAX], uint32_t mask, bool* warn, const char** fatal);
void ssh1_login_user(sshconn* c, ssh1_state* s);
void ssh1_auth_packet(sshconn* c, ssh1_state* s, sshpkt* p);
void ssh1_auth_input(sshconn* c, ssh1_state* s);
// The password in the style the peer's bugs call for; the style's log line.
void ssh1_send_password(sshconn* c, const char* password);
