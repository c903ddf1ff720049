// The DM handlers. Each finds the calling thread's record (its session
// carries the reply, its CDOSMgr is the handler's object), sets the last
// status to 0, reads its arguments (missing ones as empty or 0), replaces
// the payload by the reply and sends it: with the last status, or without a
// status for the codes the command table marks so. TRUE when the reply was
// sent; failures become the status, never an exception.
#pragma once

#include "comm/wire/pc_envelope.h"

// 22: the last status (selector 0), the protocol version and build (1), the
// Windows folder (2), the loader path (3), two empty texts (4); empty for any
// other selector. The last status is left as the previous command set it.
BOOL DMGetInfo(CCommMsgBase& request);
// 26: u32 16 and the hardware UUID, or u32 0 when the platform has none.
BOOL DMDeviceUuid(CCommMsgBase& request);

// The system's last error, or E_FAIL when it reports none.
DWORD DMLastError();
