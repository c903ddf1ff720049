// Message 22: the device snapshot and a data buffer.
#pragma once

#include "comm/wire/ds_msg.h"
#include "comm/snapshot/device_snapshot.h"

class DeviceInfoMsg : public DSMsg {
  public:
    DeviceInfoMsg() : DSMsg(22) {}
    // Builds the snapshot text, partial against the cache when there is one.
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    // Call once the message was sent: only then does the cache take the new
    // values, so a lost message is followed by the values it carried.
    void Sent() { m_snapshot.SaveCached(); }

    CDeviceSnapshot m_snapshot;
    MB m_data;
};
