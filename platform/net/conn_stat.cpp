#include "platform/net/conn_stat.h"

#include "ce/ce.h"

DWORD ConnStatBit(DWORD type, DWORD subtype) {
    switch (type) {
    case CM_CONNTYPE_CELLULAR:
        switch (subtype) {
        case 1:
            return CONNSTAT_CSD;
        case 2:
            return CONNSTAT_GPRS;
        case 3:
            return CONNSTAT_1XRTT;
        case 4:
        case 5:
            return CONNSTAT_EVDO;
        case 6:
            return CONNSTAT_EDGE;
        case 7:
            return CONNSTAT_UMTS;
        case 8:
            return CONNSTAT_VOICE;
        case 10:
            return CONNSTAT_HSDPA;
        default:
            return 0;
        }
    case CM_CONNTYPE_NIC:
        return subtype == 1 ? CONNSTAT_ETHERNET : subtype == 2 ? CONNSTAT_WIFI : 0;
    case CM_CONNTYPE_BLUETOOTH:
        return CONNSTAT_BLUETOOTH;
    case CM_CONNTYPE_VPN:
        return CONNSTAT_VPN;
    case CM_CONNTYPE_PC:
        return subtype == 1 ? CONNSTAT_DESKTOP : subtype == 2 ? CONNSTAT_PC_MODEM : 0;
    default:
        return 0;
    }
}
