// hostkey-line: turns a server's public host key, as ssh-keyscan or a .pub
// file gives it, into a line of the client's store of known host keys.
//
//   hostkey-line HOST PORT < keys
//
// Each input line is "[host] type base64 [comment]"; RSA and DSA keys give
// "<key type> <port> <host> <text form>", other types are skipped.
#include "ssh/crypto/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Base64(const std::string& s) {
    std::vector<unsigned char> out;
    unsigned v = 0;
    int bits = 0;
    for (char ch : s) {
        int d = ch >= 'A' && ch <= 'Z'   ? ch - 'A'
                : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
                : ch >= '0' && ch <= '9' ? ch - '0' + 52
                : ch == '+'              ? 62
                : ch == '/'              ? 63
                                         : -1;
        if (d < 0) continue;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(v >> bits));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostkey-line HOST PORT < keys\n");
        return 1;
    }
    int written = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        size_t t = 0;
        while (t < words.size() && words[t] != "ssh-rsa" && words[t] != "ssh-dss")
            ++t;
        if (t + 1 >= words.size()) continue;
        const signkey_desc* alg = words[t] == "ssh-rsa" ? &ssh_rsa : &ssh_dss;
        std::vector<unsigned char> blob = Base64(words[t + 1]);
        void* key = alg->newkey(blob.data(), static_cast<int>(blob.size()));
        if (!key) continue;
        char* text = alg->fmtkey(key);
        std::printf("%s %s %s %s\n", alg->keytype, argv[2], argv[1], text);
        std::free(text);
        alg->freekey(key);
        ++written;
    }
    return written ? 0 : 1;
}
