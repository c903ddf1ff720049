#include "ssh/x11/x11.h"

x11_auth* x11_auth_new(char*, char*, int) {
    return nullptr;
}
void x11_auth_free(x11_auth*) {}
const char* x11_check_auth(uint32_t, int, x11_auth*, const unsigned char*, int) {
    return "X11 forwarding is not enabled";
}
