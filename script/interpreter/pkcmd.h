// PkCmd: the script host base. It owns both ends of the stream pair, starts
// the script-server thread on the server end (one per process: a second
// PkCmd while one lives starts none), and holds the client session over
// which scripts send their DM requests.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/stream/entry_points.h"
#include "script/stream/mm.h"
#include "script/stream/pc_local_session.h"

#include <memory>

class PkCmd {
  public:
    // entryPoints: the run's table, whose DM server entry the script-server
    // thread calls.
    explicit PkCmd(EntryPointTable* entryPoints);
    // Ends the server loop (DM 0), destroys the session and kills the client
    // end, then the server end.
    virtual ~PkCmd();
    PkCmd(const PkCmd&) = delete;
    PkCmd& operator=(const PkCmd&) = delete;

    // Told by the script host before a script resets the device (line, hard
    // reset); the connection controller does nothing.
    virtual void OnReset(DWORD line, BOOL hard) = 0;
    // The script command "installpackage": extracts the current package's
    // files; 0 when done. A host without packages has none to extract.
    virtual int ExtractFiles() { return -1; }

    // Runs a script file (path) or a command text through the macro player:
    // a fresh run (resume 0) starts without the script's saved state, which
    // is cleared again afterwards; a changed configuration is exported. FALSE
    // when the script could not start or did not complete.
    virtual BOOL RunScript(LPCWSTR path, LPCWSTR text, BOOL resume, MB* reply);
    // Stores the line a resumed run continues at, exporting a changed
    // configuration first (a reset may follow).
    void SetContinueLine(DWORD line);

    // The script-server thread of the server end.
    static DWORD ServerThread(LPVOID serverEnd);

    CPCLocalSession* Session() { return m_pSession.get(); }
    LPCWSTR InstallDir() const { return m_szInstallDir; }

    WCHAR m_szInstallDir[MAX_PATH] = {};
    CString m_strScriptPath;
    // Bit 0: a script changed the agent configuration; bit 1: export it
    // with the merge flag.
    DWORD m_dwChanged = 0;

  protected:
    CMM m_server;
    CMM m_client;
    std::unique_ptr<CPCLocalSession> m_pSession;
};

// Deletes the script's state key and everything below it (the whole
// "Script" key when path is null); the registry result.
LONG ClearScriptState(LPCWSTR path);
