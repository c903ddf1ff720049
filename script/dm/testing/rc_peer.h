// Test harness of remote-control sessions: the peer of tools/rcpeer listens
// on loopback (plain or TLS), a secure channel connects to it and
// RemoteControlEntry serves the connection on a thread of its own. The
// peer's results come back one JSON line per step.
#pragma once

#include "comm/transport/secure_channel.h"
#include "script/dm/remote_control_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dm_testing {

constexpr int kConnectGuardSeconds = 300;

struct RCRun {
    int entry = -2;
    bool connected = false;
    std::vector<std::string> lines; // one per step
};

struct RCOptions {
    // TLS with these PEM files (the device must trust their root).
    std::string cert, key;
    // Served through the start record when set.
    const RCStartRecord* record = nullptr;
};

// The value of a field of one result line ("status" -> "5"; texts keep their
// quotes).
inline std::string Field(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\": ";
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    size_t end = at;
    if (line[at] == '"') {
        for (end = at + 1; end < line.size() && line[end] != '"'; ++end)
            if (line[end] == '\\') ++end;
        ++end;
    } else {
        end = line.find_first_of(",}", at);
    }
    return line.substr(at, end - at);
}

inline RCRun RunRemote(const std::string& stepsJson, const RCOptions& options = {}) {
    RCRun run;
    char path[] = "/tmp/tagstage-rc-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return run;
    ::close(fd);
    std::ofstream(path) << stepsJson;
    std::string cmd = std::string("cd '") + TAGSTAGE_TEST_SOURCE_DIR +
                      "/tools' && " TAGSTAGE_TEST_PYTHON " -m rcpeer.peer --script '" + path + "'";
    if (!options.cert.empty()) cmd += " --cert '" + options.cert + "' --key '" + options.key + "'";
    FILE* peer = ::popen(cmd.c_str(), "r");
    int port = 0;
    if (peer && std::fscanf(peer, "%d", &port) == 1 && port > 0) {
        SC channel;
        std::u16string address = u"127.0.0.1:";
        for (char c : std::to_string(port))
            address.push_back(char16_t(c));
        // The peer listens before it prints its port; the long time-out only
        // bounds a hang of a TLS handshake on a loaded machine.
        run.connected = channel.Connect(address.c_str(), 5494, kConnectGuardSeconds) == S_OK;
        if (run.connected) {
            std::thread server([&] {
                DWORD flags = options.record ? kRCStartRecord : 0;
                run.entry = RemoteControlEntry(flags, const_cast<RCStartRecord*>(options.record),
                                               nullptr, nullptr, &channel);
                channel.Close();
            });
            server.join();
        }
        char line[65536];
        while (std::fgets(line, sizeof line, peer)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (!l.empty()) run.lines.push_back(l);
        }
    }
    if (peer) ::pclose(peer);
    std::remove(path);
    return run;
}

} // namespace dm_testing
