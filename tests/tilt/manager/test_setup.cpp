// Start-up of the INS manager: the library calls by device family, IMU and tilt
// files, and the board commands, in order.
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include "core/sharememory.h"
#include "manager_fixture.h"
#include "tilt/insrtk.h"

typedef std::vector<std::string> Lines;

// Runs start-up with stdout captured, so a test can examine the printed text through `out` or
// leave it out. The result is the library calls the stub has recorded, in order. The record is not
// cleared here, so a test that wants only the start-up calls must begin with an empty one.
static Lines run_start(std::string *out = nullptr)
{
    testing::internal::CaptureStdout();
    InsrtkManageStart();
    std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return stub.texts();
}

TEST_F(ManagerTest, LibraryAndBoardSetUpByFamilyModuleAndVariant)
{
    // family, q83 and module are the inputs given to unit(); the rest is what start-up must
    // produce. In the table, module 1 gives imu=1 and makes the second axis code equal to the
    // first: family 2 goes from RFU,RBU to RFU,RFU. For family 4, q83 changes part from 7 to 9.
    struct Case {
        int family, q83;
        uint8_t module;
        Lines family_calls; // between the rate set-up and the fast-initialisation switch
        const char *configure;
        unsigned char version;
    };
    const Case cases[] = {
        {1, 0, 0, {"SetINSRTK_LaserModel(2)", "INSRTKInitFast_Laser(1)"},
         "INSRTKConfigure(n=0x333,part=2,imu=0,gnss=0,survey=0,UBR,DFL,DEG,G,bias=0,0,0/0,0,0)", 4},
        {1, 0, 1, {"SetINSRTK_LaserModel(2)", "INSRTKInitFast_Laser(1)"},
         "INSRTKConfigure(n=0x333,part=2,imu=1,gnss=0,survey=0,UBR,UBR,DEG,G,bias=0,0,0/0,0,0)", 4},
        {2, 0, 0, {"SetINSRTK_LaserModel(0)"},
         "INSRTKConfigure(n=0x333,part=4,imu=0,gnss=0,survey=0,RFU,RBU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {2, 0, 1, {"SetINSRTK_LaserModel(0)"},
         "INSRTKConfigure(n=0x333,part=4,imu=1,gnss=0,survey=0,RFU,RFU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {3, 0, 0, {"SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"},
         "INSRTKConfigure(n=0x333,part=6,imu=0,gnss=0,survey=0,RFU,FLD,DEG,G,bias=0,0,0/0,0,0)", 4},
        {3, 0, 1, {"SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"},
         "INSRTKConfigure(n=0x333,part=6,imu=1,gnss=0,survey=0,RFU,RFU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {4, 0, 0, {"SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"},
         "INSRTKConfigure(n=0x333,part=7,imu=0,gnss=0,survey=0,RFU,RBU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {4, 1, 0, {"SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"},
         "INSRTKConfigure(n=0x333,part=9,imu=0,gnss=0,survey=0,RFU,RBU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {4, 1, 1, {"SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"},
         "INSRTKConfigure(n=0x333,part=9,imu=1,gnss=0,survey=0,RFU,RFU,DEG,G,bias=0,0,0/0,0,0)", 4},
        {0, 0, 0, {},
         "INSRTKConfigure(n=0x333,part=0,imu=0,gnss=0,survey=0,UBR,DFL,DEG,G,bias=0,0,0/0,0,0)", 2},
        {0, 0, 1, {},
         "INSRTKConfigure(n=0x333,part=0,imu=1,gnss=0,survey=0,UBR,UBR,DEG,G,bias=0,0,0/0,0,0)", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " q83 " + std::to_string(c.q83) +
                     " module " + std::to_string(c.module));
        // googletest runs SetUp once per test, not once per row. The whole-list comparisons below
        // need each row to begin without the calls and board commands of the row before.
        SetUp();
        unit(c.family, c.q83, c.module);
        // The expected list is a fixed head, the family calls and a common tail: 1 + 2 + 9 = 12
        // calls for family 1, 10 for family 0. The tail ends with laser model 0 for every family,
        // so family 1 selects model 2 first and finishes on 0.
        Lines want = {"RTKConfigforINSRTK(2,2)"};
        want.insert(want.end(), c.family_calls.begin(), c.family_calls.end());
        Lines tail = {"INSRTKInitFast(0)", c.configure, "ShakeRotationTHConfigure(4,4,5)",
                      "INSRTKFreeAlignment(1)", "SPAttitudeTHConfigure(2.8,1.8)",
                      "SPAttitudeTH_LaserConfigure(2.8,1.8)", "RTKConfigforINSRTK(2,2)",
                      "SetINSRTK_LaserModel(0)", "CenteringRodConfigure(1800)"};
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(run_start(), want);
        EXPECT_EQ(INSSRTK_VER, c.version);
        EXPECT_EQ(insrtk_mode, ROD);
        EXPECT_EQ(InsRTKInit_ok, 1);
        EXPECT_EQ(SampleRecord.UsingState, 1u);
        // Comparing whole vectors also fixes the order and the repeated rtkfreq command. Module 1
        // adds its three commands after the common ones.
        Lines cmds = {"tst insrtk on\r\n", "set rtkfreq 5\r\n", "set rtkfreq 5\r\n"};
        if (c.module == 1) {
            cmds.push_back("insrtk imurawdata 2\r\n");
            cmds.push_back("insrtk gnssrawdata 2\r\n");
            cmds.push_back("inscontrol disable\r\n");
        }
        EXPECT_EQ(board_cmds, cmds);
        InsRTKInfo info;
        GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
        EXPECT_EQ(info.InsRTK_sw, 0u); // tilt output off until a command
    }
}

TEST_F(ManagerTest, QueueIsPrivateToTheProgram)
{
    // The mode given to msgget counts only when a queue is created. Removing the existing queue
    // makes sure the permissions read below come from this start-up.
    msgctl(InsrtkMsgID, IPC_RMID, nullptr);
    run_start();
    ASSERT_GE(InsrtkMsgID, 0);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(InsrtkMsgID, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
}

// Builds two 64-byte blocks, each beginning with a double in native byte order and otherwise zero:
// x at offset 0, y at 64. `rec` must have room for 128 bytes.
static void pole_records(double x, double y, uint8_t *rec)
{
    memset(rec, 0, 128);
    memcpy(rec, &x, 8);
    memcpy(rec + 64, &y, 8);
}

TEST_F(ManagerTest, PoleOffsetFileDecidesFastInitialisation)
{
    struct Case {
        const char *name;
        int bytes; // -1: no file
        double x, y;
        Lines calls;
        const char *print;
    };
    // The short file still holds both doubles, since y ends at byte 72, so its length alone must
    // cause the rejection. A complete record with x = 0.0000005 is treated as no offset.
    const Case cases[] = {
        {"missing", -1, 0, 0, {"INSRTKInitFast(0)"}, "get Pole_X&Pole_Y err\r\n"},
        {"short", 100, 0.02, 0.01, {"INSRTKInitFast(0)"}, "get Pole_X&Pole_Y err\r\n"},
        {"within 1e-6", 128, 0.0000005, 0, {"INSRTKInitFast(0)"}, nullptr},
        {"offset", 128, 0.02, 0, {"Pole_XYConfig(1,0.02,0)", "INSRTKInitFast(1)"},
         "Pole_X:0.020000\r\nPole_Y:0.000000\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clears the offset held by the program, so the zeros expected further down cannot be
        // spoiled by an earlier value.
        set_insrtk_poleXY(0, 0);
        if (c.bytes >= 0) {
            uint8_t rec[128];
            pole_records(c.x, c.y, rec);
            // Writing fewer bytes than the record holds makes the short file. The check above
            // keeps -1 from becoming a huge size_t.
            write_file(POLE_XY_FILE, rec, (size_t)c.bytes);
        }
        std::string out;
        Lines calls = run_start(&out);
        // The pole calls stand between the rate set-up and INSRTKConfigure.
        Lines got;
        // rfind with position 0 is a prefix test. The opening bracket keeps INSRTKInitFast_Laser
        // out of the match.
        for (const auto &s : calls)
            if (s.rfind("INSRTKInitFast(", 0) == 0 || s.rfind("Pole_XYConfig", 0) == 0)
                got.push_back(s);
        EXPECT_EQ(got, c.calls);
        if (c.print) {
            EXPECT_NE(out.find(c.print), std::string::npos) << out;
        }
        // Two expected calls mark the row whose offset is accepted; only there may the values be
        // printed and read back as non-zero.
        EXPECT_EQ(out.find("Pole_X:") != std::string::npos, c.calls.size() == 2);
        // Starting from -1 exposes a getter that leaves its outputs untouched.
        double x = -1, y = -1;
        Get_insrtk_poleXY(&x, &y);
        EXPECT_EQ(x, c.calls.size() == 2 ? c.x : 0.0);
        EXPECT_EQ(y, c.calls.size() == 2 ? c.y : 0.0);
        struct stat st;
        EXPECT_EQ(stat(POLE_XY_FILE, &st), 0); // created when missing
    }
}

TEST_F(ManagerTest, ThresholdAndBiasFilesReachTheConfiguration)
{
    double th[2] = {2.0, 1.25};
    write_file(SPATH_FILE, th, sizeof(th));
    const char gyro[] = "SmoothedGyroBias:0.001500\r\n";
    const char acc[] = "SmoothedAccBias:-0.002000,0.003000\r\n";
    write_file(GYRO_BIAS_FILE, gyro, strlen(gyro));
    write_file(ACC_BIAS_FILE, acc, strlen(acc));
    Lines calls = run_start();
    // Guards the fixed indexes below. Without a threshold file, INSRTKConfigure is at index 3 for
    // this family; here it moves to 4.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[2], "SPAttitudeTHConfigure(2,1.25)");
    // The gyro value lands in the third place of the first triple, the two accelerometer values in
    // the first two places of the second.
    EXPECT_EQ(calls[4],
              "INSRTKConfigure(n=0x333,part=4,imu=0,gnss=0,survey=0,RFU,RBU,DEG,G,"
              "bias=0,0,0.0015/-0.002,0.003,0)");

    // Out of range thresholds are not applied; with free alignment off the
    // defaults come instead.
    th[0] = 5.1;
    th[1] = 1.0;
    write_file(SPATH_FILE, th, sizeof(th));
    // With the record emptied, the exact comparison below also shows that the rejected file caused
    // no library call.
    stub.clear();
    EXPECT_EQ(SetSPAttitudeTHConfigureByFile(), -1);
    SetInsrtkFreeAligmentSw(0);
    EXPECT_EQ(stub.texts(), (Lines{"SPAttitudeTHConfigure(1.3,1.5)",
                                   "SPAttitudeTH_LaserConfigure(1.3,1.5)"}));
}
