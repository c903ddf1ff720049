// The store of known host keys: a text file of the device, one key a line,
// "<key type> <port> <host> <text form>".
#include "ce/ce.h"
#include "ssh/base/event_log.h"
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string store_path = "\\Vireo\\sshhostkeys";

std::string read_store() {
    std::u16string wide = ce::AnsiToUtf16(store_path);
    HANDLE h = CreateFile(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        text.append(buf, got);
    CloseHandle(h);
    return text;
}
} // namespace

const char* known_hosts_path() {
    return store_path.c_str();
}

void known_hosts_set_path(const char* path) {
    store_path = path;
}

int frontend_verify_host_key(const char* host, int port, const char* keytype, const char* keystr,
                             const char* fingerprint) {
    std::string want =
        std::string(keytype) + " " + std::to_string(port) + " " + host + " " + keystr;
    std::string text = read_store();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line == want) return 1;
        pos = end + 1;
    }
    char* msg = text_printf("Host key of %s port %d is not in the store of known host keys "
                            "(%s); refused. Fingerprint: %s",
                            host, port, store_path.c_str(), fingerprint);
    log_ssh_event(msg);
    std::free(msg);
    return 0;
}
