// The receiver configuration: the record (orvane.h), its data-stream settings
// (sample.h), the fixed row positions of the message groups, and the
// configuration file that persists the record.
#ifndef VINTO_CONFIG_H
#define VINTO_CONFIG_H

#include <stdint.h>

#include "orvane.h"
#include "sample.h"

/* Row positions of the message groups (row index from 0). */
enum {
    // Each group in this header runs from 0 without a gap, with its values written out, so adding
    // a row to one group leaves the numbers of the others alone.
    GGA_IDX = 0,
    ZDA_IDX = 1,
    GSV_IDX = 2,
    GSA_IDX = 3,
    RMC_IDX = 4,
    GLL_IDX = 5,
    VTG_IDX = 6,
};

// Numbering starts again at 0, so a row number means nothing without its group: GGA_IDX and
// EPH_RANGECMP_IDX are both 0.
enum {
    EPH_RANGECMP_IDX = 0,
    EPH_RAWEPHEM_IDX = 1,
    EPH_BD2EPHEM_IDX = 2,
    EPH_BD2RAWEPHEM_IDX = 3,
    EPH_GPSEPHEM_IDX = 4,
    EPH_GLOEPHEM_IDX = 5,
    EPH_GLORAWEPHEM_IDX = 6,
    EPH_GLAEPHEM_IDX = 7,
    EPH_GLARAWEPHEM_IDX = 8,
};

enum {
    R23_1B_IDX = 0,
    R23_3B_IDX = 1,
    R23_9B_IDX = 2,
    R23_31B_IDX = 3,
    R23_59B_IDX = 4,
    R23_59B3_IDX = 5,
    R23_59SM9B_IDX = 6,
    R23_42BDSB_IDX = 7,
    R23_42GPSB_IDX = 8,
    R23_1819B_IDX = 9,
};

enum {
    R30_1004B_IDX = 0,
    R30_1005B_IDX = 1,
    R30_1006B_IDX = 2,
    R30_1007B_IDX = 3,
    R30_1012B_IDX = 4,
    R30_1019B_IDX = 5,
    R30_1020B_IDX = 6,
    R30_1033B_IDX = 7,
    R30_1104B_IDX = 8,
    R30_1230B_IDX = 9,
};

// The same message can sit on another row than in the R30 group: 1019B is row 4 here and row 5
// there. A constant with the wrong prefix still compiles but picks another message.
enum {
    R32_0063B_IDX = 0,
    R32_1005B_IDX = 1,
    R32_1006B_IDX = 2,
    R32_1007B_IDX = 3,
    R32_1019B_IDX = 4,
    R32_1020B_IDX = 5,
    R32_1033B_IDX = 6,
    R32_1045B_IDX = 7,
    R32_1046B_IDX = 8,
    R32_1074B_IDX = 9,
    R32_1075B_IDX = 10,
    R32_1084B_IDX = 11,
    R32_1085B_IDX = 12,
    R32_1094B_IDX = 13,
    R32_1095B_IDX = 14,
    R32_1124B_IDX = 15,
    R32_1125B_IDX = 16,
    R32_1230B_IDX = 17,
    R32_4011B_IDX = 18,
};

enum {
    CMR_OBSB_IDX = 0,
    CMR_REFB_IDX = 1,
};

// RANGECMP is row 8 here but row 0 in the EPH group.
enum {
    QX_AGNSS_IDX = 0,
    QX_W106B_IDX = 1,
    QX_W108B_IDX = 2,
    QX_NETMT_IDX = 3,
    QX_RAWEPH_IDX = 4,
    QX_BD2RAWEPH_IDX = 5,
    QX_GLORAWEPH_IDX = 6,
    QX_GLARAWEPH_IDX = 7,
    QX_RANGECMP_IDX = 8,
    QX_RANGECMP2_IDX = 9,
};

// W106B and W108B are rows 0 and 1 here, one lower than in the QX group.
enum {
    WT_W106B_IDX = 0,
    WT_W108B_IDX = 1,
    WT_W106A_IDX = 2,
    WT_W108A_IDX = 3,
};

#endif
