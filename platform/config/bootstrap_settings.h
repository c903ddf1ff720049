// The bootstrap settings: the agent folder, the servers, the site and the
// device-naming rules, taken from the registry key "...\Bootstrap" or from
// "FWBootstrap.ini" and written into the agent configuration "zda.ini".
#pragma once

#include "ce/ce.h"
#include "platform/agent_ini_path.h"

constexpr int kBootstrapServerSlots = 20;
// The product's agent key, which the file road seeds with the agent folder.
inline constexpr WCHAR kProductAgentZdaKey[] = u"Software\\Apps\\Bexa\\Fleetwarden\\ZDA";

struct BootstrapSettings {
    CString ZdaDir;
    int Broadcast = 0;
    CString ServerList[kBootstrapServerSlots];
    CString ServerString;
    CString DeviceClass;
    CString SiteName;
    int Method = 0;
    int NameType = 2;
    CString DeviceName = u"Device %AUTONUM%";
    int DeviceIDType = 3;
    // Milliseconds on both roads, as the file road and every reader of
    // [Comm] RetryDelay take it.
    int RetryDelay = 30000;
    int AgentID = 0;
    int Loaded = 0;
    int SkipSync = 0;

    // TRUE when the Bootstrap key holds every required value.
    static BOOL ReadRegistry(BootstrapSettings& settings);
    // Writes "zda.ini" in the agent folder; TRUE (and Loaded) on success.
    static BOOL ExportToAgentIni(BootstrapSettings& settings);
};

extern BootstrapSettings g_bootstrapSettings;
// [Info] Method of "FWBootstrap.ini"; set only on the file road.
extern int g_bootstrapMethod;

// "FWBootstrap.ini" is in "\IPSM" or "\Quillfern".
BOOL BootstrapIniFound();
// Chooses the agent folder from "FWBootstrap.ini". Ends the process with -1
// when the file sets both Method and AgentID.
void LocateBootstrapIni();
// The start-up road, once per run: TRUE when the settings are loaded, and
// then buffer (MAX_PATH characters) holds the agent folder.
BOOL GetBootstrapSettings(WCHAR* buffer, int size);
// The file road: copies "FWBootstrap.ini" over "zda.ini" and completes it.
// Ends the process with -1 when it names no server and broadcast is off.
BOOL ReadBootstrapIni(WCHAR* buffer, int size);
// Stores the agent folder as "ZdaDir" for the full agent.
void WriteZdaDirToRegistry(LPCWSTR folder);
// buffer: MAX_PATH characters. TRUE and the agent folder once the settings
// are loaded; tries the registry road when they are not yet.
BOOL GetZdaDir(WCHAR* buffer);

// folder + "\" (when missing) + "zda.ini"; empty when it would not fit
// MAX_PATH.
CString AgentIniPathIn(const CString& folder);
