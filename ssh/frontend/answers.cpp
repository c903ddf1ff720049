// Answers the engine asks of a user: the command-line password for the
// first password prompt, and weak algorithms (there is no one to ask).
#include "ssh/base/memory.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"

#include <cstring>

namespace {
bool password_used;
}

int fill_password_from_command_line(prompt_set* set) {
    if (password_used || !cmdline_password || !set || set->n_prompts == 0) return 0;
    prompt_item& item = set->prompts[0];
    size_t n = std::strlen(cmdline_password);
    if (n > item.result_size - 1) n = item.result_size - 1;
    std::memcpy(item.result, cmdline_password, n);
    item.result[n] = 0;
    smemclr(cmdline_password, std::strlen(cmdline_password));
    password_used = true;
    return 1;
}

int frontend_confirm_weak_algorithm(const char*, const char*) {
    return 1;
}
