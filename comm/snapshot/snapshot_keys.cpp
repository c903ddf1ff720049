#include "comm/snapshot/snapshot_keys.h"

namespace snapshot_keys {

namespace {

const Key kKeys[] = {
    {u"SnapshotID", UInt{&S::m_dwSnapshotID}, Send::Always, Scope::Any},
    {u"Version", Version{}, Send::Always, Scope::Any},
    {u"Build", Word{&S::m_wBuild}, Send::Always, Scope::Any},
    {u"Type", Int{&S::m_nType}, Send::Always, Scope::Any},
    {u"ProductID", Byte{&S::m_bProductID}, Send::Always, Scope::Any},
    {u"NameType", UInt{&S::m_dwNameType}, Send::IfChanged, Scope::Any},
    {u"ID", Text{&S::m_strID}, Send::IfSet, Scope::Any},
    {u"DUPID", Text{&S::m_strDUPID}, Send::IfSet, Scope::Any},
    {u"Name", Text{&S::m_strName}, Send::IfChangedOrAutoNum, Scope::Any},
    {u"ExchangeIds", Text{&S::m_strExchangeIds}, Send::Always, Scope::ReadFull},
    {u"Class", Text{&S::m_strClass}, Send::Always, Scope::Any},
    {u"Zda", Text{&S::m_strZda}, Send::IfSet, Scope::Any},
    {u"Info", Nested{&S::m_info}, Send::Always, Scope::Any},
    {u"CustomAttr", Text{&S::m_strCustomAttr}, Send::IfSet, Scope::Any},
    {u"SupportInfo", Text{&S::m_strSupportInfo}, Send::IfSet, Scope::Any},
    {u"TCFlag", UInt{&S::m_dwTCFlag}, Send::Always, Scope::Any},
    {u"TCDecisionTime", Text{&S::m_strTCDecisionTime}, Send::IfSetWithTCFlag, Scope::Any},
    {u"DeviceTime", DeviceTime{}, Send::Always, Scope::Any},
    {u"IP", Text{&S::m_strIP}, Send::Always, Scope::Any},
    {u"IPType", Int{&S::m_nIPType}, Send::IfChanged, Scope::Any},
    {u"ConnStat", UInt{&S::m_dwConnStat}, Send::IfChanged, Scope::Any},
    {u"TotalSpace", Size{&S::m_qwTotalSpace}, Send::IfChanged, Scope::Any},
    {u"FreeSpace", Size{&S::m_qwFreeSpace}, Send::IfChanged, Scope::Any},
    {u"TotalMem", Size{&S::m_qwTotalMem}, Send::IfChanged, Scope::Any},
    {u"FreeMem", Size{&S::m_qwFreeMem}, Send::IfChanged, Scope::Any},
    {u"TotalExternal", Size{&S::m_qwTotalExternal}, Send::IfChanged, Scope::Any},
    {u"FreeExternal", Size{&S::m_qwFreeExternal}, Send::IfChanged, Scope::Any},
    {u"Power", Byte{&S::m_bPower}, Send::IfChanged, Scope::Any},
    {u"Power2", Byte{&S::m_bPower2}, Send::IfChanged, Scope::Any},
    {u"MAC", Text{&S::m_strMAC}, Send::IfChanged, Scope::Any},
    {u"SSID", Text{&S::m_strSSID}, Send::Always, Scope::Any},
    {u"RSSI", Int{&S::m_nRSSI}, Send::Always, Scope::Any},
    {u"IMSINumber", Text{&S::m_strIMSINumber}, Send::IfChangedAndShown, Scope::Any},
    {u"PhoneNumber", Text{&S::m_strPhoneNumber}, Send::IfChanged, Scope::Any},
    {u"SerialNumber", Text{&S::m_strSerialNumber}, Send::IfChanged, Scope::Any},
    {u"Carrier", Text{&S::m_strCarrier}, Send::IfChanged, Scope::Any},
    {u"InRoaming", Flag{&S::m_bInRoaming}, Send::IfChanged, Scope::Any},
    {u"CellSignal", UInt{&S::m_dwCellSignal}, Send::IfChanged, Scope::Any},
    {u"SSF", Text{&S::m_strSSF}, Send::Always, Scope::Full},
    {u"Cab", Text{&S::m_strCab}, Send::Always, Scope::Full},
    {u"Platform", Text{&S::m_strPlatform}, Send::Always, Scope::Full},
    {u"OEM", Text{&S::m_strOEM}, Send::Always, Scope::Full},
    {u"Processor", UInt{&S::m_dwProcessor}, Send::Always, Scope::Full},
    {u"OSVer", UInt{&S::m_dwOSVer}, Send::Always, Scope::Full},
    {u"OSType", UInt{&S::m_dwOSType}, Send::Always, Scope::Full},
    {u"CpuName", Text{&S::m_strCpuName}, Send::IfChanged, Scope::Full},
    {u"SPVer", Text{&S::m_strSPVer}, Send::IfChanged, Scope::Full},
    {u"FKV", UInt{&S::m_dwFKV}, Send::IfChanged, Scope::Full},
    {u"Programs", Programs{&S::m_programs}, Send::IfChanged, Scope::Any},
    {nullptr, Certs{}, Send::Always, Scope::Any},
    {u"CustomData", Text{&S::m_strCustomData}, Send::IfChanged, Scope::ReadFull},
    {u"Profile", Text{&S::m_strProfile}, Send::IfChanged, Scope::ReadFull},
    {u"OEMVersion", Text{&S::m_strOEMVersion}, Send::IfSet, Scope::Any},
    {u"HardwareSerial", Text{&S::m_strHardwareSerial}, Send::IfSet, Scope::Any},
    {u"HardwareVersion", Text{&S::m_strHardwareVersion}, Send::IfSet, Scope::Any},
    {u"Model", Text{&S::m_strModel}, Send::IfSet, Scope::ReadFull},
    {u"DCRV", Nested{&S::m_dcrv}, Send::Always, Scope::ReadFull},
    {u"TEMRV", Nested{&S::m_temrv}, Send::Always, Scope::ReadFull},
    {u"ARV", Nested{&S::m_arv}, Send::Always, Scope::ReadFull},
    {u"GRV", Nested{&S::m_grv}, Send::Always, Scope::ReadFull},
    {u"RpaConfigID", Text{&S::m_strRpaConfigID}, Send::Always, Scope::Any},
};

} // namespace

std::span<const Key> All() {
    return kKeys;
}

} // namespace snapshot_keys
