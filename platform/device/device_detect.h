// The detect callbacks of the device tables.
#pragma once

#include "platform/device/device_type.h"

int DetectNecMobilePro(const DeviceInfo& info, const DeviceTableRow& row);
int DetectNecColor(const DeviceInfo& info, const DeviceTableRow& row);
int DetectJuniperAllegro(const DeviceInfo& info, const DeviceTableRow& row);
int DetectIx100xQ200(const DeviceInfo& info, const DeviceTableRow& row);
int DetectDi400(const DeviceInfo& info, const DeviceTableRow& row);
int DetectMotorolaMpx(const DeviceInfo& info, const DeviceTableRow& row);
int DetectHpNorthstar(const DeviceInfo& info, const DeviceTableRow& row);
int DetectTreoSmartphone(const DeviceInfo& info, const DeviceTableRow& row);
int DetectLxeMonahans(const DeviceInfo& info, const DeviceTableRow& row);
int DetectLxeVenture(const DeviceInfo& info, const DeviceTableRow& row);
int DetectQuillfernRndis(const DeviceInfo& info, const DeviceTableRow& row);
int DetectAcdDevice(const DeviceInfo& info, const DeviceTableRow& row);
int DetectM3(const DeviceInfo& info, const DeviceTableRow& row);
int DetectLxePocketPC(const DeviceInfo& info, const DeviceTableRow& row);
int DetectLxeIa32(const DeviceInfo& info, const DeviceTableRow& row);
int DetectLibraryLoadable(const DeviceInfo& info, const DeviceTableRow& row);
int DetectWindowsFile(const DeviceInfo& info, const DeviceTableRow& row);
