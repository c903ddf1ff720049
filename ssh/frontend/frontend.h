// What the SSH client has in place of a user interface: output to the
// program log, the fatal report, the emulated local working directory, local
// listings, the host-key check and the network wait of the event loop.
#pragma once

#include "ssh/base/prompt_set.h"

#include <string>

// Formats into the program log through log_ssh_event.
void sftpcli_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Fatal: ", the text and "\n" to the log, sockets closed, seed saved, exit 1.
[[noreturn]] void fatal_exit_frontend(void* frontend, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The engine's fatal report: fatal_exit_frontend unless a test took it over.
void frontend_fatal_report(void* frontend, const char* text);
// Test use: a report that records the text and returns; none restores.
void frontend_set_fatal_report(void (*report)(void* frontend, const char* text));

// Answers a single hidden prompt once with the command-line password.
int fill_password_from_command_line(prompt_set* set);
// The front end's answer call: negative while answers are pending, 0 when
// cancelled or none can be given, positive when every item has an answer.
int frontend_get_userpass_input(prompt_set* set, const unsigned char* in, int inlen);
// A source of answers with the same contract in place of the command-line
// password (a driver's scripted answers); none restores.
void frontend_set_answer_source(int (*source)(prompt_set* set));
// The session's main-channel output (is_stderr for the error stream); the
// result is the number of bytes the front end still holds buffered.
using frontend_output_fn = int (*)(void* frontend, int is_stderr, const char* data, int len);
int frontend_from_backend(void* frontend, int is_stderr, const char* data, int len);
// The front end that receives the output; none drops it.
void frontend_set_output(frontend_output_fn fn);
// A console text, unchanged, to standard error.
void ssh_write_stderr(const char* text);
int frontend_confirm_weak_algorithm(const char* kind, const char* name);
// 1 when the store of known host keys holds exactly this key.
int frontend_verify_host_key(const char* host, int port, const char* keytype, const char* keystr,
                             const char* fingerprint);
// The store's device path; a driver may point it elsewhere.
const char* known_hosts_path();
void known_hosts_set_path(const char* path);

// Local working directory ("" stands for "\").
const char* local_directory();
char* change_local_directory(const char* path);
void EnsureTrailingBackslash(std::string& path);

struct local_dir;
local_dir* local_dir_open(const char* name);
// The next name (a new string), or none at the end.
char* local_dir_next(local_dir* d);
void local_dir_close(local_dir* d);
struct local_wildcard;
local_wildcard* local_wildcard_begin(const char* pattern);
char* local_wildcard_next(local_wildcard* w);
void local_wildcard_close(local_wildcard* w);

// One network wait: 0 after handling events, -1 when no wait can be made.
int network_loop_iteration();
// Runs the hook once, just before the event loop next waits (writes held
// back until then leave there); a context already waiting is not added twice.
void loop_before_next_wait(void (*hook)(void* ctx), void* ctx);
// The context's hook will not run.
void loop_forget_before_wait(void* ctx);
