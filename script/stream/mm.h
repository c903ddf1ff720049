// CMM: one end of the stream pair with the thread that serves it (the server
// end's script-server thread; none on the client end).
#pragma once

#include "script/stream/entry_points.h"
#include "script/stream/mm_stream.h"
#include "script/stream/thread.h"

#include <atomic>
#include <optional>

class CMM {
  public:
    CMM(BYTE end, EntryPointTable* entryPoints) : m_pEntryPoints(entryPoints) {
        m_stream.emplace(end);
    }
    virtual ~CMM() { Kill(); }
    CMM(const CMM&) = delete;
    CMM& operator=(const CMM&) = delete;

    // Signals this end, joins its thread for up to 10000 ms (terminating it
    // when it does not end), clears the script-server running flag, closes
    // the thread and destroys the stream. Once only.
    void Kill();

    CMMStream* Stream() { return m_stream ? &*m_stream : nullptr; }
    Thread& ServerThread() { return m_thread; }
    EntryPointTable* EntryPoints() const { return m_pEntryPoints; }

    // Set before the end is told to stop (DM 0, Kill): a server loop that
    // ends while it is clear serves again.
    std::atomic<BYTE> m_bStopping{0};

  private:
    std::optional<CMMStream> m_stream;
    Thread m_thread;
    EntryPointTable* m_pEntryPoints;
};
