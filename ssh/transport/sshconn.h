// One SSH connection: the record that the packet layer, the version exchange
// and the protocol procedures share.
#pragma once

#include "ssh/base/byte_queue.h"
#include "ssh/crypto/crcda.h"
#include "ssh/crypto/descriptors.h"
#include "ssh/net/net.h"
#include "ssh/net/timers.h"
#include "ssh/settings/settings.h"
#include "ssh/compress/compress_desc.h"
#include "ssh/transport/packet.h"
#include "ssh/transport/ssh2_messages.h"

#include <cstdint>

struct sshconn;
using ssh_handler = void (*)(sshconn* c, sshpkt* p);
using ssh_protocol_fn = void (*)(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);
using ssh_reader_fn = sshpkt* (*)(sshconn* c, const unsigned char** data, int* datalen);

enum {
    SSH_STATE_START = 0,
    SSH_STATE_INTERMED = 1,
    SSH_STATE_TERM_REQ = 2,
    SSH_STATE_SESSION = 3,
    SSH_STATE_CLOSED = 4
};

// Peer bug flags.
enum {
    BUG_CHOKES_ON_SSH1_IGNORE = 0x01,
    BUG_SSH2_HMAC = 0x02,
    BUG_NEEDS_SSH1_PLAIN_PASSWORD = 0x04,
    BUG_CHOKES_ON_RSA = 0x08,
    BUG_SSH2_RSA_PADDING = 0x10,
    BUG_SSH2_DERIVEKEY = 0x20,
    BUG_SSH2_REKEY = 0x40,
    BUG_SSH2_PK_SESSIONID = 0x80
};

struct version_state {
    int resume; // 0 matching "SSH-", 1 skipping a line, 2 collecting
    int match;  // characters of "SSH-" matched at the line start
    char* line;
    int len, size;
    char protover[10];
    int protover_pos; // negative once its closing "-" was seen
};

struct pkt_reader_state {
    int resume;
    sshpkt* pkt;
    int len, pad, want, got, maclen, blocksize;
};

struct sshconn {
    const plug_ops* plug_fn; // the network layer's plug: the record itself
    sshcfg cfg;
    void* frontend;
    char* host;
    int port;
    net_sock socket;
    int version; // 1 or 2; 0 before the version exchange
    int state;
    unsigned bugs;
    char* v_c; // own version line, without line end (SSH-2)
    char* v_s; // server's
    const cipher2_desc* cscipher;
    void* cs_cipher_ctx;
    const cipher2_desc* sccipher;
    void* sc_cipher_ctx;
    const mac_desc* csmac;
    void* cs_mac_ctx;
    const mac_desc* scmac;
    void* sc_mac_ctx;
    const compress_desc* cscomp;
    void* cs_comp_ctx;
    const compress_desc* sccomp;
    void* sc_comp_ctx;
    const cipher1_desc* cipher1;
    void* cipher1_ctx;
    crcda_ctx* crcda;
    uint32_t outgoing_sequence, incoming_sequence;
    unsigned char* deferred;
    int deferred_len, deferred_size;
    // Sealed bytes held while a batch of packets is built, written to the
    // socket in one piece when the outermost batch ends.
    unsigned char* batched;
    int batched_len, batched_size, batch_depth;
    // A batch held open until the event loop's next wait.
    bool holding;
    sshpkt** queue;
    int queue_len, queue_size;
    bool queueing;
    uint32_t outgoing_data, incoming_data, deferred_data_size, max_data_size;
    bool kex_in_progress;
    int conn_throttle_count;
    bool frozen;
    byte_queue queued_incoming;
    bool throttled_all;
    int overall_bufsize;
    bool clean_exit, close_expected;
    int exitcode;
    ssh_handler handlers[256];
    ssh_protocol_fn protocol;
    ssh_reader_fn reader;
    version_state vs;
    pkt_reader_state rd;
    bool version_done;
    keepalive_record* keepalive;
    bool live; // counted among the live sessions
    void* ldisc;
    void* logctx;
    struct kex_state* kex; // the key exchange's own state, kept across exchanges
    unsigned char session_id[32];
    int session_id_len;
    uint32_t last_rekey;               // tick of the last completed exchange
    uint32_t next_rekey;               // tick the re-exchange timer is due at
    const char* deferred_rekey_reason; // a reconfiguration's, while an exchange ran
    struct userauth_state* auth;       // the user authentication's, from the first exchange on
    struct portfwd_state* portfwd;     // the port forwards, their listeners and pending replies
    byte_queue banner;                 // the server's banner texts, never shown
    // Where the key exchange is entered: with no packet and no reason after
    // the version exchange, with a packet it may claim (result 0) or pass
    // on (1).
    int (*transport)(sshconn* c, const char* reason, int len, sshpkt* p);
    // The connection layer (SSH-2 channels).
    struct counted_tree* channels; // sshchan by local id
    struct sshchan* mainchan;
    bool x11_enabled, agent_enabled; // agent forwarding is never enabled
    struct x11_auth* x11auth;        // the fake X11 authorisation handed to the server
    bool echoing, editing;           // local echo and local edit
    bool send_ok;
    int term_width, term_height;
    bool size_needed, eof_needed; // sent once the session starts
    bool fallback_tried;
    struct session_start_state* start; // the session start's progress
    bool portfwd_ready;                // port forwarding has been set up
    // SSH-1: the login's and the connection's progress, and their keys.
    struct ssh1_state* ssh1;
    // What the floors above install; null entries (or no table) do nothing.
    const struct conn_hooks* hooks;
};

// The connection's calls into the floors above it, installed by the session
// when it makes the connection record.
struct conn_hooks {
    // SSH-2: the user authentication succeeded (p: its packet, or none).
    void (*connection_start)(sshconn* c, sshpkt* p);
    // SSH-1: the connection phase, for what has no handler.
    void (*ssh1_connection)(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);
    // SSH-2: the server confirmed or refused the main channel.
    void (*main_channel_opened)(sshconn* c, sshpkt* p);
    void (*main_channel_refused)(sshconn* c);
    // The session-wide throttle on every forwarded channel, and their local
    // ends closed once the connection has ended.
    void (*channels_throttle)(sshconn* c, bool enable);
    void (*channels_teardown)(sshconn* c);
    // The keep-alive timer came due.
    void (*keepalive)(sshconn* c);
};

// Event-log line of the session.
void ssh_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tears down, logs the text and hands it to the front end's fatal report.
void ssh_fatal(sshconn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// After a handler's field reads: when the packet was too short for one,
// ends the session with kTruncatedPacketFatal and answers true.
bool ssh_refuse_truncated(sshconn* c, const sshpkt* p);
// The protocol version (1 or 2) and the message type fill it in.
inline constexpr const char kTruncatedPacketFatal[] =
    "Server sent truncated SSH-%d message type %d";

// Input.
void ssh_feed_input(sshconn* c, const unsigned char* data, int len);
sshpkt* pkt2_read(sshconn* c, const unsigned char** data, int* datalen);
sshpkt* pkt1_read(sshconn* c, const unsigned char** data, int* datalen);
void drain_frozen_input(sshconn* c);

// Output.
void pkt2_seal(sshconn* c, sshpkt* p, int* wirelen);
void pkt2_send(sshconn* c, sshpkt* p);
void pkt2_write(sshconn* c, sshpkt* p);
void pkt2_defer(sshconn* c, sshpkt* p, int noignore);
void pkt2_flush_deferred(sshconn* c);
void pkt2_send_padded(sshconn* c, sshpkt* p, int target);
// Packets sent between begin and end are sealed at once, in order, and reach
// the socket together at the outermost end (or as soon as the held bytes
// fill a send), so that a burst of small packets costs one socket write.
void pkt2_batch_begin(sshconn* c);
void pkt2_batch_end(sshconn* c);
// Writes what a batch holds now; the socket's end calls it before closing.
void pkt2_flush_batch(sshconn* c);
// Opens a batch that the event loop ends just before its next wait: the
// packets sent until then reach the socket together.
void pkt2_hold_until_wait(sshconn* c);
// Ends that batch now, if one is open.
void pkt2_release_held(sshconn* c);
sshpkt* pkt1_build(sshconn* c, int type, ...);
void pkt1_send(sshconn* c, int type, ...);
void pkt1_defer(sshconn* c, int type, ...);
// Seals an SSH-1 packet; *start and *count give the bytes to write.
void pkt1_seal(sshconn* c, sshpkt* p, int* start, int* count);
// Starts a re-exchange with the reason, unless one is running.
void ssh_request_rekey(sshconn* c, const char* reason);

// Ending and flow control.
void ssh_disconnect(sshconn* c, const char* logtext, const char* wiretext, int reason,
                    int clean_exit);
void ssh_teardown(sshconn* c, int not_a_close_report);
void ssh_throttle_conn(sshconn* c, int adjust);
void ssh_throttle_channels(sshconn* c, int enable, int bufsize);

// The network callbacks of the session socket.
extern const plug_ops ssh_plug_ops;

// Version exchange.
int version_exchange(sshconn* c, unsigned char byte);
// Frees the version exchange's buffers.
void version_state_free(sshconn* c);
int ssh_version_cmp(const char* a, const char* b);
void ssh_detect_bugs(sshconn* c, const char* vstring);
extern const char ssh_software_version[];

// Dispatch.
void ssh2_dispatch(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);
void ssh1_dispatch(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);
void ssh2_msg_disconnect(sshconn* c, sshpkt* p);
void ssh2_msg_debug(sshconn* c, sshpkt* p);
void ssh2_msg_ignore(sshconn* c, sshpkt* p);
void ssh2_msg_unimplemented_reply(sshconn* c, sshpkt* p);
void ssh1_msg_disconnect(sshconn* c, sshpkt* p);
void ssh1_msg_debug(sshconn* c, sshpkt* p);
void ssh1_msg_ignore(sshconn* c, sshpkt* p);
void ssh2_install_handlers(sshconn* c);
void ssh1_install_handlers(sshconn* c);

// SSH-1's login and connection, for what has no handler.
void ssh1_protocol(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);

// The transport's entry after the version exchange (the key exchange).
int ssh2_transport(sshconn* c, const char* reason, int len, sshpkt* p);

// One derived key (twice the exchange hash's length) for the letter.
void kex_derive_key(sshconn* c, const BignumInt* K, const unsigned char* H, char letter,
                    unsigned char* out);
// Completed key exchanges of the session.
int ssh2_exchanges_done(const sshconn* c);
void kex_state_free(sshconn* c);
// The re-exchange timer's callback: requests "timeout" once it is due.
void rekey_timer_fired(void* ctx, uint32_t tick);
// Arms the re-exchange timer from the last exchange's tick, when RekeyTime is set.
void kex_schedule_rekey_timer(sshconn* c);
// The re-exchange triggers of changed settings; the new settings then
// replace the old.
void ssh2_reconfig_rekey(sshconn* c, const sshcfg* cfg);

// The authentication layer, entered once the first exchange hands over.
void ssh2_userauth(sshconn* c, sshpkt* p);

// After NEWKEYS: the packets queued during the exchange leave in order in
// one write.
void pkt2_release_queue(sshconn* c);
