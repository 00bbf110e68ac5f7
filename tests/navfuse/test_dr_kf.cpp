// The engine's error-filter time side: the initial covariance, the
// transition matrix and the packed block propagation against the dense
// Phi P Phi' + Q_d formed with Eigen, and the small matrix utilities.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Eigen/Dense>
#include <random>

#include "DRKF.h"
#include "DRNav.h"
#include "dr_test_util.h"

namespace {

// Row-major, so that a map over a flat array such as KF_PHI puts element (i, j) at i * 18 + j.
// Eigen's default order would read it transposed.
typedef Eigen::Matrix<double, 18, 18, Eigen::RowMajor> Mat18;
typedef Eigen::Matrix<double, 18, 1> Vec18;
typedef Eigen::Matrix<double, 3, 3, Eigen::RowMajor> Mat3;

// The packed form holds the lower triangle row by row, (i, j) with j <= i at i (i + 1) / 2 + j;
// (3, 1) is at 6 + 1 = 7. Each element is mirrored to give the full matrix. The index is written
// out here rather than taken from PIndex, so the check does not lean on the engine's own layout
// function.
Mat18 unpack(const double *P)
{
    Mat18 M;
    for (int i = 0; i < 18; i++)
        for (int j = 0; j <= i; j++)
            M(i, j) = M(j, i) = P[i * (i + 1) / 2 + j];
    return M;
}

// Reads the lower triangle only, so M has to be symmetric; a differing upper half would be dropped
// silently.
void pack(const Mat18 &M, double *P)
{
    for (int i = 0; i < 18; i++)
        for (int j = 0; j <= i; j++)
            P[i * (i + 1) / 2 + j] = M(i, j);
}

// The cross-product matrix: skew(v) * u equals v x u.
Mat3 skew(const double v[3])
{
    Mat3 S;
    S << 0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0;
    return S;
}

Mat3 map3(const double *m) { return Eigen::Map<const Mat3>(m); }

// A state in work: local parameters, attitude and the sample of a moving
// receiver at about 35 degrees north.
struct Scene {
    LOCAL_PARAMETER local;
    double Cbn[9];
    IMU_MEASUREMENT_DR meas;
    double h = 123.0, dt = 0.01;
    Scene()
    {
        const double lat = 0.61, v[3] = {3.0, -2.0, 0.4};
        memset(&local, 0, sizeof local);
        GetLocalParameter(lat, h, &local);
        // Earth rate in north, east, down axes. The east component is zero and stays as the memset
        // left it.
        local.wie[0] = DR_WIE * cos(lat);
        local.wie[2] = -DR_WIE * sin(lat);
        // Rotation rate of the local frame caused by moving over the ellipsoid: east velocity
        // turns it about north and down, north velocity about east.
        local.wen[0] = v[1] / (local.Rn + h);
        local.wen[1] = -v[0] / (local.Rm + h);
        local.wen[2] = -v[1] * tan(lat) / (local.Rn + h);
        // A velocity increment over the sample, not an acceleration: -0.0981 m/s is about -9.81
        // m/s^2 times the 0.01 s step. The model therefore puts no further dt on it.
        local.dvf[0] = 0.021;
        local.dvf[1] = -0.013;
        local.dvf[2] = -0.0981;
        const double e[3] = {0.05, -0.12, 2.3};
        Euler2Dcm(e, Cbn);
        memset(&meas, 0, sizeof meas);
        meas.gyro[0] = 0.0012;
        meas.gyro[1] = -0.0021;
        meas.gyro[2] = 0.0033;
    }
};

// The transition matrix and Q_d of the model, written out densely.
struct Dense {
    Mat18 Phi = Mat18::Zero(), Q = Mat18::Zero();
};

// Builds Phi and Q_d block by block, with the states in threes: position 0, velocity 3, attitude
// 6, gyro bias 9, accelerometer bias 12, gyro scale 15. The four noise arrays are densities per
// axis. vrwForPosVel takes the position-velocity term from par.vrw2 instead of qv, which matters
// when qv is zero.
Dense denseModel(const Scene &s, const IMU_PARAMETER &par, const double qa[3], const double qv[3],
                 const double qg[3], const double qb[3], bool vrwForPosVel)
{
    Dense d;
    const double dt = s.dt;
    const Mat3 I = Mat3::Identity();
    const Mat3 C = map3(s.Cbn);
    double w[3], win[3];
    for (int i = 0; i < 3; i++) {
        // Velocity sees the Coriolis rate, with the Earth rate counted twice; attitude sees the
        // plain sum of Earth and transport rate.
        w[i] = 2 * s.local.wie[i] + s.local.wen[i];
        win[i] = s.local.wie[i] + s.local.wen[i];
    }
    // Gravity's change with position over one step, using the geometric mean of the two radii.
    // With g near 9.8 and R near 6.37e6 m, gr is about 1.5e-8; it enters as -gr on the horizontal
    // axes and +2 gr on the vertical.
    const double R = sqrt(s.local.Rm * s.local.Rn), gr = s.local.g / (R + s.h) * dt;
    d.Phi.block<3, 3>(0, 0) = I - skew(s.local.wen) * dt;
    d.Phi.block<3, 3>(0, 3) = I * dt;
    d.Phi.block<3, 3>(3, 0) = Eigen::Vector3d(-gr, -gr, 2 * gr).asDiagonal();
    d.Phi.block<3, 3>(3, 3) = I - skew(w) * dt;
    d.Phi.block<3, 3>(3, 6) = skew(s.local.dvf);
    d.Phi.block<3, 3>(3, 12) = C * dt;
    d.Phi.block<3, 3>(6, 6) = I - skew(win) * dt;
    d.Phi.block<3, 3>(6, 9) = -C * dt;
    // The gyro sample is used as an angle increment, so this block has no dt, unlike the bias
    // block before it.
    d.Phi.block<3, 3>(6, 15) = -C * Eigen::Vector3d(s.meas.gyro[0], s.meas.gyro[1], s.meas.gyro[2]).asDiagonal();
    // First-order decay of a bias with correlation time tau, 1 - dt / tau being the linear form of
    // exp(-dt / tau).
    d.Phi.block<3, 3>(9, 9) = I * (1 - dt / par.tau_gb);
    d.Phi.block<3, 3>(12, 12) = I * (1 - dt / par.tau_ab);
    d.Phi.block<3, 3>(15, 15) = I * (1 - dt / par.tau_gs);

    Mat18 &Q = d.Q;
    for (int i = 0; i < 3; i++) {
        Q(3 + i, 3 + i) = qv[i] * dt;
        // Velocity noise integrated once into position gives q dt^2 / 2. The position diagonal
        // itself is left at zero, as its term would be of third order in dt.
        Q(3 + i, i) = Q(i, 3 + i) = (vrwForPosVel ? par.vrw2 : qv[i]) * dt * dt / 2;
        Q(6 + i, 6 + i) = qa[i] * dt;
        Q(9 + i, 9 + i) = qg[i] * dt * (1 - dt / par.tau_gb);
        Q(12 + i, 12 + i) = qb[i] * dt * (1 - dt / par.tau_ab);
        Q(15 + i, 15 + i) = par.q_gs * dt * (1 - dt / par.tau_gs);
    }
    // dvf already contains one dt, so the single dt / 2 here makes the term second order, like the
    // two blocks after it.
    const Mat3 va = skew(s.local.dvf) * Eigen::Vector3d(qa[0], qa[1], qa[2]).asDiagonal() * dt / 2;
    const Mat3 ag = -C * Eigen::Vector3d(qg[0], qg[1], qg[2]).asDiagonal() * dt * dt / 2;
    const Mat3 vb = C * Eigen::Vector3d(qb[0], qb[1], qb[2]).asDiagonal() * dt * dt / 2;
    // Each cross block is written with its transpose; the comparison covers both halves, so Q must
    // be symmetric.
    Q.block<3, 3>(3, 6) = va;
    Q.block<3, 3>(6, 3) = va.transpose();
    Q.block<3, 3>(6, 9) = ag;
    Q.block<3, 3>(9, 6) = ag.transpose();
    Q.block<3, 3>(3, 12) = vb;
    Q.block<3, 3>(12, 3) = vb.transpose();
    return d;
}

// A random covariance at the scale of a working filter: D (A A' + I) D with
// D the square roots of the initial variances.
Mat18 randomCovariance(std::mt19937_64 &gen)
{
    std::normal_distribution<double> n(0, 1);
    Mat18 A;
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            A(i, j) = n(gen);
    // One standard deviation per group of three states, picked by i / 3: states 3 to 5 get 0.1,
    // states 15 to 17 get 1.25e-4.
    const double sd[6] = {3.0, 0.1, 0.03, 5e-4, 1e-3, 1.25e-4};
    Vec18 D;
    for (int i = 0; i < 18; i++)
        D(i) = sd[i / 3];
    // Adding the identity to A A' / 18 keeps the eigenvalues of the inner matrix at 1 or more, so
    // P is positive definite for any draw. Averaging with the transpose then removes rounding
    // differences between the halves, because pack keeps one half while the dense formula uses
    // both.
    const Mat18 P = D.asDiagonal() * (A * A.transpose() / 18 + Mat18::Identity()) * D.asDiagonal();
    return (P + P.transpose()) / 2;
}

// |a - b| within tol relative to the scale sqrt(P_ii P_jj) of each element.
void expectCovNear(const Mat18 &a, const Mat18 &b, double tol)
{
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++) {
            // The variances run from metres squared down to about 1e-8, so one absolute tolerance
            // would be too loose for the small elements or too tight for the large ones.
            const double scale = sqrt(fabs(b(i, i) * b(j, j)));
            EXPECT_LE(fabs(a(i, j) - b(i, j)), tol * scale) << "element " << i << ", " << j;
        }
}

TEST(DrCovariance, InitialDiagonalAndReusedVariances)
{
    drtest::freshEngine();
    InitImuParam();
    InitPMatrix();
    const double expect[18] = {100, 100, 100, 0.01, 0.01, 0.01, 0.0012184696791468343, 0.0012184696791468343,
                               0.007615435494667715, 2.3504430539097886e-07, 2.3504430539097886e-07,
                               2.3504430539097886e-07, 1e-06, 1e-06, 1e-06, 1.5625e-08, 1.5625e-08, 1.5625e-08};
    const Mat18 P = unpack(GinsParam.P);
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            EXPECT_EQ(P(i, j), i == j ? expect[i] : 0.0) << i << ", " << j;
    // The angles behind the attitude and gyro-bias variances.
    EXPECT_NEAR(sqrt(expect[6]), 2 * M_PI / 180, 1e-15);
    // The third attitude angle starts wider than the other two, 5 degrees against 2.
    EXPECT_NEAR(sqrt(expect[8]), 5 * M_PI / 180, 1e-15);
    EXPECT_NEAR(sqrt(expect[9]), 100 * M_PI / 180 / 3600, 1e-18);
    EXPECT_EQ(GinsParam.imu_interval, 0.01);

    // A different value in each slot, so that a shifted or swapped index shows up; slot 9 holds
    // 1e-8.
    for (int k = 0; k < 18; k++)
        PMATRIX_REUSE[k] = 1e-9 * (k + 1);
    // With the flag set, the first nine variances still start from the defaults and only those
    // from index 9 on, the sensor errors, come from PMATRIX_REUSE.
    bReset_Reuse = 1;
    InitPMatrix();
    for (int k = 0; k < 18; k++)
        EXPECT_EQ(GinsParam.P[DiagonalIndex[k]], k < 9 ? expect[k] : PMATRIX_REUSE[k]) << k;

    // The first three intervals are 1 / rate. A rate of 30 is expected to give 0.005, the same as
    // 200, and not 1 / 30.
    const struct { uint8_t rate; double interval; } rates[] = {{25, 0.04}, {50, 0.02}, {200, 0.005}, {30, 0.005}};
    for (const auto &r : rates) {
        DR_ConfigInfo.imu_rate = r.rate;
        InitPMatrix();
        EXPECT_EQ(GinsParam.imu_interval, r.interval) << (int)r.rate;
    }
}

TEST(DrCovariance, DiagonalIndexAndPackedLayout)
{
    // k (k + 3) / 2 is the packed index k (k + 1) / 2 + k of a diagonal element. The table is
    // checked for 21 entries, three more than the filter has states.
    for (int k = 0; k < 21; k++)
        EXPECT_EQ(DiagonalIndex[k], k * (k + 3) / 2);
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            EXPECT_EQ(PIndex(i, j), PIndex(j, i));
    // The last of 18 * 19 / 2 = 171 packed elements, which is the size of the P arrays in these
    // tests.
    EXPECT_EQ(PIndex(17, 17), 170);
}

TEST(DrCovariance, PropagationEqualsDenseFormula)
{
    // Model code, accelerometer-difference flag and seconds without GNSS. The times 2.0 and 0.3
    // lie on either side of the 1.0 threshold in the expected noise for code 4.
    struct Case {
        int code;
        uint8_t accDiff;
        double noGnss;
    } cases[] = {{5, 0, 0.0}, {5, 1, 0.0}, {4, 0, 2.0}, {4, 1, 0.3}, {0, 0, 0.0}, {0, 1, 0.0}};
    std::mt19937_64 gen(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "model code " << c.code << ", accDiff " << (int)c.accDiff);
        drtest::freshEngine();
        InitImuParam();
        DR_ConfigInfo.model_code = c.code;
        flag_accDiff = c.accDiff;
        NavState.no_gnss_time = c.noGnss;
        // For other model codes the densities are rebuilt from the model.
        if (c.code != 4 && c.code != 5) {
            // Scaling the densities before DR_UpdateQ makes the equality checks on arw2 and vrw2
            // fail if the squares had been kept from the unscaled values.
            IMU.arw *= 1.5;
            IMU.vrw *= 2.0;
        }
        Scene s;
        DR_UpdateQ(&IMU);
        const IMU_PARAMETER &par = GinsParam.par;

        // The noise vectors the model code asks for.
        double qa[3], qv[3], qg[3], qb[3];
        for (int i = 0; i < 3; i++) {
            const double gs = i == 2 ? 0.36 : 1.0;
            // Code 5 uses the parameters as they are, except that the velocity noise grows by 1e6
            // when the difference flag is set.
            if (c.code == 5) {
                qa[i] = par.arw2;
                qv[i] = c.accDiff ? par.vrw2 * 1e6 : par.vrw2;
                qg[i] = par.q_gb;
                qb[i] = par.q_ab;
            } else if (c.code == 4) {
                // Beyond 1.0 without GNSS the first two attitude axes get six times the noise and
                // the third is unchanged. At 2.0 the factors are 6, 6, 1; at 0.3 they are 1, 1, 1.
                // The difference flag has no effect for this code.
                qa[i] = par.arw2 * (c.noGnss > 1.0 ? (i == 2 ? 1.0 : 6.0) : 1.0);
                qv[i] = par.vrw2;
                qg[i] = par.q_gb * gs;
                qb[i] = par.q_ab * (i == 0 ? 0.09 : 1.0);
            } else {
                qa[i] = qv[i] = qb[i] = 0.0;  // left as the reset cleared them
                qg[i] = par.q_gb * gs;
            }
        }
        if (c.code != 4 && c.code != 5) {
            EXPECT_DOUBLE_EQ(par.arw2, IMU.arw * IMU.arw);
            EXPECT_DOUBLE_EQ(par.vrw2, IMU.vrw * IMU.vrw);
        }
        // Checking the engine's noise vectors before the propagation separates a wrong choice of
        // noise from a wrong covariance formula.
        for (int i = 0; i < 3; i++) {
            EXPECT_DOUBLE_EQ(q_att[i], qa[i]);
            EXPECT_DOUBLE_EQ(q_vel[i], qv[i]);
            EXPECT_DOUBLE_EQ(q_gyrobias[i], qg[i]);
            EXPECT_DOUBLE_EQ(q_accbias[i], qb[i]);
        }
        // The last argument is true for the other codes: their qv is zero, yet the
        // position-velocity term is still expected from par.vrw2.
        const Dense d = denseModel(s, par, qa, qv, qg, qb, c.code != 4 && c.code != 5);

        for (int trial = 0; trial < 3; trial++) {
            const Mat18 P0 = randomCovariance(gen);
            Vec18 X0;
            for (int i = 0; i < 18; i++)
                X0(i) = std::normal_distribution<double>(0, 1)(gen);
            double P[171], X[18];
            pack(P0, P);
            memcpy(X, X0.data(), sizeof X);
            // X and P are overwritten in place, so the expected values are formed from P0 and X0.
            // The call also leaves its transition matrix in KF_PHI, which is why that is read only
            // afterwards.
            KFPredict(X, P, &s.local, &GinsParam.par, &s.meas, s.Cbn, s.h, s.dt);

            const Mat18 Phi = Eigen::Map<const Mat18>(KF_PHI);
            EXPECT_LE((Phi - d.Phi).cwiseAbs().maxCoeff(), 1e-15);
            const Mat18 expect = d.Phi * P0 * d.Phi.transpose() + d.Q;
            expectCovNear(unpack(P), expect, 1e-12);
            const Vec18 Xe = d.Phi * X0;
            for (int i = 0; i < 18; i++)
                EXPECT_NEAR(X[i], Xe(i), 1e-13 * (1 + fabs(Xe(i))));
        }

        // From P = 0 the result is Q_d itself.
        double P[171] = {0}, X[18] = {0};
        KFPredict(X, P, &s.local, &GinsParam.par, &s.meas, s.Cbn, s.h, s.dt);
        const Mat18 Pz = unpack(P);
        for (int i = 0; i < 18; i++)
            for (int j = 0; j < 18; j++) {
                // Elements outside the model's blocks must be exactly zero, for example the
                // position diagonal; a tolerance there could hide a stray write. The others are
                // held to a relative error near rounding level.
                if (d.Q(i, j) == 0.0)
                    EXPECT_EQ(Pz(i, j), 0.0) << i << ", " << j;
                else
                    EXPECT_NEAR(Pz(i, j), d.Q(i, j), 1e-15 * fabs(d.Q(i, j))) << i << ", " << j;
            }
    }
}

TEST(DrCovariance, TransitionGravityTermsAndVelocityAttitudeBlock)
{
    drtest::freshEngine();
    InitImuParam();
    Scene s;
    double P[171] = {0}, X[18] = {0};
    // Zero X and P are enough, as only the transition matrix left in KF_PHI is examined.
    KFPredict(X, P, &s.local, &GinsParam.par, &s.meas, s.Cbn, s.h, s.dt);
    const double gr = s.local.g / (sqrt(s.local.Rm * s.local.Rn) + s.h) * s.dt;
    // Flat index row * 18 + column: vertical velocity (5) against vertical position (2), at 92.
    EXPECT_DOUBLE_EQ(KF_PHI[5 * 18 + 2], 2 * gr);
    EXPECT_DOUBLE_EQ(KF_PHI[3 * 18 + 0], -gr);
    EXPECT_DOUBLE_EQ(KF_PHI[4 * 18 + 1], -gr);
    // No dt on the velocity-attitude block: [dvf x] as it stands.
    EXPECT_EQ(KF_PHI[3 * 18 + 7], -s.local.dvf[2]);
    // Row 2, column 0 of [dvf x] is -dvf[1], here 0.013.
    EXPECT_EQ(KF_PHI[5 * 18 + 6], -s.local.dvf[1]);
}

TEST(DrCovariance, PhiInverseIsFirstOrder)
{
    std::mt19937_64 gen(3);
    // Entries up to 0.01 make the second-order part F^2 far larger than the 1e-15 tolerance, so
    // the test tells I - F from the exact inverse.
    std::uniform_real_distribution<double> u(-0.01, 0.01);
    Mat18 F;
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            F(i, j) = u(gen);
    const Mat18 I = Mat18::Identity();
    Mat18 phi = I + F, inv;
    PhiInverse(phi.data(), inv.data());
    EXPECT_LE((inv - (I - F)).cwiseAbs().maxCoeff(), 1e-15);
    phi = I;
    // With F = 0 the first-order form is exact, so the result is compared without tolerance.
    PhiInverse(phi.data(), inv.data());
    EXPECT_EQ(inv, I);
}

TEST(DrCovariance, UtilitiesMatchTheirDenseForms)
{
    // A and B are not symmetric, so a product with a wrongly transposed factor gives a different
    // result.
    const double A[9] = {1.5, -2, 0.3, 4, 0.7, -1.1, 0.2, 3.3, -0.9};
    const double B[9] = {-0.4, 1.2, 2.5, 0.6, -3.1, 0.8, 1.9, 0.05, -1.4};
    const double S6[6] = {4.0, 0.3, 2.5, -0.2, 0.4, 3.1};  // symmetric positive definite
    const double v[3] = {0.7, -1.3, 2.2}, d[3] = {1.1, -0.6, 2.4};
    const Mat3 a = map3(A), b = map3(B);
    Mat3 s;
    s << 4.0, 0.3, -0.2, 0.3, 2.5, 0.4, -0.2, 0.4, 3.1;
    const Eigen::Vector3d ev(v[0], v[1], v[2]), ed(d[0], d[1], d[2]);
    const double tol = 1e-14;
    // Gathers the lower triangle in the engine's order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2),
    // so that symmetric results can be compared as six numbers.
    auto packed = [](const Mat3 &m) {
        Eigen::Matrix<double, 6, 1> p;
        p << m(0, 0), m(1, 0), m(1, 1), m(2, 0), m(2, 1), m(2, 2);
        return p;
    };
    double C[9], o[3], s6[6];

    MatrixProduct3(C, A, B);  // A B', not A B
    EXPECT_LE((map3(C) - a * b.transpose()).cwiseAbs().maxCoeff(), tol);
    mulit_MATRIX(C, A, B);
    EXPECT_LE((map3(C) - a * b).cwiseAbs().maxCoeff(), tol);
    MatrixProductVector3(o, A, v);
    EXPECT_LE((Eigen::Vector3d(o[0], o[1], o[2]) - a * ev).cwiseAbs().maxCoeff(), tol);
    // MatrixTranspose works in place, so it gets a copy and A stays intact for the later checks.
    memcpy(C, A, sizeof C);
    MatrixTranspose(C);
    EXPECT_EQ(map3(C), a.transpose());
    MatrixTransposeAdd3(s6, A);
    EXPECT_LE((Eigen::Map<Eigen::Matrix<double, 6, 1>>(s6) - packed(a + a.transpose())).cwiseAbs().maxCoeff(), tol);
    MatrixSymProduct3(s6, A, S6);
    EXPECT_LE((Eigen::Map<Eigen::Matrix<double, 6, 1>>(s6) - packed(a * s * a.transpose())).cwiseAbs().maxCoeff(), 1e-13);
    DiagonalSymProduct3(s6, d, S6);
    EXPECT_LE((Eigen::Map<Eigen::Matrix<double, 6, 1>>(s6) - packed(ed.asDiagonal() * s * ed.asDiagonal())).cwiseAbs().maxCoeff(), tol);
    MatrixProductDiagonal3(C, A, d);
    EXPECT_LE((map3(C) - a * ed.asDiagonal()).cwiseAbs().maxCoeff(), tol);
    DiagonalProductMatrix3(C, d, A);
    EXPECT_LE((map3(C) - ed.asDiagonal() * a).cwiseAbs().maxCoeff(), tol);
    SymMatrixCompose(C, S6);
    EXPECT_EQ(map3(C), s);
    // Input first and output second, the reverse of the helpers above. It takes six packed
    // elements and writes all nine; SymMatrixInv2 below likewise takes three and writes four.
    SymMatrixInv3(S6, C);
    EXPECT_LE((map3(C) - s.inverse()).cwiseAbs().maxCoeff(), tol);
    cp_form(C, v);
    EXPECT_LE((map3(C) * Eigen::Vector3d(d[0], d[1], d[2]) - ev.cross(ed)).cwiseAbs().maxCoeff(), tol);
    add_VECTOR1(o, v, d);
    EXPECT_EQ(Eigen::Vector3d(o[0], o[1], o[2]), ev + ed);
    sub_VECTOR1(o, v, d);
    EXPECT_EQ(Eigen::Vector3d(o[0], o[1], o[2]), ev - ed);
    // v' A, which equals A' v and not A v.
    RowVecMulitMatrix(o, v, A);
    EXPECT_LE((Eigen::RowVector3d(o[0], o[1], o[2]) - ev.transpose() * a).cwiseAbs().maxCoeff(), tol);
    ColVecMulitRowVec(C, v, d);
    EXPECT_LE((map3(C) - ev * ed.transpose()).cwiseAbs().maxCoeff(), tol);
    const double s3[3] = {2.0, 0.5, 1.5};
    double M2[4];
    SymMatrixInv2(s3, M2);
    Eigen::Matrix2d m2;
    m2 << 2.0, 0.5, 0.5, 1.5;
    EXPECT_LE((Eigen::Map<Eigen::Matrix<double, 2, 2, Eigen::RowMajor>>(M2) - m2.inverse()).cwiseAbs().maxCoeff(), tol);

    // The packed-row helpers on an 18 x 18 covariance.
    std::mt19937_64 gen(11);
    const Mat18 P = randomCovariance(gen);
    double Pp[171], line[18];
    pack(P, Pp);
    // Gives the whole row of 18, including the columns past the diagonal, which the packed form
    // holds as column 7 of the later rows.
    CopyPMatrixLine(line, Pp, 7);
    for (int j = 0; j < 18; j++)
        EXPECT_EQ(line[j], P(7, j));
    // Adds to what line already holds, here row 7 from the call before, so the expected value is
    // row 7 minus twice row 11.
    MACPMatrixLine(line, Pp, 11, -2.0);
    for (int j = 0; j < 18; j++)
        EXPECT_NEAR(line[j], P(7, j) - 2.0 * P(11, j), 1e-15);
    // The column helpers read every third element, as from one column of a matrix with three
    // columns. Updating column 5 uses entries 0, 3, ... 36 for rows 5 to 17.
    double col[3 * 18];
    for (int i = 0; i < 3 * 18; i++)
        col[i] = 0.01 * i;
    double Q[171];
    memcpy(Q, Pp, sizeof Q);
    // The two calls add up: once the column, then half of it, which gives the factor 1.5 below.
    PMatrixColumnAcc(Q, col, 5);
    PMatrixColumnMAC(Q, col, 5, 0.5);
    const Mat18 R = unpack(Q);
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++) {
            // Only the part of column 5 from the diagonal down is stored, and unpack mirrors it
            // into row 5. For (7, 5) and (5, 7) alike k is 7, so the change is 1.5 * col[6] =
            // 0.09.
            const bool inColumn = (j == 5 && i >= 5) || (i == 5 && j >= 5);
            const int k = std::max(i, j);
            EXPECT_NEAR(R(i, j), P(i, j) + (inColumn ? 1.5 * col[3 * (k - 5)] : 0.0), 1e-15) << i << ", " << j;
        }
}

}  // namespace
