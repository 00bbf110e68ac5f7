// Data-stream settings: group selection by type code and the system group.
#include <stddef.h>

#include "core/orvane.h"
#include "core/sample.h"

// Maps a data stream's type code to the group of log rows it selects, and fills the fixed system
// group. The ActiveGroup functions check the stream's switch first and then hand its Type to the
// matching DSGroup function, whose switch statement uses this macro to store the capacity and
// return the first row. Whatever cannot be resolved leaves through no_group, so callers get NULL
// and a count of 0 together. The rows returned are the record's own, not copies.
#define GROUP(member, cap)                                                                    \
    do {                                                                                      \
        *count = (cap);                                                                       \
        return ds->member;                                                                    \
    } while (0)

static pMsgCfgPara no_group(uint16_t *count)
{
    // The callers also come here when count itself is NULL.
    if (count)
        *count = 0;
    return NULL;
}

pMsgCfgPara TransDSGroup(pTransDSPara ds, uint8_t type, uint16_t *count)
{
    if (ds == NULL || count == NULL)
        return no_group(count);
    switch (type) {
    // GROUP returns from the function, so no case needs a break. Type 6 (CMR) stores 8 in *count
    // and returns ds->CMR.
    case NMEA_DS_TYPE: GROUP(NMEA, NMEA_MAX_NUM);
    case EPH_DS_TYPE: GROUP(EPH, EPH_MAX_NUM);
    case RTCM23_DS_TYPE: GROUP(RTCM23, RTCM23_MAX_NUM);
    case RTCM30_DS_TYPE: GROUP(RTCM30, RTCM30_MAX_NUM);
    case RTCM32_DS_TYPE: GROUP(RTCM32, RTCM32_MAX_NUM);
    case CMR_DS_TYPE: GROUP(CMR, CMR_MAX_NUM);
    case BINEX_DS_TYPE: GROUP(Binex, BINEX_MAX_NUM);
    case QX_DS_TYPE: GROUP(QX, QX_MAX_NUM);
    case WEATHER_DS_TYPE: GROUP(Weather, WEATHER_MAX_NUM);
    case CUSTOM_DS_TYPE: GROUP(Custom, CUSTOM_MAX_NUM);
    default: return no_group(count);
    }
}

pMsgCfgPara DiffDSGroup(pDiffDSPara ds, uint8_t type, uint16_t *count)
{
    if (ds == NULL || count == NULL)
        return no_group(count);
    switch (type) {
    case RTCM23_DS_TYPE: GROUP(RTCM23, RTCM23_MAX_NUM);
    case RTCM30_DS_TYPE: GROUP(RTCM30, RTCM30_MAX_NUM);
    case RTCM32_DS_TYPE: GROUP(RTCM32, RTCM32_MAX_NUM);
    case CMR_DS_TYPE: GROUP(CMR, CMR_MAX_NUM);
    case CUSTOM_DS_TYPE: GROUP(Custom, CUSTOM_MAX_NUM);
    default: return no_group(count);
    }
}

pMsgCfgPara RecordDSGroup(pRecordDSPara ds, uint8_t type, uint16_t *count)
{
    if (ds == NULL || count == NULL)
        return no_group(count);
    switch (type) {
    case EPH_DS_TYPE: GROUP(EPH, EPH_MAX_NUM);
    case CUSTOM_DS_TYPE: GROUP(Custom, CUSTOM_MAX_NUM);
    default: return no_group(count);
    }
}

pMsgCfgPara TransDSActiveGroup(pTransDSPara ds, uint16_t *count)
{
    // A NULL count passes this test when the stream is on; TransDSGroup then rejects it.
    if (ds == NULL || ds->Switch.Enable == 0)
        return no_group(count);
    return TransDSGroup(ds, ds->Switch.Type, count);
}

pMsgCfgPara DiffDSActiveGroup(pDiffDSPara ds, uint16_t *count)
{
    if (ds == NULL || ds->Switch.Enable == 0)
        return no_group(count);
    return DiffDSGroup(ds, ds->Switch.Type, count);
}

pMsgCfgPara RecordDSActiveGroup(pRecordDSPara ds, uint16_t *count)
{
    if (ds == NULL || ds->Switch.Enable == 0)
        return no_group(count);
    return RecordDSGroup(ds, ds->Switch.Type, count);
}

int GetSystemDSPara(pReceiverConfig cfg)
{
    if (cfg == NULL)
        return -1;
    MsgCfgPara *sys = cfg->SystemDSPara.System;
    sys[0].MsgID = 218; // GGA
    // Zero or less means one output every -n seconds, so -1 gives one a second.
    sys[0].Interval = -1;
    sys[0].Available = 1;
    sys[1].MsgID = 227; // ZDA
    sys[1].Interval = -1;
    sys[1].Available = 1;
    return 0;
}
