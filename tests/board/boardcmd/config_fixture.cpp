/*
 * Prepares shared memory, the board port and the log model for each test, and offers helpers to
 * fill message groups. A test sets its configuration, runs the program's code, then reads the
 * result through BoardWrites or BoardPort2. Both drain the same capture, while the model keeps its
 * state until the test ends.
 */
#include "config_fixture.h"

#include <stdlib.h>
#include <string.h>


#include "board/boardcmd.h"
#include "board/gnss.h"
#include "plat_clock.h"
#include "scratch_root.h"

void ConfigTest::SetUpTestSuite()
{
    std::string why;
    if (!ScratchRoot_Enter(&why))
        FAIL() << "scratch root: " << why;
    // The set-up runs once for each suite built on this fixture, so the static flag keeps the
    // creation to once per process.
    static bool created = false;
    if (!created) {
        InitShareMemory();
        created = true;
    }
    plat_clock_set_virtual(1);
}

// Hands each removed element's data to free, so the data must come from malloc.
static void EmptyList(List *list)
{
    void *data = NULL;
    while (list_rem_next(list, NULL, &data) == 0)
        free(data);
    list_init(list, NULL);
}

void ConfigTest::SetUp()
{
    board.reset();
    ScratchRoot_Clear();
    memset(OrvaneConfig.para, 0, sizeof(ReceiverConfig));
    SetRecordingState(1, 0);
    SetRecordingState(2, 0);
    Init_UartInfo(&GNSSUartInfo);
    // The capture made below saves this -1 and puts it back when destroyed.
    GNSSUartInfo.fd = -1;
    model = BoardLogModel();
    // Leave no recorder log set and an empty list behind from an earlier test.
    SendLogRecordCommandToOEMBoard(UNLOG_CMD_TYPE);
    EmptyList(&MsgCtrlList);
    board.reset(new BoardCapture());
}

void ConfigTest::TearDown()
{
    board.reset();
}

// Clears the whole group first, so capacity must be its true element count. Rows beyond capacity
// are dropped.
void ConfigTest::SetRows(MsgCfgPara *group, int capacity, const std::vector<Row> &rows)
{
    memset(group, 0, sizeof(MsgCfgPara) * (size_t)capacity);
    for (size_t i = 0; i < rows.size() && (int)i < capacity; i++) {
        group[i].MsgID = rows[i].id;
        group[i].Interval = rows[i].interval;
        group[i].Available = rows[i].available;
    }
}

// Only the group of the given type is rewritten; the others keep their rows. An unlisted type
// changes just the switch.
void ConfigTest::SetTrans(pTransDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows)
{
    ds->Switch.Enable = enable;
    ds->Switch.Type = type;
    switch (type) {
    case NMEA_DS_TYPE: SetRows(ds->NMEA, NMEA_MAX_NUM, rows); break;
    case EPH_DS_TYPE: SetRows(ds->EPH, EPH_MAX_NUM, rows); break;
    case RTCM23_DS_TYPE: SetRows(ds->RTCM23, RTCM23_MAX_NUM, rows); break;
    case RTCM30_DS_TYPE: SetRows(ds->RTCM30, RTCM30_MAX_NUM, rows); break;
    case RTCM32_DS_TYPE: SetRows(ds->RTCM32, RTCM32_MAX_NUM, rows); break;
    case CMR_DS_TYPE: SetRows(ds->CMR, CMR_MAX_NUM, rows); break;
    case BINEX_DS_TYPE: SetRows(ds->Binex, BINEX_MAX_NUM, rows); break;
    case QX_DS_TYPE: SetRows(ds->QX, QX_MAX_NUM, rows); break;
    case WEATHER_DS_TYPE: SetRows(ds->Weather, WEATHER_MAX_NUM, rows); break;
    case CUSTOM_DS_TYPE: SetRows(ds->Custom, CUSTOM_MAX_NUM, rows); break;
    default: break;
    }
}

void ConfigTest::SetDiff(pDiffDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows)
{
    ds->Switch.Enable = enable;
    ds->Switch.Type = type;
    switch (type) {
    case RTCM23_DS_TYPE: SetRows(ds->RTCM23, RTCM23_MAX_NUM, rows); break;
    case RTCM30_DS_TYPE: SetRows(ds->RTCM30, RTCM30_MAX_NUM, rows); break;
    case RTCM32_DS_TYPE: SetRows(ds->RTCM32, RTCM32_MAX_NUM, rows); break;
    case CMR_DS_TYPE: SetRows(ds->CMR, CMR_MAX_NUM, rows); break;
    case CUSTOM_DS_TYPE: SetRows(ds->Custom, CUSTOM_MAX_NUM, rows); break;
    default: break;
    }
}

void ConfigTest::SetRecord(pRecordDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows)
{
    ds->Switch.Enable = enable;
    ds->Switch.Type = type;
    if (type == EPH_DS_TYPE)
        SetRows(ds->EPH, EPH_MAX_NUM, rows);
    else if (type == CUSTOM_DS_TYPE)
        SetRows(ds->Custom, CUSTOM_MAX_NUM, rows);
}

void ConfigTest::SetRecordingState(uint8_t user, uint8_t state)
{
    SetMonitorParaToShareMemory(user == 1 ? ENTRY_REC1_STATE : ENTRY_REC2_STATE, &state);
}

// Each write is fed on its own, so a command split over two writes shows up in unknown as
// unterminated. A second call returns only newer writes.
std::vector<std::string> ConfigTest::BoardWrites()
{
    std::vector<std::string> w = board->Writes();
    for (const std::string &s : w)
        model.Feed(s);
    return w;
}

std::map<std::string, std::string> ConfigTest::BoardPort2()
{
    BoardWrites();
    // The message is evaluated only on failure, so front() is never called on an empty vector.
    EXPECT_TRUE(model.unknown.empty()) << "the board did not understand: " << model.unknown.front();
    return model.Port(2);
}
