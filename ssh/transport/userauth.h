// The SSH-2 user authentication: the service request, the user name, the
// methods (public key, keyboard-interactive, password with its change) and
// the banner queue.
#pragma once

#include "ssh/transport/sshconn.h"

// The banner queue stops growing once it holds more than this.
constexpr size_t kBannerQueueMax = 0x20000;

void ssh2_msg_userauth_banner(sshconn* c, sshpkt* p);
// Appends the signature blob as a string, with the RSA padding correction
// of peer bug BUG_SSH2_RSA_PADDING.
void pkt2_add_sig_blob(sshconn* c, sshpkt* p, const unsigned char* pkblob, int pkblob_len,
                       const unsigned char* sigblob, int sigblob_len);
// Frees the authentication state, wiping what it remembers.
void ssh2_userauth_free(sshconn* c);
