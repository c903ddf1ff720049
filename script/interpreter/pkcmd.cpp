#include "script/interpreter/pkcmd.h"

#include "script/dm_client/dm_codes.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/reg.h"
#include "platform/reg_tree.h"
#include "script/interpreter/macro_player.h"
#include "script/stream/server_flag.h"

#include <string>

PkCmd::PkCmd(EntryPointTable* entryPoints) : m_server(1, entryPoints), m_client(0, nullptr) {
    bool serving = g_bScriptServerRunning;
    if (!serving && entryPoints && entryPoints->remoteControl)
        serving = m_server.ServerThread().Start(ServerThread, &m_server);
    // Without a server to come, the session fails its requests at once.
    m_pSession =
        std::make_unique<CPCLocalSession>(m_client.Stream(), serving ? kScriptServerStartWaitMs : 0,
                                          m_server.ServerThread().Handle());
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(u"InstallDir", m_szInstallDir, &size)) m_szInstallDir[0] = 0;
    m_szInstallDir[MAX_PATH - 1] = 0;
}

PkCmd::~PkCmd() {
    m_server.m_bStopping = 1;
    if (m_pSession) m_pSession->SendCommand(DMCode::EndSession, nullptr, 0);
    m_pSession.reset();
    m_client.Kill();
    m_server.Kill();
    m_strScriptPath = CString();
}

BOOL PkCmd::RunScript(LPCWSTR path, LPCWSTR text, BOOL resume, MB* reply) {
    m_strScriptPath = CString(path ? path : u"");
    m_dwChanged = 0;
    if (path && !resume) ClearScriptState(path);
    BOOL result;
    {
        CMacroPlayer player(m_pSession.get());
        result = player.Play(path, text, resume, this, reply) ? TRUE : FALSE;
    }
    if (path) ClearScriptState(path);
    if (m_dwChanged) {
        CBexaConfig::Export((m_dwChanged & 2) ? TRUE : FALSE);
        m_dwChanged = 0;
    }
    return result;
}

void PkCmd::SetContinueLine(DWORD line) {
    if (m_dwChanged) {
        CBexaConfig::Export((m_dwChanged & 2) ? TRUE : FALSE);
        m_dwChanged = 0;
    }
    if (m_strScriptPath.IsEmpty()) return;
    CScriptStateKey key;
    if (key.Open(m_strScriptPath) == ERROR_SUCCESS) key.SetDWORDValue(u"ContinueLine", line);
    key.Close();
}

DWORD PkCmd::ServerThread(LPVOID serverEnd) {
    auto* end = static_cast<CMM*>(serverEnd);
    if (!end || g_bScriptServerRunning) return 0;
    EntryPointTable* table = end->EntryPoints();
    if (!table || !table->remoteControl) {
        LogError(u"PkCmd: no DM server entry point");
        return 0;
    }
    LogEvent(u"PkCmd::Script server started");
    g_bScriptServerRunning = 1;
    for (;;) {
        DWORD zero1 = 0, zero2 = 0;
        int r = table->remoteControl(kDMScriptServer, nullptr, &zero1, &zero2, end->Stream());
        if (end->m_bStopping || r != 0) break;
        // The loop ended without the process going down (a reset that did
        // not happen): the host still lives, so its scripts are served on.
        LogError(u"PkCmd: script server loop ended, serving again");
    }
    LogEvent(u"PkCmd::Server thread exit %d", 1);
    return 1;
}

LONG ClearScriptState(LPCWSTR path) {
    WCHAR key[MAX_PATH];
    BuildAgentAppKeyPath(key, u"Script");
    std::u16string name(key);
    if (path) {
        std::u16string tail(path);
        size_t lead = tail.find_first_not_of(u'\\');
        tail.erase(0, lead == std::u16string::npos ? tail.size() : lead);
        for (auto& c : tail)
            if (c == u'\\') c = u'-';
        name += u'\\';
        name += tail;
    }
    return DeleteRegistryTree(name.c_str(), HKEY_LOCAL_MACHINE);
}
