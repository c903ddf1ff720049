// CDeviceSnapshot: the device-information snapshot sent in message 22, its
// name=value text (complete or partial against the cache) and the cache file
// "\Temp\snapshot.bin".
#pragma once

#include "comm/wire/message_buffer.h"
#include "comm/wire/name_value_list.h"

#include "ce/ce.h"

#include <string>

class CDeviceSnapshot {
  public:
    CDeviceSnapshot() { Reset(); }

    void Reset();
    // Fills the snapshot from the device (resetting it first); dsSocket, when
    // open, gives the local address.
    void Collect(SOCKET dsSocket = INVALID_SOCKET);
    // Replaces the certificate list with the user's "MY" store.
    void CollectCertificates();
    // Expands the name macros in m_strName; true when it changed or was cut.
    bool ExpandNameMacros();
    // HardwareSerial of the vendor's own devices.
    void ReadVendorSerial();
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

// The first dynamic name macro ("%exe://...%" and its sisters) in name,
// or empty text.
CString FindDynamicNameMacro(const CString& name);
// Replaces every occurrence of token, ignoring case (inserted values are not
// searched again); true when anything was replaced.
bool ReplaceNoCase(CString& text, const CString& token, const CString& value);

// Removes "\Temp\snapshot.bin", so the next snapshot is complete with ID 1.
void DeleteCachedSnapshot();

// A nested list as one value: ";" becomes "|" and "=" becomes ":".
std::u16string EncodeNestedList(const CWireNameValueList& list);
