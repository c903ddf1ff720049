// Test helpers of the DM server: a script host with the run's entry points on
// a fresh device, and requests sent over its client session.
#pragma once

#include "script/interpreter/pkcmd.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm_client/dm_payload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dm_testing {

class TestHost : public PkCmd {
  public:
    explicit TestHost(EntryPointTable* table) : PkCmd(table) {}
    void OnReset(DWORD, BOOL) override {}
};

// The entries a script's run put into its reply, in order.
using Lines = std::vector<std::string>;

inline Lines Play(TestHost& host, const char16_t* text) {
    MB reply;
    EXPECT_TRUE(host.RunScript(nullptr, text, FALSE, &reply));
    Lines out;
    reply.SetReadPos(0);
    std::u16string s;
    while (reply.Unread() > 0 && reply.PopString(s))
        out.push_back(ce::Utf16ToUtf8(s));
    return out;
}

// The entries one per line, bracketed, for a readable comparison.
inline std::string Joined(const Lines& lines) {
    std::string out;
    for (const auto& l : lines)
        out += "[" + l + "]\n";
    return out;
}

// The table of a run, filled as the enrolment run fills it.
inline EntryPointTable& RunEntryPoints() {
    static EntryPointTable table = [] {
        EntryPointTable t;
        InitEntryPoints(t);
        return t;
    }();
    return table;
}

// The language and brand libraries in the device's Windows folder, where
// the interpreter's numbered texts are loaded from.
inline void PlaceResourceLibraries() {
    namespace fs = std::filesystem;
    fs::path built(TAGSTAGE_TEST_BINARY_DIR);
    fs::create_directories(ce::DeviceFsRoot() / "Windows");
    fs::copy_file(built / "tools/tsres/TSRes0409.dll", ce::DeviceFsRoot() / "Windows/TSRes0409.dll",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(built / "brand/TSResBrand.dll", ce::DeviceFsRoot() / "Windows/TSResBrand.dll",
                  fs::copy_options::overwrite_existing);
}

struct Answer {
    int result = -1;
    DWORD status = 0;
    std::string payload;
};

inline Answer Ask(CPCLocalSession* session, int code, const MB& payload = MB()) {
    Answer a;
    MB reply;
    a.result = session->Transact(code, payload, &reply);
    a.status = session->m_dwStatus;
    a.payload.assign(reinterpret_cast<const char*>(reply.Data()), size_t(reply.Length()));
    return a;
}

inline MB Payload(std::initializer_list<BYTE> bytes) {
    MB mb;
    for (BYTE b : bytes)
        mb.Append(b);
    return mb;
}

} // namespace dm_testing
