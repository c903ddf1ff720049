// Thread: a thread handle and its id, with join (optionally killing a thread
// that does not end in time), start and close. Each object has one owner and
// no lock.
#pragma once

#include "ce/ce.h"

class Thread {
  public:
    Thread() = default;
    ~Thread() { Close(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread has ended (or there is none): the handle is closed
    // and cleared. From the thread itself the handle is closed without a wait.
    // On time-out the handle is kept; with kill the thread is terminated.
    bool Join(DWORD timeoutMs, bool kill);
    // Fails while a started thread still runs.
    bool Start(LPTHREAD_START_ROUTINE entry, LPVOID argument);
    void Close();

    HANDLE Handle() const { return m_hThread; }
    DWORD Id() const { return m_dwId; }

  private:
    HANDLE m_hThread = nullptr;
    DWORD m_dwId = 0;
};
