// Where the session's main-channel output goes: the front end installed by
// the program or a driver.
#include "ssh/frontend/frontend.h"

namespace {

frontend_output_fn output;

} // namespace

void frontend_set_output(frontend_output_fn fn) {
    output = fn;
}

int frontend_from_backend(void* frontend, int is_stderr, const char* data, int len) {
    return output ? output(frontend, is_stderr, data, len) : 0;
}
