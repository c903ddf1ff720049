// The device platform as the product sees it. Product code includes this one
// header; each area lives in its own header below.
#pragma once

#include "ce/types.h"
#include "ce/errors.h"
#include "ce/text.h"
#include "ce/handles.h"
#include "ce/device_root.h"
