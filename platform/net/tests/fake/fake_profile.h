// What the fake phone libraries know of the device: its profile.ini, read on
// every call (the library is not linked with the stand-in).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fake {

inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

inline bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

inline bool Profile(const std::string& section, const std::string& key, std::string* value) {
    const char* root = std::getenv("TAGSTAGE_DEVICE_ROOT");
    std::ifstream in(std::string(root ? root : "./device") + "/profile.ini");
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            inSection = SameNoCase(t.substr(1, t.find(']') - 1), section);
            continue;
        }
        size_t eq = t.find('=');
        if (inSection && eq != std::string::npos && SameNoCase(Trim(t.substr(0, eq)), key)) {
            *value = Trim(t.substr(eq + 1));
            return true;
        }
    }
    return false;
}

inline std::string Text(const std::string& section, const std::string& key) {
    std::string v;
    Profile(section, key, &v);
    return v;
}

inline unsigned long Number(const std::string& section, const std::string& key,
                            unsigned long fallback = 0) {
    std::string v;
    if (!Profile(section, key, &v) || v.empty()) return fallback;
    return std::strtoul(v.c_str(), nullptr, 0);
}

inline std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(by, start);
        parts.push_back(Trim(s.substr(start, at - start)));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// UTF-8 to UTF-16 (the profile's values are UTF-8).
inline std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        unsigned cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        cp = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 63);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// Lays out a variable-size record: the fixed part, then texts and arrays.
// When the caller's record is too small only the sizes are written.
class Record {
  public:
    Record(void* record, unsigned fixed)
        : m_base(static_cast<unsigned char*>(record)), m_used(fixed) {
        std::memcpy(&m_total, m_base, 4);
    }
    // Appends bytes; returns their offset, and the byte count in *size.
    unsigned Add(const void* data, unsigned bytes, unsigned* size) {
        unsigned offset = m_used;
        if (bytes && m_used + bytes <= m_total) std::memcpy(m_base + m_used, data, bytes);
        m_used += bytes;
        *size = bytes;
        return offset;
    }
    // A text with its NUL; an empty text has size 0.
    unsigned AddText(const std::u16string& text, unsigned* size) {
        if (text.empty()) {
            *size = 0;
            return 0;
        }
        return Add(text.c_str(), unsigned((text.size() + 1) * 2), size);
    }
    bool Fits() const { return m_used <= m_total; }
    // Writes needed and used sizes; a record that does not fit keeps only
    // them (its offsets are meaningless then).
    void Finish() {
        unsigned used = Fits() ? m_used : 12;
        std::memcpy(m_base + 4, &m_used, 4);
        std::memcpy(m_base + 8, &used, 4);
    }
    unsigned Total() const { return m_total; }

  private:
    unsigned char* m_base;
    unsigned m_total = 0;
    unsigned m_used;
};

} // namespace fake
