// Connection-type bits (ConnStat): which kinds of connection are up. Shared by
// the Connection Manager view and the adapter list.
#pragma once

#include "ce/ce.h"

constexpr DWORD CONNSTAT_CSD = 0x1;
constexpr DWORD CONNSTAT_GPRS = 0x2;
constexpr DWORD CONNSTAT_VOICE = 0x4;
constexpr DWORD CONNSTAT_ETHERNET = 0x10;
constexpr DWORD CONNSTAT_WIFI = 0x20;
constexpr DWORD CONNSTAT_BLUETOOTH = 0x100;
constexpr DWORD CONNSTAT_VPN = 0x1000;
constexpr DWORD CONNSTAT_DESKTOP = 0x10000;
constexpr DWORD CONNSTAT_PC_MODEM = 0x20000;
constexpr DWORD CONNSTAT_1XRTT = 0x100000; // also any wireless-WAN adapter
constexpr DWORD CONNSTAT_EDGE = 0x200000;
constexpr DWORD CONNSTAT_EVDO = 0x400000;
constexpr DWORD CONNSTAT_UMTS = 0x800000;
constexpr DWORD CONNSTAT_HSDPA = 0x1000000;

// The bit of a Connection Manager type and subtype; 0 for others.
DWORD ConnStatBit(DWORD type, DWORD subtype);
