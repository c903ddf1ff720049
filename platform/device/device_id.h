// The device's identity towards the server: its ID, its name and how each was
// made, kept in the configuration store's section "Device".
#pragma once

#include "ce/ce.h"

class CDeviceID {
  public:
    WCHAR DeviceID[MAX_PATH] = {};
    int DeviceIDType = 0;
    WCHAR DeviceName[MAX_PATH] = {};
    int NameType = 0;
    DWORD m_dwChanged = 0;

    static constexpr DWORD kIdChanged = 0x1;
    static constexpr DWORD kNameChanged = 0x2;

    // From "zda.ini" in the agent folder; true when an ID of a known type is
    // stored.
    bool Load();
    // Writes what changed and exports the store to "zda.ini"; the changed
    // flags are cleared in every case.
    bool Save();
    // Makes a new ID by the requested type's method (else the default one)
    // and saves it; false when no method produced one.
    bool GenerateID();
};

// The system UUID (system parameter 263) as GUID text into id.DeviceID. A
// failure, or sixteen zero bytes (every such device would share the ID),
// sets the type to 8 and gives false.
bool GetSpiUuid(CDeviceID& id);

// Copies the configured device name to HKLM\Ident "Name" when "CopyName" is
// set and the name is valid (a letter, then letters, digits, "-", "_"; cut
// at 15 characters). Always true.
bool CopyDeviceName();

// "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}" over 16 bytes read
// as a GUID record; text: 39 characters.
void FormatGuidText(const BYTE* bytes, LPWSTR text);
