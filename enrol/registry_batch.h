// The registry writes of one step of the enrolment in one commit: they are
// durable together when the batch ends, at the cost of one sync instead of
// one for each write. Other threads of the process wait for its end, so a
// batch holds only registry calls and the step's own file work, never a
// wait on another thread.
#pragma once

#include "ce/ce.h"

class RegistryBatch {
  public:
    RegistryBatch() : m_open(CeRegBeginBatch() == ERROR_SUCCESS) {}
    ~RegistryBatch() { End(); }
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;

    // Commits; TRUE when the batch's writes are durable (or no batch could
    // be opened and each write was durable on its own).
    BOOL End() {
        if (!m_open) return TRUE;
        m_open = false;
        return CeRegEndBatch() == ERROR_SUCCESS;
    }

  private:
    bool m_open;
};
