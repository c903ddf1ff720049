// The device platform as the product sees it. Product code includes this one
// header; each area lives in its own header below.
#pragma once

#include "ce/types.h"
#include "ce/errors.h"
#include "ce/text.h"
#include "ce/handles.h"
#include "ce/device_root.h"
#include "ce/wstring.h"
#include "ce/random.h"
#include "ce/format.h"
#include "ce/cstring.h"
#include "ce/files.h"
#include "ce/stdio.h"
#include "ce/registry.h"
#include "ce/kernel.h"
#include "ce/clock.h"
#include "ce/process.h"
#include "ce/mapping.h"
#include "ce/modules.h"
#include "ce/resources.h"
#include "ce/ui.h"
#include "ce/system_info.h"
