// The INS manager with the real fusion library behind it: a surveyor's pole
// routine comes in as the board's frames 2364 and 2365 (sensor counts as the
// board codes them), through the frame check, the conversion and the library,
// to the tilt outputs. Then the board sends frames that carry no reading and
// breaks in its streams: no output may carry a value that is no number, none
// may be valid on a refused frame or on a stale epoch, and every point given
// as valid lies where the simulated rod puts it.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/msg.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/decode.h"
#include "controller/bluetooth.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "frame_encoders.h"
#include "plat_clock.h"
#include "pole_routine.h"
#include "pole_synth.h"
#include "sandbox_root.h"
#include "board/gnssframe.h"
#include "tilt/insrtk.h"
#include "tilt/laser.h"
#include "tilt/tiltout.h"

namespace {

using traj::ld;
using traj::V3;

std::vector<std::string> board_cmds;

int record_board(const char *cmd, unsigned int len)
{
    board_cmds.emplace_back(cmd, len);
    return (int)len;
}

void put(Bytes &b, const void *p, size_t n)
{
    const uint8_t *q = (const uint8_t *)p;
    b.insert(b.end(), q, q + n);
}

void put_i16(Bytes &b, double v, bool bigEndian)
{
    const long c = lround(v);
    const uint16_t u = (uint16_t)(int16_t)(c > 32767 ? 32767 : c < -32768 ? -32768 : c);
    const uint8_t lo = (uint8_t)u, hi = (uint8_t)(u >> 8);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
}

const uint16_t kWeek = 2345;

// A unit as the manager's start-up sees it, and what the simulated pole
// must then be: the product's arms, the IMU's axes, and in laser mode the
// laser's distance.
struct UnitSpec {
    uint32_t family;
    uint8_t module;  // the board's module type: 1 the newer IMU, else the older pair
    PARTNUMBER part;
    IMUMODEL imu;
    const char *gyroAxes, *accAxes;
    bool laser;
};
// No listed family (part number 0), the older IMU pair, rod mode.
const UnitSpec kRodUnit = {NULL_DEV, 0, Crale, SMI130_SCA3300, "UBR", "DFL", false};
// Family 1: the laser pole with the newer IMU, switched to laser mode.
const UnitSpec kLaserUnit = {TOVIK_DEV, 1, Laser, SMI230, "UBR", "UBR", true};

// Frame 2364, one tick per 10 ms. The older pair: accelerometer counts
// big-endian, 2700 per g, gyro counts little-endian, 32.8 per deg/s. The
// newer IMU: both little-endian, 4096 per g and 1/0.0305157 per deg/s.
Bytes imuFrame(const IMU_MEASUREMENT &m, uint32_t fiq, uint8_t module)
{
    Bytes b;
    const uint8_t id = 1;
    const double dt = 0.01;
    const uint32_t period_ns = 10000000;
    put(b, &id, 1);
    put(b, &fiq, 4);
    put(b, &dt, 8);
    put(b, &m.time_tag, 8);
    const bool newer = module == 1;
    for (int i = 0; i < 3; i++)
        put_i16(b, m.acc[i] * (newer ? 4096.0 : 2700.0), !newer);
    b.push_back(newer ? 0x00 : 0x16); // 25 degrees C
    b.push_back(newer ? 0x02 : 0x03);
    for (int i = 0; i < 3; i++)
        put_i16(b, m.gyro[i] / (newer ? 0.030515715593530668 : 1 / 32.8), false);
    b.push_back(2);
    put(b, &period_ns, 4);
    const double ms = isfinite(m.time_tag) ? m.time_tag * 1000.0 : 0.0;
    return enc_binary(INSRTK_ID, b, kWeek, (uint32_t)fmod(fabs(ms), 604800000.0));
}

// Frame 2365: position type 4 (fixed), the epoch's doubles as they are.
Bytes gnssFrame(const GNSS_MEASUREMENT &g, uint32_t fiq)
{
    Bytes b;
    const uint32_t type = 4, period_ns = 10000000;
    const uint8_t dop = 7, sats = 21;
    const double hdop = 0.8;
    put(b, &fiq, 4);
    put(b, &type, 4);
    put(b, &dop, 1);
    put(b, &sats, 1);
    put(b, &hdop, 8);
    put(b, &g.time_tag, 8);
    put(b, g.pos, 24);
    put(b, g.vel, 24);
    static const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++)
        put(b, &g.pos_var[diag[i]], 8);
    for (int i = 0; i < 3; i++)
        put(b, &g.vel_var[diag[i]], 8);
    put(b, &period_ns, 4);
    const double ms = isfinite(g.time_tag) ? g.time_tag * 1000.0 : 0.0;
    return enc_binary(INSRTK_GNSS_ID, b, kWeek, (uint32_t)fmod(fabs(ms), 604800000.0));
}

// What the controller receives of the tilt messages: 5003's validity and
// quality, and the error word of 177 or 178, with the millisecond of the
// output set they belong to.
struct ControllerMsg {
    uint16_t id;
    uint32_t ms;
    uint8_t valid, quality;
    uint16_t error;
};
std::vector<ControllerMsg> controller_msgs;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

int record_controller(uint8_t *msg, int len)
{
    if (len < 28)
        return 0;
    ControllerMsg m{};
    m.id = le16(msg + 4);
    m.ms = (uint32_t)(le16(msg + 16) | (uint32_t)le16(msg + 18) << 16);
    const uint8_t *p = msg + 28;
    if (m.id == M5003DATA_MSGID && len >= 28 + 144) {
        m.valid = p[0];
        m.quality = p[136];
    } else if (m.id == M177DATA_MSGID && len >= 28 + 8) {
        m.error = le16(p + 4);
    } else if (m.id == M178DATA_MSGID && len >= 28 + 16) {
        m.error = le16(p + 8);
    } else {
        return len;
    }
    controller_msgs.push_back(m);
    return len;
}

uint32_t frameMs(double t) { return (uint32_t)fmod(fabs(t * 1000.0), 604800000.0); }

bool outputFinite(const NAVI_STATE_OUT &o)
{
    for (double v : {o.time_tag, o.fiq_time, o.LaserQuality, o.IncAngle, o.TiltDirection,
                     o.DiffPosDistance})
        if (!isfinite(v))
            return false;
    for (const double *v : {o.MeasPointPos, o.Ant2MeasCorrect, o.Ppos, o.PosError, o.pos, o.vel,
                            o.att})
        for (int i = 0; i < 3; i++)
            if (!isfinite(v[i]))
                return false;
    return true;
}

// A change to one kind of frame at one moment (u: seconds after the hand-over).
struct FrameFault {
    const char *name;
    double at;
    char type;
    std::function<void(IMU_MEASUREMENT &, GNSS_MEASUREMENT &)> apply;
};

class LibraryFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        start(kRodUnit);
    }

    void start(const UnitSpec &unit)
    {
        u_ = unit;
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        insrtk_board_write = record_board;
        insrtk_queue_key = 0x7174;
        insrtk_start_sender = 0;
        TiltOutReset();
        tiltout_send = record_controller;
        controller_msgs.clear();
        CmptMsg = M5003Msg = M177Msg = MsgM178 = 0;
        ColibReset();
        memset(&stateOut, 0, sizeof(stateOut));
        memset(&SampleRecord, 0, sizeof(SampleRecord));
        InsrtkFrameReset();
        for (const char *p : {POLE_XY_FILE, SPATH_FILE, GYRO_BIAS_FILE, ACC_BIAS_FILE})
            unlink(p);
        // A 1.8 m rod; tilt output on.
        DevTypeNum = unit.family;
        IS_Q83 = 0;
        OEM_Version_Flag_g = 4;
        uint8_t module = unit.module;
        SetReceiverConfigParaToShareMemory(ENTRY_GNSS_MODULE_TYPE, &module);
        InsRTKInfo info = {0, 1800};
        SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
        // The library keeps its state between the cases: it starts afresh.
        InsRtk_Reset();
        InsrtkManageStart();
        info.InsRTK_sw = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
        if (unit.laser) {
            // The controller's "laser" survey mode, and the laser measuring
            // continuously.
            insrtk_mode = LASER;
            SetINSRTK_LaserModel(LASER);
            new_laser_module = 1;
            laser_upload_data = 2;
            laser_sw = 1;
        } else {
            laser_upload_data = 0;
            laser_sw = 0;
        }
    }

    // The controller asks for 5003 at 1 Hz and for 177 and 178 with every
    // output set.
    static void controllerAsksForStatus()
    {
        M5003Msg = M177Msg = MsgM178 = 1;
        M5003MsgInter = 1;
        M177MsgInter = MsgInterM178 = 0.1;
    }

    void TearDown() override
    {
        tiltout_send = SendMsg2BT;
        if (InsrtkMsgID >= 0)
            msgctl(InsrtkMsgID, IPC_RMID, nullptr);
        InsrtkMsgID = -1;
    }

    UnitSpec u_ = kRodUnit;
    // In laser mode: whether the laser gives no reading at u.
    std::function<bool(double u)> laserOff_;
    // u at which the user swings the pole quickly (Script::swing), and the
    // accelerometer's range in g (0: none).
    double swingAt_ = -1, accRangeG_ = 0;
    static constexpr unsigned kLaserRawMm = 2345;  // the module's reading,
    static constexpr unsigned kLaserMm = 2341;     // less the newer module's 4 mm

    struct Run {
        double finishT = -1, restartT = -1, realignT = -1;
        int nonFinite = 0, validOnFault = 0, validStale = 0, validAfterRestart = 0;
        double worstValidDelta = 0, worstValidDeltaU = 0;
        uint32_t bitsOnFaults = 0;
        double lastValidT = -1;
        V3 lastValidDelta;  // true antenna-to-point vector of the last valid output
        std::vector<double> firstValidAfterFault;  // u, one per fault
        // Millisecond of the first output after the gap that was not valid,
        // and of the first valid one after that.
        uint32_t invalidFromMs = 0, validAgainMs = 0;
        // Each epoch of the working stage: its millisecond and whether it
        // gave a valid point.
        std::vector<std::pair<uint32_t, bool>> epochs;
    };

    // A break in one stream: no frames of that kind over [at, at + len) after
    // the hand-over ('L': no laser readings).
    struct Gap {
        char type = 0;
        double at = 0, len = 0;
    };

    // The routine through the frame path, the faults after the hand-over.
    Run run(const std::vector<FrameFault> &faults, Gap gap, ld maxTime)
    {
        Run r;
        const synth::ProductArms *arms = synth::findArms(u_.part, u_.imu);
        EXPECT_NE(arms, nullptr);
        if (!arms)
            return r;
        const V3 tip(arms->arp[0] / 1000.0L, arms->arp[1] / 1000.0L, arms->arp[2] / 1000.0L - 1.8L);
        synth::Script sc;
        sc.yaw0 = 0.8L;
        ld again = -1, swingFrom = -1;
        sc.again = &again;
        sc.swingFrom = &swingFrom;
        synth::Config c;
        c.axes = u_.gyroAxes;
        c.accAxes = u_.accAxes;
        c.refPos = V3(30.0 * M_PI / 180, 114.0 * M_PI / 180, 50.0);
        c.lvrGnss = V3(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
        synth::PoleSynth s(c, synth::poleAboutTip(sc, tip));
        // Antenna to the measuring point in the body: the rod tip, or in laser
        // mode the spot the bottom laser's beam hits, its distance below the
        // laser along the pole (the beam's mis-angles are 0 on a new unit).
        const V3 laserArm(arms->laser[0] / 1000.0L, arms->laser[1] / 1000.0L,
                          arms->laser[2] / 1000.0L - kLaserMm / 1000.0L);
        const V3 rod = (u_.laser ? laserArm : tip) - c.lvrGnss;

        IMU_MEASUREMENT imu;
        GNSS_MEASUREMENT gnss;
        uint32_t fiq = 1000;
        double lastEpochU = -1;
        size_t pending = 0;  // faults whose first valid output after them is awaited
        bool inGap = false;
        ld epochT = 0;  // of the last good epoch
        while (s.lastTime() < maxTime) {
            const char type = s.next(imu, gnss);
            const ld t = s.lastTime();
            if (type == 'B')
                fiq++;
            const double u = r.finishT > 0 ? (double)t - r.finishT : -1.0;
            bool faulted = false;
            for (const FrameFault &f : faults)
                if (type == f.type && u >= f.at && u < f.at + 0.0099) {
                    f.apply(imu, gnss);
                    faulted = true;
                }
            const bool gapNow = u >= gap.at && u < gap.at + gap.len;
            if (type == gap.type && gapNow) {
                inGap = true;
                continue;
            }
            if (type == gap.type && inGap) {
                inGap = false;
                pending += type == 'M' ? 1 : 0;
            }
            if (faulted)
                pending++;
            // The controller's "swinging" once the static hold is over.
            if (!sc.staticMark(t) && SampleRecord.UsingState == 1) {
                SampleRecord.UsingState = 2;
                SampleRecord.UsingStateFiqCnt = fiq;
            }
            const uint32_t resetsBefore = insrtk_error_resets;
            // A laser distance every tenth sample, stamped with its time.
            if (u_.laser && type == 'B' && fiq % 10 == 0 && isfinite(imu.time_tag) &&
                !(gap.type == 'L' && gapNow) && !(laserOff_ && laserOff_(u)))
                set_laser_data((unsigned)lround(imu.time_tag * 1000.0), kLaserRawMm);
            if (type == 'B' && accRangeG_ > 0)
                for (double &a : imu.acc)
                    a = std::max(-accRangeG_, std::min(accRangeG_, a));
            const Bytes b = type == 'B' ? imuFrame(imu, fiq, u_.module) : gnssFrame(gnss, fiq);
            InsrtkHandleFrame(b.data(), (int)b.size());
            const NAVI_STATE_OUT &o = stateOut;
            if (type == 'M' && !faulted)
                epochT = t;

            if (!outputFinite(o))
                r.nonFinite++;
            if (r.finishT < 0 && o.SINSState == SINSCustomerUse) {
                r.finishT = (double)t;
                if (swingAt_ >= 0)
                    swingFrom = t + swingAt_;
            }
            if (r.finishT < 0)
                continue;
            const double tt = type == 'B' ? imu.time_tag : gnss.time_tag;
            if (gap.type && u >= gap.at && !o.bvalid && r.invalidFromMs == 0 &&
                (gap.type != 'L' || o.PosMode != 6))
                r.invalidFromMs = frameMs(tt);
            if (r.invalidFromMs && !r.validAgainMs && o.bvalid)
                r.validAgainMs = frameMs(tt);
            if (type == 'M' && !faulted)
                r.epochs.emplace_back(frameMs(tt), o.bvalid != 0);
            if (type == 'M' && !faulted)
                lastEpochU = u;
            if (faulted) {
                r.bitsOnFaults |= o.InsRtkErrorState;
                if (o.bvalid)
                    r.validOnFault++;
            }
            if (o.bvalid && lastEpochU >= 0 && u - lastEpochU > 0.6)
                r.validStale++;
            if (insrtk_error_resets != resetsBefore && r.restartT < 0) {
                r.restartT = (double)t;
                again = std::max(t + 1, sc.routineEnd() + 0.5L);
            }
            if (r.restartT > 0 && r.realignT < 0 && o.SINSState == SINSCustomerUse)
                r.realignT = (double)t;
            if (!o.bvalid)
                continue;
            r.lastValidT = (double)t;
            r.lastValidDelta = s.truth(epochT).Cbn * rod;
            if (r.restartT > 0)
                r.validAfterRestart++;
            if (pending > 0 && !faulted) {
                r.firstValidAfterFault.push_back(u);
                pending = 0;
            }
            // Antenna to the tip, east, north, up, at the epoch the point
            // rests on: the rod turned by the true attitude of that time.
            const V3 d = s.truth(epochT).Cbn * rod;
            const double e = sqrt(pow(o.Ant2MeasCorrect[0] - (double)d.x, 2) +
                                  pow(o.Ant2MeasCorrect[1] - (double)d.y, 2) +
                                  pow(o.Ant2MeasCorrect[2] - (double)d.z, 2));
            if (e > r.worstValidDelta) {
                r.worstValidDelta = e;
                r.worstValidDeltaU = u;
            }
        }
        return r;
    }
};

// Frames whose doubles are no reading, one of each kind, 2 s apart, while
// the pole is shaken: each is refused with its bit, no restart, the next
// good frame gives a valid point again; then 3 s without epochs.
TEST_F(LibraryFrames, FramesThatAreNoReading)
{
    const double kNaN = NAN, kInf = INFINITY;
    const std::vector<FrameFault> faults = {
        {"ImuNanTimeTag", 2.0, 'B', [=](IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) { i.time_tag = kNaN; }},
        {"ImuTimeTag1e12", 4.0, 'B', [=](IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) { i.time_tag = 1e12; }},
        {"GnssHeight1e300", 6.0, 'M', [=](IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) { g.pos[2] = 1e300; }},
        {"GnssNanLatitude", 8.0, 'M', [=](IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) { g.pos[0] = kNaN; }},
        {"GnssInfVelocity", 10.0, 'M', [=](IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) { g.vel[1] = kInf; }},
        {"GnssNanTimeTag", 12.0, 'M', [=](IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) { g.time_tag = kNaN; }},
        {"GnssNanVariance", 14.0, 'M', [=](IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) { g.pos_var[0] = kNaN; }},
    };
    // Then the board sends no epochs for 3 s.
    controllerAsksForStatus();
    const Run r = run(faults, {'M', 16.0, 3.0}, 75.0L);
    ASSERT_GT(r.finishT, 0) << "the routine through the frames never reached the working stage";
    EXPECT_EQ(r.nonFinite, 0);
    EXPECT_EQ(r.validOnFault, 0);
    EXPECT_EQ(r.validStale, 0);
    EXPECT_TRUE(r.bitsOnFaults & ERROR_IMUDATA_UNUSABLE) << std::hex << r.bitsOnFaults;
    EXPECT_TRUE(r.bitsOnFaults & ERROR_GNSSDATA_UNUSABLE) << std::hex << r.bitsOnFaults;
    EXPECT_FALSE(r.bitsOnFaults & (ERROR_GYRO_OUTRANGE | ERROR_ACC_OUTRANGE))
        << std::hex << r.bitsOnFaults;
    // What the controller received while no epoch came: 5003 not valid with
    // quality 99, an error word that gives that reason and claims no sensor
    // beyond its range; valid again with the next good epoch. Anywhere in
    // the working stage, a 5003 that is not valid says quality 99.
    ASSERT_GT(r.invalidFromMs, 0u);
    ASSERT_GT(r.validAgainMs, r.invalidFromMs);
    int m5003InGap = 0, m177InGap = 0, validAfter = 0;
    for (const ControllerMsg &m : controller_msgs) {
        const bool inGap = m.ms >= r.invalidFromMs && m.ms < r.validAgainMs;
        if (m.id == M5003DATA_MSGID) {
            m5003InGap += inGap ? 1 : 0;
            if (inGap) {
                EXPECT_EQ(m.valid, 0) << m.ms;
            }
            if (!m.valid) {
                EXPECT_EQ(m.quality, 99) << m.ms;
            }
            if (m.ms >= r.validAgainMs && m.valid && m.quality <= 3)
                validAfter++;
        } else if (m.id == M177DATA_MSGID && inGap) {
            m177InGap++;
            EXPECT_TRUE(m.error & ERROR_GNSSDATA_UNUSABLE) << std::hex << m.error;
            EXPECT_FALSE(m.error & (ERROR_GYRO_OUTRANGE | ERROR_ACC_OUTRANGE)) << std::hex << m.error;
        }
    }
    EXPECT_GE(m5003InGap, 2);
    EXPECT_GE(m177InGap, 20);
    EXPECT_GT(validAfter, 0);
    // A dropped frame leaves the states sound: no restart, no prompt.
    EXPECT_LT(r.restartT, 0);
    EXPECT_EQ(insrtk_error_resets, 0u);
    ASSERT_EQ(r.firstValidAfterFault.size(), faults.size() + 1);
    for (size_t k = 0; k < faults.size(); k++)
        EXPECT_LT(r.firstValidAfterFault[k], faults[k].at + 0.5) << faults[k].name;
    EXPECT_LT(r.firstValidAfterFault.back(), 19.5);
    EXPECT_LT(r.worstValidDelta, 0.05) << "at u = " << r.worstValidDeltaU;
}

// A 0.6 s break in the IMU frames: the points during the break are invalid,
// the manager restarts the library when the samples come back, and the
// routine once more brings valid points that lie where the rod is.
TEST_F(LibraryFrames, ImuBreakRestartsAndAlignsAgain)
{
    const Run r = run({}, {'B', 2.0, 0.6}, 140.0L);
    ASSERT_GT(r.finishT, 0) << "the routine through the frames never reached the working stage";
    EXPECT_EQ(r.nonFinite, 0);
    EXPECT_EQ(r.validStale, 0);
    EXPECT_EQ(insrtk_error_resets, 1u);
    ASSERT_GT(r.restartT, 0);
    EXPECT_GE(r.restartT - r.finishT, 2.6);
    ASSERT_GT(r.realignT, 0) << "no working stage after the restart";
    EXPECT_LT(r.realignT - std::max(r.restartT + 1.0, 57.0), r.finishT + 5.0);
    EXPECT_GT(r.validAfterRestart, 1000);
    EXPECT_LT(r.worstValidDelta, 0.05) << "at u = " << r.worstValidDeltaU;
}

// A quick swing in the working stage (45 degrees out and back, 0.4 s each
// way) with an accelerometer whose range ends at 6 g: the samples it cuts
// off leave the attitude doubtful, the manager restarts the library once and
// the routine once more brings valid points that lie where the rod is.
TEST_F(LibraryFrames, ClippedQuickSwingRestartsAndAlignsAgain)
{
    swingAt_ = 2.0;
    accRangeG_ = 6.0;
    const Run r = run({}, {}, 140.0L);
    ASSERT_GT(r.finishT, 0) << "the routine through the frames never reached the working stage";
    EXPECT_EQ(r.nonFinite, 0);
    EXPECT_EQ(insrtk_error_resets, 1u);
    ASSERT_GT(r.restartT, 0);
    EXPECT_GE(r.restartT - r.finishT, swingAt_);
    EXPECT_LT(r.restartT - r.finishT, swingAt_ + 0.8);
    ASSERT_GT(r.realignT, 0) << "no working stage after the restart";
    EXPECT_LT(r.realignT - std::max(r.restartT + 1.0, 57.0), r.finishT + 5.0);
    EXPECT_GT(r.validAfterRestart, 1000);
    EXPECT_LT(r.worstValidDelta, 0.05) << "at u = " << r.worstValidDeltaU;
}

// The laser pole in laser mode, the laser giving no reading for a second
// every 3.3 s in the working stage: after an epoch without a valid point no
// 5003 is marked valid until an epoch gives a valid point again (its record
// keeps the last point's values until the 5003 goes out, once a second).
TEST_F(LibraryFrames, LaserPointInvalidIsNeverSentAsValid)
{
    start(kLaserUnit);
    controllerAsksForStatus();
    laserOff_ = [](double u) { return u >= 4.0 && u < 24.0 && fmod(u - 4.0, 3.3) < 1.0; };
    const Run r = run({}, {}, 50.0L);
    ASSERT_GT(r.finishT, 0) << "the routine through the frames never reached the working stage";
    int whileInvalid = 0, valid = 0, invalidEpochs = 0;
    for (const auto &e : r.epochs)
        invalidEpochs += e.second ? 0 : 1;
    for (const ControllerMsg &m : controller_msgs) {
        if (m.id != M5003DATA_MSGID)
            continue;
        // The last epoch at or before the output set the 5003 belongs to.
        const auto after = std::upper_bound(r.epochs.begin(), r.epochs.end(),
                                            std::make_pair(m.ms, true));
        if (after == r.epochs.begin())
            continue;
        if (!std::prev(after)->second) {
            whileInvalid++;
            EXPECT_EQ(m.valid, 0) << "5003 of ms " << m.ms << " after the invalid epoch of ms "
                                  << std::prev(after)->first;
        }
        valid += m.valid;
    }
    EXPECT_GT(invalidEpochs, 10);
    EXPECT_GE(whileInvalid, 3);
    EXPECT_GT(valid, 10);
}

// The laser pole in laser mode: a routine through the frames with the laser
// measuring, then the point the controller's "$GNCLC" sentence carries: the
// vector from the antenna to the laser's spot turned by the pole's true
// attitude, and the laser's distance less the module's offset.
TEST_F(LibraryFrames, LaserPointOnTheControllerSentence)
{
    start(kLaserUnit);
    const Run r = run({}, {}, 62.0L);
    ASSERT_GT(r.finishT, 0) << "the routine through the frames never reached the working stage";
    EXPECT_EQ(r.nonFinite, 0);
    EXPECT_EQ(r.validStale, 0);
    EXPECT_LT(r.restartT, 0);
    ASSERT_GT(r.lastValidT, 60.0) << "no valid laser point at the end";
    // The spot lies 2.5 m from the antenna: a tenth of a degree is 4 mm.
    EXPECT_LT(r.worstValidDelta, 0.05) << "at u = " << r.worstValidDeltaU;

    // The sentence's fields once the manager has the working stage.
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.fix_status = 4;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    Get2364MsgFlag_CLC = 1;
    char buf[512];
    EncodeGNCLC(123456.5, buf);
    double n = 0, e = 0, h = 0, dist = 0;
    int mode = 0, state = 0, note = 0, valid = 0;
    ASSERT_EQ(sscanf(buf, "$GNCLC,123456.50,%d,%d,%d,%d,%lf,%lf,%lf,%*f,%*f,%*f,%*f,%lf,", &mode,
                     &state, &note, &valid, &n, &e, &h, &dist),
              8)
        << buf;
    EXPECT_EQ(mode, 2) << buf;
    EXPECT_EQ(state, 40) << buf;
    EXPECT_EQ(valid, 1) << buf;
    const V3 &d = r.lastValidDelta;
    EXPECT_NEAR(n, (double)d.y, 0.03) << buf;
    EXPECT_NEAR(e, (double)d.x, 0.03) << buf;
    EXPECT_NEAR(h, (double)d.z, 0.03) << buf;
    EXPECT_DOUBLE_EQ(dist, kLaserMm / 1000.0) << buf;
}

}  // namespace
