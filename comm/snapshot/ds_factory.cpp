#include "comm/snapshot/ds_factory.h"

#include "comm/snapshot/ds_message_table.h"

#include <new>

DSMsg* CreateDSMessage(int type) {
    DSMsg* msg = nullptr;
    DSMessageTable::Find(type,
                         [&](auto row) { msg = new (std::nothrow) typename decltype(row)::Class; });
    return msg;
}
