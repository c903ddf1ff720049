// CDeviceSnapshot: the device-information snapshot sent in message 22, its
// name=value text (complete or partial against the cache) and the cache file
// "\Temp\snapshot.bin".
#pragma once

#include "comm/mb.h"
#include "comm/name_value_list_seam.h"

#include "ce/cstring.h"

#include <string>

class CDeviceSnapshot {
  public:
    CDeviceSnapshot() { Reset(); }

    void Reset();
    void BuildList(CWireNameValueList& list, bool partialAllowed);
    bool ParseList(MB& in);
    bool LoadCached();
    void SaveCached();

    DWORD m_dwSnapshotID;
    BYTE m_bVersionMajor, m_bVersionMinor;
    WORD m_wBuild;
    LONG m_nType;
    BYTE m_bProductID;
    DWORD m_dwNameType;
    CString m_strID, m_strDUPID, m_strName, m_strExchangeIds, m_strClass, m_strZda;
    CWireNameValueList m_info{u'"'};
    CString m_strCustomAttr, m_strSupportInfo;
    DWORD m_dwTCFlag;
    CString m_strTCDecisionTime;
    LONGLONG m_llDeviceTime; // as last parsed; a build writes the current time
    CString m_strIP;
    LONG m_nIPType;
    DWORD m_dwConnStat;
    ULONGLONG m_qwTotalSpace, m_qwFreeSpace, m_qwTotalMem, m_qwFreeMem;
    ULONGLONG m_qwTotalExternal, m_qwFreeExternal;
    BYTE m_bPower, m_bPower2;
    CString m_strMAC, m_strSSID;
    LONG m_nRSSI;
    CString m_strIMSINumber, m_strPhoneNumber, m_strSerialNumber, m_strCarrier;
    BOOLEAN m_bInRoaming;
    DWORD m_dwCellSignal;
    CString m_strSSF, m_strCab, m_strPlatform, m_strOEM;
    DWORD m_dwProcessor;
    DWORD m_dwOSVer; // major x 65536 + minor
    DWORD m_dwOSType;
    CString m_strCpuName, m_strSPVer;
    DWORD m_dwFKV;
    CWireNameValueList m_programs{u'"'};
    CWireNameValueList m_certs{u'"'}; // items CERT1, CERT2, ...
    CString m_strCustomData, m_strProfile;
    CString m_strOEMVersion, m_strHardwareSerial, m_strHardwareVersion, m_strModel;
    CWireNameValueList m_dcrv{u'"'}, m_temrv{u'"'}, m_arv{u'"'}, m_grv{u'"'};
    CString m_strRpaConfigID;
};

// Removes "\Temp\snapshot.bin", so the next snapshot is complete with ID 1.
void DeleteCachedSnapshot();

// A nested list as one value: ";" becomes "|" and "=" becomes ":".
std::u16string EncodeNestedList(const CWireNameValueList& list);
