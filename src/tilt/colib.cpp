// Calibration state shown to the controller, the one-time actions of reaching
// the working stage, the INS restart and the error word of messages 177/178.
#include <atomic>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "controller/btreply.h"
#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "util/common.h"

IMUSensorState IMUSenSt = {0, 0, -1};
unsigned int insrtk_error_resets;

// One-shot latch for working_stage_actions(). It is set at start, by a record with SINSState 0 and
// by ColibReset(), and cleared by the first record in SINSCustomerUse.
static int working_armed = 1;
// Counts of the records seen in the shaking and the rotating state. They wrap at 256, so they are
// compared as 8-bit values.
static uint8_t shkState, rotState;
// A flag rather than a count: several requests made before the next frame end in one restart.
static std::atomic<int> reset_posted;
static uint64_t last_error_reset_ms;
// Tells whether last_error_reset_ms holds a real time. Without it, an error soon after the clock's
// zero would be held back as if a restart had just happened.
static int error_reset_done;

static void working_stage_actions(void)
{
    // Indexed by rtk_freq itself, so RTK_1_HZ to RTK_20_HZ must stay numbered 0 to 4 in this
    // order. A value outside that range falls back to 5 Hz.
    static const int hz[] = {1, 2, 5, 10, 20};
    char cmd[32];
    int f = rtk_freq >= RTK_1_HZ && rtk_freq <= RTK_20_HZ ? hz[rtk_freq] : 5;
    snprintf(cmd, sizeof(cmd), "set rtkfreq %d\r\n", f);
    insrtk_board_write(cmd, (unsigned int)strlen(cmd));
    RTKConfigforINSRTK(rtk_freq, rtk_dyn);
    if (insrtk_mode == LASER)
        return;
    uint8_t fast = 0;
    double h, a;
    GetInitFastConfig(&fast, &h, &a);
    if (fast)
        return;
    // Opened before the offset is known to be valid, so an empty file may be left behind.
    // apply_pole_file() takes its short read as "no offset".
    int fd = open(POLE_XY_FILE, O_RDWR | O_CREAT, 0666);
    uint8_t valid = 0;
    double x = 0, y = 0;
    GetPole_XYforSave(&valid, &x, &y);
    if (valid == 1) {
        // The layout must match apply_pole_file(), which reads two 64-byte records: x starts at
        // byte 0 and y at byte 64, with zeros between. Writing at offset 0 replaces the old pair
        // in place.
        uint8_t rec[128];
        memset(rec, 0, sizeof(rec));
        memcpy(rec, &x, 8);
        memcpy(rec + 64, &y, 8);
        if (fd >= 0 && pwrite(fd, rec, sizeof(rec), 0) != (ssize_t)sizeof(rec))
            printf("Pole_XY.ini write failed\r\n");
        printf("\r\nwrite GetPole_X :%lf GetPole_Y;%lf\r\n", x, y);
        INSRTKInitFast(1);
        send_INS_FASTINIT_event_msg();
        set_insrtk_poleXY(x, y);
        if (fd >= 0)
            fsync(fd);
        SystemCallExe("cp /app/Pole_XY.ini /usrdata/appback/ -rf");
        beep_up(400, 14, 1);
        // The backup is a file of its own that the fsync() above does not cover, hence the syncs
        // after the copy.
        sync();
        SystemCallExe("sync");
        sync();
        SystemCallExe("sync");
        plat_sleep_ms(100);
    } else {
        printf("\r\nwrite Pole_XY_valid err:%d------\r\n", valid);
    }
    if (fd >= 0)
        close(fd);
}

// Turns the library's alignment state into ColibStat: -1 for not running, 0 to 3 during alignment,
// 4 in the working stage. A state not listed here leaves the previous value standing.
void configColibState(NAVI_STATE_OUT *out)
{
    if (IMUUsingStat != 1) {
        IMUSenSt.ColibStat = -1;
        return;
    }
    switch (out->SINSState) {
    case 0:
        IMUSenSt.ColibStat = -1;
        working_armed = 1;
        break;
    case SINSStaticAlignment:
        IMUSenSt.ColibStat = 0;
        break;
    case SINSCoarseAlignment:
        IMUSenSt.ColibStat = 3;
        break;
    case SINSDynamicAlignment:
        switch (out->DynamicAlignmentState) {
        case 0:
            shkState = rotState = 0;
            IMUSenSt.ColibStat = 2;
            break;
        case DynamicAlignmentShakingBackAndForth:
            shkState++;
            // The cast matters: rotState + 1 is computed as int, so 255 + 1 would give 256 and
            // never match a wrapped shkState of 0. With shkState 1 and rotState 0 the first
            // shaking record matches and gives 3.
            if ((uint8_t)(rotState + 1) == shkState)
                IMUSenSt.ColibStat = 3;
            break;
        case DynamicAlignmentRotating90Degrees:
            rotState++;
            if (rotState == shkState)
                IMUSenSt.ColibStat = 3;
            break;
        default:
            break;
        }
        // In laser mode the shake and rotate counts have no say: dynamic alignment shows 3
        // throughout.
        if (insrtk_mode == LASER)
            IMUSenSt.ColibStat = 3;
        break;
    case SINSCustomerUse:
        IMUSenSt.ColibStat = 4;
        insrtk_init_over = 1;
        if (working_armed) {
            // reset_now() does not arm the latch again; that takes a later record with SINSState
            // 0.
            working_armed = 0;
            working_stage_actions();
        }
        break;
    default:
        break;
    }
}

int IsResetErrorState(const NAVI_STATE_OUT *out)
{
    uint32_t e = out->InsRtkErrorState;
    // After a long break in the IMU samples the attitude is unknown: the
    // library never clears that bit itself, so only a restart brings the
    // output back.
    if (e & (ERROR_GYRO_OUTRANGE | ERROR_HEADING_INITIALFAILED | ERROR_CENTERINGROD_LENGTH |
             ERROR_MISALIGNMENTANGLE | ERROR_MISALIGNMENTANGLE_CHANGE | ERROR_IMUDATA_LONGGAP))
        return 1;
    // A specific force beyond the accelerometer's range is a sample the
    // sensor cut off: in the working stage the attitude integrated through
    // it is as doubtful as after a rate beyond the gyro's range.
    if ((e & ERROR_ACC_OUTRANGE) && out->SINSState == SINSCustomerUse)
        return 1;
    // Unstable RTK calls for a restart only before the working stage. The comparison needs the
    // alignment states to be numbered below SINSCustomerUse.
    return (e & ERROR_RTK_UNSTABLE) && out->SINSState < SINSCustomerUse ? 1 : 0;
}

// Restarts the library and then hands it again what InsrtkManageStart() had set, since ConfigInfo
// outlives the restart. It belongs on the INS thread; other threads go through insrtk_reset().
static void reset_now(void)
{
    InsRtk_Reset();
    INSRTKConfigure(&ConfigInfo);
    insrtk_init_over = 0;
    IMUSenSt.ColibStat = -1;
    StopCalibration_Angle_flag();
    SetLaserAngleByConfig();
    insrtk_board_write("set rtkfreq 5\r\n", 15);
    RTKConfigforINSRTK(RTK_5_HZ, rtk_dyn);
    double x, y;
    Get_insrtk_poleXY(&x, &y);
    // An offset within a millionth of zero on both axes counts as none. With x = 0 and y = 0.002
    // the fast start is still used.
    if (x > -1e-6 && x < 1e-6 && y > -1e-6 && y < 1e-6) {
        INSRTKInitFast(0);
    } else {
        INSRTKInitFast(1);
        Pole_XYConfig(1, x, y);
    }
    SetINSRTK_LaserModel(insrtk_mode);
    SetInsrtkFreeAligmentSw(1);
}

// While no INS thread is bound, insrtk_on_ins_thread() returns true and the restart runs at once
// in the caller.
void insrtk_reset(void)
{
    if (insrtk_on_ins_thread())
        reset_now();
    else
        reset_posted = 1;
}

void insrtk_reset_pending(void)
{
    if (reset_posted.exchange(0))
        reset_now();
}

void CheckStateOutStatus(NAVI_STATE_OUT *out)
{
    GNCLCInfo clc;
    memset(&clc, 0, sizeof(clc));
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    if (IsResetErrorState(out)) {
        // The notification is published before the time limit is checked, so it stays up even
        // while a restart is held back.
        clc.Notification = 1;
        SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
        // A library that raises the bit again at once must not restart the INS
        // (and the board's rate) on every record.
        uint64_t now = plat_monotonic_ms();
        if (error_reset_done && now - last_error_reset_ms < INSRTK_RESET_MIN_MS)
            return;
        error_reset_done = 1;
        last_error_reset_ms = now;
        insrtk_error_resets++;
        if (freeins_dbug == 1) {
            printf("InsRtkErrorState:%d\r\n", (int)out->InsRtkErrorState);
            printf("***Insrtk reset!*** (%u)\r\n", insrtk_error_resets);
        }
        reset_now();
    } else {
        clc.Notification = 0;
        SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
    }
}

// Only the low 16 bits of the library's error word go out. The attitude bit is added once
// initialisation is over and the quality switch of the current mode is set.
uint16_t ReDefInsErrorState(unsigned int error_state)
{
    uint16_t code = (uint16_t)error_state;
    if (insrtk_init_over == 1 && ((insrtk_mode == ROD && RodQualitySwitchFlag) ||
                                  (insrtk_mode == LASER && LaserQualitySwitchFlag)))
        code |= ERROR_ATTITUDE;
    return code;
}

void ColibReset(void)
{
    IMUSenSt.ColibStat = -1;
    working_armed = 1;
    shkState = rotState = 0;
    reset_posted = 0;
    error_reset_done = 0;
    insrtk_error_resets = 0;
}
