// The factory of received DS messages: types 21 to 31, 33 and 100; every
// other type (1, 3 and 32 among them) has none here. DSCommMgr::CreateMessage
// answers with it.
#pragma once

#include "comm/wire/ds_msg.h"

DSMsg* CreateDSMessage(int type);
