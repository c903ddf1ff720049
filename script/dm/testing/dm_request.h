// Request payloads of the DM file tests, in the wire's encodings: big-endian
// u32, strings with their byte count and NUL, and the host side of the
// device root.
#pragma once

#include "ce/ce.h"
#include "comm/wire/message_buffer.h"
#include "script/dm_client/dm_payload.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace dm_testing {

class Request {
  public:
    Request& S(std::u16string_view s) {
        PushDMString(mb_, s);
        return *this;
    }
    Request& U(DWORD v) {
        mb_.PushInt(v);
        return *this;
    }
    Request& B(BYTE b) {
        mb_.Append(b);
        return *this;
    }
    Request& Raw(const std::string& bytes) {
        mb_.Append(bytes.data(), int(bytes.size()));
        return *this;
    }
    const MB& mb() const { return mb_; }
    operator const MB&() const { return mb_; }

  private:
    MB mb_;
};

inline std::filesystem::path HostPath(const std::string& device) {
    std::string rel = device;
    for (auto& c : rel)
        if (c == '\\') c = '/';
    while (!rel.empty() && rel[0] == '/')
        rel.erase(0, 1);
    return ce::DeviceFsRoot() / rel;
}

inline void PutHost(const std::string& device, const std::string& bytes) {
    std::filesystem::path p = HostPath(device);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string GetHost(const std::string& device) {
    std::ifstream in(HostPath(device), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& device) {
    return std::filesystem::exists(HostPath(device));
}

inline DWORD BigEndianAt(const std::string& s, size_t at) {
    return at + 4 <= s.size() ? DWORD(BYTE(s[at])) << 24 | DWORD(BYTE(s[at + 1])) << 16 |
                                    DWORD(BYTE(s[at + 2])) << 8 | BYTE(s[at + 3])
                              : 0;
}

inline DWORD LittleEndianAt(const std::string& s, size_t at) {
    return at + 4 <= s.size() ? DWORD(BYTE(s[at + 3])) << 24 | DWORD(BYTE(s[at + 2])) << 16 |
                                    DWORD(BYTE(s[at + 1])) << 8 | BYTE(s[at])
                              : 0;
}

// The names of the find records of a listing, in order.
inline std::vector<std::u16string> RecordNames(const std::string& payload) {
    std::vector<std::u16string> names;
    for (size_t at = 0; at + kDMFindRecordSize <= payload.size(); at += kDMFindRecordSize)
        names.push_back(FindRecordName(reinterpret_cast<const BYTE*>(payload.data() + at)));
    return names;
}

} // namespace dm_testing
