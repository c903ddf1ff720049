// Test helper: staging records and Wi-Fi networks as text.
#pragma once

#include "ce/ce.h"

#include <initializer_list>
#include <string>

namespace staging_testing {

// Type as two digits, the length in two base-95 characters, the payload.
inline std::u16string Record(int type, const std::u16string& payload) {
    std::u16string r;
    r += char16_t(u'0' + type / 10 % 10);
    r += char16_t(u'0' + type % 10);
    r += char16_t(32 + payload.size() / 95);
    r += char16_t(32 + payload.size() % 95);
    return r + payload;
}

inline std::u16string Escape(const std::u16string& field) {
    std::u16string out;
    for (char16_t c : field) {
        if (c == u'~' || c == u'^') out += u'^';
        out += c;
    }
    return out;
}

// Fields, each escaped and ended by "~".
inline std::u16string Fields(std::initializer_list<std::u16string> fields) {
    std::u16string out;
    for (const std::u16string& f : fields)
        out += Escape(f) + u"~";
    return out;
}

struct Network {
    std::u16string ssid;
    std::u16string adhoc = u"0";
    std::u16string onex = u"0";
    std::u16string encryption = u"0";
    std::u16string authentication = u"0";
    std::u16string key = u"";
    std::u16string eap = u"0";
    std::u16string wait = u"0";
    std::u16string keepOn = u"1";

    std::u16string Text() const {
        return Fields({ssid, adhoc, onex, encryption, authentication, key, eap, wait, keepOn});
    }
};

} // namespace staging_testing
