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
#include "controller/tiltcmd.h"
#include "core/config.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"
#include "util/common.h"

// Finds the entry's command text in the line, reads the arguments at fixed distances behind it and
// passes accepted values to the tilt and laser functions. Com1TiltCommand does the search and
// dispatches; insrtk_sub makes a second choice by the word after "set insrtk ". Settings take two
// ways into storage: the shared INSRTK record through store_tilt, and small binary files through
// write_file_whole. Values are checked before they are stored, so a refused argument leaves the
// stored setting as it was.
#define SPATH_FILE "/app/spath.ini"
#define POLE_XY_FILE "/app/Pole_XY.ini"
// Largest pole offset the fusion library takes, metres (exclusive).
#define POLE_XY_LIMIT_M 0.101

// The text n characters behind the start of the match, or NULL when the line
// ends before it.
static const char *behind(const char *at, size_t n)
{
    // Keeps an offset from stepping past the terminator. With n = 14, the 13 characters of "set
    // antheight" give NULL, while one more blank gives a pointer to an empty text.
    return strnlen(at, n) < n ? NULL : at + n;
}

// Also handed to TiltCmd_Switch as its store callback, so its signature has to match what that
// function takes. The record is stored whole: callers fill it from shared memory first.
static void store_tilt(const InsRTKInfo *t)
{
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, t);
    os_save_config_file();
}

static int write_file_whole(const char *path, const void *data, size_t n)
{
    // Opened without truncation, so each path needs a record of one fixed size: 16 bytes for the
    // thresholds and 128 for the pole offsets. A shorter record would leave the old tail behind.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("%s: %s\r\n", path, strerror(errno));
        return -1;
    }
    // A short write counts as failure, but the flush and close still run; once the file is open,
    // the call takes at least the two 100 ms waits.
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
    int mm = TiltCmd_RodLength(behind(at, 14));
    // Only a positive length is stored. The record is read before the change so that its other
    // fields survive.
    if (mm > 0) {
        InsRTKInfo t;
        memset(&t, 0, sizeof(t));
        GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
        t.InsRTKCenterRod = (uint32_t)mm;
        store_tilt(&t);
    }
    return 1;
}

static int set_insmode(const char *at)
{
    if (TiltCmd_SetSurveyModel(behind(at, 12)) != 0)
        printf("set insmode: laser or rod wanted, nothing changed\r\n");
    return 1;
}

static int check_quality(const char *order, const char *at)
{
    // Com1TiltCommand has already matched this whole text at at, so the offset stays inside the
    // line.
    const char *p = at + strlen("set insrtk check quality time ");
    (void)order;
    float v;
    int r = field_float(p, &v);
    if (r == NUM_READ) {
        check_quality_time = v;
        printf("check_quality_time = %.02f\r\n", (double)check_quality_time);
    } else if (r != NUM_END) {
        // An empty argument (NUM_END) passes without a message and keeps the old time; only text
        // that is no number, or a number that does not fit, is reported.
        printf("set insrtk check quality time: no time in seconds, nothing changed\r\n");
    }
    return 0;
}

// The rate goes to the board only in the last step.
static int set_rtkfreq(const char *at)
{
    int hz = TiltCmd_RtkRate(behind(at, 12));
    // A negative result ends the command before TiltCmd_ApplyRtkRate is reached.
    if (hz < 0)
        return 1;
    printf("rtk_freq :%d rtk_dyn:%d\r\n", (int)rtk_freq, (int)rtk_dyn);
    TiltCmd_ApplyRtkRate(hz);
    return 1;
}

static int spath(const char *at)
{
    // A threshold that cannot be read is 0, and so out of range.
    double v[2] = {0, 0};
    int got = 0;
    int r = field_doubles(behind(at, 17), v, 2, &got);
    // Nothing readable at all is a failed command. "5" alone goes on with got = 1 and thresholds 5
    // and 0, leaving the verdict to TiltCmd_AttitudeThresholds.
    if (got == 0 && r != NUM_UNFIT) {
        printf("SPAttitudeTHConfigure failed!\r\n");
        return 1;
    }
    // Covers an unfit second number too: "5 nan" has already put 5 into v[0], which must not go
    // through as a valid threshold.
    if (r == NUM_UNFIT)
        v[0] = 0;
    if (!TiltCmd_AttitudeThresholds(v[0], v[1]))
        return 1;
    // Only thresholds the library took are kept for the next start.
    uint8_t on;
    double h, a;
    // Reading the values back shows whether they were taken. The getter depends on the device
    // type, and both values must match exactly before the file is written.
    if (DevTypeNum == TOVIK_DEV)
        GetInitFast_LaserConfig(&on, &h, &a);
    else
        GetInitFastConfig(&on, &h, &a);
    if (h != v[0] || a != v[1]) {
        printf("err!!para out of range!\r\n");
        return 1;
    }
    write_file_whole(SPATH_FILE, v, sizeof(v));
    return 1;
}

static int pole_xy(const char *at)
{
    double v[2];
    int got = 0;
    // Both numbers are required here, unlike in spath, where a missing second one counts as 0.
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
    // The file holds 128 bytes: the first offset as a raw double at 0, the second at 64, zeros
    // elsewhere. A reader of the file depends on these positions.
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
    // "set insrtk " has 11 characters. The offsets given to behind below count from the same
    // start, so "spath " makes 17, "polexy " 18 and "fastinit " 20.
    const char *w = at + 11;
    if (TiltCmd_WordIs(w, "on") || TiltCmd_WordIs(w, "off")) {
        TiltCmd_Switch(TiltCmd_WordIs(w, "on"), store_tilt);
        return 1;
    }
    if (strncmp(w, "spath", 5) == 0)
        return spath(at);
    if (strncmp(w, "fastinit", 8) == 0) {
        TiltCmd_FastInit(behind(at, 20));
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
            // 19 ends right after "poscheck", and the number reader skips the blank. Latitude may
            // reach 90 and longitude 180 either way; the height has no limit. The position is set
            // before the check thread starts.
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
        // The limits protect the casts to uint8_t below, where 256 would turn into 0. A missing
        // value fails as well: "3 4" leaves v[2] at 0, and "12 x 5" stops after 12 with v[1] at 0.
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
    char text[512];
    TiltCmd_InforText(text, sizeof(text));
    // Printed through "%s" so that a percent sign inside the text is not taken as a format.
    printf("%s", text);
    uint8_t s = 0, r = 0, o = 0;
    GetShakeRotationTHConfigure(&s, &r, &o);
    double mis[2] = {0, 0}, local[2] = {0, 0};
    LogLaserMisAngleConfig(mis);
    GetLaserAngleConfig(local);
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
        // The result is not needed: a directory that already exists makes mkdir fail, and the
        // trace can still be opened in it.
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
    // Tried after the words on and off. Text that is no number, or a negative one, leaves
    // INSRTK_DebugOut unchanged and returns 0.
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
    // split writes NULs into its input, so it works on a copy and order stays whole.
    snprintf(buf, sizeof(buf), "%s", order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    double p[3];
    // Fields 0 to 2 are the command words, 3 to 5 the numbers. Two blanks in a row make an empty
    // field, which shifts the numbers and gets the line refused.
    if (n < 6 || field_double(f[3], &p[0]) != 0 || field_double(f[4], &p[1]) != 0 || field_double(f[5], &p[2]) != 0) {
        printf("set measurement points: latitude, longitude and height wanted\r\n");
        return 1;
    }
    SetMeasPointforDebug(p);
    return 1;
}

static int laser_version(void)
{
    // Presence is checked first, so the version is not asked for when no laser is found.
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
    // Entries without a text work on order itself. For the others a line lacking the text returns
    // 0 before any handler runs, which is what makes the fixed offsets below valid.
    if (text != NULL) {
        at = strstr(order, text);
        if (at == NULL)
            return 0;
    }
    switch (entry) {
    case 56: {
        const char *w = at + 18;
        // Only tells whether the word begins with auto, exit or shot; nothing is started here.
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
        TiltCmd_RtkDynamics(behind(at, 12));
        return 1;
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
        TiltCmd_Fake(behind(at, 13));
        return 1;
    case 69:
        // The match covers indexes 0 to 11, so at[12] is the next character or the terminator.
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
        // Any other word leaves freeins_dbug as it is, yet the entry still returns 1.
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
