// Correction-stream flags: the RTCM and CMR logs the controller requests on the
// NTRIP-server and radio ports are marked in those outputs' stream records, so
// the receiver's own settings follow what the board sends.
#include <string.h>

#include "controller/autotest.h"
#include "util/debug.h"
#include "core/orvane.h"
#include "core/sharememory.h"

// Turns the text of a correction-log request into marks in a DiffDSPara: a stream type in
// Switch.Type and an Available flag in the row of the requested message. The radio and
// NTRIP-server entry points each read their record from shared memory, let config_rtcm_flag change
// its parameter block and write the whole record back. Names are matched as case-sensitive
// substrings, first against the type lists and then against the row tables, and neither lookup
// depends on the other. Marks add up over successive calls, except that rtcm1074 and rtcm1075
// clear each other's family of rows.
static const debug_level debug = DEBUG_LEVEL_ERR;

namespace {

// The row is stored because it can differ from the list position: rtcm41 is at index 7 of kRtcm23
// but marks row 8, since rtcm1819 takes both 6 and 7.
struct NameRows {
    const char *name;
    int row;       // row of the list's own group
    int other_row; // row of the companion group, -1 for none
};

bool holds(const char *msg, const char *name)
{
    return strstr(msg, name) != NULL;
}

bool holds_any(const char *msg, const char *const *names, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (holds(msg, names[i]))
            return true;
    return false;
}

// The first entry of the list whose name msg holds, or NULL.
const NameRows *first_found(const char *msg, const NameRows *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (holds(msg, list[i].name))
            return &list[i];
    return NULL;
}

// The type lists are tried in the order 5, 4, 3, 6 and the first hit decides. The five messages
// shared by the RTCM 3.0 and 3.2 tables (1005, 1019, 1020, 1033, 1230) are in none of them, so
// requesting one leaves the type as it was.
const char *const kType5[] = {"rtcm1074", "rtcm1075", "rtcm1084", "rtcm1085", "rtcm1094",
                              "rtcm1095", "rtcm1114", "rtcm1044", "rtcm1115", "rtcm1124",
                              "rtcm1125", "rtcm4011", "rtcm1042", "rtcm1046"};
const char *const kType4[] = {"rtcm1002", "rtcm1004", "rtcm1007", "rtcm1006",
                              "rtcm1008", "rtcm1010", "rtcm1012", "rtcm1104"};
// A combined rtcm1819 request matches here through its rtcm18 part.
const char *const kType3[] = {"rtcm1b", "rtcm3b", "rtcm9",  "rtcm31", "rtcm59",
                              "rtcm18", "rtcm19", "rtcm41", "rtcm42"};
const char *const kType6[] = {"cmrrefb", "cmrobsb"};

// RTCM 3.2 list; other_row is the RTCM 3.0 row set along.
const NameRows kRtcm32[] = {
    {"rtcm1074", 0, -1},  {"rtcm1075", 1, -1},  {"rtcm1084", 2, -1}, {"rtcm1085", 3, -1},
    {"rtcm1094", 4, -1},  {"rtcm1095", 5, -1},  {"rtcm1124", 6, -1}, {"rtcm1125", 7, -1},
    {"rtcm1005", 8, 2},   {"rtcm1033", 9, 10},  {"rtcm1230", 10, 12}, {"rtcm4011", 11, -1},
    {"rtcm1114", 12, -1}, {"rtcm1044", 13, -1}, {"rtcm1115", 14, -1}, {"rtcm1019", 15, 8},
    {"rtcm1020", 16, 9},  {"rtcm1042", 17, -1}, {"rtcm1046", 18, -1},
};
// RTCM 3.0 list; other_row is the RTCM 3.2 row set along.
const NameRows kRtcm30[] = {
    {"rtcm1002", 0, -1}, {"rtcm1004", 1, -1}, {"rtcm1005", 2, 8},   {"rtcm1006", 3, -1},
    {"rtcm1007", 4, -1}, {"rtcm1008", 5, -1}, {"rtcm1010", 6, -1},  {"rtcm1012", 7, -1},
    {"rtcm1019", 8, 15}, {"rtcm1020", 9, 16}, {"rtcm1033", 10, 9},  {"rtcm1104", 11, -1},
    {"rtcm1230", 12, 10},
};
// RTCM 2.3 list; other_row is a second RTCM 2.3 row.
const NameRows kRtcm23[] = {
    {"rtcm1b", 0, -1}, {"rtcm3b", 1, -1}, {"rtcm9", 2, -1},   {"rtcm31", 3, -1},
    {"rtcm59", 4, -1}, {"rtcm42", 5, -1}, {"rtcm1819", 6, 7}, {"rtcm41", 8, -1},
};
const NameRows kCmr[] = {{"cmrrefb", 0, -1}, {"cmrobsb", 1, -1}};

// Works on true arrays only; on a pointer parameter it would give a wrong count, which is why the
// search helpers take n.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

} // namespace

void config_rtcm_flag(const char *msg, DiffDSPara *Para)
{
    if (msg == NULL || Para == NULL)
        return;

    if (holds_any(msg, kType5, COUNT(kType5)))
        Para->Switch.Type = RTCM32_DS_TYPE;
    else if (holds_any(msg, kType4, COUNT(kType4)))
        Para->Switch.Type = RTCM30_DS_TYPE;
    else if (holds_any(msg, kType3, COUNT(kType3)))
        Para->Switch.Type = RTCM23_DS_TYPE;
    else if (holds_any(msg, kType6, COUNT(kType6)))
        Para->Switch.Type = CMR_DS_TYPE;

    // Each table marks at most one entry per call. For rtcm1033 this step sets RTCM32 row 9 and
    // RTCM30 row 10; the RTCM 3.0 lookup below then finds row 10 with companion 9 and sets the
    // same two again.
    const NameRows *r = first_found(msg, kRtcm32, COUNT(kRtcm32));
    if (r != NULL) {
        Para->RTCM32[r->row].Available = 1;
        if (r->other_row >= 0)
            Para->RTCM30[r->other_row].Available = 1;
        // MSM4 and MSM5 of a constellation are alternatives.
        static const int msm5_rows[] = {1, 3, 5, 7, 14};
        static const int msm4_rows[] = {0, 2, 4, 6, 12};
        // Only the 1074 and 1075 requests switch the family: rtcm1075 sets row 1 and clears rows
        // 0, 2, 4, 6 and 12. A request such as rtcm1085 marks row 3 and clears nothing.
        if (r->row == 0)
            for (int k : msm5_rows)
                Para->RTCM32[k].Available = 0;
        else if (r->row == 1)
            for (int k : msm4_rows)
                Para->RTCM32[k].Available = 0;
    }

    r = first_found(msg, kRtcm30, COUNT(kRtcm30));
    if (r != NULL) {
        Para->RTCM30[r->row].Available = 1;
        if (r->other_row >= 0)
            Para->RTCM32[r->other_row].Available = 1;
    }

    r = first_found(msg, kRtcm23, COUNT(kRtcm23));
    if (r != NULL) {
        Para->RTCM23[r->row].Available = 1;
        if (r->other_row >= 0)
            Para->RTCM23[r->other_row].Available = 1;
    }

    r = first_found(msg, kCmr, COUNT(kCmr));
    if (r != NULL)
        Para->CMR[r->row].Available = 1;
}

void RADIO_config_rtcm_flag(const char *msg)
{
    RadioMsg radio;
    // The record is not initialised beforehand, so after a failed read it must not be written
    // back.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio) != 0) {
        DEBUG_ERR("radio stream not read\r\n");
        return;
    }
    config_rtcm_flag(msg, &radio.RadioDSPara);
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
}

void NS_config_rtcm_flag(const char *msg)
{
    NtripServerConfig ns;
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns) != 0) {
        DEBUG_ERR("NTRIP server stream not read\r\n");
        return;
    }
    config_rtcm_flag(msg, &ns.ServerDSPara);
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
}
