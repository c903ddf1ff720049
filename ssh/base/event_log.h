// The bridge from the SSH client's narrow event lines into the program log.
#pragma once

void log_ssh_event(const char* message);
