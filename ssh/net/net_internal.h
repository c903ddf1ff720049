// Shared inside the network layer.
#pragma once

#include "ssh/net/net.h"

void socket_send_step(net_socket* s);
// Sends bytes straight from the caller's buffer while the socket is writable;
// returns how many the host took.
int socket_send_bytes(net_socket* s, const char* data, int len);
bool socket_connect_attempt(net_socket* s);
bool socket_try_next(net_socket* s);
// The event object goes with the sockets when they are all cleaned up.
void net_events_forget();
