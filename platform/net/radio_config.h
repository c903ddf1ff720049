// Switching the Wi-Fi radio through the radio-management ordinals of
// "ossvcs.dll", or on the one model without them through the maker's adapter
// library "wlanapiwzc.dll".
#pragma once

#include "ce/ce.h"

// The model whose adapter library switches the radio.
extern const WCHAR kAdapterSwitchModel[];

// The OEM information is exactly kAdapterSwitchModel.
BOOL IsAdapterSwitchModel();

// State 1 switches the adapter "P5001" on, anything else off; a missing
// library or function changes nothing. Returns 0.
int EnableWlanAdapter(int state);

// The Wi-Fi state GetWDevState reports when the device lists no Wi-Fi radio.
constexpr DWORD kNoWifiRadio = DWORD(-1);

class RadioConfig {
  public:
    // state 1: on, otherwise off. 0 when the Wi-Fi radio ends in that state
    // or no Wi-Fi radio is listed, 1 otherwise.
    static int Load(int state);
    // wifi: 1 on, 0 off, 2 no change. 0, or -1 when the radios cannot be
    // listed. The Wi-Fi state found afterwards is in *after, kNoWifiRadio
    // when no Wi-Fi radio is listed.
    static int GetWDevState(int wifi, DWORD* after = nullptr);
    // 0, -1 without a list, -2 when a change failed.
    static int SetDeviceState(DWORD deviceType, DWORD state);
    // Stores the states of the radios present; 0, or -1 without a list.
    static int QueryStates(DWORD* wifi, DWORD* phone, DWORD* bluetooth);

  private:
    static BOOL LoadRadioLibrary();
    static void UnloadRadioLibrary();
};
