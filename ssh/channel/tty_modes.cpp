// The terminal modes of "pty-req": names, opcodes and value texts.
#include "ssh/base/text.h"
#include "ssh/channel/channel.h"
#include "ssh/transport/packet.h"

#include <cstdlib>
#include <cstring>

namespace {

struct tty_mode {
    const char* name;
    unsigned char opcode;
    int kind; // 0 character, 1 flag
};

const tty_mode kModes[] = {
    {"INTR", 1, 0},     {"QUIT", 2, 0},     {"ERASE", 3, 0},   {"KILL", 4, 0},
    {"EOF", 5, 0},      {"EOL", 6, 0},      {"EOL2", 7, 0},    {"START", 8, 0},
    {"STOP", 9, 0},     {"SUSP", 10, 0},    {"DSUSP", 11, 0},  {"REPRINT", 12, 0},
    {"WERASE", 13, 0},  {"LNEXT", 14, 0},   {"FLUSH", 15, 0},  {"SWTCH", 16, 0},
    {"STATUS", 17, 0},  {"DISCARD", 18, 0}, {"IGNPAR", 30, 1}, {"PARMRK", 31, 1},
    {"INPCK", 32, 1},   {"ISTRIP", 33, 1},  {"INLCR", 34, 1},  {"IGNCR", 35, 1},
    {"ICRNL", 36, 1},   {"IUCLC", 37, 1},   {"IXON", 38, 1},   {"IXANY", 39, 1},
    {"IXOFF", 40, 1},   {"IMAXBEL", 41, 1}, {"ISIG", 50, 1},   {"ICANON", 51, 1},
    {"XCASE", 52, 1},   {"ECHO", 53, 1},    {"ECHOE", 54, 1},  {"ECHOK", 55, 1},
    {"ECHONL", 56, 1},  {"NOFLSH", 57, 1},  {"TOSTOP", 58, 1}, {"IEXTEN", 59, 1},
    {"ECHOCTL", 60, 1}, {"ECHOKE", 61, 1},  {"PENDIN", 62, 1}, {"OPOST", 70, 1},
    {"OLCUC", 71, 1},   {"ONLCR", 72, 1},   {"OCRNL", 73, 1},  {"ONOCR", 74, 1},
    {"ONLRET", 75, 1},  {"CS7", 90, 1},     {"CS8", 91, 1},    {"PARENB", 92, 1},
    {"PARODD", 93, 1}};
static_assert(sizeof kModes / sizeof kModes[0] == 53);

unsigned parse_bool_text(const char* text) {
    for (const char* t : {"yes", "on", "true", "+"})
        if (!std::strcmp(text, t)) return 1;
    for (const char* t : {"no", "off", "false", "-"})
        if (!std::strcmp(text, t)) return 0;
    return std::atoi(text) != 0 ? 1 : 0;
}

} // namespace

namespace {

// The mode's opcode and value; false for a name not in the table.
bool mode_value(const char* mode, const char* value, unsigned char* opcode, unsigned* out) {
    for (const tty_mode& m : kModes) {
        if (std::strcmp(m.name, mode) != 0) continue;
        unsigned v;
        if (m.kind == 1) {
            v = parse_bool_text(value);
        } else if (!*value) {
            v = 255;
        } else {
            const char* rest = nullptr;
            v = parse_ctrl_char(value, &rest);
            if (!rest) v = static_cast<unsigned char>(value[0]);
        }
        *opcode = m.opcode;
        *out = v;
        return true;
    }
    return false;
}

} // namespace

void ssh2_add_tty_mode(sshpkt* p, const char* mode, const char* value) {
    unsigned char op;
    unsigned v;
    if (!mode_value(mode, value, &op, &v)) return;
    unsigned char b[5] = {op, static_cast<unsigned char>(v >> 24),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v)};
    pkt_add_str_data(p, b, 5);
}

void ssh1_add_tty_mode(sshpkt* p, const char* mode, const char* value) {
    unsigned char op;
    unsigned v;
    if (!mode_value(mode, value, &op, &v)) return;
    pkt_add_byte(p, op);
    pkt_add_byte(p, static_cast<unsigned char>(v));
}

void add_tty_modes(sshpkt* p, const char* ttymodes,
                   void (*add)(sshpkt* p, const char* mode, const char* value)) {
    for (const char* e = ttymodes; *e; e += std::strlen(e) + 1) {
        const char* tab = std::strchr(e, '\t');
        if (!tab || tab[1] != 'V') continue; // automatic: not sent
        char name[32];
        size_t n = static_cast<size_t>(tab - e);
        if (n >= sizeof name) continue;
        std::memcpy(name, e, n);
        name[n] = 0;
        add(p, name, tab + 2);
    }
}
