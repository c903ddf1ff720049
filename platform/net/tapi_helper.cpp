#include "platform/net/tapi_helper.h"

#include "platform/log.h"
#include "platform/net/cellcore.h"
#include "platform/net/entry_set.h"
#include "platform/net/sms_lib.h"
#include "platform/net/tapi_records.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

TapiEntries g_tapi{};

template <class T> FARPROC* Slot(T& field) {
    return reinterpret_cast<FARPROC*>(&field);
}

const EntryDef kEntries[] = {
    {u"lineInitialize", Slot(g_tapi.lineInitialize), true},
    {u"lineNegotiateAPIVersion", Slot(g_tapi.lineNegotiateAPIVersion), true},
    {u"lineOpen", Slot(g_tapi.lineOpen), true},
    {u"lineGetLineDevStatus", Slot(g_tapi.lineGetLineDevStatus), true},
    {u"lineClose", Slot(g_tapi.lineClose), true},
    {u"lineShutdown", Slot(g_tapi.lineShutdown), true},
    {u"lineGetDevCaps", Slot(g_tapi.lineGetDevCaps), true},
    {u"lineGetAddressCaps", Slot(g_tapi.lineGetAddressCaps), true},
    {u"lineGetNewCalls", Slot(g_tapi.lineGetNewCalls), true},
    {u"lineGetCallInfo", Slot(g_tapi.lineGetCallInfo), true},
    {u"RasEnumConnections", Slot(g_tapi.RasEnumConnections), true},
    {u"RasGetConnectStatus", Slot(g_tapi.RasGetConnectStatus), true},
    {u"RasGetEntryProperties", Slot(g_tapi.RasGetEntryProperties), true},
    {u"RasHangUp", Slot(g_tapi.RasHangUp), true},
    {u"lineSetCallPrivilege", Slot(g_tapi.lineSetCallPrivilege), true},
    {u"lineDrop", Slot(g_tapi.lineDrop), true},
    {u"lineDeallocateCall", Slot(g_tapi.lineDeallocateCall), true},
    {u"lineAnswer", Slot(g_tapi.lineAnswer), true},
    {u"lineInitializeEx", Slot(g_tapi.lineInitializeEx), true},
    {u"lineNegotiateExtVersion", Slot(g_tapi.lineNegotiateExtVersion), true},
    {u"lineGetAddressID", Slot(g_tapi.lineGetAddressID), true},
};

EntrySet& Set() {
    static EntrySet set(u"Coredll.dll", kEntries, int(sizeof kEntries / sizeof kEntries[0]));
    return set;
}

void IgnoreLineEvent(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void CopyText(WCHAR* to, const std::u16string& text) {
    size_t n = std::min<size_t>(text.size(), MAX_PATH - 1);
    text.copy(to, n);
    to[n] = 0;
}

// IMEI and IMSI: only a plausible size, cut before the first character
// outside ASCII.
void CopyIdentity(WCHAR* to, const BYTE* record, DWORD total, DWORD size, DWORD offset) {
    if (size < 1 || size > 258) return;
    std::u16string text = TapiRecordText(record, total, size, offset);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] > 127) {
            text.resize(i);
            break;
        }
    CopyText(to, text);
}

// Finds the cellular line among the devices; keeps its version and media modes.
void FindCellularLine(HLINEAPP app, DWORD devices, TapiLineInfo& info) {
    for (DWORD device = 0; device < devices; ++device) {
        DWORD version = 0;
        LINEEXTENSIONID extension{};
        if (g_tapi.lineNegotiateAPIVersion(app, device, 0x10000, 0x20000, &version, &extension))
            continue;
        LONG result = 0;
        auto caps = FetchTapiRecord<LINEDEVCAPS>(
            292, [&](LINEDEVCAPS* r) { return g_tapi.lineGetDevCaps(app, device, version, 0, r); },
            &result);
        if (!caps) continue;
        auto* c = reinterpret_cast<const LINEDEVCAPS*>(caps.get());
        if (TapiRecordText(caps.get(), c->dwTotalSize, c->dwLineNameSize, c->dwLineNameOffset) !=
            u"Cellular Line")
            continue;
        info.lineDevice = LONG(device);
        info.apiVersion = version;
        info.mediaModes = c->dwMediaModes;
        return;
    }
}

void ReadCellularLine(HLINEAPP app, TapiLineInfo& info, bool cellCore) {
    DWORD device = DWORD(info.lineDevice);
    LONG result = 0;
    auto caps = FetchTapiRecord<LINEADDRESSCAPS>(
        228,
        [&](LINEADDRESSCAPS* r) {
            return g_tapi.lineGetAddressCaps(app, device, 0, info.apiVersion, 0, r);
        },
        &result);
    if (caps) {
        auto* c = reinterpret_cast<const LINEADDRESSCAPS*>(caps.get());
        std::u16string address =
            TapiRecordText(caps.get(), c->dwTotalSize, c->dwAddressSize, c->dwAddressOffset);
        if (!address.empty()) CopyText(info.phoneNumber, address);
    }
    HLINE line = 0;
    if (g_tapi.lineOpen(app, device, &line, info.apiVersion, 0, 0, LINECALLPRIVILEGE_MONITOR,
                        info.mediaModes, nullptr)) {
        info.lineDevice = -1;
        return;
    }
    if (cellCore) {
        auto general = FetchTapiRecord<LINEGENERALINFO>(
            52, [&](LINEGENERALINFO* r) { return g_CellCore.lineGetGeneralInfo(line, r); },
            &result);
        if (general) {
            auto* g = reinterpret_cast<const LINEGENERALINFO*>(general.get());
            CopyIdentity(info.imei, general.get(), g->dwTotalSize, g->dwSerialNumberSize,
                         g->dwSerialNumberOffset);
            CopyIdentity(info.imsi, general.get(), g->dwTotalSize, g->dwSubscriberNumberSize,
                         g->dwSubscriberNumberOffset);
        }
    }
    g_tapi.lineClose(line);
}

struct RootedLineInfo {
    std::mutex lock;
    std::filesystem::path root;
    TapiLineInfo info;
};

RootedLineInfo& Rooted() {
    static RootedLineInfo* r = new RootedLineInfo;
    return *r;
}

} // namespace

BOOL CTAPIHelper::Load() {
    if (Set().Acquire()) return TRUE;
    LogError(u"CTAPIHelper load fail");
    return FALSE;
}

void CTAPIHelper::Release() {
    Set().Release();
}

const TapiEntries& CTAPIHelper::Entries() {
    return g_tapi;
}

TapiLineInfo& CTAPIHelper::LineInfo() {
    // Read once per process; a new device root is a new device.
    RootedLineInfo& r = Rooted();
    std::lock_guard<std::mutex> guard(r.lock);
    std::filesystem::path root = ce::DeviceRoot();
    if (root != r.root) {
        r.root = root;
        r.info = TapiLineInfo{};
    }
    return r.info;
}

BOOL CTAPIHelper::ReadLineInfo() {
    TapiLineInfo& info = LineInfo();
    info.lineDevice = -1;
    info.read = TRUE;
    if (!Load()) return FALSE;
    bool cellCore = LoadCellCore();
    HLINEAPP app = 0;
    DWORD devices = 0;
    if (g_tapi.lineInitialize(&app, GetModuleHandle(nullptr), IgnoreLineEvent, nullptr, &devices) ==
        0) {
        FindCellularLine(app, devices, info);
        if (info.lineDevice >= 0) ReadCellularLine(app, info, cellCore);
        g_tapi.lineShutdown(app);
    }
    // Every load is paired with a release, found line or not.
    if (cellCore) ReleaseCellCore();
    Release();
    if (!info.phoneNumber[0]) {
        DWORD size = MAX_PATH;
        GetSmsPhoneNumber(info.phoneNumber, &size);
    }
    if (info.lineDevice >= 0) return TRUE;
    info.read = FALSE;
    return FALSE;
}

BOOL CTAPIHelper::HasVoiceCall(HLINE line) {
    LONG result = 0;
    auto list = FetchTapiRecord<LINECALLLIST>(
        24,
        [&](LINECALLLIST* r) { return g_tapi.lineGetNewCalls(line, 0, LINECALLSELECT_LINE, r); },
        &result);
    if (!list) return FALSE;
    auto* l = reinterpret_cast<const LINECALLLIST*>(list.get());
    if (l->dwCallsOffset > l->dwTotalSize) return FALSE;
    DWORD room = (l->dwTotalSize - l->dwCallsOffset) / sizeof(HCALL);
    DWORD count = std::min({l->dwCallsNumEntries, DWORD(l->dwCallsSize / sizeof(HCALL)), room});
    for (DWORD i = 0; i < count; ++i) {
        HCALL call = 0;
        std::memcpy(&call, list.get() + l->dwCallsOffset + i * sizeof(HCALL), sizeof call);
        auto infoRecord = FetchTapiRecord<LINECALLINFO>(
            328, [&](LINECALLINFO* r) { return g_tapi.lineGetCallInfo(call, r); }, &result);
        if (!infoRecord) continue;
        auto* c = reinterpret_cast<const LINECALLINFO*>(infoRecord.get());
        LogEvent(u"lineGetCallInfo(%d) : bearermode(%x), mediamode(%x))", int(i), c->dwBearerMode,
                 c->dwMediaMode);
        if (c->dwMediaMode & (LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE))
            return TRUE;
    }
    return FALSE;
}

int CTAPIHelper::IsVoiceCallActive() {
    TapiLineInfo& info = LineInfo();
    if (!info.read) ReadLineInfo();
    if (info.lineDevice < 0 || !Load()) return 0;
    int active = 0;
    HLINEAPP app = 0;
    DWORD devices = 0;
    if (g_tapi.lineInitialize(&app, GetModuleHandle(nullptr), IgnoreLineEvent, nullptr, &devices) ==
        0) {
        HLINE line = 0;
        if (g_tapi.lineOpen(app, DWORD(info.lineDevice), &line, info.apiVersion, 0, 0,
                            LINECALLPRIVILEGE_MONITOR, info.mediaModes, nullptr) == 0) {
            LONG result = 0;
            auto status = FetchTapiRecord<LINEDEVSTATUS>(
                88, [&](LINEDEVSTATUS* r) { return g_tapi.lineGetLineDevStatus(line, r); },
                &result);
            if (status) {
                auto* s = reinterpret_cast<const LINEDEVSTATUS*>(status.get());
                LogEvent(u"lineGetLineDevStatus(%d-%d-%d)", int(s->dwNumActiveCalls),
                         int(s->dwNumOnHoldCalls), int(s->dwNumOnHoldPendCalls));
                if (s->dwNumOnHoldCalls || s->dwNumOnHoldPendCalls)
                    active = 1;
                else if (s->dwNumActiveCalls)
                    active = HasVoiceCall(line) ? 1 : 0;
            }
            g_tapi.lineClose(line);
        }
        g_tapi.lineShutdown(app);
    }
    Release();
    return active;
}
