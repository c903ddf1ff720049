// Answers the engine asks of a user: the command-line password for a single
// hidden prompt, or a source a driver plugs in; weak algorithms are accepted
// (there is no one to ask). Console texts go to standard error.
#include "ssh/base/memory.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"

#include <cstdio>
#include <cstring>

namespace {
bool password_used;
int (*answer_source)(prompt_set*) = nullptr;
} // namespace

int fill_password_from_command_line(prompt_set* set) {
    // Only a password prompt gets the password: a set of one hidden item.
    // A user-name prompt or the three items of a password change get none.
    if (password_used || !cmdline_password || !set || set->n_prompts != 1 || set->prompts[0].echo)
        return 0;
    prompt_item& item = set->prompts[0];
    size_t n = std::strlen(cmdline_password);
    if (n > item.result_size - 1) n = item.result_size - 1;
    std::memcpy(item.result, cmdline_password, n);
    item.result[n] = 0;
    smemclr(cmdline_password, std::strlen(cmdline_password));
    password_used = true;
    return 1;
}

void frontend_set_answer_source(int (*source)(prompt_set* set)) {
    answer_source = source;
}

int frontend_get_userpass_input(prompt_set* set, const unsigned char*, int) {
    return answer_source ? answer_source(set) : fill_password_from_command_line(set);
}

void ssh_write_stderr(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

int frontend_confirm_weak_algorithm(const char*, const char*) {
    return 1;
}
