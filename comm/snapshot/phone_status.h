#pragma once

// True when the phone's status word (HKLM "System\State\Phone", DWORD
// "Status") has bit 0x10: the IMSI is then never reported.
bool PhoneStatusHidesImsi();
