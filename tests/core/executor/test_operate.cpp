// The operation executor: every code of the table with recording fakes of its
// actions, the result states, the switch rules of the radio, NTRIP server and
// NTRIP client operations, and the radio start-up thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "controller/bluetooth.h"
#include "executor_fixture.h"
#include "net/netmanage.h"

using Calls = std::vector<std::string>;

namespace {

void set_ip(uint32_t *dst, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    dst[0] = a;
    dst[1] = b;
    dst[2] = c;
    dst[3] = d;
}

// One row of the code table. The trailing "save" and "shell sync" are left out of calls, because
// the loop adds them: the save where the flag says so, the sync for each row.
struct CodeCase {
    int code;
    Calls calls;     // the action's calls, before the save and the sync
    bool save;
    int state;       // the state left in the mailbox
    const char *out; // printed text, or nullptr
};

} // namespace

// Walks the codes in one go on one configuration. Only the work mode is put back before each row,
// so any other field an operation changes stays changed for the rows after it. Codes 39 and 40 are
// left out because their fakes throw; they have their own test.
TEST_F(ExecutorTest, EveryCodeRunsItsActionSavesWhenItSaysAndLeavesItsResult)
{
    set_ip(Cfg()->IP, 192, 168, 1, 10);
    set_ip(Cfg()->NetMask, 255, 255, 255, 0);
    set_ip(Cfg()->Gateway, 192, 168, 1, 1);
    set_ip(Cfg()->DNS1, 8, 8, 8, 8);
    // The row for code 38 still expects state 0, so this -1 shows that a restore without a backup
    // is not reported as a failed operation.
    set_ip(Cfg()->DNS2, 8, 8, 4, 4);
    // Fakes with results: the restore finds no backup, the deletion succeeds.
    OperateFake::get().results["Restore_ConfigFileHandle"] = -1;

    const Calls none;
    // The modes in the log are numbers: 0 is ROVER_MODE, 1 is STATION_MODE and 2 is SINGLE_MODE.
    // Codes 58 and 59 find their switch at 0 and the mode at rover, so both set data link 0 and
    // drop to mode 2. Code 36 ends in -1 although its fake returns 0, since the fixture has
    // unmounted the card.
    const CodeCase cases[] = {
        {0, none, false, 0, nullptr},
        {1, {"Network_SetIP 192.168.1.10"}, true, 0, nullptr},
        {2, {"Network_SetNetMask 255.255.255.0", "Network_SetGateway 192.168.1.1"}, true, 0, nullptr},
        {3, {"Network_SetGateway 192.168.1.1"}, true, 0, nullptr},
        {4, {"Network_SetNetDNS 8.8.8.8 1"}, true, 0, nullptr},
        {5, {"Network_SetNetDNS 8.8.4.4 2"}, true, 0, nullptr},
        {6, none, true, 0, "ENTRY_HPORT_OP"},
        {7, none, true, 0, "ENTRY_FPORT_OP"},
        {8, none, true, 0, "ENTRY_DN_OP"},
        {9, none, true, 0, nullptr}, // addresses not by DHCP
        {10, none, false, 0, nullptr},
        {11, none, true, 0, nullptr},
        {12, {"GNSS_WorkModeHandle mode=0"}, true, 0, nullptr},
        {13, none, true, 0, nullptr},
        {14, {"GNSS_OEMPPSFuncControl"}, true, 0, nullptr},
        {15, {"GNSS_OEMEventFuncControl"}, true, 0, nullptr},
        {16, {"GNSS_OEMCutoffAngleControl"}, true, 0, nullptr},
        {17, {"GNSS_OEMMoothFuncControl"}, true, 0, nullptr},
        {18, {"GNSS_OEMSatelliteSystemControl 18"}, true, 0, nullptr},
        {19, {"GNSS_OEMSatelliteSystemControl 19"}, true, 0, nullptr},
        {20, {"GNSS_OEMSatelliteSystemControl 20"}, true, 0, nullptr},
        {21, {"GNSS_OEMSatelliteSystemControl 21"}, true, 0, nullptr},
        {22, {"DataCall_Handle"}, true, 0, nullptr},
        {23, none, true, 0, nullptr},
        {24, none, true, 0, nullptr},
        {25, {"GNSS_SetAntennaPara"}, true, 0, nullptr},
        {26, none, true, 0, nullptr},
        {27, none, true, 0, nullptr},
        {28, {"GNSS_SerialPortTransferHandle 1"}, true, 0, nullptr},
        {29, {"GNSS_SerialPortTransferHandle 3"}, true, 0, nullptr},
        {30, none, true, 0, nullptr},
        {31, none, true, 0, nullptr},
        {32, none, true, 0, nullptr},
        {33, none, true, 0, nullptr},
        {34, none, true, 0, nullptr},
        {35, {"GNSS_WorkModeHandle mode=0"}, true, 0, nullptr},
        {36, {"Storage_DeviceFormat"}, false, -1, "format emmc failed!"}, // no card mounted
        {37, {"GNSS_OEMCleanRawEph"}, false, 0, nullptr},
        {38, {"Restore_ConfigFileHandle"}, false, 0, nullptr}, // no backup file: state 0
        {41, none, false, 0, nullptr},
        {42, none, false, 0, nullptr},
        {43, {"GNSS_SetCurPosition"}, true, 0, nullptr},
        {44, none, false, 0, nullptr},
        {45, {"SendFresetCommandToOEMBoard", "update_do20"}, false, 0, nullptr},
        {46, none, false, 0, nullptr},
        {47, {"Update_GnssFirmwareHandle"}, false, 0, nullptr},
        {48, none, false, 0, nullptr},
        {49, none, false, 0, nullptr},
        {50, none, false, 0, nullptr},
        {51, none, false, 0, nullptr},
        {52, none, false, 0, nullptr},
        {53, none, true, 0, nullptr},
        {54, {"Record_DeleteFileHandle"}, false, 0, nullptr},
        {55, none, false, 0, nullptr},
        // Radio off, neither base nor rover: only the board's save.
        {56, {"Crale_RadioCtrl 0", "GNSS_Saveconfig"}, true, 0, nullptr},
        {57, {"Restore_Lighttpd_Handle"}, false, 0, nullptr},
        {58, {"GNSS_NtripServerTransferHandle 2", "datalink 0", "GNSS_WorkModeHandle mode=2"}, true, 0, nullptr},
        {59, {"datalink 0", "GNSS_WorkModeHandle mode=2"}, true, 0, nullptr},
        {60, none, true, 0, nullptr},
        {61, none, true, 0, nullptr},
        {62, none, true, 0, nullptr},
        {63, {"board "}, false, 0, "\r\n\r\n\r\n"}, // empty text: a write of length 0
        {64, none, false, 0, nullptr},
        {200, none, false, 0, nullptr},
        {255, none, false, 0, nullptr},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Codes 58 and 59 change the configured mode to single, which would otherwise carry over
        // to the rows that follow.
        Cfg()->WorkMode = ROVER_MODE;
        OperateFake::get().clear();
        testing::internal::CaptureStdout();
        run(c.code);
        std::string out = testing::internal::GetCapturedStdout();
        Calls expected = c.calls;
        if (c.save)
            expected.push_back("save");
        // The sync comes last for every row, even for codes such as 0, 200 and 255 that have no
        // action.
        expected.push_back("shell sync");
        EXPECT_EQ(OperateFake::get().calls(), expected);
        Operate op = mailbox();
        // The entry must be back at 0 whatever the code was, including the unknown ones; the
        // outcome is left in the state alone.
        EXPECT_EQ(op.OperateEntry, 0);
        EXPECT_EQ(op.OperateState, c.state);
        if (c.out != nullptr) {
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        }
    }
    // These two effects lie outside the call log, so they are checked once, after the loop. The
    // fixture starts both at 0, so a 1 comes from the run.
    EXPECT_EQ(Mon()->GetSourceAvailable, 1) << "code 44";
    EXPECT_EQ(flag_upgrade_finish.load(), 1) << "code 45";
}

// The fakes throw in place of not returning, which lets the test see how the mailbox stands at
// that moment: the code is still there and still pending, and neither a save nor a sync has been
// logged.
TEST_F(ExecutorTest, RestartAndShutdownNeverCompleteTheMailbox)
{
    for (int code : {39, 40}) {
        SCOPED_TRACE(code);
        // The first round leaves code 39 pending in the mailbox, so it is emptied by hand before
        // 40 is posted.
        memset(&Mon()->op, 0, sizeof(Operate));
        OperateFake::get().clear();
        ASSERT_EQ(PostMonitorOperate((OPERATE_ENTRY)code), 0);
        EXPECT_THROW(Orvane_OperateHandle(), OperateNeverReturns);
        EXPECT_EQ(OperateFake::get().calls(), Calls{code == 39 ? "Operate_Restart" : "Operate_Shutdown"});
        Operate op = mailbox();
        EXPECT_EQ(op.OperateEntry, code);
        EXPECT_EQ(op.OperateState, OP_EXE);
    }
}

TEST_F(ExecutorTest, NothingPendingMeansNoPass)
{
    // A code without the pending state, and a pending code posted twice.
    Mon()->op.OperateEntry = ENTRY_RESTART_OP;
    // If the executor went by the code alone, it would call the restart fake here and the test
    // would end with its exception.
    Mon()->op.OperateState = 0;
    EXPECT_EQ(Orvane_OperateHandle(), 0);
    EXPECT_TRUE(OperateFake::get().calls().empty());

    // The mailbox holds one operation, so the second post adds nothing to run. The first pass
    // performs it and the second finds nothing pending, which leaves one action, one save and one
    // sync in the log.
    SetMonitorOperate(ENTRY_PPS_OP);
    SetMonitorOperate(ENTRY_PPS_OP);
    Orvane_OperateHandle();
    Orvane_OperateHandle();
    EXPECT_EQ(OperateFake::get().calls(), (Calls{"GNSS_OEMPPSFuncControl", "save", "shell sync"}));
}

// A failed step is a failed operation, and a result is never taken for
// "still running".
TEST_F(ExecutorTest, FailedStepsLeaveAFailedState)
{
    // A row chooses which fakes fail and gives the full log expected, with the save and the sync
    // written out, unlike the rows of the code table.
    struct Case {
        const char *name;
        int code;
        std::map<std::string, int> results;
        uint8_t auto_ip;
        int state;
        Calls calls;
    };
    const Case cases[] = {
        {"mask fails, gateway works", 2, {{"Network_SetNetMask", -1}}, 0, -1,
         {"Network_SetNetMask 0.0.0.0", "Network_SetGateway 0.0.0.0", "save", "shell sync"}},
        {"mask works, gateway fails", 2, {{"Network_SetGateway", -1}}, 0, -1,
         {"Network_SetNetMask 0.0.0.0", "Network_SetGateway 0.0.0.0", "save", "shell sync"}},
        {"IP fails", 1, {{"Network_SetIP", -1}}, 0, -1, {"Network_SetIP 0.0.0.0", "save", "shell sync"}},
        {"DHCP works", 9, {}, 1, 0, {"Network_UDHCPC", "Network_GetNetConfig", "save", "shell sync"}},
        {"DHCP fails: nothing read back", 9, {{"Network_UDHCPC", -1}}, 1, -1,
         {"Network_UDHCPC", "save", "shell sync"}},
        // The data call and the deletion report their outcome elsewhere: the state is 0.
        {"data call fails", 22, {{"DataCall_Handle", -1}}, 0, 0, {"DataCall_Handle", "save", "shell sync"}},
        {"deletion refused", 54, {{"Record_DeleteFileHandle", -1}}, 0, 0,
         {"Record_DeleteFileHandle", "shell sync"}},
        {"web server did not start", 57, {{"Restore_Lighttpd_Handle", -1}}, 0, -1,
         {"Restore_Lighttpd_Handle", "shell sync"}},
        {"format result 2 is not pending", 36, {{"Storage_DeviceFormat", 2}}, 0, -1,
         {"Storage_DeviceFormat", "shell sync"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning the whole map drops the failures of the row before, so each row fails in just
        // the steps it names.
        OperateFake::get().results = c.results;
        OperateFake::get().clear();
        Cfg()->AutoGetIP = c.auto_ip;
        testing::internal::CaptureStdout();
        run(c.code);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(OperateFake::get().calls(), c.calls);
        EXPECT_EQ(mailbox().OperateState, c.state);
        // A poster tells a finished operation from a running one by this state, so a result equal
        // to OP_EXE would leave it waiting for something already over.
        EXPECT_NE(GetMonitorOperateState(), OP_EXE);
    }
}

// The fixture's zeroed configuration lets the actions themselves succeed, so the -1 in the mailbox
// can come only from the save.
TEST_F(ExecutorTest, FailedSaveIsAFailedOperation)
{
    // The save fails (a full /app): the poster reads a failure, never success,
    // and the reason is printed whatever the module's debug level.
    OperateFake::get().results["save"] = -1;
    for (int code : {ENTRY_PPS_OP, ENTRY_SID_OP, ENTRY_NC_OP}) {
        SCOPED_TRACE(code);
        OperateFake::get().clear();
        testing::internal::CaptureStdout();
        run(code);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mailbox().OperateState, -1);
        EXPECT_NE(out.find("configuration not saved"), std::string::npos);
        Calls calls = OperateFake::get().calls();
        // Stops before the next line, whose index size() - 2 would wrap round on a log of fewer
        // than two calls.
        ASSERT_GE(calls.size(), 2u);
        // Second to last means that the sync still runs after a save that failed.
        EXPECT_EQ(calls[calls.size() - 2], "save");
    }
    // An operation without a save is not affected.
    OperateFake::get().clear();
    // This code has no save, so the failure still set in results is not looked up and the state
    // stays 0.
    run(ENTRY_CLEANEPH_OP);
    EXPECT_EQ(mailbox().OperateState, 0);
}

// The state depends on three things together: the result of the erase, whether a card is mounted
// and what is left on it. The fake erases nothing, so a file put there before the run is still
// there when the executor looks.
TEST_F(ExecutorTest, FormatStateIsTheCardsRealState)
{
    struct Case {
        const char *name;
        bool mounted;
        const char *leftover; // a file still on the card, or nullptr
        int format_result;
        int state;
    };
    const Case cases[] = {
        {"mounted and empty", true, nullptr, 0, 0},
        {"hidden entries do not count", true, ".Trashes", 0, 0},
        {"files left", true, "GNSS/0101.vmb", 0, -1},
        {"not mounted", false, nullptr, 0, -1},
        {"erase reported failure", true, nullptr, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each mount is a fresh tmpfs, so unmounting here also throws away the files of the row
        // before.
        unmount_card();
        if (c.mounted) {
            ASSERT_TRUE(mount_card());
        }
        if (c.leftover != nullptr) {
            std::string p = std::string(EMMC_MOUNT_POINT "/") + c.leftover;
            // For "GNSS/0101.vmb" this makes the directory GNSS. For ".Trashes" the part before
            // the last slash is the mount point itself, so the call fails because it exists, and
            // that does no harm.
            mkdir(p.substr(0, p.rfind('/')).c_str(), 0755);
            // The unnamed stream is destroyed at the end of the statement, so the file is written
            // and closed before the operation runs.
            std::ofstream(p) << "x";
        }
        OperateFake::get().results["Storage_DeviceFormat"] = c.format_result;
        testing::internal::CaptureStdout();
        run(ENTRY_FORMAT_OP);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mailbox().OperateState, c.state);
    }
}

TEST_F(ExecutorTest, WebTextGoesToTheBoardTerminated)
{
    // A text that fills the whole field still reaches the board terminated.
    std::string text(600, 'x');
    // The source is longer than the field, so every byte of it becomes 'x' and no terminator is
    // left inside. The board must then get 512 characters, the size of the field, and nothing from
    // the memory behind it.
    memcpy(Mon()->BuffToBoard, text.data(), sizeof(Mon()->BuffToBoard));
    testing::internal::CaptureStdout();
    run(ENTRY_WEB_SENDCMD_OP);
    std::string out = testing::internal::GetCapturedStdout();
    Calls calls = OperateFake::get().calls();
    // Two calls are the board write and the sync: sending a text does not save the configuration.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "board " + std::string(512, 'x'));
    EXPECT_NE(out.find("\r\n\r\n" + std::string(512, 'x') + "\r\n"), std::string::npos);

    OperateFake::get().clear();
    // The field still holds 'x' behind the new terminator. The expected line ends at "\r\n", so
    // the length sent has to come from the terminator and not from the size of the field.
    strcpy((char *)Mon()->BuffToBoard, "log versiona\r\n");
    testing::internal::CaptureStdout();
    run(ENTRY_WEB_SENDCMD_OP);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(OperateFake::get().calls()[0], "board log versiona\r\n");
}

/* ---------------- switch tables ---------------- */

namespace {
// The expected calls of a switch: "datalink N" is checked against the
// configuration too; the work mode left in the configuration is checked.
struct SwitchCase {
    uint8_t enable;      // the operation's switch
    uint8_t mode;        // configured work mode before
    uint8_t other;       // radio: NTRIP server running; NTRIP server: radio enabled
    uint8_t radio_mode;  // radio only: '0' base, '1' rover
    Calls calls;         // before "save", "shell sync"
    int data_link;       // configuration DataLink after (-1: untouched)
    uint8_t mode_after;
};
} // namespace

// Runs the switch operation with the data link marked unset, then checks the
// calls (the operation's own, then the save and "sync"), the data link in the
// configuration and in the link state, and the work mode.
#define run_switch(code, c)                                                                        \
    do {                                                                                            \
        Cfg()->DataLink = 0xEE;                                                                     \
        bt.data_link = 0xEE;                                                                        \
        OperateFake::get().clear();                                                                 \
        run(code);                                                                                  \
        Calls expected_ = (c).calls;                                                                \
        expected_.push_back("save");                                                                \
        expected_.push_back("shell sync");                                                          \
        EXPECT_EQ(OperateFake::get().calls(), expected_);                                           \
        int link_ = (c).data_link < 0 ? 0xEE : (c).data_link;                                       \
        EXPECT_EQ(Cfg()->DataLink, link_);                                                          \
        EXPECT_EQ(bt.data_link.load(), link_) << "the link state's copy";                           \
        EXPECT_EQ(Cfg()->WorkMode, (c).mode_after);                                                 \
    } while (0)

// With a base radio the running NTRIP server decides: if it runs, the data link becomes 3 and the
// mode stays, otherwise the link becomes 0 and rover or station mode drops to single. With a rover
// radio the server does not matter and the link becomes 0. Smart station mode keeps both its link
// and its mode in all four combinations.
TEST_F(ExecutorTest, RadioSwitchedOff)
{
    // Radio base ('0') or rover ('1') x work mode x NTRIP server running.
    const Calls base = {"Crale_RadioCtrl 0", "GNSS_RadioTransferHandle 3"};
    const Calls rover = {"Crale_RadioCtrl 0", "GNSS_CancelRoverMode 3"};
    // Takes the list by value, so base and rover stay as they are for the next row. The board's
    // own save is appended here because it ends each radio switch-off, ahead of the configuration
    // save that run_switch adds.
    auto with = [](Calls c, std::initializer_list<std::string> more) {
        c.insert(c.end(), more);
        c.push_back("GNSS_Saveconfig");
        return c;
    };
    // For example, rover mode with a base radio and no server logs "datalink 0" and then
    // "GNSS_WorkModeHandle mode=2"; with the server running it logs "datalink 3" and the mode is
    // not applied again. Single mode has nowhere to drop to, so only the link is written.
    const SwitchCase cases[] = {
        {0, ROVER_MODE, 0, '0', with(base, {"datalink 0", "GNSS_WorkModeHandle mode=2"}), 0, SINGLE_MODE},
        {0, ROVER_MODE, 1, '0', with(base, {"datalink 3"}), 3, ROVER_MODE},
        {0, STATION_MODE, 0, '0', with(base, {"datalink 0", "GNSS_WorkModeHandle mode=2"}), 0, SINGLE_MODE},
        {0, STATION_MODE, 1, '0', with(base, {"datalink 3"}), 3, STATION_MODE},
        {0, SINGLE_MODE, 0, '0', with(base, {"datalink 0"}), 0, SINGLE_MODE},
        {0, SINGLE_MODE, 1, '0', with(base, {"datalink 3"}), 3, SINGLE_MODE},
        {0, SMART_STATION_MODE, 0, '0', with(base, {}), -1, SMART_STATION_MODE},
        {0, SMART_STATION_MODE, 1, '0', with(base, {}), -1, SMART_STATION_MODE},
        {0, ROVER_MODE, 0, '1', with(rover, {"datalink 0", "GNSS_WorkModeHandle mode=2"}), 0, SINGLE_MODE},
        {0, ROVER_MODE, 1, '1', with(rover, {"datalink 0", "GNSS_WorkModeHandle mode=2"}), 0, SINGLE_MODE},
        {0, STATION_MODE, 0, '1', with(rover, {"datalink 0", "GNSS_WorkModeHandle mode=2"}), 0, SINGLE_MODE},
        {0, SINGLE_MODE, 1, '1', with(rover, {"datalink 0"}), 0, SINGLE_MODE},
        {0, SMART_STATION_MODE, 0, '1', with(rover, {}), -1, SMART_STATION_MODE},
        {0, SMART_STATION_MODE, 1, '1', with(rover, {}), -1, SMART_STATION_MODE},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " server " + std::to_string(c.other) + " radio " +
                     std::string(1, (char)c.radio_mode));
        Cfg()->Uart2.Radio_Enable = 0;
        Cfg()->WorkMode = c.mode;
        Cfg()->RadioInfo.Workmode = c.radio_mode;
        // Starts at 1 so that clearing it for a base radio shows, and so that a rover radio can be
        // seen to leave it alone.
        Cfg()->RadioInfo.RadioDSPara.Switch.Enable = 1;
        Mon()->NtripServerState = c.other;
        run_switch(ENTRY_RADIO_OP, c);
        // A base radio's correction stream is switched off and stored.
        EXPECT_EQ(Cfg()->RadioInfo.RadioDSPara.Switch.Enable, c.radio_mode == '0' ? 0 : 1);
        EXPECT_EQ(mailbox().OperateState, 0);
    }
}

// Switching on sets the link and the mode before the transfer; switching off handles the transfer
// first and then the link. Station mode is not applied again if it is already configured.
// Switching off in smart station mode makes no call of its own, not even the transfer, so just the
// save and the sync remain.
TEST_F(ExecutorTest, NtripServerSwitch)
{
    // Server switch x work mode x radio enabled.
    const SwitchCase cases[] = {
        {1, ROVER_MODE, 0, 0,
         {"datalink 3", "GNSS_WorkModeHandle mode=1", "GNSS_NtripServerTransferHandle 2", "GNSS_Saveconfig"}, 3,
         STATION_MODE},
        {1, SINGLE_MODE, 1, 0,
         {"datalink 3", "GNSS_WorkModeHandle mode=1", "GNSS_NtripServerTransferHandle 2", "GNSS_Saveconfig"}, 3,
         STATION_MODE},
        {1, SMART_STATION_MODE, 0, 0,
         {"datalink 3", "GNSS_WorkModeHandle mode=1", "GNSS_NtripServerTransferHandle 2", "GNSS_Saveconfig"}, 3,
         STATION_MODE},
        {1, STATION_MODE, 0, 0, {"datalink 3", "GNSS_NtripServerTransferHandle 2", "GNSS_Saveconfig"}, 3,
         STATION_MODE},
        {0, STATION_MODE, 0, 0, {"GNSS_NtripServerTransferHandle 2", "datalink 0", "GNSS_WorkModeHandle mode=2"}, 0,
         SINGLE_MODE},
        {0, ROVER_MODE, 0, 0, {"GNSS_NtripServerTransferHandle 2", "datalink 0", "GNSS_WorkModeHandle mode=2"}, 0,
         SINGLE_MODE},
        {0, SINGLE_MODE, 0, 0, {"GNSS_NtripServerTransferHandle 2", "datalink 0"}, 0, SINGLE_MODE},
        // The radio goes on sending base corrections: data link 3, the mode stays.
        {0, STATION_MODE, 1, 0, {"GNSS_NtripServerTransferHandle 2", "datalink 3"}, 3, STATION_MODE},
        {0, SMART_STATION_MODE, 0, 0, {}, -1, SMART_STATION_MODE},
        {0, SMART_STATION_MODE, 1, 0, {}, -1, SMART_STATION_MODE},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE("enable " + std::to_string(c.enable) + " mode " + std::to_string(c.mode) + " radio " +
                     std::to_string(c.other));
        Cfg()->NtripServerUsr.ServerDSPara.Switch.Enable = c.enable;
        Cfg()->Uart2.Radio_Enable = c.other;
        Cfg()->WorkMode = c.mode;
        // A value other than STATION_NULL, so that a reset of the station state can be told from a
        // state left untouched.
        Mon()->StationState = STATION_STARTUP;
        run_switch(ENTRY_NS_OP, c);
        // Entering station mode starts the station afresh.
        bool entered = c.enable == 1 && c.mode != STATION_MODE;
        EXPECT_EQ(Mon()->StationState, entered ? STATION_NULL : STATION_STARTUP);
    }
}

// Switching on silences the board's logs, sends its default commands and sets link 4, then applies
// rover mode unless it is already configured. Switching off sets link 0 and drops rover or station
// mode to single, without a board save. Smart station mode is left alone on switch-off but is
// replaced by rover mode on switch-on.
TEST_F(ExecutorTest, NtripClientSwitch)
{
    // The part shared by the four switch-on rows. The logs have to be cleared before the default
    // commands are sent, and the comparison of the lists checks that order.
    const Calls on = {"board unlogall\r\n", "OEM_DEFAULT_CMD", "datalink 4"};
    auto with = [](Calls c, std::initializer_list<std::string> more) {
        c.insert(c.end(), more);
        return c;
    };
    const SwitchCase cases[] = {
        {1, ROVER_MODE, 0, 0, with(on, {"GNSS_Saveconfig"}), 4, ROVER_MODE},
        {1, STATION_MODE, 0, 0, with(on, {"GNSS_WorkModeHandle mode=0", "GNSS_Saveconfig"}), 4, ROVER_MODE},
        {1, SINGLE_MODE, 0, 0, with(on, {"GNSS_WorkModeHandle mode=0", "GNSS_Saveconfig"}), 4, ROVER_MODE},
        {1, SMART_STATION_MODE, 0, 0, with(on, {"GNSS_WorkModeHandle mode=0", "GNSS_Saveconfig"}), 4, ROVER_MODE},
        {0, ROVER_MODE, 0, 0, {"datalink 0", "GNSS_WorkModeHandle mode=2"}, 0, SINGLE_MODE},
        {0, STATION_MODE, 0, 0, {"datalink 0", "GNSS_WorkModeHandle mode=2"}, 0, SINGLE_MODE},
        {0, SINGLE_MODE, 0, 0, {"datalink 0"}, 0, SINGLE_MODE},
        {0, SMART_STATION_MODE, 0, 0, {}, -1, SMART_STATION_MODE},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE("enable " + std::to_string(c.enable) + " mode " + std::to_string(c.mode));
        Cfg()->NtripClientUsr.ClientEnable = c.enable;
        Cfg()->WorkMode = c.mode;
        run_switch(ENTRY_NC_OP, c);
    }
}

/* ---------------- radio start-up ---------------- */

// Switching the radio on returns at once; the thread waits 3 s, sends the
// radio its settings and posts the work-mode operation, which a later pass runs.
TEST_F(ExecutorTest, RadioOnStartsTheThreadAndReturnsAtOnce)
{
    Cfg()->Uart2.Radio_Enable = 1;
    Cfg()->RadioInfo.Workmode = '0';
    Cfg()->WorkMode = ROVER_MODE;
    // Must be set before the run, because the operation starts the thread, which could otherwise
    // pass its sleep before the test looks.
    OperateFake::get().hold_sleep = true;
    run(ENTRY_RADIO_OP);
    EXPECT_EQ(mailbox().OperateState, 0);
    EXPECT_EQ(Cfg()->DataLink, 1);
    // Proves that the thread has started and reached its wait; without this the log could be read
    // before the thread has done anything.
    ASSERT_TRUE(OperateFake::get().wait_for("sleep 3000"));
    // The pass is over while the thread still waits (its calls may interleave).
    Calls calls = OperateFake::get().calls();
    // The thread may log its sleep before, between or after the calls of the pass. Taking that
    // line out leaves the pass's own calls, whose order is fixed.
    calls.erase(std::remove(calls.begin(), calls.end(), "sleep 3000"), calls.end());
    EXPECT_EQ(calls, (Calls{"Crale_RadioCtrl 1", "datalink 1", "save", "shell sync"}));

    OperateFake::get().release();
    // The mailbox is read straight after this line appears, so the test relies on the thread
    // posting its operation before it saves on the board.
    ASSERT_TRUE(OperateFake::get().wait_for("GNSS_Saveconfig"));
    Operate op = mailbox();
    EXPECT_EQ(op.OperateEntry, ENTRY_WMODE_OP);
    EXPECT_EQ(op.OperateState, OP_EXE);
    OperateFake::get().clear();
    Orvane_OperateHandle();
    // The mode was rover when the radio was switched on; mode=1 shows that the thread changed it
    // to station before this pass applied it.
    EXPECT_EQ(OperateFake::get().calls(), (Calls{"GNSS_WorkModeHandle mode=1", "save", "shell sync"}));
}

// Calls the thread function directly on the test's own thread. With hold_sleep off the fake sleep
// returns at once, so the log is complete when the call comes back and needs no waiting.
TEST_F(ExecutorTest, RadioStartupBase)
{
    struct Case {
        uint8_t mode;
        int err_code;
        Calls calls;
        uint8_t mode_after;
        bool posts;
    };
    const Calls head = {"sleep 3000", "SendConfig2Radio", "GNSS_CancelRoverMode 3"};
    const Calls tail = {"GNSS_RadioTransferHandle 3", "GNSS_Saveconfig"};
    auto mk = [&](std::initializer_list<std::string> mid) {
        Calls c = head;
        c.insert(c.end(), mid);
        c.insert(c.end(), tail.begin(), tail.end());
        return c;
    };
    // Station mode needs no change, so nothing is posted and the board gets no "fix auto". Rover
    // and single mode become station mode. Smart station mode is kept but still posts, and there
    // an Err_Code of 101 or 201 holds back "fix auto"; in single mode 101 makes no difference.
    const Case cases[] = {
        {ROVER_MODE, 0, mk({"board fix auto\r\n"}), STATION_MODE, true},
        {SINGLE_MODE, 101, mk({"board fix auto\r\n"}), STATION_MODE, true},
        {STATION_MODE, 0, mk({}), STATION_MODE, false},
        {SMART_STATION_MODE, 0, mk({"board fix auto\r\n"}), SMART_STATION_MODE, true},
        {SMART_STATION_MODE, 101, mk({}), SMART_STATION_MODE, true},
        {SMART_STATION_MODE, 201, mk({}), SMART_STATION_MODE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " err " + std::to_string(c.err_code));
        // No executor pass runs in this test, so an operation posted for one row would still be in
        // the mailbox at the next and be taken for that row's.
        memset(&Mon()->op, 0, sizeof(Operate));
        // Neither this state nor the switch value 0 set below is what the thread should leave when
        // it acts, so both changes can be seen.
        Mon()->StationState = STATION_STOP;
        Cfg()->RadioInfo.Workmode = '0';
        Cfg()->RadioInfo.RadioDSPara.Switch.Enable = 0;
        Cfg()->WorkMode = c.mode;
        Err_Code = c.err_code;
        OperateFake::get().clear();
        testing::internal::CaptureStdout();
        RadioStart_Thread(nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("RadioStart_Thread id:"), std::string::npos);
        EXPECT_EQ(OperateFake::get().calls(), c.calls);
        EXPECT_EQ(Cfg()->WorkMode, c.mode_after);
        EXPECT_EQ(Cfg()->RadioInfo.RadioDSPara.Switch.Enable, 1);
        // The station state is reset in just the rows that post: the two go together, so that the
        // posted work-mode operation finds the station at its start.
        EXPECT_EQ(Mon()->StationState, c.posts ? STATION_NULL : STATION_STOP);
        Operate op = mailbox();
        EXPECT_EQ(op.OperateEntry, c.posts ? ENTRY_WMODE_OP : 0);
        EXPECT_EQ(op.OperateState, c.posts ? OP_EXE : 0);
    }
}

// The rover side ends in rover mode whatever the mode was, and posts the work-mode operation only
// if that was a change. An enabled NTRIP client has its thread ended after the board's default
// commands and before rover mode is set up on port 3.
TEST_F(ExecutorTest, RadioStartupRover)
{
    struct Case {
        uint8_t mode;
        uint8_t client;
        Calls calls;
        bool posts;
    };
    const Calls head = {"sleep 3000", "SendConfig2Radio", "GNSS_UnlogAll", "OEM_DEFAULT_CMD"};
    const Calls tail = {"GNSS_CancelRoverMode 2", "GNSS_StartupRoverMode 3 0", "GNSS_Saveconfig"};
    auto mk = [&](std::initializer_list<std::string> mid) {
        Calls c = head;
        c.insert(c.end(), mid);
        c.insert(c.end(), tail.begin(), tail.end());
        return c;
    };
    const Case cases[] = {
        {ROVER_MODE, 0, mk({}), false},
        {ROVER_MODE, 1, mk({"DestroyNtripClientThread"}), false},
        {STATION_MODE, 0, mk({}), true},
        {SMART_STATION_MODE, 1, mk({"DestroyNtripClientThread"}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " client " + std::to_string(c.client));
        memset(&Mon()->op, 0, sizeof(Operate));
        Cfg()->RadioInfo.Workmode = '1';
        Cfg()->NtripClientUsr.ClientEnable = c.client;
        Cfg()->WorkMode = c.mode;
        OperateFake::get().clear();
        testing::internal::CaptureStdout();
        RadioStart_Thread(nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(OperateFake::get().calls(), c.calls);
        EXPECT_EQ(Cfg()->WorkMode, ROVER_MODE);
        EXPECT_EQ(mailbox().OperateEntry, c.posts ? ENTRY_WMODE_OP : 0);
    }
}

// A web-side post while the executor runs waits, then runs on the next pass.
TEST_F(ExecutorTest, PostDuringARunWaitsForTheNextPass)
{
    // Keeps the executor inside its action for as long as the test needs, which makes the overlap
    // with the second post certain and not a matter of timing.
    OperateFake::get().hold_sleep = true;
    // The DNS setter takes its time: it sleeps in the fake until released.
    operate_calls.Network_SetNetDNS = [](uint32_t *, uint8_t n) {
        OperateFake::get().record("dns " + std::to_string(n));
        // Goes through the table to the fake sleep, which logs "sleep 1" and then waits for
        // release(), whatever the number of milliseconds.
        operate_calls.sleep_ms(1);
        return 0;
    };
    ASSERT_EQ(PostMonitorOperate(ENTRY_DNS1_OP), 0);
    std::thread executor([] { Orvane_OperateHandle(); });
    // The second post may start only once the executor is inside the action; otherwise it could
    // reach the mailbox before the pass has begun.
    ASSERT_TRUE(OperateFake::get().wait_for("dns 1"));
    std::atomic<bool> posted{false};
    std::thread web([&] {
        PostMonitorOperate(ENTRY_DNS2_OP);
        posted = true;
    });
    // Gives a post that does not wait ample time to return and set the flag. It is far below the
    // 10 s after which the held sleep would end by itself.
    usleep(50 * 1000);
    EXPECT_FALSE(posted.load());
    OperateFake::get().release();
    // The pass has to finish before the waiting post can go in, so the executor is joined first
    // and the mailbox is read after both threads are done.
    executor.join();
    web.join();
    EXPECT_EQ(mailbox().OperateEntry, ENTRY_DNS2_OP);
    // The release is still in force, so the sleep inside the second DNS action returns at once and
    // this pass needs no helper thread.
    Orvane_OperateHandle();
    EXPECT_EQ(OperateFake::get().calls(),
              (Calls{"dns 1", "sleep 1", "save", "shell sync", "dns 2", "sleep 1", "save", "shell sync"}));
}
