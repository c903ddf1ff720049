#include "ce/device/system_status.h"

#include "ce/device/root.h"

#include <cstring>

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->dwPageSize = 4096;
    info->dwNumberOfProcessors = 1;
    info->dwActiveProcessorMask = 1;
    info->dwAllocationGranularity = 65536;
    info->dwProcessorType = DWORD(ce::ProfileGetInt("Device", "ProcessorType", 0));
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status) return;
    std::memset(status, 0, sizeof *status);
    status->dwLength = sizeof *status;
    status->dwTotalPhys = DWORD(ce::ProfileGetInt("Device", "TotalPhys", 0));
    status->dwAvailPhys = DWORD(ce::ProfileGetInt("Device", "AvailPhys", 0));
}
