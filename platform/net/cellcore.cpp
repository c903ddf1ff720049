#include "platform/net/cellcore.h"

#include "platform/log.h"
#include "platform/net/entry_set.h"

CellCoreEntries g_CellCore{};

namespace {

template <class T> FARPROC* Slot(T& field) {
    return reinterpret_cast<FARPROC*>(&field);
}

const EntryDef kEntries[] = {
    {u"SimInitialize", Slot(g_CellCore.SimInitialize), true},
    {u"SimGetDevCaps", Slot(g_CellCore.SimGetDevCaps), true},
    {u"SimDeinitialize", Slot(g_CellCore.SimDeinitialize), true},
    {u"lineGetGeneralInfo", Slot(g_CellCore.lineGetGeneralInfo), true},
    {u"lineGetCurrentSystemType", Slot(g_CellCore.lineGetCurrentSystemType), true},
    {u"lineGetCurrentOperator", Slot(g_CellCore.lineGetCurrentOperator), true},
    {u"lineGetEquipmentState", Slot(g_CellCore.lineGetEquipmentState), true},
    {u"lineGetGPRSClass", Slot(g_CellCore.lineGetGPRSClass), true},
    {u"ConnMgrConnectionStatus", Slot(g_CellCore.ConnMgrConnectionStatus), false},
    {u"ConnMgrEstablishConnectionSync", Slot(g_CellCore.ConnMgrEstablishConnectionSync), false},
    {u"ConnMgrEstablishConnection", Slot(g_CellCore.ConnMgrEstablishConnection), false},
    {u"ConnMgrEnumDestinations", Slot(g_CellCore.ConnMgrEnumDestinations), false},
    {u"ConnMgrMapURL", Slot(g_CellCore.ConnMgrMapURL), false},
    {u"ConnMgrReleaseConnection", Slot(g_CellCore.ConnMgrReleaseConnection), false},
    {u"ConnMgrQueryDetailedStatus", Slot(g_CellCore.ConnMgrQueryDetailedStatus), false},
};

EntrySet& Set() {
    static EntrySet set(u"CellCore.dll", kEntries, int(sizeof kEntries / sizeof kEntries[0]));
    return set;
}

} // namespace

BOOL LoadCellCore() {
    if (Set().Acquire()) return TRUE;
    LogError(u"Failed to load cellcore");
    return FALSE;
}

void ReleaseCellCore() {
    Set().Release();
}

long CellCoreReferences() {
    return Set().References();
}
