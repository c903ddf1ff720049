// Every DS message class by its type number, sent and received ones alike
// (the product's factory makes only the received ones); null for a type
// without a class.
#pragma once

#include "comm/wire/ds_messages.h"

#include <memory>

inline std::unique_ptr<DSMsg> MessageForType(int type) {
    switch (type) {
    case 1:
        return std::make_unique<ReplyMsg>();
    case 3:
        return std::make_unique<PulseMsg>();
    case 21:
        return std::make_unique<ResultMsg>();
    case 23:
        return std::make_unique<DeviceConfigMsg>();
    case 24:
        return std::make_unique<DataMsg>();
    case 25:
        return std::make_unique<FileBlockMsg>();
    case 26:
        return std::make_unique<IdDataMsg>();
    case 27:
        return std::make_unique<DeviceMessageMsg>();
    case 28:
        return std::make_unique<NamedDataMsg>();
    case 29:
        return std::make_unique<StringMsg>();
    case 30:
        return std::make_unique<FileInfoMsg>();
    case 31:
        return std::make_unique<FileListMsg>();
    case 32:
        return std::make_unique<IdListMsg>();
    case 33:
        return std::make_unique<BinaryDataMsg>();
    case 100:
        return std::make_unique<UiRequestMsg>();
    }
    return nullptr;
}
