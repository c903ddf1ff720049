// The reset classes: one per device maker family, picked by GetDevice from the
// device type. Reset types: 0 soft, 1 hard, 2 wipe.
#pragma once

#include "ce/ce.h"

enum ResetType { SoftResetType = 0, HardResetType = 1, WipeResetType = 2 };

class DeviceSpecific {
  public:
    virtual bool Reset(int resetType) = 0;
    virtual ~DeviceSpecific() = default;
};

// Devices that must not be reset: every request succeeds and does nothing.
class UnsuportedDeviceSpecific : public DeviceSpecific {
  public:
    bool Reset(int resetType) override;
};

// The platform's own reset calls, and the maker's library when one is named.
class DefaultDeviceSpecific : public DeviceSpecific {
  public:
    explicit DefaultDeviceSpecific(LPCWSTR library);
    ~DefaultDeviceSpecific() override;
    DefaultDeviceSpecific(const DefaultDeviceSpecific&) = delete;
    DefaultDeviceSpecific& operator=(const DefaultDeviceSpecific&) = delete;

    bool Reset(int resetType) override;
    virtual bool SoftReset();
    virtual bool HardReset();
    virtual bool WipeReset();

  protected:
    // Null when the library is missing: the lookup then fails as for a
    // missing function.
    FARPROC Lookup(LPCWSTR name) const { return GetProcAddress(m_hLibrary, name); }

    HMODULE m_hLibrary = nullptr;
    bool m_bLoaded = true;
};

// COREDLL's clean-boot request (ordinal 615): the next restart clears the
// object store.
void RequestCleanBoot();

class LxeDeviceSpecific : public DefaultDeviceSpecific {
  public:
    LxeDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class LxeMx9DeviceSpecific : public DefaultDeviceSpecific {
  public:
    LxeMx9DeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class LxeTectonDeviceSpecific : public DefaultDeviceSpecific {
  public:
    LxeTectonDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class IntermecDeviceSpecific : public DefaultDeviceSpecific {
  public:
    IntermecDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class IntermecCN50DeviceSpecific : public DefaultDeviceSpecific {
  public:
    IntermecCN50DeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
    bool WipeReset() override;
};

class OrvelDeviceSpecific : public DefaultDeviceSpecific {
  public:
    OrvelDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class DarvoDeviceSpecific : public DefaultDeviceSpecific {
  public:
    DarvoDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;

  private:
    bool Restart(DWORD selector, LPCWSTR state);
};

class JanamDeviceSpecific : public DefaultDeviceSpecific {
  public:
    JanamDeviceSpecific();
    bool HardReset() override;
};

class CipherLabDeviceSpecific : public DefaultDeviceSpecific {
  public:
    CipherLabDeviceSpecific();
    bool HardReset() override;
};

class MotorolaDeviceSpecific : public DefaultDeviceSpecific {
  public:
    MotorolaDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;
};

class WM5DeviceSpecific : public DefaultDeviceSpecific {
  public:
    WM5DeviceSpecific();
};

class M3DeviceSpecific : public DefaultDeviceSpecific {
  public:
    M3DeviceSpecific();
    bool WipeReset() override;

  private:
    bool WipeM3Device();
};

class QuillFern61QVDeviceSpecific : public DefaultDeviceSpecific {
  public:
    QuillFern61QVDeviceSpecific();
    bool WipeReset() override;
};

class ACECEDeviceSpecific : public DefaultDeviceSpecific {
  public:
    ACECEDeviceSpecific();
    bool HardReset() override;
    bool WipeReset() override;
};

class IntermecSmartSystemSpecific : public DefaultDeviceSpecific {
  public:
    IntermecSmartSystemSpecific();
    bool HardReset() override;
    bool WipeReset() override;
    // The status of ITCSSSetW for the boot command; negative = failure.
    HRESULT IntermecXMLBoot(LPCWSTR value);
};

class CasioDeviceSpecific : public DefaultDeviceSpecific {
  public:
    CasioDeviceSpecific();
    bool HardReset() override;
    bool WipeReset() override;
};

class MicronetDeviceSpecific : public DefaultDeviceSpecific {
  public:
    MicronetDeviceSpecific();
    bool SoftReset() override;
    bool HardReset() override;

  private:
    bool PowerState(DWORD state);
};

class PanasonicJTH300HTSpecific : public DefaultDeviceSpecific {
  public:
    PanasonicJTH300HTSpecific();
    bool SoftReset() override;
    bool HardReset() override;
    bool WipeReset() override;
};

class M3OrangeSpecific : public DefaultDeviceSpecific {
  public:
    M3OrangeSpecific();
    bool SoftReset() override;
    bool HardReset() override;
    bool WipeReset() override;

  private:
    bool SystemReset(int clean, int resetType);
};
