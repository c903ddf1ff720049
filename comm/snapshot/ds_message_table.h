// The DS messages the device receives: one row per type, naming the class
// that reads it. The factory builds from these rows and the message pump
// dispatches through them, so a received type is built and handled as the
// same class; the pump picks its handler by that class.
#pragma once

#include "comm/snapshot/device_info_msg.h"
#include "comm/wire/ds_messages.h"

template <int Type, class Msg> struct DSMessageRow {
    static constexpr int kType = Type;
    using Class = Msg;
};

template <class... Rows> struct DSMessageRows {
    // Calls visit(Row{}) for the row of the type; false when it has none.
    template <class Visit> static bool Find(int type, Visit&& visit) {
        return ((type == Rows::kType ? (visit(Rows{}), true) : false) || ...);
    }
};

using DSMessageTable = DSMessageRows<
    DSMessageRow<21, ResultMsg>, DSMessageRow<22, DeviceInfoMsg>, DSMessageRow<23, DeviceConfigMsg>,
    DSMessageRow<24, DataMsg>, DSMessageRow<25, FileBlockMsg>, DSMessageRow<26, IdDataMsg>,
    DSMessageRow<27, DeviceMessageMsg>, DSMessageRow<28, NamedDataMsg>, DSMessageRow<29, StringMsg>,
    DSMessageRow<30, FileInfoMsg>, DSMessageRow<31, FileListMsg>, DSMessageRow<33, BinaryDataMsg>,
    DSMessageRow<100, UiRequestMsg>>;

// Hands the message, as the class of its type's row, to handle; false when
// the type has no row (handle is not called).
template <class Handle> bool DispatchDSMessage(DSMsg& msg, Handle&& handle) {
    return DSMessageTable::Find(
        msg.Type(), [&](auto row) { handle(static_cast<typename decltype(row)::Class&>(msg)); });
}
