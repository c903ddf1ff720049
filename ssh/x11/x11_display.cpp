#include "ssh/x11/x11.h"

int x11_screen_number(const char*) {
    return 0;
}
const char* x11_parse_display(x11_conn**, const char*, sshchan*, x11_auth*, const char*, int,
                              const sshcfg*) {
    return "X11 forwarding is not enabled";
}
int x11_forward_client_data(x11_conn*, const char*, int) {
    return 0;
}
void x11_conn_close(x11_conn*) {}
void x11_unthrottle(x11_conn*) {}
