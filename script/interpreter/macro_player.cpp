#include "script/interpreter/macro_player.h"

#include "platform/log.h"
#include "platform/reg.h"
#include "script/interpreter/pkcmd.h"
#include "script/interpreter/script_text.h"

CMacroPlayer::CMacroPlayer(CPCLocalSession* channel) : m_pChannel(channel) {
    m_runner.m_dwState = kScriptStopped;
    m_runner.m_dwStartLine = 0;
    m_runner.m_bDrain = 1;
    m_cmd.m_output.m_bNormalText = 0;
    m_cmd.m_output.m_bErrorText = 0;
    m_cmd.m_dwFlags = 0;
}

CMacroPlayer::~CMacroPlayer() {
    m_runner.Terminate();
}

bool CMacroPlayer::Play(LPCWSTR path, LPCWSTR text, BOOL resume, PkCmd* owner, MB* reply) {
    m_runner.Terminate();
    std::u16string dir = u"1:\\";
    if (path && *path) {
        std::u16string p(path);
        if (p[0] == u'\\') p.erase(0, 1);
        if (dir.size() + p.size() >= MAX_PATH) {
            LogError(u"Macro: File not found or read error [%s]", path);
            return false;
        }
        dir += p;
        dir.erase(dir.rfind(u'\\') + 1);
    }
    m_host.m_pChannel = m_pChannel;
    m_host.m_pOwner = owner;
    m_cmd.m_pHost = &m_host;
    m_cmd.m_output.m_bNormalText = 1;
    m_cmd.m_output.m_bErrorText = 1;
    m_cmd.m_dwFlags = kCmdScriptMode | kCmdNoInteraction;
    m_cmd.m_bStop = 0;
    if (m_pChannel && m_pChannel->IsConnected() && !EqualsNoCase(m_cmd.m_strCurDir, dir)) {
        m_cmd.m_strCurDir = dir;
        if (m_cmd.m_strCurDir.back() != u'\\') m_cmd.m_strCurDir += u'\\';
        m_cmd.IsValidDir(m_cmd.m_strCurDir);
    }
    DWORD start = 0;
    if (resume && owner && !owner->m_strScriptPath.IsEmpty()) {
        CScriptStateKey key;
        if (key.Open(owner->m_strScriptPath) == ERROR_SUCCESS)
            key.GetDWORD(u"ContinueLine", &start, 0);
    }
    m_reply.Free();
    m_runner.m_bDrain = 1;
    m_runner.m_pReply = reply ? &m_reply : nullptr;
    m_runner.m_dwStartLine = start;
    m_runner.m_pCmd = &m_cmd;
    m_runner.Terminate();
    if (!m_runner.m_lines.Load(path && *path ? path : nullptr, path && *path ? nullptr : text)) {
        LogError(u"Macro: File not found or read error [%s]", path && *path ? path : text);
        return false;
    }
    m_runner.m_dwState = kScriptRunning;
    m_runner.m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    m_runner.m_hThread = CreateThread(nullptr, 0, CScriptThread::ThreadProc, &m_runner, 0, &id);
    if (!m_runner.m_hThread) {
        m_runner.m_dwState = kScriptStopped;
        CloseHandle(m_runner.m_hStop);
        m_runner.m_hStop = nullptr;
        LogError(u"Macro: Error starting play thread");
        return false;
    }
    bool completed = WaitForSingleObject(m_runner.m_hThread, kPlayLimitMs) == WAIT_OBJECT_0;
    if (!completed) {
        LogError(u"Macro: script did not complete within %d ms", int(kPlayLimitMs));
        m_runner.Terminate();
    }
    if (completed && reply) reply->AppendMB(m_reply);
    m_reply.Free();
    return completed;
}
