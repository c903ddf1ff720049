// PC command 21: the device's version record for the remote-control peer.
#include "platform/log.h"
#include "script/dm/pp_handshake.h"
#include "script/dm_client/dm_payload.h"

#include <cstring>

namespace {

constexpr DWORD kProcessorRecord = 576;
constexpr DWORD kProcessorNameAt = 84;
constexpr DWORD kProcessorNameChars = 40;
// The size the version record has on the device.
constexpr DWORD kVersionRecordSize = 2108;

std::u16string ProcessorName() {
    BYTE record[kProcessorRecord] = {};
    DWORD returned = 0;
    if (!KernelIoControl(IOCTL_PROCESSOR_INFORMATION, nullptr, 0, record, sizeof record, &returned))
        return {};
    std::u16string name;
    for (DWORD i = 0; i < kProcessorNameChars; i++) {
        const BYTE* p = record + kProcessorNameAt + 2 * i;
        char16_t c = char16_t(p[0] | p[1] << 8);
        if (!c) break;
        name.push_back(c);
    }
    return name;
}

std::u16string SystemText(UINT action) {
    WCHAR text[MAX_PATH] = {};
    if (!SystemParametersInfo(action, MAX_PATH, text, 0)) return {};
    text[MAX_PATH - 1] = 0;
    return text;
}

} // namespace

BOOL PP::GetVersion(PP* session, CCommMsgBase& request) {
    MB& body = *request.m_pBody;
    body.Free();
    PushByte(body, kRCVersionMajor);
    PushByte(body, kRCVersionMinor);
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    PushU32(body, info.dwProcessorType);
    PushDMString(body, ProcessorName());
    PushDMString(body, SystemText(SPI_GETPLATFORMTYPE));
    OSVERSIONINFO version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionEx(&version)) version = {};
    PushU32(body, version.dwMajorVersion);
    PushU32(body, version.dwMinorVersion);
    PushU32(body, kVersionRecordSize);
    PushU32(body, 0xFFFFFFFF);
    PushU32(body, version.dwBuildNumber);
    PushDMString(body, SystemText(SPI_GETPLATFORMMANUFACTURER));
    PushDMString(body, SystemText(SPI_GETOEMINFO));
    if (SendReply(session, request, -1) != 0) {
        LogError(u"PP::GetVersion: Error sending reply");
        return FALSE;
    }
    return TRUE;
}
