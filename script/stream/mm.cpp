#include "script/stream/mm.h"

#include "platform/log.h"
#include "script/stream/server_flag.h"

void CMM::Kill() {
    if (!m_stream) return;
    m_bStopping = 1;
    m_stream->Signal();
    if (!m_thread.Join(10000, true)) LogDebug(u"CMM::Kill server thread");
    g_bScriptServerRunning = 0;
    m_thread.Close();
    m_stream.reset();
}
