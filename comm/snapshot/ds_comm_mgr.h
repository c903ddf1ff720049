// DSCommMgr: the DS connection with the factory of received messages.
#pragma once

#include "comm/comm_mgr.h"
#include "comm/snapshot/device_info_msg.h"
#include "comm/snapshot/ds_factory.h"

class DSCommMgr : public CommMgr {
  public:
    using CommMgr::CommMgr;
    DSMsg* CreateMessage(int type) override { return CreateDSMessage(type); }

  protected:
    // Only a message 22 that went out lets the snapshot cache take its values.
    void OnSent(DSMsg& msg) override {
        if (auto* info = dynamic_cast<DeviceInfoMsg*>(&msg)) info->Sent();
    }
};
