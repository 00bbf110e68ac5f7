// Helpers of the strapdown and filter tests: the configuration the navigation
// core reads, restored after each test, and conversions from the trajectory
// generator.
#ifndef NAVFUSE_FILTER_TEST_UTIL_H
#define NAVFUSE_FILTER_TEST_UTIL_H

#include <Eigen/Dense>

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

typedef Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic> LMat;

inline LMat toLD(const CMat &m)
{
    LMat e(m.nRow, m.nClm);
    for (int r = 0; r < m.nRow; r++)
        for (int c = 0; c < m.nClm; c++)
            e(r, c) = m(r, c);
    return e;
}

inline LMat toLD(const CMat3 &m)
{
    LMat e(3, 3);
    e << m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22;
    return e;
}

// A column of long doubles from a Kalman vector.
inline LMat toLD(const CVect &v)
{
    LMat e(v.nElem, 1);
    for (int i = 0; i < v.nElem; i++)
        e(i, 0) = v.elem[i];
    return e;
}

// A navigation state in motion: tilted, turning, with a gyro matrix and
// lever arms, and the blocks of its last step.
inline CSINS movingState()
{
    CSINS s;
    s.Init(CVect3(0.1, -0.2, 0.7), CVect3(1.5, -0.8, 0.2), CVect3(0.6, 2.0, 80.0));
    s.lvr = CVect3(0.05, 0.01, 0.03);
    s.lvrPole = CVect3(0.05, 0.01, -1.84);
    s.Kg = CMat3(1.001, 0.002, -0.001, 0.0005, 0.998, 0.003, -0.002, 0.001, 1.002);
    for (int k = 0; k < 20; k++)
        s.Update(CVect3(0.3, -0.2, 0.5), CVect3(0.4, -0.3, 9.9), 0.01);
    return s;
}

// Standard deviation of state i in a covariance at work: every state
// uncertain, at the scale of its unit (height in metres).
inline double workingSigma(int i)
{
    static const double blockSigma[11] = {0.05, 0.3, 1e-7, 1e-3, 0.1, 0.01, 0.01, 0.01, 0.005, 0.005, 0.005};
    return i == 8 ? 0.5 : blockSigma[i / 3] * (1 + 0.1 * (i % 3));
}

// A random symmetric positive-definite covariance with those scales.
inline CMat randomCovariance(TestRng &rng)
{
    std::normal_distribution<double> N(0.0, 1.0);
    Eigen::MatrixXd A(33, 33);
    for (int i = 0; i < 33; i++)
        for (int j = 0; j < 33; j++)
            A(i, j) = N(rng.gen);
    const Eigen::MatrixXd C = A * A.transpose() / 33 + 0.2 * Eigen::MatrixXd::Identity(33, 33);
    CMat P(33, 33);
    for (int i = 0; i < 33; i++)
        for (int j = 0; j < 33; j++)
            P(i, j) = C(i, j) / sqrt(C(i, i) * C(j, j)) * workingSigma(i) * workingSigma(j);
    symmetry(P);
    return P;
}

// Dense oracle of one propagation of the first `states` states: the 33-state
// model, or the reduced one whose block 5 holds the diagonal gyro scale
// factors. Noise enters through Cb2n for attitude and velocity.
inline LMat denseStep(const CSINS &s, const CVect3 &markovG, const CVect3 &markovA, const CVect &Qt, const LMat &P,
               int states, double ts)
{
    LMat F = LMat::Zero(states, states), G = LMat::Zero(states, states), Q = LMat::Zero(states, states);
    const LMat C = toLD(s.Cb2n);
    F.block(0, 0, 3, 3) = toLD(s.Maa);
    F.block(0, 3, 3, 3) = toLD(s.Mav);
    F.block(0, 6, 3, 3) = toLD(s.Map);
    F.block(0, 9, 3, 3) = -C;
    F.block(3, 0, 3, 3) = toLD(s.Mva);
    F.block(3, 3, 3, 3) = toLD(s.Mvv);
    F.block(3, 6, 3, 3) = toLD(s.Mvp);
    F.block(3, 12, 3, 3) = C;
    F.block(6, 3, 3, 3) = toLD(s.Mpv);
    F.block(6, 6, 3, 3) = toLD(s.Mpp);
    for (int i = 0; i < 3; i++) {
        F(9 + i, 9 + i) = markovG(i);
        F(12 + i, 12 + i) = markovA(i);
    }
    if (states == 33) {
        for (int c = 0; c < 3; c++) {
            F.block(0, 15 + 3 * c, 3, 3) = -C * (long double)s.wib(c);
            F.block(3, 24 + 3 * c, 3, 3) = C * (long double)s.fb(c);
        }
    } else if (states == 18) {
        for (int c = 0; c < 3; c++)
            F.block(0, 15 + c, 3, 1) = -C.col(c) * (long double)s.wib(c);
    }
    G.block(0, 0, 3, 3) = C;
    G.block(3, 3, 3, 3) = C;
    for (int i = 9; i < states; i++)
        G(i, i) = 1;
    for (int i = 0; i < states; i++)
        Q(i, i) = Qt(i) * (long double)ts;
    const LMat Phi = LMat::Identity(states, states) + F * (long double)ts;
    return Phi * P * Phi.transpose() + G * Q * G.transpose();
}

// |a - b| relative to the standard deviations of the two states.
inline void expectCovNear(const CMat &got, const LMat &want, int n, long double rel)
{
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            ASSERT_LE(fabsl(got(i, j) - want(i, j)), rel * sqrtl(fabsl(want(i, i) * want(j, j))) + 1e-300L)
                << i << "," << j << " got " << got(i, j) << " want " << (double)want(i, j);
}

// Filters are large: tests keep theirs on the heap.
inline std::unique_ptr<CSINSKF> newMainFilter() { return std::unique_ptr<CSINSKF>(new CSINSKF(33, 12)); }

#endif
