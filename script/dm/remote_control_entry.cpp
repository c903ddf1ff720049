#include "script/dm/remote_control_entry.h"

#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/device/device_type.h"
#include "platform/log.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/pp.h"
#include "script/dm/pp_handshake.h"
#include "script/dm/rc_notifier.h"
#include "script/dm_client/dm_codes.h"
#include "script/dm_client/dm_payload.h"

#include <zlib.h>

WCHAR g_szRCUser[250] = {};

namespace {

int Compress(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength, int level) {
    uLongf n = *outLength;
    int r = compress2(out, &n, in, inLength, level);
    *outLength = ULONG(n);
    return r;
}

int Uncompress(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength) {
    uLongf n = *outLength;
    int r = uncompress(out, &n, in, inLength);
    *outLength = ULONG(n);
    return r;
}

// Device types whose reset the server does not support.
bool NoResetSupport() {
    int type = GetDeviceId();
    return type == DeviceType::NecMobilePro900 || type == DeviceType::NecJupiter;
}

// Answers with an empty payload and a status.
void ReplyStatus(PP& session, CCommMsgBase& request, DWORD status) {
    request.m_pBody->Empty();
    PP::SendReply(&session, request, LONG(status));
}

// The rights of a remote session that no start record grants.
DWORD GrantedBySetting() {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    DWORD mask = 0;
    if (!RegGetAppValue(kRCAccessValue, value, &size) || !value[0]) return 0;
    return ParseAccessMask(value, &mask) ? mask : 0;
}

enum class LoopEnd { Closed, SoftReset, HardReset };

LoopEnd CommandLoop(PP& session, PDRecord& record, DWORD scriptServer) {
    PCCommand request;
    for (;;) {
        request.m_body.Free();
        request.m_dwFlags = request.m_dwFieldA = request.m_dwFieldB = 0;
        int r = session.WaitMessage(request);
        if (r != 0) {
            LogError(u"PI: %s waiting for command", r == 2 ? u"Timeout" : u"Error");
            return LoopEnd::Closed;
        }
        int code = int(request.m_nCommand);
        LogDebug(u"Protocol command = %d, payload size = %d", code, request.m_body.Length());
        if (!scriptServer && !PP::CheckAccess(&session, request)) continue;
        switch (code) {
        case DMCode::EndSession:
            return LoopEnd::Closed;
        case DMCode::NoOperation:
            ReplyStatus(session, request, 0);
            break;
        case DMCode::SupportQuery: {
            DMArgs args(request.m_body);
            DWORD asked = args.U32();
            args.U32();
            args.U32();
            bool unsupportedReset =
                (asked == DMCode::SoftReset || asked == DMCode::HardReset) && NoResetSupport();
            ReplyStatus(session, request, unsupportedReset ? 0 : 1);
            break;
        }
        case DMCode::SoftReset:
        case DMCode::HardReset:
            if (!NoResetSupport())
                return code == DMCode::SoftReset ? LoopEnd::SoftReset : LoopEnd::HardReset;
            break;
        case DMCode::ConnectionFlags: {
            DMArgs args(request.m_body);
            session.m_dwConnFlags = args.U32();
            args.U32();
            if (args.U32() & 0x4) args.U32();
            break;
        }
        case DMCode::SmsReport:
            ReplyStatus(session, request, kDMNotSupported);
            break;
        default: {
            const DMCommand* command = FindDMCommand(code);
            if (!command) break; // consumed without effect
            if (DMAnswersUnsupported(code)) {
                if (scriptServer || (request.m_dwFlags & kDMFlagReplyWanted))
                    ReplyStatus(session, request, kDMNotSupported);
                break;
            }
            if (!command->served) break;
            if (DMHandler handler = DMHandlerFor(code)) {
                handler(request);
            } else if (command->answer != DMReply::None) {
                // The device offers no operation for this code: the client
                // must not wait for a reply that never comes.
                record.dos.m_dwLastStatus = kDMNotSupported;
                ReplyStatus(session, request, kDMNotSupported);
            }
            break;
        }
        }
    }
}

} // namespace

void ReadLogFlag() {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    DWORD number = 0;
    BOOL on = RegGetAppValue(u"Log", value, &size) && value[0] &&
              ParseDecimalStrict(&number, value, FALSE) && number != 0;
    // Written only when it changes: other threads read it for every line.
    if (g_bLogDebug != on) g_bLogDebug = on;
}

void InitEntryPoints(EntryPointTable& table) {
    table.compress = Compress;
    table.uncompress = Uncompress;
    table.remoteControl = RemoteControlEntry;
}

int RemoteControlEntry(DWORD flags, void* record, DWORD*, DWORD*, ITransportStream* transport) {
    const RCStartRecord* start =
        record && flags == kRCStartRecord ? static_cast<const RCStartRecord*>(record) : nullptr;
    if (start) flags = start->flags;
    DWORD scriptServer = flags & kDMScriptServer;
    CRCSessionNotifier notifier(scriptServer);
    if (start && start->listener && !scriptServer) notifier.AddListener(start->listener);
    notifier.OnInit();
    PP own;
    PP& session = start && start->session ? *start->session : own;
    if (!session.m_pTransport) session.m_pTransport = transport;
    if (!scriptServer) {
        // The device grants the rights; the handshake can only narrow them.
        session.m_dwAccessMask = 0;
        session.m_dwGrantedAccess = start ? start->grantedAccess : GrantedBySetting();
        if (!PP::Handshake(&session)) {
            g_szRCUser[0] = 0;
            return -1;
        }
    }
    if (!notifier.OnStarted(session.m_dwSessionFlags, session.m_dwAccessMask, g_szRCUser)) {
        g_szRCUser[0] = 0;
        return -1;
    }
    LogEvent(u"Entry point for remote control (Flags = 0x%08x, Access mask = %08x, User = %s)",
             flags, session.m_dwAccessMask, g_szRCUser);
    ReadLogFlag();
    BOOL savedDebug = g_bLogDebug;
    if ((session.m_dwSessionFlags & 0x2) && !g_bLogDebug) g_bLogDebug = TRUE;
    if (!g_PD.ThreadSetData(scriptServer, &session, &notifier)) {
        g_bLogDebug = savedDebug;
        g_szRCUser[0] = 0;
        return -1;
    }
    PDRecord* pd = g_PD.ThreadGetData();
    if (!pd) {
        g_bLogDebug = savedDebug;
        g_szRCUser[0] = 0;
        return -1;
    }
    pd->dos.m_bAsync = scriptServer ? 0 : 1;

    LoopEnd end = CommandLoop(session, *pd, scriptServer);

    // The record may have gone with a clean-up meanwhile: ask again.
    if (PDRecord* still = g_PD.ThreadGetData()) DM::StopAsync(still->dos);
    if (g_bLogDebug != savedDebug) g_bLogDebug = savedDebug;
    if (end != LoopEnd::Closed) {
        BOOL hard = end == LoopEnd::HardReset;
        notifier.OnReset(hard);
        Sleep(200);
        LogEvent(hard ? u"call HardResetDevice" : u"call SoftResetDevice");
        DMResetDevice(hard);
    }
    notifier.OnClosed();
    g_PD.ThreadRemove();
    g_szRCUser[0] = 0;
    LogEvent(u"PI:Exit");
    return 0;
}
