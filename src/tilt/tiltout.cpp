// Tilt outputs to the controller: the four message records, their frames, the
// output latch and sender, the placeholder sender and the "$GNCLC" fields.
#include "tilt/tiltout.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/decode.h"
#include "board/gnssframe.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "util/common.h"

// Turns INS results into controller messages. SetStateOut publishes a result, the record functions
// fill the four records from it, and EncodeMSG2InsBuff latches one set per 100 ms epoch and passes
// it on to InsrtkMsg2BT, which applies the switches and intervals, frames the records and sends
// them. Until the first of these goes out, Msg2BT sends placeholders instead. The quality hold,
// kept in file-level flags, affects both the 5003 record and the "$GNCLC" fields.
uint8_t CmptMsg, M5003Msg, M177Msg, MsgM178;
double CmptMsgInter = 1, M5003MsgInter = 1, M177MsgInter = 1, MsgInterM178 = 1;
unsigned char insrtk_msg_creat_ok;
uint8_t M5003IsSent;
float check_quality_time = 1.0f;
uint8_t RodQualitySwitchFlag, LaserQualitySwitchFlag, IgnorePromptFlag;
uint8_t ins_quality = 99;
MSGTiltCompensationparabDATA MSGTiltCompensationparab;
M5003Info M5003info;
Mes177Infor M177info;
Mes178Infor Mes178_S;

// Value of testdsad at the last record that started or restarted the quality hold; hold_passed
// measures from it.
static int testdsad_record;
static int cmpt_count, m5003_count, placeholder_count, placeholder_cycles;

// Holds one set of records by value, waiting for the call that shows its epoch is complete.
static struct {
    MSGTiltCompensationparabDATA tilt;
    M5003Info m5003;
    Mes177Infor m177;
    Mes178Infor m178;
    uint16_t week;
    uint32_t ms;
    int available;
    uint32_t last_ms;
} latch;

static pthread_mutex_t stateout_mutex = PTHREAD_MUTEX_INITIALIZER;

// Copies under the lock so that another thread cannot see a result half replaced by SetStateOut.
void GetStateOutCopy(NAVI_STATE_OUT *out)
{
    pthread_mutex_lock(&stateout_mutex);
    *out = stateOut;
    pthread_mutex_unlock(&stateout_mutex);
}

// Whether the laser point last computed still holds. The library computes a
// laser point only at a GNSS epoch with a fresh laser reading (the records
// between two epochs carry none) and the 5003 record keeps its deltas until
// it is sent: the point holds until a record says it is not usable, that is
// an epoch without a valid point, an error bit or the end of the working
// stage.
static uint8_t laser_point_holds;

// A record without a valid point leaves the flag alone only when PosMode is 6, no error bit but
// ERROR_RTK_UNSTABLE is set and the stage is still SINSCustomerUse.
static void follow_laser_point(const NAVI_STATE_OUT *o)
{
    if (o->bvalid == 1)
        laser_point_holds = 1;
    else if (o->PosMode != 6 || (o->InsRtkErrorState & ~(uint32_t)ERROR_RTK_UNSTABLE) != 0 ||
             o->SINSState != SINSCustomerUse)
        laser_point_holds = 0;
}

void SetStateOut(const NAVI_STATE_OUT *out)
{
    follow_laser_point(out);
    pthread_mutex_lock(&stateout_mutex);
    stateOut = *out;
    pthread_mutex_unlock(&stateout_mutex);
}

// Leaves the message switches and intervals alone, so the controller's choice of messages
// survives. Clearing insrtk_msg_creat_ok lets the placeholder sender speak again.
void TiltOutReset(void)
{
    memset(&latch, 0, sizeof(latch));
    cmpt_count = m5003_count = placeholder_count = placeholder_cycles = 0;
    testdsad_record = 0;
    RodQualitySwitchFlag = LaserQualitySwitchFlag = IgnorePromptFlag = 0;
    ins_quality = 99;
    insrtk_msg_creat_ok = 0;
    M5003IsSent = 0;
    laser_point_holds = 0;
}

/* ---------------- frames ---------------- */

static int encode(uint16_t id, const void *payload, int plen, uint8_t version, uint8_t *buf,
                  int len, int shortest, uint16_t week, uint32_t ms)
{
    // Result 0 means no frame, and send() then skips it.
    if (buf == NULL || len < shortest)
        return 0;
    // Bytes 6, 7, 10 to 13 and 20 to 25 are not written here, yet the checksum covers them, so
    // callers must clear the buffer first.
    buf[0] = 0xAA;
    buf[1] = 0x44;
    buf[2] = 0x12;
    buf[3] = 0x1C;
    // Multi-byte fields go out low byte first: id 5003 is 0x138B and becomes 8B 13.
    buf[4] = (uint8_t)id;
    buf[5] = (uint8_t)(id >> 8);
    buf[8] = (uint8_t)plen;
    buf[9] = (uint8_t)(plen >> 8);
    buf[14] = (uint8_t)week;
    buf[15] = (uint8_t)(week >> 8);
    for (int i = 0; i < 4; i++)
        buf[16 + i] = (uint8_t)(ms >> (8 * i));
    buf[26] = version;
    buf[27] = 0;
    memcpy(buf + 28, payload, (size_t)plen);
    // Covers the header and the payload, so it has to be computed after every other byte is in
    // place. It is appended low byte first.
    uint32_t crc = CalCRC(buf, 28 + plen);
    for (int i = 0; i < 4; i++)
        buf[28 + plen + i] = (uint8_t)(crc >> (8 * i));
    // For message 5003 this is 28 + 144 + 4 = 176 bytes, the shortest buffer EncodeM5003Info
    // accepts.
    return 28 + plen + 4;
}

int EncodeTiltCompensationparabInfo(const MSGTiltCompensationparabDATA *p, uint8_t *buf, int len,
                                    uint16_t week, uint32_t ms)
{
    if (p == NULL)
        return 0;
    // Versions 2 and 3 send 80 bytes, which drops the last field, high, at offset 80. The buffer
    // must still hold the full 120-byte frame in either case.
    int plen = INSSRTK_VER == 2 || INSSRTK_VER == 3 ? 80 : 88;
    return encode(TILT_COMPENSATIONPARA_MSGID, p, plen, INSSRTK_VER, buf, len, 120, week, ms);
}

int EncodeM5003Info(const M5003Info *p, uint8_t *buf, int len, uint16_t week, uint32_t ms)
{
    if (p == NULL)
        return 0;
    return encode(M5003DATA_MSGID, p, 144, MSG5003_VER, buf, len, 176, week, ms);
}

int EncodeM177Info(const Mes177Infor *p, uint8_t *buf, int len, uint16_t week, uint32_t ms)
{
    if (p == NULL)
        return 0;
    return encode(M177DATA_MSGID, p, 8, INSSRTK_VER, buf, len, 40, week, ms);
}

int EncodeM178Info(const Mes178Infor *p, uint8_t *buf, int len, uint16_t week, uint32_t ms)
{
    if (p == NULL)
        return 0;
    return encode(M178DATA_MSGID, p, 16, INSSRTK_VER, buf, len, 48, week, ms);
}

/* ---------------- records ---------------- */

double GetAntHight(void)
{
    switch (DevTypeNum) {
    case TOVIK_DEV:
        return 127.5;
    case MARLO_DEV:
        return 42.9;
    case SEPPA_DEV:
        return 77.9;
    default:
        return 0;
    }
}

static uint32_t rod_mm(void)
{
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    return info.InsRTKCenterRod;
}

static void fill_angles(MSGTiltCompensationparabDATA *r, const NAVI_STATE_OUT *o)
{
    // Horizontal distance in metres between the ends of the tilted rod plus antenna height. With
    // 1800 mm of rod, 127.5 mm of antenna height and 30 degrees of tilt: 1927.5 * 0.5 * 0.001 =
    // 0.96375.
    r->td = (rod_mm() + GetAntHight()) * sin(o->IncAngle * 3.1415926 / 180) * 0.001;
    r->Tilt_Angle = o->IncAngle;
    r->Azimuth_Angle = o->att[2];
    r->Pitch_Angle = o->att[0];
    r->Roll_Angle = o->att[1];
    r->md = 0;
}

static double rod_length_m(void)
{
    int mm = 0;
    LogCenteringRodLength(&mm);
    return mm / 1000.0;
}

void GetImuRtkPara(MSGTiltCompensationparabDATA *r, NAVI_STATE_OUT *o)
{
    if (r == NULL || o == NULL)
        return;
    r->DataValid = o->bvalid;
    // Ant2MeasCorrect is ordered east, north, height, so the indexes cross over here.
    r->Delta_North = o->Ant2MeasCorrect[1];
    r->Delta_East = o->Ant2MeasCorrect[0];
    r->Delta_Height = o->Ant2MeasCorrect[2];
    fill_angles(r, o);
    r->high = insrtk_mode == LASER ? o->LaserMeas.LaserDistance : rod_length_m();
    if (testdsad % 11 == 0 && ins_debug == 1 && r->DataValid == 1)
        printf("DataValid:%d N:%lf E:%lf H:%lf td:%lf TAngle:%lf AAngle:%lf PAngle:%lf "
               "RAngle:%lf\r\n",
               r->DataValid, r->Delta_North, r->Delta_East, r->Delta_Height, r->td, r->Tilt_Angle,
               r->Azimuth_Angle, r->Pitch_Angle, r->Roll_Angle);
}

void Encode5003Data(M5003Info *rec, NAVI_STATE_OUT *o)
{
    if (rec == NULL || o == NULL)
        return;
    MSGTiltCompensationparabDATA *r = &rec->tilt;
    GNCLCInfo clc;
    memset(&clc, 0, sizeof(clc));
    // The entry is read first and written back whole, so fields not set here keep their shared
    // values.
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    // In laser mode a record without a valid point leaves the earlier deltas in place. The caller
    // must therefore pass the same record each time and not clear it in between.
    if (insrtk_mode == ROD || o->bvalid == 1) {
        r->Delta_North = o->Ant2MeasCorrect[1];
        r->Delta_East = o->Ant2MeasCorrect[0];
        r->Delta_Height = o->Ant2MeasCorrect[2];
        clc.DeltaNorth = r->Delta_North;
        clc.DeltaEast = r->Delta_East;
        clc.DeltaHeight = r->Delta_Height;
    }
    clc.DataValid = (char)r->DataValid;
    SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
    // In rod mode the hold flag is the one left by the previous record, since GetInsrtkQuality
    // runs further down. In laser mode the kept point must still hold and at least one delta must
    // differ from zero.
    if (insrtk_mode == ROD)
        r->DataValid = (o->Quality == 99 || RodQualitySwitchFlag == 1) ? 0 : o->bvalid;
    else
        r->DataValid = laser_point_holds && (fabs(r->Delta_North) >= 1e-15 ||
                                             fabs(r->Delta_East) >= 1e-15 ||
                                             fabs(r->Delta_Height) >= 1e-15)
                           ? 1
                           : 0;
    fill_angles(r, o);
    // The laser distance changes only together with the deltas, so both describe the same point.
    if (insrtk_mode == LASER) {
        if (o->bvalid == 1)
            r->high = o->LaserMeas.LaserDistance;
    } else {
        r->high = rod_length_m();
    }
    // One coordinate at zero is enough to treat the whole position as not filled in and take
    // Pos2Tilt instead.
    if (fabs(o->pos[0]) <= 1e-15 || fabs(o->pos[1]) <= 1e-15 || fabs(o->pos[2]) <= 1e-15) {
        rec->Lat = Pos2Tilt[0];
        rec->Lon = Pos2Tilt[1];
        rec->Hgt = Pos2Tilt[2];
    } else {
        rec->Lat = o->pos[0];
        rec->Lon = o->pos[1];
        rec->Hgt = o->pos[2];
    }
    rec->LatSD = PosSD[0];
    rec->LonSD = PosSD[1];
    rec->HgtSD = PosSD[2];
    rec->Ins_Quality = GetInsrtkQuality(o);
    rec->Pos_Type = (uint8_t)pos_type;
    rec->Age = diff_age;
    if (testdsad % 110 == 0 && ins_debug == 1) {
        printf("Delta_North:%f,Delta_East:%f,Delta_Height:%f\r\n", r->Delta_North, r->Delta_East,
               r->Delta_Height);
        printf("Lat:%.9f,Lon:%.9f,Hgt:%.9f\r\n", rec->Lat, rec->Lon, rec->Hgt);
        printf("LatSD:%lf,LonSD:%lf,HgtSD:%lf\r\n", rec->LatSD, rec->LonSD, rec->HgtSD);
        printf("InsRtkErrorState:%d, Quality:%d\r\n", (int)o->InsRtkErrorState, (int)o->Quality);
        printf("Ins_Quality:%d,Pos_Type:%d,Age:%f\r\n", rec->Ins_Quality, rec->Pos_Type, rec->Age);
    }
}

static int hold_passed(void)
{
    // With check_quality_time at 1 the hold lasts until testdsad has advanced by 110; at 2.5, by
    // 275.
    return (float)(testdsad - testdsad_record) >= 110.0f * check_quality_time;
}

// Grades a result as 1, 2 or 3, or 99 for none. A bad grade starts a hold during which 99 is
// reported, until good records have lasted long enough. Each mode has its own hold flag, but both
// share testdsad_record and the last grade in ins_quality.
uint8_t GetInsrtkQuality(NAVI_STATE_OUT *o)
{
    uint32_t q = o->Quality;
    // Before initialisation ends, the raw value is passed through and both holds are released.
    // IgnorePromptFlag is armed for the laser branch.
    if (!insrtk_init_over) {
        RodQualitySwitchFlag = LaserQualitySwitchFlag = 0;
        IgnorePromptFlag = 1;
        return (uint8_t)q;
    }
    // A result that rests on no usable record (a GNSS epoch or IMU sample
    // that stopped coming or was refused) has no quality at all; the hold is
    // left as it is, so the next good record is reported as it comes.
    if (o->InsRtkErrorState & (ERROR_GNSSDATA_UNUSABLE | ERROR_IMUDATA_UNUSABLE)) {
        ins_quality = 99;
        return ins_quality;
    }
    // These errors repeat the last grade and neither start nor restart a hold.
    if (o->InsRtkErrorState & (ERROR_RTK_UNSTABLE | ERROR_RTK_FIXEDERR | ERROR_ACC_OUTRANGE))
        return ins_quality;
    uint8_t v;
    if (insrtk_mode == LASER) {
        if (q == 0 || q > 5) {
            // While the flag is armed, an out-of-range value up to 98 gives 3 and starts no hold;
            // 99 still does. The flag is cleared when a laser hold completes.
            if (IgnorePromptFlag && q <= 98) {
                v = 3;
            } else {
                v = 99;
                LaserQualitySwitchFlag = 1;
                testdsad_record = testdsad;
            }
        } else if (!LaserQualitySwitchFlag) {
            // Laser bands: 1 gives 1, 2 gives 2, and 3 to 5 give 3.
            v = q == 1 ? 1 : q == 2 ? 2 : 3;
        } else if (q == 1) {
            // Say the last bad record came at testdsad 1000 and the hold time is 1. Quality 1 at
            // 1050 still reports 99, and at 1110 it reports 1 and ends the hold.
            if (hold_passed()) {
                v = 1;
                LaserQualitySwitchFlag = 0;
                IgnorePromptFlag = 0;
            } else {
                v = 99;
            }
        } else {
            v = 99;
            // Anything but quality 1 restarts the wait, so the good stretch must be unbroken.
            testdsad_record = testdsad;
        }
    } else if (insrtk_mode == ROD) {
        if (q == 0 || q > 8) {
            v = 99;
            RodQualitySwitchFlag = 1;
            testdsad_record = testdsad;
        } else if (!RodQualitySwitchFlag) {
            // Rod bands: 1 and 2 give 1, 3 to 5 give 2, 6 to 8 give 3.
            v = q <= 2 ? 1 : q <= 5 ? 2 : 3;
        } else if (q <= 2) {
            // Rod mode recovers on quality 1 or 2, where laser mode accepts only 1.
            if (hold_passed()) {
                v = 1;
                RodQualitySwitchFlag = 0;
            } else {
                v = 99;
            }
        } else {
            v = 99;
            testdsad_record = testdsad;
        }
    } else {
        // Any other mode keeps the last grade.
        return ins_quality;
    }
    ins_quality = v;
    return v;
}

static uint8_t step_process(NAVI_STATE_OUT *o)
{
    // The cap is written into the kept result, which other threads copy under the lock.
    pthread_mutex_lock(&stateout_mutex);
    if (o->InsRtkProgress > 1000)
        o->InsRtkProgress = 1000;
    // Maps 0 to 1000 onto 0 to 100: 655 gives 65. Without the cap, 2600 would give 260 and wrap to
    // 4 in a byte. The caller must not hold stateout_mutex, which is taken here.
    uint8_t step = (uint8_t)(o->InsRtkProgress / 10);
    pthread_mutex_unlock(&stateout_mutex);
    return step;
}

static uint8_t tilt_sw(void)
{
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    return (uint8_t)info.InsRTK_sw;
}

int GetInforM177(Mes177Infor *r, NAVI_STATE_OUT *o)
{
    r->IMUCalFlag = 0;
    r->IMUEnable = tilt_sw();
    r->ColibState = IMUSenSt.ColibStat;
    r->StepProcess = step_process(o);
    r->ErrorCode = ReDefInsErrorState(o->InsRtkErrorState);
    r->AngleColibState = (uint8_t)o->DynamicAlignmentState;
    // InsrtkMsg2BT sends the record only when this is set.
    r->Valid = 1;
    if (testdsad % 200 == 0 && ins_debug == 1) {
        printf("\r\n177 CState:%d StepP:%d errcode:%d AngleColibS;%d\r\n", r->ColibState,
               r->StepProcess, r->ErrorCode, r->AngleColibState);
        printf("stateOut->InsRtkProgress:%d\r\nstateOut->InsRtkErrorState:%d\r\n,stateOut->"
               "DynamicAlignmentState:%d\r\n",
               (int)o->InsRtkProgress, (int)o->InsRtkErrorState, (int)o->DynamicAlignmentState);
    }
    return 1;
}

int GetInforM178(Mes178Infor *r, NAVI_STATE_OUT *o)
{
    // PointCount, IMUCalFlag and the reserved bytes are not filled below, so they go out as zero.
    memset(r, 0, sizeof(*r));
    r->IMUEnable = tilt_sw();
    r->ColibState = IMUSenSt.ColibStat;
    r->StepProcess = step_process(o);
    r->Insmode = insrtk_mode == ROD ? 1 : 0;
    r->LaserSW = (uint8_t)get_laser_status();
    r->ErrorCode = ReDefInsErrorState(o->InsRtkErrorState);
    // The laser error is reported only in calibration state 4; in other states the field is 0.
    r->LaserDataErrState = IMUSenSt.ColibStat == 4 ? (uint8_t)get_laser_err() : 0;
    r->Valid = 1;
    if (testdsad % 200 == 0 && ins_debug == 1)
        printf("\r\n178 CState:%d StepP:%d Pcount:%d Insmode:%d errcode:%d LaserSW:%d "
               "LaserErr:%d\r\n",
               r->ColibState, r->StepProcess, r->PointCount, r->Insmode, r->ErrorCode, r->LaserSW,
               r->LaserDataErrState);
    return 1;
}

/* ---------------- latch and sender ---------------- */

int (*tiltout_send)(uint8_t *msg, int len) = SendMsg2BT;

static void send(uint8_t *buf, int n)
{
    if (n > 0)
        tiltout_send(buf, n);
}

void InsrtkMsg2BT(const MSGTiltCompensationparabDATA *tilt, const M5003Info *m5003,
                  const Mes177Infor *m177, const Mes178Infor *m178, uint16_t week, uint32_t ms)
{
    uint8_t buf[256];
    if (CmptMsg == 1 && CmptMsgInter > 0) {
        cmpt_count++;
        // Counts latched sets, normally one per 100 ms, so the interval is in seconds: 1 sends on
        // every tenth call, 0.2 on every second.
        if (cmpt_count - CmptMsgInter * 10 >= 0) {
            cmpt_count = 0;
            memset(buf, 0, sizeof(buf));
            int n = EncodeTiltCompensationparabInfo(tilt, buf, sizeof(buf), week, ms);
            // Hands the correction to the position check with the same ms as the message. Only
            // epochs on which this message is due can therefore pair with a fix.
            if (tilt->DataValid)
                set_TiltComp(tilt->Delta_North, tilt->Delta_East, tilt->Delta_Height, ms);
            send(buf, n);
            insrtk_msg_creat_ok = 1;
        }
    }
    if (M5003Msg == 1 && M5003MsgInter > 0) {
        m5003_count++;
        if (m5003_count - M5003MsgInter * 10 >= 0) {
            m5003_count = 0;
            memset(buf, 0, sizeof(buf));
            int n = EncodeM5003Info(m5003, buf, sizeof(buf), week, ms);
            // Going out without valid data also asks for the laser error code to be refreshed.
            if (m5003->tilt.DataValid == 0)
                LaserErrCodeRefreshFlag = 1;
            send(buf, n);
            M5003IsSent = 1;
            insrtk_msg_creat_ok = 1;
        }
    }
    // Messages 177 and 178 exclude each other by mode. Their interval only has to be positive: no
    // counter is kept, and they go with each latched set.
    if (M177Msg == 1 && M177MsgInter > 0 && insrtk_mode != LASER && m177->Valid) {
        memset(buf, 0, sizeof(buf));
        send(buf, EncodeM177Info(m177, buf, sizeof(buf), week, ms));
        insrtk_msg_creat_ok = 1;
    }
    if (MsgM178 == 1 && MsgInterM178 > 0 && insrtk_mode == LASER && m178->Valid) {
        memset(buf, 0, sizeof(buf));
        send(buf, EncodeM178Info(m178, buf, sizeof(buf), week, ms));
        insrtk_msg_creat_ok = 1;
    }
}

static void latch_send(void)
{
    if (!latch.available)
        return;
    // Cleared before sending, so one latched set goes out at most once.
    latch.available = 0;
    InsrtkMsg2BT(&latch.tilt, &latch.m5003, &latch.m177, &latch.m178, latch.week, latch.ms);
}

static void latch_take(const MSGTiltCompensationparabDATA *tilt, const M5003Info *m5003,
                       const Mes177Infor *m177, const Mes178Infor *m178, uint16_t week,
                       uint32_t ms)
{
    // Copying lets the caller refill its own records before this set is sent.
    latch.tilt = *tilt;
    latch.m5003 = *m5003;
    latch.m177 = *m177;
    latch.m178 = *m178;
    latch.week = week;
    latch.ms = ms;
    latch.available = 1;
}

void EncodeMSG2InsBuff(const MSGTiltCompensationparabDATA *tilt, const M5003Info *m5003,
                       const Mes177Infor *m177, const Mes178Infor *m178, uint16_t week, uint32_t ms,
                       uint8_t laservalid)
{
    // A set waits for the next call so that a second record of the same epoch can still replace
    // it. For example, ms 1000 is latched, 1000 again may replace it, and 1010 sends it. If no
    // call comes in between, 1100 sends it and latches the new one.
    if (ms % 100 != 0) {
        latch_send();
    } else if (ms == latch.last_ms) {
        // A repeat with neither a valid tilt nor a valid laser point must not displace the set
        // already latched.
        if (!(tilt->DataValid == 0 && !laservalid))
            latch_take(tilt, m5003, m177, m178, week, ms);
    } else {
        latch_send();
        latch_take(tilt, m5003, m177, m178, week, ms);
    }
    latch.last_ms = ms;
}

/* ---------------- placeholder sender ---------------- */

void Msg2BT_Once(void)
{
    uint8_t buf[256];
    // Once a real message has gone out, placeholders stop until TiltOutReset clears the flag.
    if (insrtk_msg_creat_ok == 1)
        return;
    if (CmptMsg == 1 && CmptMsgInter > 0) {
        MSGTiltCompensationparabDATA r;
        memset(&r, 0, sizeof(r));
        // Only the configured rod length in metres is filled in; DataValid and the deltas stay 0
        // from the memset.
        r.high = rod_mm() / 1000.0;
        ZDAInfo zda;
        memset(&zda, 0, sizeof(zda));
        GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
        uint16_t week = 0;
        uint32_t ms = 0;
        // Without a date from the receiver, week and time go out as 0.
        if (zda.available == 1) {
            UTC2GPS(zda.year, zda.month, zda.day, &week);
            ms = GetTimestamp_gps_week_ms();
        }
        placeholder_count++;
        if (placeholder_count - CmptMsgInter * 10 >= 0) {
            placeholder_count = 0;
            memset(buf, 0, sizeof(buf));
            // Rounds the time down to a full 100 ms: 123456 becomes 123400.
            send(buf, EncodeTiltCompensationparabInfo(&r, buf, sizeof(buf), week, ms / 100 * 100));
        }
    }
    // True on the first cycle and then on each tenth, which is about once a second at Msg2BT's 100
    // ms pace.
    if (placeholder_cycles % 10 == 0) {
        if (M177Msg) {
            Mes177Infor m;
            memset(&m, 0, sizeof(m));
            m.IMUEnable = tilt_sw();
            // Together with Valid left at 0, this tells the placeholder from a record filled by
            // GetInforM177, which sets Valid to 1.
            m.ColibState = -1;
            memset(buf, 0, sizeof(buf));
            send(buf, EncodeM177Info(&m, buf, sizeof(buf), 0, 0));
        }
        if (MsgM178) {
            Mes178Infor m;
            memset(&m, 0, sizeof(m));
            m.ColibState = -1;
            m.Insmode = insrtk_mode == ROD ? 1 : 0;
            m.LaserSW = (uint8_t)get_laser_status();
            m.IMUEnable = tilt_sw();
            memset(buf, 0, sizeof(buf));
            send(buf, EncodeM178Info(&m, buf, sizeof(buf), 0, 0));
        }
    }
    placeholder_cycles++;
}

void *Msg2BT(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "Msg2BT", (long)syscall(SYS_gettid));
    // Keeps running after real messages start, so placeholders resume by themselves after a reset.
    for (;;) {
        Msg2BT_Once();
        plat_sleep_ms(100);
    }
    return NULL;
}

/* ---------------- "$GNCLC" fields ---------------- */

static int quality_hold_active(void)
{
    // A hold flag left over from the other mode is ignored.
    return (insrtk_mode == ROD && RodQualitySwitchFlag) ||
           (insrtk_mode == LASER && LaserQualitySwitchFlag);
}

void EncodeGNCLC(double time, char *buf)
{
    memset(buf, 0, 512);
    strcpy(buf, "$GNCLC,");
    size_t n = strlen(buf);
// snprintf returns the length it wanted to write, so n stays inside the buffer only while all
// fields together are shorter than 512 bytes.
#define ADD(...) n += (size_t)snprintf(buf + n, 512 - n, __VA_ARGS__)
    // A time of -1 means none is known, and all fields are left empty.
    if (fabs(time + 1) <= 1e-6) {
        ADD(",,,,,,,,,,,,,");
        return;
    }
    GGAInfo gga;
    GNCLCInfo clc;
    InsRTKInfo info;
    memset(&gga, 0, sizeof(gga));
    memset(&clc, 0, sizeof(clc));
    memset(&info, 0, sizeof(info));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    NAVI_STATE_OUT out;
    // A private copy keeps the stage and angles below from one and the same result.
    GetStateOutCopy(&out);
    int laser_err = get_laser_err();

    // Pads to nine characters: 12345.6 is written as 012345.60.
    ADD("%09.02f,", time);
    int on = info.InsRTK_sw != 0;
    ADD("%s", !on ? "0," : insrtk_mode == ROD ? "1," : insrtk_mode == LASER ? "2," : "0,");
    const char *state = ",";
    if (on) {
        if (Get2364MsgFlag_CLC == 0) {
            state = "00,";
        } else {
            // The flag is used up here, so without a new message the next call reports 00. The
            // tests below run in order, and the first unmet condition decides the state.
            Get2364MsgFlag_CLC = 0;
            state = gga.fix_status != 4                 ? "10,"
                    : out.SINSState == SINSStaticAlignment ? "20,"
                    : !insrtk_init_over                   ? "30,"
                                                          : "40,";
        }
    }
    ADD("%s", state);
    if (on) {
        // The units digit carries the tilt note and the tens digit the laser group. An active hold
        // with laser error 7 gives 11; a reset error with laser error 5 gives 22.
        int note = 0;
        if (insrtk_init_over && quality_hold_active())
            note = 1;
        else if (IsResetErrorState(&out))
            note = 2;
        if (laser_err == 7 || laser_err == 8 || laser_err == 9 || laser_err == 15)
            note += 10;
        else if (laser_err == 5)
            note += 20;
        else if ((laser_err >= 10 && laser_err <= 14) || laser_err == 16 || laser_err == 17)
            note += 30;
        ADD("%02d,", note);
    } else {
        ADD(",");
    }
    ADD("%s", clc.DataValid == 1 ? "1," : "0,");
    // Deltas and angles are filled only in state 40. Otherwise bare commas keep the later fields
    // in their places.
    int working = strcmp(state, "40,") == 0;
    if (working)
        ADD("%.03lf,%.03lf,%.03lf,", clc.DeltaNorth, clc.DeltaEast, clc.DeltaHeight);
    else
        ADD(",,,");
    if (working)
        ADD("%.03lf,%.03lf,%.03lf,%.03lf,", out.IncAngle, out.att[2], out.att[0], out.att[1]);
    else
        ADD(",,,,");
    if (insrtk_mode == ROD)
        ADD("%.03lf,", info.InsRTKCenterRod / 1000.0);
    else if (insrtk_mode == LASER) {
        // The distance is given only with the laser on and free of errors; otherwise the field
        // stays empty.
        if (laser_err == 0 && GetLaserSw())
            ADD("%.03lf,", (double)clc.height);
        else
            ADD(",");
    }
#undef ADD
}
