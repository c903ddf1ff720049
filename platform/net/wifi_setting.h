// Wi-Fi profiles from the profile file "wifisetting" (INI form, one
// "WiFiSetting<n>" section per network) into the first wireless adapter's
// preferred-network list through Wireless Zero Config.
#pragma once

#include "ce/ce.h"

#include <vector>

// The profile file, at the root of the file system.
extern const WCHAR kWiFiProfileFile[];

class CWiFiSetting {
  public:
    // 0, E_HANDLE (no path, no networks), E_NOTIMPL (no WZC) or
    // E_ACCESSDENIED (no wireless card). Deletes the file once it is read.
    HRESULT LoadWiFiProfilesFromFile(LPCWSTR path);
    // Reads the listed networks of kWiFiProfileFile, hands each one's BSSID
    // field back to the adapter, takes the networks out of its preferred
    // list and deletes the file. Results as the load's.
    HRESULT DeleteWiFiProfilesFromFile();

    // The record of section "WiFiSetting" + n of the current file; FALSE
    // when the section has no SSID.
    BOOL GetWiFiProfileFromStr(int n, WZC_WLAN_CONFIG* record);
    // Sets the record's key from scrambled key text; *isAuto := 1 for
    // "auto". FALSE when the text gives no key.
    BOOL InterpretEncryptionKeyValue5(WZC_WLAN_CONFIG* record, LPCWSTR keyText, int* isAuto);
    // Puts the record first in the adapter's preferred list, or in place of
    // the network with its SSID. TRUE when the adapter took the list.
    BOOL AddWiFiProfile(LPCWSTR adapter, const WZC_WLAN_CONFIG& record);
    // Takes the networks with the SSIDs of gone out of the adapter's
    // preferred list; the others keep their order. TRUE when nothing had to
    // go or the adapter took the shorter list.
    BOOL RemoveWiFiProfiles(LPCWSTR adapter, const std::vector<WZC_WLAN_CONFIG>& gone);
    // The first wireless adapter's name (name: 260 characters).
    BOOL GetFirstCardName(WCHAR* name);
    // Key material as the WZC service takes it (kWzcKeyMaterialPattern).
    static void ScrambleKeyMaterial(WZC_WLAN_CONFIG* record);

    // The current profile file.
    void SetProfilePath(LPCWSTR path) { m_strPath = path; }

  private:
    // The n of the file's "WiFiSetting<n>" sections from 1 to count, in
    // order.
    std::vector<int> ListedSections(int count) const;

    CString m_strPath = kWiFiProfileFile;
};
