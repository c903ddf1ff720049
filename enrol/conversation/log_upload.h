// A queued log item of the product's other components as message 32.
#pragma once

#include "comm/wire/ds_messages.h"

// The item's name=value text into msg: its "Nid" as the number, the rest as
// the list. FALSE when the item has no "Nid" (it is not sent).
bool MakeLogItemMessage(LPCWSTR item, IdListMsg& msg);
