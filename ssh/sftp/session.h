// The SSH session under the SFTP client: the backend it runs over, the wait
// that brings the session's output, and the output's reader.
#pragma once

#include "ssh/session/backend.h"

// The backend and the wait of sftpcli_connect: by default the SSH backend
// and the network wait of the event loop.
void sftpcli_use_backend(const backend_ops* ops, int (*wait)());
const backend_ops* sftpcli_backend();
// The live session's handle, or none when not connected.
void* sftpcli_backend_handle();
void sftpcli_set_backend_handle(void* handle);
// One wait for the session: 0 after events, -1 when no wait can be made.
int sftpcli_wait();

// The session-output operation: data for the reader, or for standard error.
// Always 0: the reader drains what is held in the same loop.
int sftpcli_from_backend(void* frontend, int is_stderr, const char* data, int len);
// Reads exactly len bytes of session output; false when the session ended
// or the wait failed first.
bool sftpcli_recv_exact(char* buffer, int len);
// Forgets bytes held from an earlier session.
void sftpcli_clear_held_output();
// Ends the session without waiting for the server (the stream is unusable).
void sftpcli_abandon_session();
