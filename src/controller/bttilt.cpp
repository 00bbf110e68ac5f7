// Tilt, INS, laser and sentence commands of the controller: tilt outputs and
// sentences with their intervals, the rod length and survey mode, the RTK rate
// and dynamics, attitude thresholds, fast initialisation and free alignment,
// the tilt solution's reset, its report, the laser, test hooks and the raw
// debug file.
#include "controller/bttilt.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "controller/btsteps.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "controller/sentences.h"
#include "controller/tiltcmd.h"
#include "board/gnss.h"
#include "core/config.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"

// Set before any command runs: the maintenance port's tilt commands use
// them too.
static constexpr BtTiltCalls bttilt_defaults = {CenteringRodConfigure, LogCenteringRodLength, INSRTKInitFast,
                                                INSRTKFreeAlignment, GetInitFastConfig, GetInitFast_LaserConfig,
                                                RTKConfigforINSRTK, SPAttitudeTHConfigure,
                                                SPAttitudeTH_LaserConfigure, SetINSRTK_LaserModel,
                                                GNSS_WriteCMDToOEM, send_INS_event_msg, send_event_msg, SendMsg2BT};
BtTiltCalls bttilt_calls = bttilt_defaults;

void BtTilt_Calls_Default(void)
{
    bttilt_calls = bttilt_defaults;
}

/* ---------------- helpers ---------------- */

// The text n characters behind the match, or NULL when the line is shorter.
static const char *behind(const char *at, size_t n)
{
    if (at == NULL || strnlen(at, n) < n)
        return NULL;
    return at + n;
}

static void store_tilt(const InsRTKInfo *info, int save)
{
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, info);
    if (save)
        os_save_config_file();
}

// An output interval: 1.0 s, then the number there when one can be read; at
// least 0.1 s. A number that is not finite is refused (-1, nothing changes).
static int output_interval(const char *p, double *out)
{
    double v = 1.0;
    if (field_double(p, &v) == NUM_UNFIT) {
        printf("output interval: not a finite number, nothing changed\r\n");
        return -1;
    }
    *out = v < 0.1 ? 0.1 : v;
    return 0;
}

// A sentence interval: the number at character 17 of the line (0 when none
// can be read), kept within 0.1 to 10 s; -1 for a number that is not finite.
static int sentence_interval(const char *line, double *out)
{
    double v = 0.0;
    if (field_double(strnlen(line, 17) == 17 ? line + 17 : NULL, &v) == NUM_UNFIT) {
        printf("sentence interval: not a finite number, nothing changed\r\n");
        return -1;
    }
    if (v < 0.1)
        v = 0.1;
    if (v > 10.0)
        v = 10.0;
    *out = v;
    return 0;
}

/* ---------------- the commands ---------------- */

static void cmd_infor(void)
{
    char buf[512];
    memset(buf, 0, sizeof(buf));
    int n = TiltCmd_InforText(buf, sizeof(buf));
    bttilt_calls.send_bt((uint8_t *)buf, n);
}

static void cmd_antheight(const char *at)
{
    int mm = TiltCmd_RodLength(behind(at, 14));
    if (mm <= 0)
        return;
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    info.InsRTKCenterRod = (uint32_t)mm;
    store_tilt(&info, 1);
}

// The rate goes to the board first whatever the state, then again with the
// library's rate in the last step.
static void cmd_rtkfreq(const char *at)
{
    int hz = TiltCmd_RtkRate(behind(at, 12));
    if (hz < 0)
        return;
    TiltCmd_WriteRtkRate(hz);
    TiltCmd_ApplyRtkRate(hz);
}

static void store_saved(const InsRTKInfo *info)
{
    store_tilt(info, 1);
}

static void cmd_set_insrtk(const char *at)
{
    const char *w = behind(at, 11);
    if (TiltCmd_WordIs(w, "on") || TiltCmd_WordIs(w, "off")) {
        TiltCmd_Switch(TiltCmd_WordIs(w, "on"), store_saved);
    } else if (TiltCmd_WordIs(w, "spath")) {
        // A threshold that cannot be read is 0, and so out of range.
        double v[2] = {0, 0};
        int got = 0;
        int r = field_doubles(behind(at, 17), v, 2, &got);
        if (r == NUM_END && got == 0) {
            printf("SPAttitudeTHConfigure failed!\r\n");
            return;
        }
        if (r == NUM_UNFIT)
            v[0] = 0;
        TiltCmd_AttitudeThresholds(v[0], v[1]);
    } else if (TiltCmd_WordIs(w, "fastinit")) {
        TiltCmd_FastInit(behind(at, 20));
    }
}

// Free alignment of the fusion library, as the maintenance command sets it;
// the tilt output switch is not touched.
static void cmd_freealignment(const char *at)
{
    const char *c = behind(at, 18);
    if (c == NULL || (*c != '0' && *c != '1'))
        return;
    uint8_t on = *c == '1' ? 1 : 0;
    bttilt_calls.free_alignment(on);
    bttilt_calls.send_event(EVENT_ID_FREE_ALIGNMENT_MODE, (int8_t)on, 0);
}

static void cmd_debug(const char *at)
{
    const char *w = behind(at, 13);
    if (TiltCmd_WordIs(w, "on")) {
        InsRtk_TraceOpen("/mnt/mmc/mmcblk0");
    } else if (TiltCmd_WordIs(w, "off")) {
        InsRtk_TraceClose();
    } else {
        // A word that is not a number sets level 0.
        int n = 0;
        int r = field_int(w, &n);
        if (r == NUM_END)
            return;
        if (r == NUM_UNFIT || n < 0) {
            printf("insrtk debug: no trace level, nothing changed\r\n");
            return;
        }
        INSRTK_DebugOut = (uint32_t)n;
        printf("INSRTK_DebugOut:%d\r\n", n);
    }
}

static void cmd_laser_ranging_on(const char *at)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "%s", at);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    if (n > 3) {
        set_survey_auto();
        SetLaserRangingSwitch(1);
    }
}

static const char *find_ci(const char *order, const char *text)
{
    return strncasecmp(order, text, strlen(text)) == 0 ? order : NULL;
}

int BtTiltCommand(int entry, char *order, int len)
{
    (void)len;
    if (order == NULL)
        return -1;
    double v = 0;
    switch (entry) {
    case 46:
        if (output_interval(behind(strstr(order, "log tiltcompensationparab ontime"), 33), &v) == 0) {
            CmptMsgInter = v;
            CmptMsg = 1;
        }
        break;
    case 47:
        CmptMsg = 0;
        break;
    case 48:
        if (output_interval(behind(strstr(order, "log inscalculationresultb ontime"), 33), &v) == 0) {
            M5003MsgInter = v;
            M5003Msg = 1;
        }
        break;
    case 49:
        M5003Msg = 0;
        break;
    case 50:
    case 60:
        break;
    case 51:
        if (output_interval(behind(strstr(order, "log insrtkstatusb ontime"), 25), &v) == 0) {
            M177MsgInter = v;
            M177Msg = 1;
        }
        break;
    case 52:
        M177Msg = 0;
        break;
    case 53:
        cmd_infor();
        break;
    case 57:
        stop_upload_data();
        SetLaserRangingSwitch(0);
        break;
    case 58: {
        const char *at = strstr(order, "log laserrangingb ontime ");
        if (at != NULL)
            cmd_laser_ranging_on(at);
        break;
    }
    case 59:
        break;
    case 61:
        cmd_antheight(strstr(order, "set antheight"));
        break;
    case 62:
        insrtk_reset();
        break;
    case 63:
        InsRtk_Init();
        break;
    case 64:
        TiltCmd_SetSurveyModel(behind(strstr(order, "set insmode "), 12));
        break;
    case 65:
        cmd_rtkfreq(strstr(order, "set rtkfreq "));
        break;
    case 66:
        TiltCmd_RtkDynamics(behind(strstr(order, "rtkdynamics "), 12));
        break;
    case 67: {
        // 0 when no number can be read.
        float t = 0;
        if (field_float(behind(order, 30), &t) == NUM_UNFIT) {
            printf("set insrtk check quality time: not a finite number, nothing changed\r\n");
            break;
        }
        check_quality_time = t;
        printf("check_quality_time = %.02f\r\n", (double)t);
        break;
    }
    case 68:
        cmd_set_insrtk(strstr(order, "set insrtk "));
        break;
    case 69:
        cmd_freealignment(strstr(order, "set freealignment "));
        break;
    case 74:
        cmd_debug(strstr(order, "insrtk debug "));
        break;
    case 75:
        TiltCmd_Fake(behind(strstr(order, "tst ins fake "), 13));
        break;
    case 76: {
        const char *c = behind(strstr(order, "tst ins sam "), 12);
        if (c != NULL)
            BtCmd_InsSampleMark(*c);
        break;
    }
    case 77: {
        const char *c = behind(strstr(order, "tst ins stat "), 13);
        if (c != NULL)
            BtCmd_InsUsingStep(*c);
        break;
    }
    case 109:
        GnetcMsgOpenFlag = 0;
        break;
    case 110:
        if (find_ci(order, "log gnetc ontime ") && sentence_interval(order, &v) == 0) {
            gnetc_interval = (float)v;
            GnetcMsgOpenFlag = 1;
        }
        break;
    case 111:
        GnclcMsgOpenFlag = 0;
        break;
    case 112:
        if (sentence_interval(order, &v) == 0) {
            gnclc_interval = v;
            GnclcMsgOpenFlag = 1;
        }
        break;
    case 113:
        LasrMsgOpenFlag = 0;
        break;
    case 114:
        if (sentence_interval(order, &v) == 0) {
            lasr_interval = v;
            LasrMsgOpenFlag = 1;
        }
        break;
    default:
        return -1;
    }
    return 0;
}
