#include "script/dm/rc_access.h"

#include "platform/log.h"
#include "script/dm/pp.h"
#include "script/dm_client/dm_codes.h"

// Certificate deletion (148), the kiosk lock (181), loading a maker's library
// (182) and the makers' configuration (183) need the certificate and
// configuration right as their neighbours do.
const DMAccessRow DMAccessTable[] = {
    {23, 23, 0x1},     {24, 24, 0x2},      {25, 25, 0x1000},   {27, 27, 0x1000},
    {40, 49, 0x4},     {60, 62, 0x8},      {65, 65, 0x10},     {66, 67, 0x20},
    {71, 72, 0x80},    {76, 78, 0x80},     {70, 79, 0x40},     {82, 83, 0x200},
    {85, 85, 0x200},   {80, 86, 0x100},    {95, 101, 0x800},   {103, 103, 0x800},
    {106, 108, 0x800}, {110, 111, 0x800},  {90, 111, 0x400},   {120, 122, 0x2000},
    {125, 130, 0x4},   {131, 131, 0x4000}, {141, 141, 0x2},    {140, 147, 0x1000},
    {160, 160, 0x10},  {164, 165, 0x4},    {148, 148, 0x1000}, {181, 183, 0x1000},
};
const int kDMAccessRows = int(sizeof DMAccessTable / sizeof DMAccessTable[0]);

DWORD DMRequiredAccess(int code) {
    for (const DMAccessRow& row : DMAccessTable)
        if (code >= row.first && code <= row.last) return row.bits;
    return 0;
}

BOOL PP::CheckAccess(PP* session, CCommMsgBase& request) {
    const int code = int(request.m_nCommand);
    const DWORD required = DMRequiredAccess(code);
    if ((session->m_dwAccessMask & required) == required) return TRUE;
    request.m_pBody->Free();
    if (request.m_dwFlags & kDMFlagReplyWanted) {
        request.m_dwFlags =
            (request.m_dwFlags & ~(kDMFlagReplyWanted | kDMFlagReply | kDMFlagStatus)) |
            kDMFlagReply | kDMFlagStatus;
        request.m_dwFieldA = ERROR_ACCESS_DENIED;
        session->SendMessage(request);
    }
    LogError(u"Access denied for command %d", code);
    return FALSE;
}
