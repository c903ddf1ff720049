// The connection controller: one enrolment run with the DS.
#pragma once

#include "comm/snapshot/ds_comm_mgr.h"
#include "comm/wire/ds_messages.h"
#include "enrol/install/install_controller.h"
#include "enrol/install/pump_result.h"
#include "enrol/packages/package_list.h"
#include "enrol/session.h"
#include "platform/logged_file.h"
#include "script/interpreter/pkcmd.h"

#include <vector>

class CNameValueList;

// The script host base lives as long as the controller: the script server
// serves every script of the run.
class CSyncConnectionController : public CInstallController {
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
    int SendInstallReport(BOOL wait) override;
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
    // Handles one received message; kPumpGoOn and kPumpAckGoOn keep the pump
    // going.
    virtual int ProcessMessage(DSMsg& msg);

    // Message 23: 0, or 1 when the switch to TLS or the message 22 after it
    // failed (server_config.cpp).
    int OnConfig(DeviceConfigMsg& msg);
    // Message 33: root, agent certificate or PFX; 0, 1 or 2
    // (binary_data.cpp).
    int OnBinaryData(BinaryDataMsg& msg);
    // The certificate of the subject in the system store and its key
    // container; 0 or the failing error (agent_certificate.cpp).
    HRESULT DeleteAgentCertificate(LPCWSTR store, DWORD flags, LPCWSTR subject);
    // The encoded certificate into the store, the wrapped key blob into
    // "FW.Agent"; 0 or the failing error.
    HRESULT AddAgentCertificate(LPCWSTR store, DWORD flags, const MB& certificate, const MB& key);

    // The message pump's handlers (message_pump.cpp and the files named).
    // Receives until a message of the type: others are dispatched on the way
    // (a non-zero result ends the wait with it); with out the wanted one is
    // handed over unprocessed, else dispatched. 2 when none came in time.
    int WaitMessage(int type, int timeoutSeconds, DSMsg** out);
    // Message 21 (acknowledgement.cpp): the code, 0 for 109; fatal codes
    // end the process with -1.
    int OnAck(ResultMsg& msg);
    BOOL OnDuplicateDeviceID();
    static void MakeTempDeviceID(CString& text);
    int OnDeviceInfoRequest(DeviceInfoMsg& msg);
    int OnPackageList(DataMsg& msg);          // package_messages.cpp
    int OnPackageInfo(FileInfoMsg& msg);      // package_messages.cpp
    int OnTextMessage(DeviceMessageMsg& msg); // text_message.cpp
    int OnRunCommand(NamedDataMsg& msg);      // server_command.cpp
    int ExecuteCommand(NamedDataMsg& command);
    int OnDirList(FileListMsg& msg); // dir_list.cpp
    // Message 25 (file_block.cpp): 0, 1 when the install could not start,
    // 2 when a reply could not be sent.
    int OnFileBlock(FileBlockMsg& msg);
    // Closes the download's open file.
    void CloseTransfer();
    // Starts the install thread once the last package arrived; TRUE when it
    // started.
    virtual BOOL StartPackageInstall();
    // Closes the transfer state and starts the install thread; TRUE when it
    // started.
    BOOL ProcessAllWrapper();
    // The install thread: "master.ini" of the temp folder under the mutex
    // "BEXA.FW.SYNC.INSTALL", then the report without waiting.
    static DWORD ProcessAllThread(LPVOID controller);
    // An install thread has not ended, or master.ini is being processed.
    bool InstallRunning() const;
    // Waits for every install thread of the controller to end.
    void WaitForInstallThreads();
    int OnUiRequest(UiRequestMsg& msg);

    DSCommMgr& Connection() { return m_conn; }
    int LiveList() const { return m_nLiveList; }
    int LiveEntry() const { return m_nLiveEntry; }
    DWORD IdleWait() const { return m_dwIdleWait; }
    DWORD Pulse() const { return m_dwPulse; }
    // A discovery thread exists and has not ended.
    bool DiscoveryRunning() const {
        return m_hBroadcastThread && WaitForSingleObject(m_hBroadcastThread, 0) == WAIT_TIMEOUT;
    }
    const CString& DeviceID() const { return m_strDeviceID; }
    // Set by acknowledgement 106 or the discovery wait for this pass.
    void SetIdleWait(DWORD milliseconds) { m_dwIdleWait = milliseconds; }

  protected:
    // The discovery thread's body.
    static DWORD BroadcastThread(LPVOID controller);
    // Writes the message's server lists into [Connection]; TRUE when the
    // configuration changed.
    BOOL ApplyServerLists(const CNameValueList& list);
    // Removes the live entry from its list; the later ones move down.
    void RemoveLiveServerEntry();
    // Sends the received message back as the answer: flags without bits 0
    // and 1, then bit 0. 0, or 2 when the send failed.
    int SendBack(DSMsg& msg);
    int SendBlockReply(FileBlockMsg& msg);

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
    // Set while a sent install report waits for its acknowledgement; the
    // install thread and the main thread both touch it.
    volatile LONG m_lReportWait = 0;
    // The log lines up to which the waiting report carried.
    volatile LONG m_nReportedLines = 0;
    CRITICAL_SECTION m_csController = {};
    DWORD m_dwConnectFlags = 0;
    CString m_strNext22;
    CString m_strDeviceID;
    BYTE m_nFailures = 0;
    // The file of the download in progress, open between its blocks.
    SF m_transfer;
    // Install threads started and not yet seen to end; main thread only.
    std::vector<HANDLE> m_installThreads;
};

// The tick count at start-up; discovery starts no sooner than 30 seconds
// after it (then it is 0).
extern DWORD g_dwStartTick;

// The header's error byte of a message 31 sent back unanswered: it named
// more files than one answer may hold.
constexpr BYTE kDirListTooLarge = 1;

class CSharedMsgList;
// Closes a handle that is neither 0 nor -1 and clears the slot.
void CloseHandleIfValid(HANDLE& handle);
// The path with every "%tmp%" removed.
CString StripTmpMacro(LPCWSTR path);
// Up to 260 formatted characters into the shared message list; 2 when the
// formatting fails.
int MsgListPrintf(CSharedMsgList& list, LPCWSTR format, ...);
// A command that runs the CAB installer (named anywhere, in any letter
// case) gets "/nodelete /noui" for "/nodelete" unless it has "/noui";
// TRUE when it runs the installer, and the program must end after it.
bool PrepareInstallerCommand(CString& command);

// Writes the DWORD that shows or hides the agent in the system's
// remove-programs list, by [Device] ShowRemoveApp.
void SetShowRemoveApp();
