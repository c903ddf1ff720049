// The session floor: what it installs in the connection record below it, the
// SSH-2 session start and the SSH-1 connection phase.
#pragma once

struct sshconn;
struct sshpkt;

// Points the connection's hooks at the session and installs the forwarding
// floors' channel ends; sshb_init does this for every connection it makes.
void session_install_hooks(sshconn* c);

// SSH-2: the session start once access is granted, the main channel's open
// answered, and its state freed.
void ssh2_connection_start(sshconn* c, sshpkt* p);
void ssh2_main_channel_opened(sshconn* c, sshpkt* p);
void ssh2_main_channel_refused(sshconn* c);
void ssh2_session_start_free(sshconn* c);
// CHANNEL_EOF on the main channel; send-OK is cleared.
void ssh2_send_eof(sshconn* c);

// SSH-1: the connection phase after the login, and its handlers.
void ssh1_connection(sshconn* c, const unsigned char* in, int inlen, sshpkt* p);
void ssh1_msg_output(sshconn* c, sshpkt* p);
void ssh1_msg_exit_status(sshconn* c, sshpkt* p);
void ssh1_msg_open_confirm(sshconn* c, sshpkt* p);
void ssh1_msg_open_failure(sshconn* c, sshpkt* p);
void ssh1_msg_chan_data(sshconn* c, sshpkt* p);
void ssh1_msg_chan_close(sshconn* c, sshpkt* p);
void ssh1_msg_x11_open(sshconn* c, sshpkt* p);
void ssh1_msg_port_open(sshconn* c, sshpkt* p);
// Sends the user's input as STDIN_DATA.
void ssh1_send_stdin(sshconn* c, const unsigned char* in, int inlen);
// Standard output's throttle is lifted once the front end's backlog is low.
void ssh1_unthrottle(sshconn* c, int backlog);
