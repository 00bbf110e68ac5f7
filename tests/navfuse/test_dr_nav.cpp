// The engine's navigation primitives against Eigen and GRS80 normal gravity,
// and the edge cases of the prediction step.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Eigen/Geometry>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DRKF.h"
#include "DRNav.h"
#include "DR_IF.h"
#include "dr_test_util.h"
#include "navfuse_capture.h"

namespace {

typedef Eigen::Matrix<double, 3, 3, Eigen::RowMajor> Mat3;

Mat3 map3(const double *m) { return Eigen::Map<const Mat3>(m); }

Eigen::Matrix3d rzyx(const double e[3])
{
    return (Eigen::AngleAxisd(e[2], Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(e[1], Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(e[0], Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

Eigen::Quaterniond quat(const double q[4]) { return Eigen::Quaterniond(q[0], q[1], q[2], q[3]); }

// Quaternions equal up to the sign of the whole.
double quatDiff(const double q[4], const Eigen::Quaterniond &e)
{
    const double a[4] = {e.w(), e.x(), e.y(), e.z()};
    double d1 = 0, d2 = 0;
    for (int i = 0; i < 4; i++) {
        d1 = std::max(d1, fabs(q[i] - a[i]));
        d2 = std::max(d2, fabs(q[i] + a[i]));
    }
    return std::min(d1, d2);
}

TEST(DrPrimitives, RotationConversions)
{
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> u(-M_PI, M_PI), uh(-1.5, 1.5);
    for (int k = 0; k < 200; k++) {
        const double e[3] = {u(gen), uh(gen), u(gen)};
        double C[9], q[4], C2[9], e2[3];
        Euler2Dcm(e, C);
        EXPECT_LE((map3(C) - rzyx(e)).cwiseAbs().maxCoeff(), 1e-15);
        Dcm2Quat(C, q);
        EXPECT_GE(q[0], 0.0);
        EXPECT_LE(quatDiff(q, Eigen::Quaterniond(rzyx(e))), 1e-15);
        Quat2Dcm(q, C2);
        EXPECT_LE((map3(C2) - quat(q).toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-15);
        Quat2Euler(q, e2);
        EXPECT_LE((rzyx(e2) - rzyx(e)).cwiseAbs().maxCoeff(), 1e-13);
        EXPECT_NEAR(e2[1], e[1], 1e-12);
    }
}

TEST(DrPrimitives, Dcm2QuatTiesAndSign)
{
    double q[4];
    // 90 degrees about x: the scalar and x candidates tie; both give the same.
    const double C90x[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    Dcm2Quat(C90x, q);
    EXPECT_NEAR(q[0], M_SQRT1_2, 2e-16);
    EXPECT_NEAR(q[1], M_SQRT1_2, 2e-16);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);
    // Half turn about z: the z candidate alone.
    const double C180z[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    Dcm2Quat(C180z, q);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[3], 1.0);
    // 200 degrees about x: the x candidate wins with a negative scalar, so
    // the whole quaternion is negated.
    const Eigen::Matrix3d R = Eigen::AngleAxisd(200 * M_PI / 180, Eigen::Vector3d::UnitX()).toRotationMatrix();
    Mat3 Rr = R;
    Dcm2Quat(Rr.data(), q);
    EXPECT_GT(q[0], 0.0);
    EXPECT_NEAR(q[0], -cos(100 * M_PI / 180), 1e-15);
    EXPECT_NEAR(q[1], -sin(100 * M_PI / 180), 1e-15);
}

// Either side of the +-0.4999 switch and at exactly +-90 degrees of pitch.
TEST(DrPrimitives, Quat2EulerNearVerticalPitch)
{
    struct Row {
        double s;     // q0 q2 - q1 q3 of the attitude
        double roll;  // roll of the attitude
    } rows[] = {{0.49985, 0.3}, {0.49995, 0.0}, {-0.49985, -0.2}, {-0.49995, 0.0}};
    for (const Row &r : rows) {
        const double e[3] = {r.roll, asin(2 * r.s), 0.8};
        double C[9], q[4], out[3];
        Euler2Dcm(e, C);
        Dcm2Quat(C, q);
        EXPECT_NEAR(q[0] * q[2] - q[1] * q[3], r.s, 1e-12);
        Quat2Euler(q, out);
        SCOPED_TRACE(r.s);
        EXPECT_NEAR(out[0], r.roll, 1e-9);
        EXPECT_NEAR(out[1], e[1], 1e-9);
        EXPECT_NEAR(out[2], 0.8, 1e-9);
    }
    // At exactly +-90 degrees (heading 90 degrees, roll 0): roll 0, pitch
    // +-pi/2 and the whole heading.
    const double up[4] = {0.5, -0.5, 0.5, 0.5}, down[4] = {0.5, 0.5, -0.5, 0.5};
    double out[3];
    Quat2Euler(up, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], M_PI / 2);
    EXPECT_NEAR(out[2], M_PI / 2, 1e-15);
    Quat2Euler(down, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], -M_PI / 2);
    EXPECT_NEAR(out[2], M_PI / 2, 1e-15);
    // With a roll at +-90 degrees of pitch the heading takes the roll in, and
    // the angles returned give back the same attitude.
    for (double pitch : {M_PI / 2, -M_PI / 2}) {
        const Eigen::Quaterniond eq(Eigen::AngleAxisd(0.8, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()));
        const double q[4] = {eq.w(), eq.x(), eq.y(), eq.z()};
        Quat2Euler(q, out);
        SCOPED_TRACE(pitch);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_NEAR(out[1], pitch, 1e-7);  // asin near 1 magnifies the last bit
        EXPECT_LE((rzyx(out) - eq.toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-7);
    }
}

TEST(DrPrimitives, PositionQuaternionAndEarthToNavigation)
{
    for (double latDeg = -85; latDeg <= 85; latDeg += 17)
        for (double lonDeg = -179; lonDeg <= 179; lonDeg += 37) {
            const double L = latDeg * M_PI / 180, l = lonDeg * M_PI / 180;
            // North, east and down of the point, in Earth axes.
            const Eigen::Vector3d n(-sin(L) * cos(l), -sin(L) * sin(l), cos(L));
            const Eigen::Vector3d up(cos(L) * cos(l), cos(L) * sin(l), sin(L));
            const Eigen::Vector3d east = n.cross(up);
            Eigen::Matrix3d Cen;
            Cen.row(0) = n;
            Cen.row(1) = east;
            Cen.row(2) = -up;
            double C[9], q[4], Cq[9], L2, l2;
            Pos2Dcm(L, l, C);
            EXPECT_LE((map3(C) - Cen).cwiseAbs().maxCoeff(), 1e-15);
            Pos2Quat(L, l, q);
            Quat2Dcm(q, Cq);
            EXPECT_LE((map3(Cq) - Cen.transpose()).cwiseAbs().maxCoeff(), 1e-15);
            Quat2Pos(q, &L2, &l2);
            EXPECT_NEAR(L2, L, 1e-15);
            EXPECT_NEAR(l2, l, 1e-15);
        }
    // On the 180th meridian the scalar and the second element are exactly 0.
    const double L = 0.7, c = cos(-M_PI / 4 - L / 2), s = sin(-M_PI / 4 - L / 2);
    const double q[4] = {0.0, -s, 0.0, c};
    double L2, l2;
    Quat2Pos(q, &L2, &l2);
    EXPECT_NEAR(L2, L, 1e-15);
    EXPECT_NEAR(fabs(l2), M_PI, 1e-15);
}

TEST(DrPrimitives, RotationVectorQuaternionAndProduct)
{
    // Either side of the series threshold |v|^2 = 0.01, a large angle, zero.
    const double lens[] = {0.0999, 0.1001, 0.01, 1e-6, 2.5};
    const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.5, 0.8).normalized();
    for (double len : lens) {
        const Eigen::Vector3d v = axis * len;
        double q[4];
        RotateVecter2Quat(v.data(), q);
        EXPECT_LE(quatDiff(q, Eigen::Quaterniond(Eigen::AngleAxisd(len, axis))), 1e-15) << len;
    }
    const double zero[3] = {0, 0, 0};
    double q[4];
    RotateVecter2Quat(zero, q);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);

    std::mt19937_64 gen(9);
    std::normal_distribution<double> n(0, 1);
    for (int k = 0; k < 50; k++) {
        const Eigen::Quaterniond a = Eigen::Quaterniond(n(gen), n(gen), n(gen), n(gen)).normalized();
        const Eigen::Quaterniond b = Eigen::Quaterniond(n(gen), n(gen), n(gen), n(gen)).normalized();
        const double pa[4] = {a.w(), a.x(), a.y(), a.z()}, pb[4] = {b.w(), b.x(), b.y(), b.z()};
        double r[4];
        QuatProduct(r, pa, pb);
        EXPECT_GE(r[0], 0.0);
        EXPECT_LE(quatDiff(r, a * b), 1e-15);
    }
    // The first-order normalisation brings a slightly long quaternion back.
    double qn[4] = {0.5 * 1.001, 0.5 * 1.001, 0.5 * 1.001, 0.5 * 1.001};
    NormalizeQuat(qn);
    EXPECT_NEAR(qn[0] * qn[0] + qn[1] * qn[1] + qn[2] * qn[2] + qn[3] * qn[3], 1.0, 1e-5);

    double M[9];
    const double v[3] = {0.2, -0.7, 1.1}, w[3] = {-0.4, 0.9, 0.3};
    CrossProductForm(M, v);
    const Eigen::Vector3d c = map3(M) * Eigen::Vector3d(w[0], w[1], w[2]);
    EXPECT_LE((c - Eigen::Vector3d(v[0], v[1], v[2]).cross(Eigen::Vector3d(w[0], w[1], w[2]))).cwiseAbs().maxCoeff(),
              1e-16);
}

// The series stops at sin^4 of the latitude; the sin^6 term it leaves out
// reaches 1.2e-6 m/s^2 at the poles, so the 1e-6 bound holds to 70 degrees.
TEST(DrPrimitives, GravitySeriesMatchesNormalGravity)
{
    double worst = 0;
    for (double latDeg = 0; latDeg <= 90; latDeg += 2.5)
        for (double h = -500; h <= 10000; h += 500) {
            LOCAL_PARAMETER lp;
            memset(&lp, 0, sizeof lp);
            GetLocalParameter(latDeg * M_PI / 180, h, &lp);
            const double g = (double)drtest::normalGravity(latDeg * M_PI / 180, h);
            worst = std::max(worst, fabs(lp.g - g));
            EXPECT_LE(fabs(lp.g - g), latDeg <= 70 ? 1e-6 : 1.5e-6) << latDeg << " deg, " << h << " m";
            // Either hemisphere alike.
            GetLocalParameter(-latDeg * M_PI / 180, h, &lp);
            EXPECT_LE(fabs(lp.g - g), latDeg <= 70 ? 1e-6 : 1.5e-6);
        }
    printf("gravity series: worst %.2e m/s^2 against normal gravity\n", worst);
}

// ---------------------------------------------------------------------------
// Prediction edge cases

struct Sample {
    double fiq;
    double acc2 = -9.8;
    uint8_t id = 1;
};

struct Step {
    double deltaT;
    uint32_t drState;
    uint8_t initialised, accDiff;
    IMU_MEASUREMENT_DR meas;    // ImuMeas after the step
    NAVIGATION_STATE nav;       // NavState after the step
    DR_NAVI_STATE_OUT out;
    IMU_MEASUREMENT_DR sample;  // the caller's sample after the step
    std::string printed;
};

IMU_MEASUREMENT_DR makeSample(const Sample &s)
{
    IMU_MEASUREMENT_DR m;
    memset(&m, 0, sizeof m);
    m.imu_id = s.id;
    m.fiq_time = m.time_tag = s.fiq;
    m.gyro[0] = 0.02;
    m.gyro[1] = -0.01;
    m.gyro[2] = 0.03;
    m.acc[0] = 0.1;
    m.acc[1] = -0.2;
    m.acc[2] = s.acc2;
    return m;
}

// An engine at rest, started from the true state with samples at 100 Hz up
// to t = 0.03 s (tow 200000.03); the next sample is due at 200000.04.
void startAtRest()
{
    static traj::Generator gen(traj::V3(0.7, 0.3, 50), traj::staticMotion(traj::V3(0.02, 0.01, 0.4)),
                               drtest::normalGravity);
    static drtest::SampleFeed *feed = nullptr;
    delete feed;
    feed = new drtest::SampleFeed(gen, 100.0);
    drtest::startFromTruth(*feed);
}

std::vector<Step> run(bool initialised, const std::vector<Sample> &samples)
{
    drtest::freshEngine();
    INSRTK_DebugOut = 1;
    if (initialised)
        startAtRest();
    else
        bUpd_DRResetEnable = 0;
    TakePrinted();
    std::vector<Step> steps;
    for (const Sample &s : samples) {
        IMU_MEASUREMENT_DR m = makeSample(s);
        Step st;
        memset(&st.out, 0x5a, sizeof st.out);
        DRPredict_Proc(&m, &st.out);
        st.deltaT = deltaT;
        st.drState = DRState;
        st.initialised = DRInitialized;
        st.accDiff = flag_accDiff;
        st.meas = ImuMeas;
        st.nav = NavState;
        st.sample = m;
        st.printed = TakePrinted();
        steps.push_back(st);
    }
    return steps;
}

bool isZero(const void *p, size_t n)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

TEST(DrPrediction, EdgeCases)
{
    const double t0 = 200000.04;
    struct Case {
        const char *name;
        bool initialised;
        std::vector<Sample> samples;
        std::function<void(const std::vector<Step> &)> check;
    } cases[] = {
        {"priming after a reset", false, {{100.0}, {100.01}, {100.02}, {100.03}},
         [](const std::vector<Step> &s) {
             // First: clears the slots, output zeroed. Second: records itself.
             EXPECT_TRUE(isZero(&s[0].out, sizeof s[0].out));
             EXPECT_EQ(s[0].printed, ">>DR Reset OK!\r\n");
             EXPECT_EQ(s[1].deltaT, 0.0);
             EXPECT_TRUE(isZero(&s[1].meas, sizeof s[1].meas));
             // Third: the interval, and increments against a zero previous sample.
             EXPECT_EQ(s[2].deltaT, 0.01);
             EXPECT_NEAR(s[2].meas.gyro[0], 0.02 * 0.01 / 2, 1e-18);
             EXPECT_NEAR(s[2].meas.acc[2], -9.8 * 0.01 / 2, 1e-16);
             EXPECT_NEAR(s[2].nav.imu_prev.acc[2], -9.8 * 0.01 / 2, 1e-16);
             // Fourth: both samples.
             EXPECT_NEAR(s[3].meas.gyro[2], 0.03 * 0.01, 1e-18);
             EXPECT_EQ(s[3].drState, 0u);  // nothing to integrate before initialisation
             // The caller's sample gets its own vectors back.
             EXPECT_EQ(s[3].sample.acc[2], -9.8);
         }},
        {"imu_id 2 is ignored", true, {{t0, -9.8, 2}},
         [](const std::vector<Step> &s) {
             EXPECT_TRUE(isZero(&s[0].out, sizeof s[0].out));
             EXPECT_EQ(s[0].drState, 0u);
             EXPECT_EQ(s[0].nav.imu_prev.fiq_time, 200000.03);
             EXPECT_EQ(s[0].sample.gyro[0], 0.02);
         }},
        {"0.0104 s snaps to 0.01 s", false, {{100.0}, {100.01}, {100.0204}},
         [](const std::vector<Step> &s) { EXPECT_EQ(s[2].deltaT, 0.01); }},
        {"0.0151 s snaps to 0.02 s", false, {{100.0}, {100.01}, {100.0251}},
         [](const std::vector<Step> &s) { EXPECT_EQ(s[2].deltaT, 0.02); }},
        {"a backward step is refused", false, {{100.0}, {100.01}, {100.0}},
         [](const std::vector<Step> &s) {
             EXPECT_EQ(s[2].deltaT, 0.0);
             EXPECT_EQ(s[2].printed, "##DR_dT_Err: 100.0000, 100.0100\r\n");
         }},
        {"across the end of the week", false, {{604799.985}, {604799.995}, {0.005}},
         [](const std::vector<Step> &s) { EXPECT_EQ(s[2].deltaT, 0.01); }},
        {"a 20 m/s^2 vertical jump", false, {{100.0}, {100.01}, {100.02, -9.8}, {100.03, -29.8}, {100.04, -10.8}},
         [](const std::vector<Step> &s) {
             EXPECT_EQ(s[2].accDiff, 0);  // the previous sample reads zero
             EXPECT_EQ(s[3].accDiff, 1);
             EXPECT_EQ(s[4].accDiff, 0);  // 19 m/s^2 back
         }},
        {"integration once initialised", true, {{t0}, {t0 + 0.01}},
         [t0](const std::vector<Step> &s) {
             EXPECT_EQ(s[0].drState, 3u);
             EXPECT_EQ(s[0].deltaT, 0.01);
             EXPECT_NEAR(s[1].nav.no_gnss_time, 0.02, 1e-15);
             EXPECT_EQ(s[1].nav.imu_prev.fiq_time, t0 + 0.01);
         }},
        {"a 6 s gap resets without integrating", true, {{t0}, {t0 + 6.0}, {t0 + 6.01}, {t0 + 6.02}},
         [](const std::vector<Step> &s) {
             EXPECT_EQ(s[0].drState, 3u);
             EXPECT_EQ(s[0].printed, "");
             // The sample that ends the gap: message, reset, no integration.
             EXPECT_EQ(s[1].printed, "\r\n ##Imu have 6.000 (s) Gap!\r\n");
             EXPECT_EQ(s[1].drState, 0u);
             EXPECT_EQ(s[1].initialised, 0);
             EXPECT_TRUE(isZero(&s[1].out, sizeof s[1].out));
             EXPECT_TRUE(isZero(&s[1].nav, sizeof s[1].nav));
             EXPECT_EQ(bUpd_DRResetEnable, 1);
             // The engine primes again: the next sample only records itself.
             EXPECT_EQ(s[2].deltaT, 0.0);
             EXPECT_EQ(s[3].deltaT, 0.01);
             EXPECT_EQ(s[3].printed, "");
         }},
        {"a 4.9 s gap is integrated", true, {{t0 + 4.9}},
         [](const std::vector<Step> &s) {
             EXPECT_EQ(s[0].drState, 3u);
             EXPECT_EQ(s[0].deltaT, 4.91);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(run(c.initialised, c.samples));
    }

    // No sample: the output is cleared, and a measurement update of the
    // previous step is still reported.
    DRState = 4;
    DR_NAVI_STATE_OUT out;
    memset(&out, 0x5a, sizeof out);
    DRPredict_Proc(nullptr, &out);
    EXPECT_EQ(out.dr_state, 4u);
    EXPECT_EQ(out.bvalid, 0);
    EXPECT_EQ(DRState, 0u);
    DRPredict_Proc(nullptr, nullptr);
}

}  // namespace
