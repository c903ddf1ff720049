// The connection controller: one enrolment run with the DS.
#pragma once

#include "comm/snapshot/ds_comm_mgr.h"
#include "enrol/session.h"
#include "script/pkcmd.h"

// The script host base lives as long as the controller: the script server
// serves every script of the run.
class CSyncConnectionController : public PkCmd {
  public:
    CSyncConnectionController(SessionContext* context, LPCWSTR name);
    ~CSyncConnectionController() override;
    CSyncConnectionController(const CSyncConnectionController&) = delete;
    CSyncConnectionController& operator=(const CSyncConnectionController&) = delete;

    // The connection loop; returns TRUE when it ends.
    BOOL AlwaysOnline(SessionState* state);
    void OnReset(DWORD, BOOL) override {}

    // One pass's conversation (sync_pass_steps.cpp, connect_to_ds.cpp).
    // Rebuilds the installed-package list from the registry.
    virtual void LoadExecList();
    // Connects to a server of the lists or found by discovery.
    virtual BOOL ConnectToDS();
    // Sends the queued log items on a second connection.
    virtual void UploadLogQueue();
    // Sends the pending install report; 0 when none was pending or the
    // server acknowledged it with 0.
    virtual int SendInstallReport(BOOL wait);
    // Drops the cached snapshot, fills and sends message 22; TRUE when sent.
    virtual BOOL SendDeviceInfo();
    // Handles the server's messages until it falls silent; 0 when done.
    virtual int PumpMessages();
    // Closes the connection and detaches its sink.
    virtual void CloseConnection();

    // One list of servers, from a random entry on; TRUE when connected.
    // *hadEntries tells an empty list from one whose servers all failed.
    BOOL ConnectServerList(int list, BOOL* hadEntries, SessionState* state);
    // The TLS switch of the configuration onto the connection; TRUE when on.
    BOOL ApplyTLSSetting();
    // Writes the configured root certificate; 0 when TLS is on and none is
    // configured, else 1.
    int InstallRootCA();
    // A second connection (the log upload's): the live server, else the
    // first that answers.
    static BOOL Connect(SC& connection);
    // Fills message 22 with the snapshot and the device ID.
    void FillDeviceInfo(DeviceInfoMsg& msg);
    // Handles one received message; 0 and 305 keep the pump going.
    virtual int ProcessMessage(DSMsg& msg);

    DSCommMgr& Connection() { return m_conn; }
    int LiveList() const { return m_nLiveList; }
    int LiveEntry() const { return m_nLiveEntry; }
    DWORD IdleWait() const { return m_dwIdleWait; }
    // Set by acknowledgement 106 or the discovery wait for this pass.
    void SetIdleWait(DWORD milliseconds) { m_dwIdleWait = milliseconds; }

  protected:
    // The discovery thread's body.
    static DWORD BroadcastThread(LPVOID controller);

    SessionContext* m_pContext;
    CString m_strName;
    int m_nLiveList = -1;
    int m_nLiveEntry = -1;
    volatile LONG m_lBroadcastStop = 0;
    HANDLE m_hBroadcastThread = nullptr;
    DSCommMgr m_conn;
    CString m_strTempDir;
    DWORD m_dwPulse = 300000;
    DWORD m_dwIdleWait = 10000;
    BOOL m_bReportWait = FALSE;
    CRITICAL_SECTION m_csController = {};
    DWORD m_dwConnectFlags = 0;
    CString m_strNext22;
    CString m_strDeviceID;
    BYTE m_nFailures = 0;
};

// The tick count at start-up; discovery starts no sooner than 30 seconds
// after it (then it is 0).
extern DWORD g_dwStartTick;

// Writes the DWORD that shows or hides the agent in the system's
// remove-programs list, by [Device] ShowRemoveApp.
void SetShowRemoveApp();
