// Private state of the WinSock stand-in shared by its files.
#pragma once

#include "ce/net/winsock.h"

namespace ce::winsock::detail {

// Sets the thread's last error to the WinSock code of errno; returns -1.
int FailFromErrno();
// Sets the last error to `code`; returns -1.
int Fail(int code);
// True once WSAStartup has run (and WSACleanup has not undone it).
bool Started();

// Per-socket facts the host does not keep the device's way.
void NoteSendBufferSet(SOCKET s, int size);
bool SendBufferSet(SOCKET s, int* size);
void ForgetSocket(SOCKET s);
// The event machinery drops a socket's registration when it closes and is
// told when a call re-enables a network event.
void EventsForget(SOCKET s);
void EventsReenable(SOCKET s, long events);
// A recv on an event-selected socket owes the host's at-once acknowledgement
// of what it took until its thread next waits (or makes a call that may
// block), where a reply it sends first carries it: true when it was noted so,
// false when the caller is to give it now.
bool EventsOweAcknowledgement(SOCKET s);
// Gives every acknowledgement this thread owes.
void EventsAcknowledgeOwed();
// Makes "ws2.dll" and "ws2_32.dll" loadable with their five entries.
void RegisterWinsock2Library();
// Adds the lookup, address-to-text and control entries to both libraries.
void RegisterLookupExports();

} // namespace ce::winsock::detail
