// Work modes, the base position, the stream handlers, the smart base and the
// start-up's single commands, compared byte for byte with what reaches the board.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "board/decode.h"
#include "board/gnss.h"
#include "link_fixture.h"
#include "core/sharememory.h"
#include "net/netmanage.h"

namespace {

const std::string kCancel = "unlogall com3\r\nfix none\r\n";
// Serial-port setting 2 on board port com3, requested again after a cancel.
const std::string kSp2 = "com com3 115200\r\ncom com3 115200\r\n"
                         "log com3 gpgga ontime 1.00\r\nlog com3 gprmc ontime 1.00\r\n";
// The command is expected twice in a row, and the comparison is byte for byte, so sending a single
// copy would fail.
const std::string kCompass = "interfacemode com2 compass compass on\r\n"
                             "interfacemode com2 compass compass on\r\n";

// The fix text is "latitude longitude height" in decimal degrees and metres, already formatted
// with eight decimals; it is inserted unchanged.
std::string station(const char *fix)
{
    return std::string("set appscene refstation\r\nundulation user 0\r\nfix position ") + fix +
           "\r\nsaveconfig\r\n";
}

// Angles are in the NMEA ddmm.mmmm form: 3955.2 means 39 degrees 55.2 minutes. Available is 3 for
// this form; tests that pass signed decimal degrees give 0 for both letters and overwrite
// Available with 1 or 2.
Coordinates nmea_pos(double lon, char ew, double lat, char ns, double h)
{
    Coordinates c;
    memset(&c, 0, sizeof(c));
    c.Longitude = lon;
    c.LonDirection = (uint8_t)ew;
    c.Latitude = lat;
    c.LatDirection = (uint8_t)ns;
    c.Elevation = h;
    c.Available = 3;
    return c;
}

// A GGA record at 39 55.2 N, 116 20.5 E, 50 m above the geoid (-8.5 m).
GGAInfo gga_at(uint8_t fix, uint16_t sats)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.latitude = 3955.2;
    gga.latdir = 'N';
    gga.longitude = 11620.5;
    gga.londir = 'E';
    gga.altitude = 50.0;
    gga.undulation = -8.5f;
    gga.fix_status = fix;
    gga.fix_satellite = sats;
    return gga;
}

class WorkModeTest : public ::testing::Test {
protected:
    // The segments and globals outlive a single test, so each test starts by resetting them. The
    // pipe is emptied last, so a test sees only the bytes it caused.
    void SetUp() override
    {
        std::string why;
        if (!link_shared_memory(&why))
            GTEST_SKIP() << why;
        link_default_config(OrvaneConfig.para);
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        memset(OrvaneGNSS.para, 0, sizeof(*OrvaneGNSS.para));
        Err_Code = 0;
        OEM_Version_Flag_g = 0;
        port.take();
    }
    uint8_t station_state()
    {
        uint8_t s = 0;
        GetMonitorParaFromShareMemory(ENTRY_STATION_STATE, &s);
        return s;
    }
    void set_station_state(uint8_t s) { SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &s); }
    ReceiverConfig *cfg() { return OrvaneConfig.para; }
    // As a member it is built before SetUp and destroyed after TearDown, so the program's port is
    // a fresh pipe for the whole of each test.
    PipePort port;
};

// Every row fixes the mode, the station state and the last error, then checks both the bytes sent
// and the state left behind. Note the difference between the two base modes: a plain base goes
// from STATION_NULL to STATION_STARTUP once started, while the smart base sends the same bytes and
// keeps STATION_NULL.
TEST_F(WorkModeTest, EachModeAndStationStateSendsItsSequence)
{
    struct Case {
        const char *name;
        uint8_t mode, state;
        int err;
        std::string sent;
        uint8_t state_after;
    };
    // From the position stored for each row: 39 + 55.2 / 60 = 39.92 and 116 + 20.5 / 60 =
    // 116.34166667. The height passes through as 50.
    const std::string base = kCompass + station("39.92000000 116.34166667 50.00000000");
    const Case cases[] = {
        {"rover", ROVER_MODE, STATION_NULL, 0, kCancel + kSp2, STATION_STOP},
        {"single", SINGLE_MODE, STATION_STARTUP, 0, kCancel + kSp2 + kCompass, STATION_STOP},
        {"base, start asked", STATION_MODE, STATION_NULL, 0, base, STATION_STARTUP},
        {"base, started", STATION_MODE, STATION_STARTUP, 0, "", STATION_STARTUP},
        {"base, stop", STATION_MODE, STATION_STOP, 0, kCancel + kSp2, STATION_STOP},
        {"smart base, refused login", SMART_STATION_MODE, STATION_NULL, -301, "set autotobase on\r\n", STATION_NULL},
        {"smart base, radio station", SMART_STATION_MODE, STATION_NULL, -996, "set autotobase on\r\n", STATION_NULL},
        {"smart base, position known", SMART_STATION_MODE, STATION_NULL, 0, base, STATION_NULL},
        {"smart base, waiting", SMART_STATION_MODE, STATION_STARTUP, 0, kCancel + kSp2, STATION_STARTUP},
        {"smart base, off", SMART_STATION_MODE, STATION_STOP, 0, "", STATION_STOP},
        {"unknown mode", 7, STATION_NULL, 0, "", STATION_NULL},
    };
    for (const Case &c : cases) {
        cfg()->WorkMode = c.mode;
        // Stored again for every row because starting a base clears the position's Available mark;
        // without this only the first base row would send a fix.
        cfg()->StationPos = nmea_pos(11620.5, 'E', 3955.2, 'N', 50.0);
        set_station_state(c.state);
        Err_Code = c.err;
        GNSS_WorkModeHandle();
        // take() also drains the pipe, so a row that fails does not spill its bytes into the next
        // one.
        EXPECT_EQ(port.take(), c.sent) << c.name;
        EXPECT_EQ(station_state(), c.state_after) << c.name;
    }
}

// Covers how each stored form becomes the fix command, and that a position is used once: a
// successful start clears Available but leaves the coordinates, so a second start without a new
// position returns -1.
TEST_F(WorkModeTest, BasePositionFormsAndConsumption)
{
    struct Case {
        const char *name;
        Coordinates pos;
        double h;
        std::string fix;
    };
    // Decimal degrees carry the hemisphere in the sign, so both direction bytes are 0 and -33.5
    // must reach the board without the degrees-and-minutes conversion.
    Coordinates signed_pos = nmea_pos(151.2, 0, -33.5, 0, 12.25);
    signed_pos.Available = 1;
    Coordinates cloud = signed_pos;
    // The row using this passes an offset of 1.5, which is added to the stored height: 12.25 + 1.5
    // = 13.75.
    cloud.Available = 2;
    const Case cases[] = {
        {"north-east", nmea_pos(11620.5, 'E', 3955.2, 'N', 50.0), 0.0, "39.92000000 116.34166667 50.00000000"},
        {"south-west", nmea_pos(11620.5, 'W', 3955.2, 'S', 50.0), 0.0, "-39.92000000 -116.34166667 50.00000000"},
        {"decimal degrees", signed_pos, 0.0, "-33.50000000 151.20000000 12.25000000"},
        {"cloud, height offset", cloud, 1.5, "-33.50000000 151.20000000 13.75000000"},
    };
    for (const Case &c : cases) {
        cfg()->StationPos = c.pos;
        EXPECT_EQ(GNSS_StartupStationMode(c.h), 0) << c.name;
        EXPECT_EQ(port.take(), station(c.fix.c_str())) << c.name;
        Coordinates after;
        GetReceiverConfigParaFromShareMemory(ENTRY_STATION_POS, &after);
        EXPECT_EQ(after.Available, 0) << c.name;
        EXPECT_EQ(after.Latitude, c.pos.Latitude) << c.name;
    }
    // Nothing stored: nothing sent, the board stays as it was.
    EXPECT_EQ(GNSS_StartupStationMode(0.0), -1);
    EXPECT_EQ(port.take(), "");
}

TEST_F(WorkModeTest, StreamHandlersByPortAndType)
{
    RadioMsg &radio = cfg()->RadioInfo;
    radio.RadioDSPara.Switch = {1, RTCM32_DS_TYPE};
    // A negative interval is a period in seconds, so -3 is requested as "ontime 3.00". A row whose
    // last field is 0, like 1084 below, is left out of both the log and the unlog commands.
    radio.RadioDSPara.RTCM32[0] = {1005, -3, 0, 1};
    radio.RadioDSPara.RTCM32[3] = {1074, 1, 0, 1};
    radio.RadioDSPara.RTCM32[4] = {1084, 1, 0, 0};
    DiffDSPara &ns = cfg()->NtripServerUsr.ServerDSPara;
    ns.Switch = {1, RTCM32_DS_TYPE};
    ns.RTCM32[1] = {1074, 1, 0, 1};

    // These five calls name ports or settings the handlers do not accept. One take() after them
    // shows that none wrote anything before returning -1.
    EXPECT_EQ(GNSS_RadioTransferHandle(2), -1);
    EXPECT_EQ(GNSS_NtripServerTransferHandle(3), -1);
    EXPECT_EQ(unlogall_gprs_send_cmd(1), -1);
    EXPECT_EQ(GNSS_SerialPortTransferHandle(0), -1);
    EXPECT_EQ(GNSS_SerialPortTransferHandle(4), -1);
    EXPECT_EQ(port.take(), "");

    EXPECT_EQ(GNSS_RadioTransferHandle(3), 20);
    EXPECT_EQ(port.take(), "log com3 rtcm1005b ontime 3.00\r\nlog com3 rtcm1074b ontime 1.00\r\n");
    // Switching the stream off keeps its rows and type, and the handler then walks the same rows
    // to send an unlog for each, still returning 20.
    radio.RadioDSPara.Switch.Enable = 0;
    EXPECT_EQ(GNSS_RadioTransferHandle(3), 20);
    EXPECT_EQ(port.take(), "unlog com3 rtcm1005b\r\nunlog com3 rtcm1074b\r\n");
    radio.RadioDSPara.Switch.Type = NMEA_DS_TYPE;  // not a correction group
    EXPECT_EQ(GNSS_RadioTransferHandle(3), -1);
    EXPECT_EQ(port.take(), "");

    EXPECT_EQ(GNSS_NtripServerTransferHandle(2), 20);
    EXPECT_EQ(port.take(), "log com2 rtcm1074b ontime 1.00\r\n");
    // The stream is still enabled here, so this call unlogs its rows whatever the switch says.
    EXPECT_EQ(unlogall_gprs_send_cmd(2), 20);
    EXPECT_EQ(port.take(), "unlog com2 rtcm1074b\r\n");

    // The baud rate is sent, twice, even though the setting's stream is disabled.
    EXPECT_EQ(GNSS_SerialPortTransferHandle(1), 0);  // setting 1: switched off, no rows
    EXPECT_EQ(port.take(), "com com1 9600\r\ncom com1 9600\r\n");
    EXPECT_EQ(GNSS_SerialPortTransferHandle(2), 0);  // setting 2 drives com2 as well
    EXPECT_EQ(port.take(), "com com2 115200\r\ncom com2 115200\r\n"
                           "log com2 gpgga ontime 1.00\r\nlog com2 gprmc ontime 1.00\r\n");
    // Setting 3 takes its stream from COM[1] as well, which is why changing that entry makes the
    // call below fail. An unsupported type stops it before even the baud rate is sent.
    cfg()->COM[1].COMDSPara.Switch.Type = 11;
    EXPECT_EQ(GNSS_SerialPortTransferHandle(3), -1);
    EXPECT_EQ(port.take(), "");
}

TEST_F(WorkModeTest, DefaultLogsAndPowerOnSettings)
{
    const std::string six = "log gpgga ontime 1\r\nlog gpgga ontime 1\r\nlog gprmc ontime 1\r\n"
                            "log satmsgb ontime 2\r\nlog bestposb ontime 1\r\nlog REFSTATIONb ontime 5\r\n";
    // The PPP log needs both conditions: with Board_PPP_stat set, version flag 7 still gives only
    // the six default logs, while 8 adds rtkpppmess.
    OEM_Version_Flag_g = 7;
    cfg()->BoardPPP.Board_PPP_stat = 1;
    OEM_DEFAULT_CMD();
    EXPECT_EQ(port.take(), six);
    OEM_Version_Flag_g = 8;
    OEM_DEFAULT_CMD();
    EXPECT_EQ(port.take(), six + "log rtkpppmess ontime 1\r\n");

    OEM_Version_Flag_g = 0;
    // Mode 3 sends no quality level, yet the settings are still saved, so saveconfig is expected
    // in every row.
    const struct {
        uint8_t mode;
        std::string sent;
    } levels[] = {{1, "rtkqualitylevel safe\r\n"}, {2, "rtkqualitylevel normal\r\n"},
                  {3, ""}, {4, "rtkqualitylevel quick\r\n"}};
    for (const auto &l : levels) {
        cfg()->RtkFixMode = l.mode;
        GNSSPowerOnConfig();
        EXPECT_EQ(port.take(), l.sent + "saveconfig\r\n") << (int)l.mode;
    }
    // Only 1 selects 32; both 0 and 2 give 59.
    OEM_rtkdeadreckon(1);
    OEM_rtkdeadreckon(0);
    OEM_rtkdeadreckon(2);
    EXPECT_EQ(port.take(), "set rtkdeadreckon 32\r\nset rtkdeadreckon 59\r\nset rtkdeadreckon 59\r\n");
    // The three calls are compared as one string, so their order counts as well as their text.
    GNSS_OEMVersionLog();
    GNSSLogOemVersion();
    GNSS_UnlogAll();
    EXPECT_EQ(port.take(), "log versiona\r\nlog versiona\r\nlog oemversion\r\nunlogall\r\n");
}

// The rebuild is driven by the ENTRY_DSPARA_UPDATE flag in the monitor segment: clear, the handler
// returns 0 and sends nothing; set, it sends the com2 requests and clears the flag, so one change
// causes one rebuild.
TEST_F(WorkModeTest, DataStreamRebuildOnlyWhenFlagged)
{
    EXPECT_EQ(GNSS_DSParaSampleUpdateHandle(NULL), -1);
    EXPECT_EQ(GNSS_DSParaSampleUpdateHandle(&OrvaneConfig), 0);
    EXPECT_EQ(port.take(), "");
    uint8_t flag = 1;
    SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &flag);
    EXPECT_EQ(GNSS_DSParaSampleUpdateHandle(&OrvaneConfig), 0);
    EXPECT_EQ(port.take(), "log com2 gpgga ontime 1.00\r\nlog com2 gpzda ontime 1.00\r\n");
    GetMonitorParaFromShareMemory(ENTRY_DSPARA_UPDATE, &flag);
    EXPECT_EQ(flag, 0);
}

// A position needs an accepted fix status and at least four satellites: status 1 fails with 3
// satellites and passes with 4, while statuses 0 and 6 fail even with 12.
TEST_F(WorkModeTest, CurrentPositionOnlyFromAFix)
{
    const struct {
        uint8_t fix;
        uint16_t sats;
        int result;
    } cases[] = {{0, 12, -1}, {6, 12, -1}, {1, 0, -1}, {1, 3, -1}, {1, 4, 0}, {4, 14, 0}, {7, 12, 0}};
    for (const auto &c : cases) {
        // Cleared before each row so that Available still being 0 after a refusal proves this call
        // stored nothing, rather than showing a leftover from an earlier row.
        memset(&OrvaneMonitor.para->CurPosition, 0, sizeof(Coordinates));
        GGAInfo gga = gga_at(c.fix, c.sats);
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
        EXPECT_EQ(GNSS_SetCurPosition(), c.result) << (int)c.fix << " " << c.sats;
        Coordinates cur;
        GetMonitorParaFromShareMemory(ENTRY_CUR_POS, &cur);
        if (c.result != 0) {
            EXPECT_EQ(cur.Available, 0);
            continue;
        }
        EXPECT_EQ(cur.Available, 3);
        EXPECT_EQ(cur.Longitude, 11620.5);
        EXPECT_EQ(cur.LonDirection, 'E');
        EXPECT_EQ(cur.Latitude, 3955.2);
        EXPECT_EQ(cur.LatDirection, 'N');
        // The stored height is above the ellipsoid: altitude plus undulation, 50.0 + (-8.5) =
        // 41.5.
        EXPECT_DOUBLE_EQ(cur.Elevation, 41.5);
    }
}

// Stands in for the main thread's executor: takes every posted operation.
class Executor {
public:
    Executor()
    {
        // Started in the constructor body, after all members exist, because the thread uses stop_
        // and ops_ at once.
        th_ = std::thread([this] {
            while (!stop_) {
                Operate op;
                if (GetMonitorOperate(&op) == 0 && op.OperateState == OP_EXE && op.OperateEntry != 0) {
                    // Recorded before the state becomes OP_COMPLETE, so anyone who sees the
                    // mailbox idle can rely on the operation being in the list.
                    ops_.push_back(op.OperateEntry);
                    ClearMonitorOperate();
                    SetMonitorOperateState(OP_COMPLETE);
                }
                usleep(1000);
            }
        });
    }
    ~Executor() { stop(); }
    // The operations taken, once the mailbox is idle.
    std::vector<int> ops()
    {
        // Waits up to about a second for the last posted operation to be taken. Stopping straight
        // away could end the thread before it saw that operation.
        for (int i = 0; i < 1000 && GetMonitorOperateState() == OP_EXE; i++)
            usleep(1000);
        // ops_ has no lock; joining the thread first is what makes reading it here free of a race.
        stop();
        return ops_;
    }

private:
    // Runs twice when ops() was called, once there and once from the destructor; the joinable()
    // check makes the second call harmless.
    void stop()
    {
        stop_ = true;
        if (th_.joinable())
            th_.join();
    }
    // Atomic because the test thread sets it while the executor thread polls it.
    std::atomic<bool> stop_{false};
    std::vector<int> ops_;
    std::thread th_;
};

// Runs the set-up three times: without a fix, where mode, position and port must stay untouched;
// with a fix, where everything is configured and two operations are posted in order; and with a
// cloud position, which is accepted although the board has no fix.
TEST_F(WorkModeTest, SmartBaseNeedsAPositionFix)
{
    GGAInfo gga = gga_at(0, 0);
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);  // no fix yet
    {
        // The inner block joins the executor before the checks that follow, so nothing else
        // touches the shared state while they read it.
        Executor ex;
        EXPECT_EQ(Set_SmartBase_station(), -1);
        EXPECT_TRUE(ex.ops().empty());
    }
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(cfg()->StationPos.Available, 0);
    EXPECT_EQ(port.take(), "");

    gga.fix_status = 4;
    gga.fix_satellite = 14;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    // Starting from STATION_STOP makes the STATION_NULL expected below a real change made by the
    // set-up.
    set_station_state(STATION_STOP);
    {
        Executor ex;
        EXPECT_EQ(Set_SmartBase_station(), 0);
        EXPECT_EQ(ex.ops(), (std::vector<int>{ENTRY_WMODE_OP, ENTRY_RADIO_OP}));
    }
    EXPECT_EQ(cfg()->WorkMode, SMART_STATION_MODE);
    EXPECT_EQ(station_state(), STATION_NULL);
    EXPECT_EQ(cfg()->StationPos.Available, 3);
    EXPECT_EQ(cfg()->StationPos.Longitude, 11620.5);
    EXPECT_EQ(cfg()->Uart2.Radio_Enable, 1);
    const DiffDSPara &r = cfg()->RadioInfo.RadioDSPara;
    EXPECT_EQ(cfg()->RadioInfo.Workmode, '0');
    EXPECT_EQ(r.Switch.Enable, 1);
    EXPECT_EQ(r.Switch.Type, RTCM32_DS_TYPE);
    // Expected interval of each RTCM32 row, by index. Zero marks a row that must stay unavailable;
    // any other value means the row is on. Negative values are periods in seconds, except -128,
    // which the start-up test shows being requested as "onchanged".
    const int8_t want[13] = {-3, 0, -128, 0, -128, 0, -128, 0, -128, -128, -10, 0, -3};
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(r.RTCM32[i].Interval, want[i]) << i;
        EXPECT_EQ(r.RTCM32[i].Available, want[i] != 0 ? 1 : 0) << i;
    }
    // Only the first command is compared: its 18 characters plus CR and LF make 20. take() still
    // empties the pipe, so the work-mode check below sees just its own bytes.
    EXPECT_EQ(port.take().substr(0, 20), "log gpgga ontime 1\r\n");  // the default logs

    // The executor's run of the work mode then starts the base from it, at
    // the height above the ellipsoid.
    GNSS_WorkModeHandle();
    EXPECT_EQ(port.take(), kCompass + station("39.92000000 116.34166667 41.50000000"));

    // A position from the cloud needs no fix of the board's own.
    gga.fix_status = 0;
    // With fix status 0 the board's own position would be refused, as in the first run, so success
    // here can only come from the cloud position.
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    Coordinates cloud = nmea_pos(151.2, 0, -33.5, 0, 12.0);
    cloud.Available = 2;
    SetMonitorParaToShareMemory(ENTRY_CUR_POS, &cloud);
    {
        Executor ex;
        EXPECT_EQ(Set_SmartBase_station(), 0);
        // Called for its waiting and stopping; the list itself was already checked in the previous
        // run.
        ex.ops();
    }
    EXPECT_EQ(cfg()->StationPos.Available, 2);
    EXPECT_EQ(cfg()->StationPos.Latitude, -33.5);
}

// The second pass starts with the radio and the NTRIP stream already off, yet expects the same
// operation and the same bytes, so tearing down twice must work and still send the unlog commands.
TEST_F(WorkModeTest, SmartBaseTearDown)
{
    set_radio_trans();
    cfg()->Uart2.Radio_Enable = 1;
    DiffDSPara &ns = cfg()->NtripServerUsr.ServerDSPara;
    ns.Switch = {1, RTCM32_DS_TYPE};
    ns.RTCM32[1] = {1074, 1, 0, 1};
    const struct {
        // Of the two codes, -301 is reset to 0 by the tear-down, while -2 has to survive it.
        int err, after;
    } codes[] = {{-301, 0}, {-2, -2}};
    for (const auto &c : codes) {
        Err_Code = c.err;
        {
            Executor ex;
            Shutdown_SmartBase_station();
            EXPECT_EQ(ex.ops(), std::vector<int>{ENTRY_RADIO_OP});
        }
        EXPECT_EQ(Err_Code, c.after);
        EXPECT_EQ(cfg()->RadioInfo.RadioDSPara.Switch.Enable, 0);
        EXPECT_EQ(cfg()->RadioInfo.RadioDSPara.Switch.Type, RTCM32_DS_TYPE);
        EXPECT_EQ(cfg()->Uart2.Radio_Enable, 0);
        EXPECT_EQ(ns.Switch.Enable, 0);
        // Order matters: the NTRIP server's rows are unlogged on com2 before com3 is cancelled and
        // serial setting 2 is requested again.
        EXPECT_EQ(port.take(), "unlog com2 rtcm1074b\r\n" + kCancel + kSp2);
    }
}

// Uses points whose answer is known without the full formula: on the equator the distance from the
// centre is a plus the height, at a pole it is b plus the height. Angles are in radians, lengths
// in metres.
TEST(Pos2Ecef, KnownPoints)
{
    // The semi-major and semi-minor axes of the WGS 84 ellipsoid.
    const double a = 6378137.0, b = 6356752.314245179;
    const struct {
        double lat, lon, h, x, y, z;
    } pts[] = {
        {0, 0, 0, a, 0, 0},
        {0, M_PI / 2, 100, 0, a + 100, 0},
        {M_PI / 2, 0, 0, 0, 0, b},
        {-M_PI / 2, 1.0, 10, 0, 0, -(b + 10)},
    };
    for (const auto &p : pts) {
        double pos[3] = {p.lat, p.lon, p.h}, r[3];
        pos2ecef(pos, r);
        // A tolerance is needed because M_PI / 2 is rounded: its cosine is about 6e-17, which
        // leaves some 4e-10 m where the exact answer is 0.
        EXPECT_NEAR(r[0], p.x, 1e-6);
        EXPECT_NEAR(r[1], p.y, 1e-6);
        EXPECT_NEAR(r[2], p.z, 1e-6);
    }
}

}  // namespace
