#include "comm/snapshot/ds_factory.h"

#include "comm/wire/ds_messages.h"
#include "comm/snapshot/device_info_msg.h"

#include <new>

DSMsg* CreateDSMessage(int type) {
    switch (type) {
    case 21:
        return new (std::nothrow) ResultMsg;
    case 22:
        return new (std::nothrow) DeviceInfoMsg;
    case 23:
        return new (std::nothrow) DeviceConfigMsg;
    case 24:
        return new (std::nothrow) DataMsg;
    case 25:
        return new (std::nothrow) FileBlockMsg;
    case 26:
        return new (std::nothrow) IdDataMsg;
    case 27:
        return new (std::nothrow) DeviceMessageMsg;
    case 28:
        return new (std::nothrow) NamedDataMsg;
    case 29:
        return new (std::nothrow) StringMsg;
    case 30:
        return new (std::nothrow) FileInfoMsg;
    case 31:
        return new (std::nothrow) FileListMsg;
    case 33:
        return new (std::nothrow) BinaryDataMsg;
    case 100:
        return new (std::nothrow) UiRequestMsg;
    default:
        return nullptr;
    }
}
