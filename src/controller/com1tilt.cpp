// Maintenance commands of the tilt compensation and the laser: rod length,
// survey model, RTK rate and dynamics for the fusion library, the tilt switch,
// fast initialisation thresholds and pole offsets (kept in /app), counts,
// position check, free alignment, the tilt manager's test hooks and trace file,
// and the laser's version.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DR_IF.h"
#include "board/gnss.h"
#include "controller/btreply.h"
#include "controller/btsteps.h"
#include "controller/com1cmd.h"
#include "controller/command.h"
#include "core/config.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"
#include "util/common.h"

#define SPATH_FILE "/app/spath.ini"
#define POLE_XY_FILE "/app/Pole_XY.ini"
// Largest pole offset the fusion library takes, metres (exclusive).
#define POLE_XY_LIMIT_M 0.101

// The text n characters behind the start of the match, or NULL when the line
// ends before it.
static const char *behind(const char *at, size_t n)
{
    return strnlen(at, n) < n ? NULL : at + n;
}

static int line_ends_at(const char *p)
{
    return *p == '\0' || *p == '\r' || *p == '\n';
}

static void store_tilt(const InsRTKInfo *t)
{
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, t);
    os_save_config_file();
}

static int write_file_whole(const char *path, const void *data, size_t n)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("%s: %s\r\n", path, strerror(errno));
        return -1;
    }
    int ok = write(fd, data, n) == (ssize_t)n;
    sync();
    plat_sleep_ms(100);
    close(fd);
    sync();
    plat_sleep_ms(100);
    return ok ? 0 : -1;
}

static int set_antheight(const char *at)
{
    double m;
    int r = field_double(behind(at, 14), &m);
    if (r == NUM_END)
        return 1;
    if (r != NUM_READ) {
        printf("set antheight: no rod length in metres, nothing changed\r\n");
        return 1;
    }
    int mm = BtCmd_RodMillimetres(m);
    InsRTKInfo t;
    memset(&t, 0, sizeof(t));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
    if (mm > 0) {
        CenteringRodConfigure(mm);
        t.InsRTKCenterRod = (uint32_t)mm;
        store_tilt(&t);
    }
    return 1;
}

static int set_insmode(const char *at)
{
    const char *w = at + 12;
    if (strncmp(w, "laser", 5) == 0 && insrtk_mode == ROD) {
        insrtk_mode = LASER;
        SetINSRTK_LaserModel(LASER);
        set_laser_on();
    } else if (strncmp(w, "rod", 3) == 0 && insrtk_mode == LASER) {
        insrtk_mode = ROD;
        SetINSRTK_LaserModel(ROD);
        InsRTKInfo t;
        memset(&t, 0, sizeof(t));
        GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
        plat_sleep_ms(100);
        CenteringRodConfigure((int)t.InsRTKCenterRod);
    }
    return 1;
}

static int set_rtkfreq(const char *at)
{
    double x;
    int r = field_double(behind(at, 12), &x);
    if (r == NUM_END)
        return 1;
    if (r != NUM_READ) {
        printf("set rtkfreq: no rate in Hz, rate kept\r\n");
        return 1;
    }
    int hz = 0;
    if (x > 0 && x < 1.9999) {
        rtk_freq = RTK_1_HZ, hz = 1;
    } else if (x > 1.9999 && x < 4.9999) {
        rtk_freq = RTK_2_HZ, hz = 2;
    } else if (x > 4.9999 && x < 9.9999) {
        rtk_freq = RTK_5_HZ, hz = 5;
    } else if (x > 9.9999 && x < 19.9999) {
        rtk_freq = RTK_10_HZ, hz = 10;
    } else if (x > 19.9999) {
        rtk_freq = RTK_20_HZ, hz = 20;
    }
    printf("rtk_freq :%d rtk_dyn:%d\r\n", (int)rtk_freq, (int)rtk_dyn);
    if (insrtk_init_over == 1 || rtk_freq == RTK_5_HZ) {
        if (hz != 0) {
            char cmd[32];
            int n = snprintf(cmd, sizeof(cmd), "set rtkfreq %d\r\n", hz);
            GNSS_WriteCMDToOEM(cmd, (unsigned)n);
        }
        RTKConfigforINSRTK(rtk_freq, rtk_dyn);
    }
    return 1;
}

static int rtkdynamics(const char *at)
{
    const char *w = at + 12;
    if (strncmp(w, "air", 3) == 0)
        rtk_dyn = DYNAMICS_AIR;
    else if (strncmp(w, "foot", 4) == 0)
        rtk_dyn = DYNAMICS_FOOT;
    RTKConfigforINSRTK(insrtk_init_over == 1 ? rtk_freq.load() : RTK_5_HZ, rtk_dyn);
    return 1;
}

static int check_quality(const char *order, const char *at)
{
    const char *p = at + strlen("set insrtk check quality time ");
    (void)order;
    float v;
    int r = field_float(p, &v);
    if (r == NUM_READ) {
        check_quality_time = v;
        printf("check_quality_time = %.02f\r\n", (double)check_quality_time);
    } else if (r != NUM_END) {
        printf("set insrtk check quality time: no time in seconds, nothing changed\r\n");
    }
    return 0;
}

static int tilt_switch(int on)
{
    if (!on)
        set_insrtk_off();
    InsRTKInfo t;
    memset(&t, 0, sizeof(t));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
    t.InsRTK_sw = (uint32_t)on;
    store_tilt(&t);
    if (on) {
        GNSS_WriteCMDToOEM("tst insrtk on\r\n", 15);
        plat_sleep_ms(200);
        GNSS_WriteCMDToOEM("set rtkfreq 5\r\n", 15);
    } else {
        GNSS_WriteCMDToOEM("tst insrtk off\r\n", 16);
    }
    send_INS_event_msg();
    return 1;
}

static int spath(const char *at)
{
    // A threshold that cannot be read is 0, and so out of range.
    double v[2] = {0, 0};
    int got = 0;
    int r = field_doubles(behind(at, 17), v, 2, &got);
    if (got == 0 && r != NUM_UNFIT) {
        printf("SPAttitudeTHConfigure failed!\r\n");
        return 1;
    }
    if (r == NUM_UNFIT || !(v[0] > 0 && v[0] < 5.1 && v[1] > 0 && v[1] < 5.1)) {
        printf("err!!para out of range!\r\n");
        return 1;
    }
    SPAttitudeTHConfigure(v[0], v[1]);
    if (DevTypeNum == TOVIK_DEV)
        SPAttitudeTH_LaserConfigure(v[0], v[1]);
    // Only thresholds the library took are kept for the next start.
    uint8_t on;
    double h, a;
    if (DevTypeNum == TOVIK_DEV)
        GetInitFast_LaserConfig(&on, &h, &a);
    else
        GetInitFastConfig(&on, &h, &a);
    if (h != v[0] || a != v[1]) {
        printf("err!!para out of range!\r\n");
        return 1;
    }
    printf("SPHeadingt:%lf SPAttTH:%lf\r\n", v[0], v[1]);
    write_file_whole(SPATH_FILE, v, sizeof(v));
    return 1;
}

static int pole_xy(const char *at)
{
    double v[2];
    int got = 0;
    if (field_doubles(behind(at, 18), v, 2, &got) != NUM_READ) {
        printf("Pole_XY: two offsets in metres wanted, nothing changed\r\n");
        return 1;
    }
    // The library takes offsets below 0.101 m only (and keeps no readable copy
    // of them): offsets it refuses are not kept for the next start either.
    if (!(fabs(v[0]) < POLE_XY_LIMIT_M && fabs(v[1]) < POLE_XY_LIMIT_M)) {
        printf("Pole_XY refused: %lf %lf (below %.3f m wanted)\r\n", v[0], v[1], POLE_XY_LIMIT_M);
        return 1;
    }
    Pole_XYConfig(1, v[0], v[1]);
    uint8_t rec[128];
    memset(rec, 0, sizeof(rec));
    memcpy(rec, &v[0], sizeof(double));
    memcpy(rec + 64, &v[1], sizeof(double));
    write_file_whole(POLE_XY_FILE, rec, sizeof(rec));
    set_insrtk_poleXY(v[0], v[1]);
    printf("Pole_X:%lf(m)\r\n", v[0]);
    printf("Pole_Y:%lf(m)\r\n", v[1]);
    return 1;
}

static int insrtk_sub(const char *order, const char *at)
{
    const char *w = at + 11;
    if (strncmp(w, "on", 2) == 0 && line_ends_at(w + 2))
        return tilt_switch(1);
    if (strncmp(w, "off", 3) == 0)
        return tilt_switch(0);
    if (strncmp(w, "spath", 5) == 0)
        return spath(at);
    if (strncmp(w, "fastinit", 8) == 0) {
        if (strncmp(at + 20, "on", 2) == 0) {
            INSRTKInitFast(1);
            printf("Insrtk fastinit on!\r\n");
        } else if (strncmp(at + 20, "off", 3) == 0) {
            INSRTKInitFast(0);
            set_insrtk_poleXY(0, 0);
            printf("Insrtk fastinit off!\r\n");
        }
        return 1;
    }
    if (strncmp(w, "polexy ", 7) == 0)
        return pole_xy(at);
    if (strncmp(w, "poscheck ", 9) == 0) {
        if (strstr(at, "close") != NULL) {
            Destroy_insrtk_poscheck_pthread();
        } else {
            double v[3];
            int got = 0;
            if (field_doubles(behind(at, 19), v, 3, &got) == NUM_READ && fabs(v[0]) <= 90 && fabs(v[1]) <= 180) {
                set_insrtk_pos(v[0], v[1], v[2], 0);
                start_poscheck_pthread();
            } else {
                printf("poscheck: latitude, longitude and height wanted\r\n");
            }
        }
        return 1;
    }
    if (strncmp(w, "test", 4) == 0) {
        // Whole numbers; one that cannot be read is 0, and so out of range.
        long v[3] = {0, 0, 0};
        int got = 0;
        int r = field_longs(behind(at, 16), v, 3, &got);
        if (got == 0 && r != NUM_UNFIT) {
            printf("insrtk test Configure failed!\r\n");
            return 1;
        }
        if (r == NUM_UNFIT || v[0] < 1 || v[1] < 1 || v[2] < 1 || v[0] > 255 || v[1] > 255 || v[2] > 255) {
            printf("err!!para out of range!\r\n");
            return 1;
        }
        ShakeRotationTHConfigure((uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2]);
        printf("ShakeCountTH:%d\r\nRotCountTH:%d\r\nShakeCountOnceTH:%d\r\n", (int)v[0], (int)v[1], (int)v[2]);
        return 1;
    }
    (void)order;
    return 0;
}

static int insrtk_info(void)
{
    uint8_t on = 0;
    double h = 0, a = 0;
    if (DevTypeNum == TOVIK_DEV)
        GetInitFast_LaserConfig(&on, &h, &a);
    else
        GetInitFastConfig(&on, &h, &a);
    double x = 0, y = 0;
    Get_insrtk_poleXY(&x, &y);
    int rod = 0;
    LogCenteringRodLength(&rod);
    uint8_t s = 0, r = 0, o = 0;
    GetShakeRotationTHConfigure(&s, &r, &o);
    double mis[2] = {0, 0}, local[2] = {0, 0};
    LogLaserMisAngleConfig(mis);
    GetLaserAngleConfig(local);
    printf("Insrtk Infor:\r\n");
    printf("Fast Init:%d\r\n", on);
    printf("SPHeadingTH:%lf(deg)\r\n", h);
    printf("SPAttTH:%lf(deg)\r\n", a);
    printf("Pole_X:%lf(m)\r\n", x);
    printf("Pole_Y:%lf(m)\r\n", y);
    printf("RodLength:%d(mm)\r\n", rod);
    printf("ShakeCountTH : %d\r\n", s);
    printf("RotCountTH : %d\r\n", r);
    printf("ShakeCountOnceTH : %d\r\n", o);
    printf("Ins Angle = %lf %lf\r\n", mis[0], mis[1]);
    printf("Local Angle = %lf %lf\r\n", local[0], local[1]);
    printf("InitINSRTKBias[0][2]:%f\r\n", (double)ConfigInfo.InitINSRTKBias[0][2]);
    return 0;
}

static int trace_on(void)
{
    if (DevTypeNum == TOVIK_DEV) {
        mkdir("/usrdata/insrtk", 0755);
        InsRtk_TraceOpen("/usrdata/insrtk");
    } else {
        InsRtk_TraceOpen("/mnt/mmc/mmcblk0");
    }
    return 1;
}

static int insrtk_debug(const char *at)
{
    const char *w = at + 13;
    if (strncmp(w, "on", 2) == 0)
        return trace_on();
    if (strncmp(w, "off", 3) == 0) {
        InsRtk_TraceClose();
        return 1;
    }
    int v;
    if (field_int(w, &v) == NUM_READ && v >= 0) {
        INSRTK_DebugOut = (uint32_t)v;
        printf("INSRTK_DebugOut:%d\r\n", v);
        return 1;
    }
    return 0;
}

static int measurement_points(char *order)
{
    char buf[2048];
    snprintf(buf, sizeof(buf), "%s", order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    double p[3];
    if (n < 6 || field_double(f[3], &p[0]) != 0 || field_double(f[4], &p[1]) != 0 || field_double(f[5], &p[2]) != 0) {
        printf("set measurement points: latitude, longitude and height wanted\r\n");
        return 1;
    }
    SetMeasPointforDebug(p);
    return 1;
}

static int laser_version(void)
{
    if (DevCheckLaser() == 0) {
        printf("No laser detected.\r\n");
        return 1;
    }
    printf("Geting laser version...\r\n");
    printf("laser version:%d\r\n", GetLaserVersion(0));
    return 1;
}

// The command text of an entry whose words are read relative to it.
static const char *tilt_text(int entry)
{
    switch (entry) {
    case 56: return "tst laser cntinus ";
    case 57: return "set antheight";
    case 60: return "set insmode ";
    case 61: return "set rtkfreq ";
    case 62: return "rtkdynamics ";
    case 63: return "set insrtk check quality time ";
    case 64: return "set insrtk ";
    case 67: return "insrtk debug ";
    case 68: return "tst ins fake ";
    case 69: return "tst ins sam ";
    case 70: return "tst ins stat ";
    case 111: return "freeins dbug ";
    default: return NULL;
    }
}

int Com1TiltCommand(int entry, char *order, int len, char *Abuff)
{
    (void)len;
    (void)Abuff;
    const char *text = tilt_text(entry);
    const char *at = order;
    if (text != NULL) {
        at = strstr(order, text);
        if (at == NULL)
            return 0;
    }
    switch (entry) {
    case 56: {
        const char *w = at + 18;
        return strncmp(w, "auto", 4) == 0 || strncmp(w, "exit", 4) == 0 || strncmp(w, "shot", 4) == 0;
    }
    case 57:
        return set_antheight(at);
    case 58:
        insrtk_reset();
        return 1;
    case 59:
        InsRtk_Init();
        return 1;
    case 60:
        return set_insmode(at);
    case 61:
        return set_rtkfreq(at);
    case 62:
        return rtkdynamics(at);
    case 63:
        return check_quality(order, at);
    case 64:
        return insrtk_sub(order, at);
    case 65:
        return insrtk_info();
    case 66:
        ins_debug = 1;
        return 1;
    case 67:
        return insrtk_debug(at);
    case 68:
        if (strncmp(at + 13, "on", 2) == 0)
            INSFake = 1;
        else if (strncmp(at + 13, "off", 3) == 0)
            INSFake = 0;
        return 1;
    case 69:
        BtCmd_InsSampleMark(at[12]);
        return 1;
    case 70:
        BtCmd_InsUsingStep(at[13]);
        return 1;
    case 106:
    case 107:
        INSRTKFreeAlignment(entry == 106 ? 1 : 0);
        return 1;
    case 108:
        return measurement_points(order);
    case 111:
        if (strncmp(at + 13, "on", 2) == 0)
            freeins_dbug = 1;
        else if (strncmp(at + 13, "off", 3) == 0)
            freeins_dbug = 0;
        return 1;
    case 113:
        return laser_version();
    default:
        return 0;
    }
}
