// Helpers of the strapdown and filter tests: the configuration the navigation
// core reads, restored after each test, and conversions from the trajectory
// generator.
#ifndef NAVFUSE_FILTER_TEST_UTIL_H
#define NAVFUSE_FILTER_TEST_UTIL_H

#include <memory>

#include "INSRTKConfig.h"
#include "SINSKF.h"
#include "navfuse_test_util.h"
#include "trajectory.h"

// Saves every configuration global the core reads and puts it back.
struct ConfigGuard {
    INSRTKCONFIGINFO info = INSRTKConfigInfo;
    uint8_t freeAlign = bFreeAlignment, initFast = bInitFast;
    uint8_t misCfg = bMisAngle_XYConfig, poleCfg = bPole_XYConfig;
    double misX = MisAngleX_Config, misY = MisAngleY_Config, poleX = PoleX_Config, poleY = PoleY_Config;
    double rod = CenteringRodLength;
    CVect3 gnss = LeverArm_GNSS, arp = LeverArm_ARP, laser = LeverArm_Laser, tb = t_b;
    ~ConfigGuard()
    {
        INSRTKConfigInfo = info;
        bFreeAlignment = freeAlign;
        bInitFast = initFast;
        bMisAngle_XYConfig = misCfg;
        bPole_XYConfig = poleCfg;
        MisAngleX_Config = misX;
        MisAngleY_Config = misY;
        PoleX_Config = poleX;
        PoleY_Config = poleY;
        CenteringRodLength = rod;
        LeverArm_GNSS = gnss;
        LeverArm_ARP = arp;
        LeverArm_Laser = laser;
        t_b = tb;
    }
};

// The product description and switches of one test.
inline void configure(IMUMODEL imu, PARTNUMBER part = CUSTOMER_HARLO, SURVEYMODEL survey = ROD,
                      uint8_t freeAlign = 0, uint8_t initFast = 1)
{
    INSRTKConfigInfo.ImuModel = imu;
    INSRTKConfigInfo.PartNumber = part;
    INSRTKConfigInfo.SurveyModel = survey;
    bFreeAlignment = freeAlign;
    bInitFast = initFast;
}

inline CVect3 toV(const traj::V3 &v) { return CVect3((double)v.x, (double)v.y, (double)v.z); }
inline CVect3 toV(const double *v) { return CVect3(v[0], v[1], v[2]); }
inline CMat3 toM(const traj::M3 &m)
{
    return CMat3((double)m.a[0][0], (double)m.a[0][1], (double)m.a[0][2], (double)m.a[1][0], (double)m.a[1][1],
                 (double)m.a[1][2], (double)m.a[2][0], (double)m.a[2][1], (double)m.a[2][2]);
}
inline traj::M3 toL(const CMat3 &m)
{
    traj::M3 r = {{{m.m00, m.m01, m.m02}, {m.m10, m.m11, m.m12}, {m.m20, m.m21, m.m22}}};
    return r;
}

// Filters are large: tests keep theirs on the heap.
inline std::unique_ptr<CSINSKF> newMainFilter() { return std::unique_ptr<CSINSKF>(new CSINSKF(33, 12)); }

#endif
