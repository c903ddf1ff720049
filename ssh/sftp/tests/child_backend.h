// A backend for the SFTP client's tests: the server is a child process
// (OpenSSH's sftp-server, or the scripted server) whose standard input and
// output are the session's data, over pipes.
#pragma once

#include "ssh/session/backend.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sftp_test {

// The command the next connection starts.
void SetServerCommand(const std::vector<std::string>& argv);
// Kills the child once this many bytes came from it, or went to it; the
// bytes past the mark are not delivered. 0 turns the cut off.
void CutAfterOutput(size_t bytes);
void CutAfterInput(size_t bytes);
// What the last connection was started with.
const sshcfg& LastSettings();
const std::string& LastHost();
int LastPort();
// Installs the backend and its wait for sftpcli_connect.
void UseChildBackend();
const backend_ops& ChildBackend();
int ChildWait();

} // namespace sftp_test
