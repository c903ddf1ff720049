// The SFTP client's test fixture: a fresh device, a server folder on the
// host, a server started as a child for each connection, and the lines the
// client printed.
#pragma once

#include "ce/testing/fresh_device.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/tests/child_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sftp_test {

namespace fs = std::filesystem;

class SftpTest : public ::testing::Test {
  protected:
    SftpTest();
    ~SftpTest() override;

    // Starts OpenSSH's sftp-server in the server folder, or the scripted
    // server with these faults, and runs sftpcli_connect and sftpcli_init.
    bool OpenServer();
    bool OpenScripted(const std::vector<std::string>& faults);
    // Runs one command line split at blanks; its handler's result.
    int Run(const std::string& line);
    int RunWords(const std::vector<std::string>& words);
    // The lines printed since the last call, and whether one of them is this.
    std::vector<std::string> TakeLines();
    bool Printed(const std::string& line);
    std::string AllPrinted() const;

    fs::path Server() const { return server_; }
    fs::path Fs() const { return device_.Fs(); }
    // The local working directory each test starts in, "\\Home".
    fs::path Local() const { return device_.Fs() / "Home"; }
    fs::path ScriptLog() const { return server_.parent_path() / "scripted.log"; }

    ce::testing::FreshDevice device_;
    fs::path server_;
    std::vector<std::string> lines_;
};

// Host file helpers.
void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ReadBytes(const fs::path& path);
// Deterministic contents of a given size.
std::string Pattern(size_t size, unsigned seed = 1);
// SHA-256 of a file, hex.
std::string FileHash(const fs::path& path);

} // namespace sftp_test
