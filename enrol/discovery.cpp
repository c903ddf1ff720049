// The discovery thread. The UDP broadcast search for servers on port 5494
// fills its body; it finds no server and runs until it is told to stop.
#include "enrol/sync_controller.h"

DWORD CSyncConnectionController::BroadcastThread(LPVOID parameter) {
    auto* self = static_cast<CSyncConnectionController*>(parameter);
    while (!self->m_lBroadcastStop &&
           WaitForSingleObject(self->m_pContext->state.stopEvent, 1000) == WAIT_TIMEOUT) {
    }
    return 0;
}
