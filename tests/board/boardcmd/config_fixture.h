// Shared set-up of the tests that need the configuration in shared memory: the
// process enters its own scratch root (private IPC and mounts, empty /app), the
// segments are created once, and each test starts from a zeroed configuration,
// no recording, an empty sampling list and a captured board port.
#ifndef TEST_BOARDCMD_CONFIG_FIXTURE_H
#define TEST_BOARDCMD_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_capture.h"
#include "board_log_model.h"
#include "core/sharememory.h"

struct Row {
    uint16_t id;
    int8_t interval;
    uint8_t available;
};

class ConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    pReceiverConfig cfg() { return OrvaneConfig.para; }

    // Fills the group of the given type of a stream with rows (the rest cleared)
    // and sets its switch.
    static void SetTrans(pTransDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows);
    static void SetDiff(pDiffDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows);
    static void SetRecord(pRecordDSPara ds, uint8_t enable, uint8_t type, const std::vector<Row> &rows);
    static void SetRows(MsgCfgPara *group, int capacity, const std::vector<Row> &rows);
    void SetRecordingState(uint8_t user, uint8_t state);

    // The board's log table on its second port after everything written so far.
    std::map<std::string, std::string> BoardPort2();
    // Feeds what the board received into the model and returns the writes.
    std::vector<std::string> BoardWrites();

    std::unique_ptr<BoardCapture> board;
    BoardLogModel model;
};

#endif
