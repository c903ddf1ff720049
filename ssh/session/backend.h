// The SSH session as its user sees it: one table of operations.
#pragma once

#include "ssh/settings/settings.h"

// One entry of the special-command list: codes 31 (separator), 32 (begin
// submenu) and 33 (end of submenu, and end of list) carry no text.
struct special_cmd {
    const char* text;
    int code;
};

struct backend_ops {
    const char* (*init)(void* frontend, void** handle, const sshcfg* cfg, const char* host,
                        int port, char** realhost, int nodelay, int keepalive);
    void (*free)(void* handle);
    void (*reconfig)(void* handle, const sshcfg* cfg);
    int (*send)(void* handle, const char* data, int len);
    int (*sendbuffer)(void* handle);
    void (*size)(void* handle, int width, int height);
    void (*special)(void* handle, int code);
    const void* (*specials)(void* handle);
    int (*connected)(void* handle);
    int (*exitcode)(void* handle);
    int (*sendok)(void* handle);
    int (*ldisc_option)(void* handle, int option);
    void (*set_ldisc)(void* handle, void* ldisc);
    void (*set_logctx)(void* handle, void* logctx);
    void (*unthrottle)(void* handle, int backlog);
    int (*cfg_info)(void* handle);
    int default_port;
};

extern const backend_ops ssh_backend;

const char* sshb_init(void* frontend, void** handle, const sshcfg* cfg, const char* host, int port,
                      char** realhost, int nodelay, int keepalive);
void sshb_free(void* handle);
int sshb_connected(void* handle);
int sshb_cfg_info(void* handle);
void sshb_set_ldisc(void* handle, void* ldisc);
void sshb_set_logctx(void* handle, void* logctx);
void sshb_reconfig(void* handle, const sshcfg* cfg);
void sshb_special(void* handle, int code);
int sshb_send(void* handle, const char* data, int len);
int sshb_sendbuffer(void* handle);
void sshb_size(void* handle, int width, int height);
// A list of special_cmd entries ending with code 33 at the outer level, or
// none; the list is rebuilt by the next call.
const void* sshb_specials(void* handle);
int sshb_exitcode(void* handle);
int sshb_sendok(void* handle);
int sshb_ldisc_option(void* handle, int option);
void sshb_unthrottle(void* handle, int backlog);
// Live sessions of the process.
int ssh_live_sessions();
