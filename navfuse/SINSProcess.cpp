// Process state machine: wait for an RTK fix, load the initial biases, align
// coarsely, then dynamically, then work.
#include <math.h>

#include "DRBridge.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

// Takes one record through the stage named by SINSState: waiting for an RTK fix and loading
// biases, coarse alignment, dynamic alignment, then work. A stage moves on by changing SINSState,
// so the next one first runs with the following record. A stage that fails raises ResetSINSLogic,
// which makes these methods return at once until SINSMain_NoLock resets the library on its next
// accepted record.
int SINSLogic::GeneralProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                              CCRCKF &CRCkf, MAGN_MEASUREMENT *, char type, char fake)
{
    if (ResetSINSLogic)
        return 0;
    if (bFreeAlignment == 1 && bInitFast == 1 && SINSState == SINSDynamicAlignment && type == 'M')
        FreeCoarseAlignmentSPAttitudeTH(kf, type);
    // The 0.01 s keeps a tag just under its tenth in the right slot: 100.2999 counts as 1003 and
    // is odd, where without it the floor would give 1002.
    if (type == 'M' && RTK_Frequency == 10)
        bOddEpoch = fmod(floor((kf.gnssTime + 0.01) * 10.0), 2.0) == 1.0 ? 1 : 0;

    switch (SINSState) {
    case 0:
        InitProcess(type);
        break;
    case SINSCoarseAlignment:
        AssignmentProcess(ins, ins_sub, kf, kf_sub, type, fake);
        break;
    case SINSDynamicAlignment:
        DynamicProcess(ins, ins_sub, kf, kf_sub, CRCkf, type);
        if (type == 'M' && bInitFast == 1 && bFreeAlignment == 1)
            TrajectoryConsistencyCheck(ins, kf, type);
        if (SINSState == SINSCustomerUse) {
            const double period = 1.0 / RTK_Frequency;
            // Sets the first velocity update window as the working stage begins. At 5 Hz, an epoch
            // at 100.0 s gives 100.15 s for the update and 100.34 s for its deadline, both wrapped
            // at the end of the week.
            VelUpdateTime = WeekTime(kf.gnssTime + period - 0.05);
            VelUpdateDeadline = WeekTime(VelUpdateTime + period - 0.01);
        }
        break;
    case SINSCustomerUse:
        ApplicationProcess(ins, ins_sub, kf, kf_sub, CRCkf, type);
        break;
    default:
        SINSState = 0;
        break;
    }
    return 1;
}

int SINSLogic::InitProcess(char type)
{
    if (ResetSINSLogic)
        return 0;
    // One fixed epoch is enough, since the flag stays set until Reset. That epoch only sets it;
    // the start conditions are tested from the next record on.
    if (!bRTKFixedSeen) {
        if (type == 'M') {
            if (kf.gnssFlag == 4)
                bRTKFixedSeen = 1;
            return 1;
        }
        return 0;
    }
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const bool start = UsingState == 1 || (bFreeAlignment == 1 && bInitFast == 1) ||
                       cfg.PartNumber == Pavesk || cfg.ImuModel == ICM42688 ||
                       cfg.ImuModel == ICM42688_500 || cfg.ImuModel == SCA1633;
    if (start) {
        if (INSRTK_DebugOut)
            InsRTK_printf("Check RTK Fixed Status!\r\n");
        const CVect3 eb(cfg.InitINSRTKBias[0][0], cfg.InitINSRTKBias[0][1],
                        cfg.InitINSRTKBias[0][2]);
        const CVect3 db(cfg.InitINSRTKBias[1][0], cfg.InitINSRTKBias[1][1],
                        cfg.InitINSRTKBias[1][2]);
        // Both strapdown states start from the same biases, gyro in radians and accelerometer in
        // m/s2, as the conversions in the print below show.
        ins.eb = ins_sub.eb = eb;
        ins.db = ins_sub.db = db;
        if (INSRTK_DebugOut)
            InsRTK_printf("##InitINSRTK GyroBias: %lf, %lf, %lf\r\n##InitINSRTK AccBias: %lf, "
                          "%lf, %lf\r\n",
                          eb.x / glv.deg, eb.y / glv.deg, eb.z / glv.deg,
                          db.x / 9.7803267714 * 1000.0, db.y / 9.7803267714 * 1000.0,
                          db.z / 9.7803267714 * 1000.0);
        SINSState = SINSCoarseAlignment;
        IMUSampleCountAtAlign = IMUSampleCount;
        return 1;
    }
    // While no start condition holds, each record passing the fix check comes through here and
    // puts the alignment back to its beginning.
    InsRtkProgress = 0;
    SINSState = 0;
    AlignPos = O31;
    CoarseCount = 0;
    ins.eb = ins_sub.eb = O31;
    MisAngleEstProcess = 0;
    return 1;
}

int SINSLogic::AssignmentProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                                 char type, char fake)
{
    if (ResetSINSLogic)
        return 0;
    // FreeCoarseAlignment runs only when CoarseAlignment returns 0; success of either is enough.
    if (!CoarseAlignment(ins, kf, type) && !FreeCoarseAlignment(ins, kf, type))
        return 0;
    // A failed heading forces a reset before any state or filter is initialised from it.
    if (InsRtkErrorState & ERROR_HEADING_INITIALFAILED) {
        ResetSINSLogic = 1;
        return 0;
    }
    ProgressUpdate(InsRtkProgress, 1);
    // Each strapdown state is initialised before its filter, because the filter's Init is given
    // that state.
    ins.Init(AlignAtt, AlignVel, AlignPos);
    kf.Init(ins);
    if (DREngineProduct())
        DRHandOver(AlignAtt.x, AlignAtt.y, AlignAtt.z);
    ins_sub.Init(AlignAtt, AlignVel, AlignPos);
    kf_sub.Init(ins_sub);
    if (INSRTK_DebugOut) {
        if (fake)
            InsRTK_printf("Running in simulation mode!\r\n");
        InsRTK_printf("Dynamic initialization complete!\r\n");
        InsRTK_printf("att0= %lf %lf %lf\r\n", AlignAtt.x / glv.deg, AlignAtt.y / glv.deg,
                      AlignAtt.z / glv.deg);
        InsRTK_printf("vel0= %lf %lf %lf\r\n", AlignVel.x, AlignVel.y, AlignVel.z);
        InsRTK_printf("pos0= %lf %lf %lf\r\n", AlignPos.x, AlignPos.y, AlignPos.z);
    }
    // Switched last, so DynamicProcess starts with states and filters already loaded.
    SINSState = SINSDynamicAlignment;
    if (INSRTK_DebugOut)
        InsRTK_printf("Shake back and forth!\r\n");
    return 1;
}
