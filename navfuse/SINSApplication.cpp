// The working stage: the filter cycle of both solutions, the delayed GNSS
// velocity update of laser mode and the accuracy flag; and the GNSS quality
// control it shares with dynamic alignment.
#include <math.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"

bool HkPhiInvAsWritten = false;

int SINSLogic::GNSSQualityControl(CSINS &ins, CSINSKF &kf, char type)
{
    if (ResetSINSLogic)
        return 0;
    if (type == 'B')
        return -1;
    InsRtkErrorState &= ~(uint32_t)ERROR_RTK_FIXEDERR;
    int result = 0;
    const bool fixed = kf.gnssFlag == 4;
    if (!fixed) {
        FixHoldOff = 5;
        GNSSOutageCount++;
        FixRunCount = 0;
        result = 1;
    } else {
        if (bApplicationStage) {
            bGNSSPosTrusted = 1;
            if (FixRunCount <= 24999)
                FixRunCount++;
        }
        if (FixHoldOff != 0) {
            bGNSSPosTrusted = 0;
            InsRtkErrorState |= ERROR_RTK_FIXEDERR;
            FixHoldOff--;
            result = 1;
        }
    }
    if (!fixed || FixHoldOff != 0)
        return result;
    if (GNSSOutageCount > 10) {
        // Back after a long outage: take the GNSS solution.
        ins.vn = kf.vnGNSS - ins.CW * ins.lvr;
        ins.pos = kf.posGNSS - ins.MpvCb2n * ins.lvr;
        ins.vnL = kf.vnGNSS;
        ins.posL = kf.posGNSS;
    }
    GNSSOutageCount = 0;
    return 0;
}

int SINSLogic::ApplicationProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                                  CCRCKF &CRCkf, char type)
{
    if (ResetSINSLogic)
        return 0;
    bApplicationStage = 1;
    Application(ins, ins_sub, kf, kf_sub, type);
    const int crcOn = CenteringRodCorrectionEnable;
    CenteringRodCorrection(ins, CRCkf, crcOn, type);
    // The rod checks run once, when the schedule completes with the switch
    // on; afterwards it keeps reporting its completion with the switch off.
    if (CenteringRodCorrectionSchedule(ins, CRCkf, crcOn, type) ==
            CenteringRodCorrectionCompleted &&
        crcOn)
        CenteringRodCorrectionCompletion(ins, CRCkf);
    CenteringRodCorrection_LSQ(ins, kf, CRClsq, bMisAngleXY_Est, type);

    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const PARTNUMBER pn = cfg.PartNumber;
    const bool sideLaser = pn == Laser_Side || pn == Laser_Camera || pn == Laser_Camera2 ||
                           pn == Lundra || pn == Pavesk;
    if (cfg.SurveyModel == LASER && (pn == Laser || sideLaser) &&
        LaserMisAngleCorrection(ins, kf, bLaserMisAngleCorrection, type) == 1) {
        // Acceptance of the pair just solved.
        double *pair = pn == Laser ? BottomLaserMisAngle : SideLaserMisAngle;
        if (InsRtkErrorState & ERROR_MISANGLE_CORRECTED) {
            bLaserMisAngle_Valid = 0;
            LaserMisAngle[0] = LaserMisAngle[1] = 0.0;
            return 1;
        }
        pair[0] /= glv.deg;
        pair[1] /= glv.deg;
        if (!(fabs(pair[0]) <= 2.0 && fabs(pair[1]) <= 2.0)) {
            bLaserMisAngle_Valid = 0;
            LaserMisAngle[0] = LaserMisAngle[1] = 0.0;
            InsRtkErrorState |= ERROR_MISANGLE_CORRECTED;
            return 1;
        }
        bLaserMisAngleCorrection = 0;
        ConfigLaserMisAngle_NoLock(pair);
        bLaserMisAngle_Valid = 1;
        LaserMisAngle[0] = pair[0];
        LaserMisAngle[1] = pair[1];
    }

    const double s0 = sqrt(kf.Pk(0, 0)) / glv.deg, s1 = sqrt(kf.Pk(1, 1)) / glv.deg,
                 s2 = sqrt(kf.Pk(2, 2)) / glv.deg;
    // A variance that is not a number counts as lost accuracy.
    if (!(s0 < 2.5 && s1 < 2.5 && s2 < 10.0)) {
        if (NeedAShack == 0 && INSRTK_DebugOut)
            InsRTK_printf("##INSRTK is not valid!\r\n");
        NeedAShack = 1;
    } else if (kf.gnssFlag == 4 && s0 <= 1.0 && s1 <= 1.0 && s2 <= 1.4) {
        if (NeedAShack == 1 && INSRTK_DebugOut)
            InsRTK_printf("##INSRTK is valid!\r\n");
        NeedAShack = 0;
    }
    return 1;
}

int SINSLogic::Application(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub, char type)
{
    int step = 0;
    if (type == 'B') {
        ins_sub.Update(ins_sub.imu.gyro, ins_sub.imu.acc, ins_sub.imu.dt);
        step = ins.Update(ins.imu.gyro, ins.imu.acc, ins.imu.dt);
        if (step != 0)
            return step;
        const double dt = ins.imu.dt;
        kf.FkUpdata(ins, dt);
        kf.GkUpdata(ins);
        kf.TimeUpdateOptimized33(ins, dt);
        kf_sub.TimeUpdateOptimized18(ins_sub, dt);
    }
    // While a delayed velocity update is pending, its measurement matrix
    // (taken at the saved instant and carried over every step since) must
    // survive the refresh of the current one.
    const bool pending = VelUpdatePhase == 1 && !HkPhiInvAsWritten;
    CMat held;
    if (pending)
        CopyShaped(held, kf.HkPhiInv);
    if (type == 'B' || type == 'M') {
        const int q = GNSSQualityControl(ins, kf, type);
        kf.HkUpdata(ins);
        kf.ZkUpdata(ins);
        kf_sub.HkUpdata(ins_sub);
        kf_sub.ZkUpdata(ins_sub);
        for (int r = 0; r < 12; r++)
            kf.adaptEnable(r) = (r >= 3 && r <= 8) ? 1.0 : 0.0;
        for (int r = 0; r < 12; r++)
            kf_sub.adaptEnable(r) = (r >= 3 && r <= 5) ? 1.0 : 0.0;
        if (q == 0) {
            for (unsigned code = 7; code <= 9; code++)
                kf.MeasUpdate(code, 1.0);
            kf.KFFeedback(ins, "avpedGC");
            ins.lever(ins.lvr);
            if (!bOddEpoch) {
                for (unsigned code = 7; code <= 9; code++)
                    kf_sub.MeasUpdate(code, 1.0);
                kf_sub.KFFeedback(ins_sub, "avpedS");
                ins_sub.lever(ins_sub.lvr);
            }
        }
    }
    if (pending)
        CopyShaped(kf.HkPhiInv, held);

    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    if (type == 'B' && cfg.SurveyModel == LASER &&
        (cfg.ImuModel == SMI130_SCA3300 || cfg.ImuModel == SMI230) && RTK_Frequency > 0) {
        // Every difference of GPS times is taken within the week, and every
        // time kept is brought into it, so the end of the week is no edge.
        const double period = 1.0 / RTK_Frequency;
        const double t = ins.imu.time_tag;
        if (WeekDiff(t - VelUpdateTime) >= -0.005) {
            if (VelUpdatePhase == 0) {
                VelUpdatePhase = 1;
                ins_reserve = ins;
                kf.HkUpdata(ins_reserve);
            } else {
                const double late = WeekDiff(t - VelUpdateDeadline);
                kf.HkPhiInvUpdate();
                if (fabs(late) < 0.005 && fabs(WeekDiff(t - kf.gnssTime)) <= period) {
                    kf.ZkUpdata(ins_reserve);
                    for (int r = 0; r < 12; r++)
                        kf.adaptEnable(r) = r <= 8 ? 1.0 : 0.0;
                    kf.MeasVelUpdate(4, 1.0);
                    kf.MeasVelUpdate(5, 1.0);
                    VelUpdatePhase = 0;
                    VelUpdateTime = WeekTime(kf.gnssTime + period - 0.05);
                    VelUpdateDeadline = WeekTime(VelUpdateTime + period - 0.01);
                } else if (late > 0.01) {
                    VelUpdatePhase = 0;
                    VelUpdateTime = WeekTime(VelUpdateTime + period);
                    VelUpdateDeadline = WeekTime(VelUpdateTime + period - 0.01);
                }
            }
        }
    }
    return step;
}
