// Message 28: a command of the server, run through the script host under
// "FW.SCRIPT.LOCK".
#include "enrol/install/sync_controller.h"

#include "platform/named_lock.h"

#include <string>

namespace {

constexpr DWORD kScriptLockMs = 300000;
constexpr LONG kWantsResult = 0x01;

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text)
        c = char16_t(towlower(c));
    return text;
}

} // namespace

bool PrepareInstallerCommand(CString& command) {
    std::u16string lower = Lower(command.str());
    if (lower.find(u"wceload.exe") == std::u16string::npos &&
        lower.find(u"wmsetup.exe") == std::u16string::npos)
        return false;
    if (lower.find(u"/noui") != std::u16string::npos) return true;
    std::u16string text = command.str();
    std::u16string out;
    size_t at = 0;
    for (size_t hit; (hit = Lower(text).find(u"/nodelete", at)) != std::u16string::npos;
         at = hit + 9)
        out += text.substr(at, hit - at) + u"/nodelete /noui";
    out += text.substr(at);
    command = out.c_str();
    return true;
}

int CSyncConnectionController::OnRunCommand(NamedDataMsg& msg) {
    if (!(msg.m_nFlags & kWantsResult) && !(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY))
        m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);
    NamedDataMsg command;
    command.m_hdr = msg.m_hdr;
    command.m_nId = msg.m_nId;
    command.m_strCommand = msg.m_strCommand;
    command.m_nFlags = msg.m_nFlags;
    command.m_nResult = msg.m_nResult;
    command.m_data.CopyFrom(msg.m_data);
    return ExecuteCommand(command);
}

int CSyncConnectionController::ExecuteCommand(NamedDataMsg& command) {
    CNamedLock lock;
    lock.Lock(u"FW.SCRIPT.LOCK", kScriptLockMs);
    CString text = command.m_strCommand;
    bool endsProgram = PrepareInstallerCommand(text);
    // The script's output lines follow the data block the server sent.
    command.m_nResult = RunScript(nullptr, text, FALSE, &command.m_data);
    int result = 0;
    if (command.m_nFlags & kWantsResult) result = SendBack(command);
    if (endsProgram) {
        CloseConnection();
        ExitProcess(0);
    }
    return result == 0 ? 0 : result;
}
