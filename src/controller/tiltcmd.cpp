// The tilt commands that the controller and the maintenance port take alike.
#include "controller/tiltcmd.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controller/btsteps.h"
#include "controller/bttilt.h"
#include "controller/command.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/laser.h"
#include "tilt/tiltout.h"

// Carries out each tilt command up to the point where the two ports part ways: words are matched
// in place, numbers are read with field_double, and results go to the fusion library and the board
// through bttilt_calls. The mode, rate, dynamics and fake data switch live in shared globals,
// which other commands here read back. A rate change takes two calls: TiltCmd_RtkRate picks the
// band and stores rtk_freq, then TiltCmd_ApplyRtkRate passes on the returned Hz.
int TiltCmd_WordIs(const char *p, const char *w)
{
    if (p == NULL)
        return 0;
    size_t n = strlen(w);
    // p[n] is read only after n equal characters, so the test never runs past the end of p. With w
    // "on", the text "on\r\n" matches and "only" does not.
    return strncmp(p, w, n) == 0 && (p[n] == '\0' || p[n] == ' ' || p[n] == '\r' || p[n] == '\n');
}

static void write_board(const char *cmd)
{
    bttilt_calls.write_board(cmd, (unsigned)strlen(cmd));
}

int TiltCmd_RodLength(const char *p)
{
    double metres = 0;
    int r = field_double(p, &metres);
    if (r == NUM_END)
        return 0;
    if (r != NUM_READ) {
        printf("set antheight: no rod length in metres, nothing changed\r\n");
        return 0;
    }
    int mm = BtCmd_RodMillimetres(metres);
    if (mm < 0) {
        printf("set antheight: %.3f m out of range, nothing changed\r\n", metres);
        return 0;
    }
    bttilt_calls.rod(mm);
    return mm;
}

int TiltCmd_SurveyModel(const char *w)
{
    if (TiltCmd_WordIs(w, "laser"))
        return LASER;
    if (TiltCmd_WordIs(w, "rod"))
        return ROD;
    return -1;
}

int TiltCmd_SetSurveyModel(const char *w)
{
    int model = TiltCmd_SurveyModel(w);
    // The mode in force is tested too, so naming the current model does nothing and still returns
    // 0.
    if (model == LASER && insrtk_mode == ROD) {
        insrtk_mode = LASER;
        bttilt_calls.laser_model(LASER);
        set_laser_on();
    } else if (model == ROD && insrtk_mode == LASER) {
        insrtk_mode = ROD;
        bttilt_calls.laser_model(ROD);
        InsRTKInfo info;
        memset(&info, 0, sizeof(info));
        GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
        // Keeps the model change and the rod length 100 ms apart.
        plat_sleep_ms(100);
        bttilt_calls.rod((int)info.InsRTKCenterRod);
    }
    return model < 0 ? -1 : 0;
}

int TiltCmd_RtkRate(const char *p)
{
    double x = 0;
    int r = field_double(p, &x);
    if (r == NUM_END)
        return -1;
    if (r != NUM_READ) {
        printf("set rtkfreq: no rate in Hz, rate kept\r\n");
        return -1;
    }
    // A rate falls to the highest board rate its band allows: 7.5 lies between 4.9999 and 9.9999
    // and becomes 5 Hz. NaN fails every comparison and infinity fails the last one, so both end at
    // the message below.
    static const struct {
        double lo, hi;
        RTKFREQUENCY f;
        int hz;
    } bands[] = {{0, 1.9999, RTK_1_HZ, 1},       {1.9999, 4.9999, RTK_2_HZ, 2}, {4.9999, 9.9999, RTK_5_HZ, 5},
                 {9.9999, 19.9999, RTK_10_HZ, 10}, {19.9999, INFINITY, RTK_20_HZ, 20}};
    for (const auto &b : bands) {
        if (x > b.lo && x < b.hi) {
            rtk_freq = b.f;
            return b.hz;
        }
    }
    printf("set rtkfreq: %g Hz in no band, rate kept\r\n", x);
    return 0;
}

void TiltCmd_WriteRtkRate(int hz)
{
    if (hz <= 0)
        return;
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "set rtkfreq %d\r\n", hz);
    write_board(cmd);
}

void TiltCmd_ApplyRtkRate(int hz)
{
    // Before initialisation is over only 5 Hz goes out; another rate just waits in rtk_freq. An hz
    // of 0 writes nothing to the board, but the library still gets the kept rate.
    if (insrtk_init_over != 1 && rtk_freq != RTK_5_HZ)
        return;
    TiltCmd_WriteRtkRate(hz);
    bttilt_calls.rtk_config(rtk_freq, rtk_dyn);
}

void TiltCmd_RtkDynamics(const char *w)
{
    if (TiltCmd_WordIs(w, "air"))
        rtk_dyn = DYNAMICS_AIR;
    else if (TiltCmd_WordIs(w, "foot"))
        rtk_dyn = DYNAMICS_FOOT;
    // Sent for an unknown word as well, with rtk_dyn as it was.
    bttilt_calls.rtk_config(insrtk_init_over == 1 ? rtk_freq.load() : RTK_5_HZ, rtk_dyn);
}

void TiltCmd_Switch(int on, void (*store)(const InsRTKInfo *info))
{
    if (!on)
        set_insrtk_off();
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    // The whole record is read and one field changed, so that store receives the other tilt
    // settings, the rod length among them, as they were.
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    info.InsRTK_sw = on ? 1 : 0;
    store(&info);
    if (on) {
        write_board("tst insrtk on\r\n");
        plat_sleep_ms(200);
        // Sets the board alone; rtk_freq keeps its value.
        write_board("set rtkfreq 5\r\n");
    } else {
        write_board("tst insrtk off\r\n");
    }
    bttilt_calls.ins_event();
}

int TiltCmd_AttitudeThresholds(double heading, double attitude)
{
    // Written as a negated range so that NaN is refused too. 5.05 passes, 5.1 does not.
    if (!(heading > 0 && heading < 5.1 && attitude > 0 && attitude < 5.1)) {
        printf("err!!para out of range!\r\n");
        return 0;
    }
    bttilt_calls.sp_attitude(heading, attitude);
    if (DevTypeNum == TOVIK_DEV)
        bttilt_calls.sp_attitude_laser(heading, attitude);
    printf("SPHeadingt:%lf SPAttTH:%lf\r\n", heading, attitude);
    return 1;
}

void TiltCmd_FastInit(const char *w)
{
    if (TiltCmd_WordIs(w, "on")) {
        bttilt_calls.init_fast(1);
        printf("Insrtk fastinit on!\r\n");
    } else if (TiltCmd_WordIs(w, "off")) {
        bttilt_calls.init_fast(0);
        set_insrtk_poleXY(0.0, 0.0);
        printf("Insrtk fastinit off!\r\n");
    }
}

void TiltCmd_Fake(const char *w)
{
    if (TiltCmd_WordIs(w, "on"))
        INSFake = 1;
    else if (TiltCmd_WordIs(w, "off"))
        INSFake = 0;
}

int TiltCmd_InforText(char *buf, size_t cap)
{
    uint8_t fast = 0;
    double h = 0, a = 0, x = 0, y = 0;
    int rod = 0;
    if (DevTypeNum == TOVIK_DEV)
        bttilt_calls.get_init_fast_laser(&fast, &h, &a);
    else
        bttilt_calls.get_init_fast(&fast, &h, &a);
    Get_insrtk_poleXY(&x, &y);
    bttilt_calls.log_rod(&rod);
    int n = snprintf(buf, cap,
                     "Insrtk Infor:\r\nFast Init:%d\r\nSPHeadingTH:%lf(deg)\r\nSPAttTH:%lf(deg)\r\nPole_X:%lf(m)\r\n"
                     "Pole_Y:%lf(m)\r\nRodLength:%d(mm)\r\n",
                     fast, h, a, x, y, rod);
    // snprintf returns the length the full text needs: 300 with a cap of 256 gives 255, the
    // characters really stored.
    return n < 0 ? 0 : (size_t)n < cap ? n : (int)cap - 1;
}
