// Device-type detection: the device classified once by maker and model from
// its OEM text, platform texts, vendor libraries and a few registry values.
#pragma once

#include "platform/device/device_info.h"

namespace DeviceType {
constexpr int Unknown = 0;
constexpr int H3800 = 1;
constexpr int J670 = 2;
constexpr int NecMobilePro = 100;
constexpr int Jornada720 = 101;
constexpr int ArnoldvTrizeps = 102;
constexpr int Di225P = 103;
constexpr int Di225Is = 104;
constexpr int Mobic = 105;
constexpr int Model7400 = 106;
constexpr int Model7300 = 107;
constexpr int Tecla = 108;
constexpr int NecMobileProColor = 109;
constexpr int SharpS01SH = 110;
constexpr int NecMobilePro900 = 111;
constexpr int NecJupiter = 112;
constexpr int MotorolaMpx = 113;
constexpr int HpIpaq = 114;
constexpr int Ix100xQ200 = 115;
constexpr int Di400 = 116;
constexpr int SghI320 = 117;
constexpr int SghI607 = 118;
constexpr int MotoQ = 119;
constexpr int HpNorthstar = 120;
constexpr int Palm = 121;
constexpr int TreoSmartphone = 122;
constexpr int JanamXG100 = 123;
constexpr int LxeMx9 = 124;
constexpr int LxeTecton = 125;
constexpr int Lxe = 126;
constexpr int Type127 = 127;
constexpr int Intermec = 128;
constexpr int Orvel = 129;
constexpr int DarvoBrennick = 130;
constexpr int CipherLab = 131;
constexpr int Type132 = 132;
constexpr int Quillfern61QV = 134;
constexpr int AceCe = 135;
constexpr int IntermecSmartSystem = 136;
constexpr int M8050 = 137;
constexpr int Casio = 138;
constexpr int Micronet = 139;
constexpr int PanasonicJTH300HT = 140;
constexpr int Quillfern2951 = 141;
constexpr int Darvo4862 = 142;
constexpr int M3Orange = 143;
constexpr int M3 = 144;
constexpr int LxePocketPC = 145;
constexpr int Motorola = 146;
constexpr int IntermecCN50 = 147;
} // namespace DeviceType

struct DeviceTableRow;
// Returns a DeviceType, or -1: no match, go on.
using DetectDeviceFn = int (*)(const DeviceInfo& info, const DeviceTableRow& row);

struct DeviceTableRow {
    LPCWSTR Pattern;
    int Type; // -1 where the callback decides
    DetectDeviceFn Detect;
    BYTE Match; // 0: equal ignoring case; 1: in the lower-cased OEM text
};

extern const DeviceTableRow OemDeviceTable[42];
extern const DeviceTableRow LibDeviceTable[5];

// Detected on the first call (per device root), cached afterwards.
int GetDeviceId();
// Test hook: the type GetDeviceId answers on the current device root without
// detecting it (types no facts lead to included).
void SetDeviceIdForTest(int type);

// The walk of OemDeviceTable; -1 when nothing matched.
int GetDeviceIdByEnumImpl(const DeviceInfo& info);
// The walk of LibDeviceTable; -1 when nothing matched.
int GetDeviceIdByLibImpl(const DeviceInfo& info);
