// Fake telephony entries of "Coredll.dll": the lines, calls and numbers of
// profile.ini [Telephony] (docs/device-root-phone.md).
#include "ce/net/tapi.h"
#include "ce/runtime/errors.h"
#include "platform/net/tests/fake/fake_profile.h"

#include <algorithm>

namespace {

constexpr LONG kFailed = static_cast<LONG>(0x80000048); // any TAPI error

std::vector<std::string> Lines() {
    std::string names = fake::Text("Telephony", "Lines");
    return names.empty() ? std::vector<std::string>{} : fake::Split(names, '|');
}

template <class R> bool TooSmallForFixed(R* r) {
    if (r->dwTotalSize >= sizeof(R)) return false;
    if (r->dwTotalSize >= 12) {
        r->dwNeededSize = sizeof(R);
        r->dwUsedSize = 12;
    }
    return true;
}

} // namespace

extern "C" {

LONG lineInitialize(HLINEAPP* app, HINSTANCE, LINECALLBACK, LPCWSTR, DWORD* devices) {
    if (fake::Number("Telephony", "InitializeFails")) return kFailed;
    *app = 0x7A01;
    *devices = DWORD(Lines().size());
    return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP, DWORD device, DWORD low, DWORD high, DWORD* version,
                             LINEEXTENSIONID*) {
    if (device >= Lines().size() || low > 0x20000 || high < 0x10000) return kFailed;
    *version = high < 0x20000 ? high : 0x20000;
    return 0;
}

LONG lineGetDevCaps(HLINEAPP, DWORD device, DWORD, DWORD, LINEDEVCAPS* caps) {
    std::vector<std::string> lines = Lines();
    if (device >= lines.size()) return kFailed;
    if (TooSmallForFixed(caps)) return LINEERR_STRUCTURETOOSMALL;
    fake::Record r(caps, sizeof *caps);
    caps->dwLineNameOffset = r.AddText(fake::Utf16(lines[device]), &caps->dwLineNameSize);
    caps->dwMediaModes = DWORD(fake::Number("Telephony", "MediaModes", 0x4));
    r.Finish();
    return 0;
}

LONG lineGetAddressCaps(HLINEAPP, DWORD device, DWORD address, DWORD, DWORD,
                        LINEADDRESSCAPS* caps) {
    if (device >= Lines().size() || address != 0) return kFailed;
    if (TooSmallForFixed(caps)) return LINEERR_STRUCTURETOOSMALL;
    fake::Record r(caps, sizeof *caps);
    caps->dwAddressOffset =
        r.AddText(fake::Utf16(fake::Text("Telephony", "Address")), &caps->dwAddressSize);
    r.Finish();
    return 0;
}

LONG lineOpen(HLINEAPP, DWORD device, HLINE* line, DWORD, DWORD, DWORD_PTR, DWORD privileges, DWORD,
              void*) {
    if (device >= Lines().size() || fake::Number("Telephony", "OpenFails") ||
        privileges != LINECALLPRIVILEGE_MONITOR)
        return kFailed;
    *line = 0x100 + device;
    return 0;
}

LONG lineGetLineDevStatus(HLINE, LINEDEVSTATUS* status) {
    if (TooSmallForFixed(status)) return LINEERR_STRUCTURETOOSMALL;
    fake::Record r(status, sizeof *status);
    status->dwNumActiveCalls = DWORD(fake::Number("Telephony", "ActiveCalls"));
    status->dwNumOnHoldCalls = DWORD(fake::Number("Telephony", "HeldCalls"));
    status->dwNumOnHoldPendCalls = DWORD(fake::Number("Telephony", "HeldPendingCalls"));
    r.Finish();
    return 0;
}

// The line's calls: one per entry of "Calls", a comma list of media modes.
LONG lineGetNewCalls(HLINE, DWORD, DWORD, LINECALLLIST* list) {
    if (TooSmallForFixed(list)) return LINEERR_STRUCTURETOOSMALL;
    std::string calls = fake::Text("Telephony", "Calls");
    std::vector<HCALL> handles;
    if (!calls.empty())
        for (size_t i = 0; i < fake::Split(calls, ',').size(); ++i)
            handles.push_back(HCALL(0x500 + i));
    fake::Record r(list, sizeof *list);
    list->dwCallsNumEntries = DWORD(handles.size());
    list->dwCallsOffset =
        r.Add(handles.data(), unsigned(handles.size() * sizeof(HCALL)), &list->dwCallsSize);
    r.Finish();
    return r.Fits() ? 0 : LINEERR_STRUCTURETOOSMALL;
}

LONG lineGetCallInfo(HCALL call, LINECALLINFO* info) {
    std::vector<std::string> calls = fake::Split(fake::Text("Telephony", "Calls"), ',');
    if (call < 0x500 || call - 0x500 >= calls.size()) return kFailed;
    if (TooSmallForFixed(info)) return LINEERR_STRUCTURETOOSMALL;
    fake::Record r(info, sizeof *info);
    info->dwBearerMode = 1;
    info->dwMediaMode = DWORD(std::strtoul(calls[call - 0x500].c_str(), nullptr, 0));
    r.Finish();
    return 0;
}

LONG lineClose(HLINE) {
    return 0;
}

LONG lineShutdown(HLINEAPP) {
    return 0;
}

// Present so that the entry set is complete; this device never uses them.
LONG RasEnumConnections() {
    return kFailed;
}
LONG RasGetConnectStatus() {
    return kFailed;
}
LONG RasGetEntryProperties() {
    return kFailed;
}
LONG RasHangUp() {
    return kFailed;
}
LONG lineSetCallPrivilege() {
    return kFailed;
}
LONG lineDrop() {
    return kFailed;
}
LONG lineDeallocateCall() {
    return 0;
}
LONG lineAnswer() {
    return kFailed;
}
LONG lineInitializeEx() {
    return kFailed;
}
LONG lineNegotiateExtVersion() {
    return kFailed;
}
LONG lineGetAddressID() {
    return kFailed;
}

} // extern "C"
