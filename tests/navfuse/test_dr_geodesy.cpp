// The dead-reckoning engine's geodetic to Earth-centred conversion against
// GeographicLib's CartConvert on WGS-84, with the prime-vertical radius the
// caller supplies.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"

namespace {

// Writes one "latitude longitude height" line per point to a temporary file, runs the converter on
// it and reads back one x, y, z triple per output line, so row i of the result belongs to point i.
// Reading stops at the first line that does not parse, so callers compare the sizes before
// indexing. The checks are EXPECT because ASSERT needs a function returning void.
std::vector<std::vector<double>> cartConvert(const std::vector<std::vector<double>> &llhDeg)
{
    // A writable array, since mkstemp replaces the X characters in place and the finished name is
    // reused for the command and for unlink.
    char path[] = "/tmp/navfuse_dr_geodesy_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    for (const auto &p : llhDeg)
        fprintf(f, "%.12f %.12f %.9f\n", p[0], p[1], p[2]);
    // Closing flushes the buffered lines; the converter would otherwise read an empty or cut file.
    fclose(f);
    const std::string cmd = std::string("CartConvert -p 9 --input-file ") + path;
    FILE *pipe = popen(cmd.c_str(), "r");
    std::vector<std::vector<double>> out;
    double x, y, z;
    while (pipe && fscanf(pipe, "%lf %lf %lf", &x, &y, &z) == 3)
        out.push_back({x, y, z});
    // The short circuit keeps pclose off a null pipe. A non-zero exit status, as from a shell that
    // can't find the tool, fails here too.
    EXPECT_TRUE(pipe && pclose(pipe) == 0);
    unlink(path);
    return out;
}

// The engine's result: the output point's ECEF position is the geodetic one;
// the IMU centre's is formed with the output point's prime-vertical radius
// (a few tenths of a millimetre off for a lever arm of metres).
TEST(DrGeodesy, ResultEcefMatchesCartConvert)
{
    // Latitude and longitude in radians, height in metres, then the third attitude angle. The set
    // covers both hemispheres, 1.45 rad (about 83 degrees) of latitude and a negative height.
    const double states[][4] = {{0.7, -1.3, 120.0, 0.4}, {-0.6, 2.9, 2500.0, -2.0}, {1.45, 0.1, -20.0, 3.0}};
    std::vector<std::vector<double>> llh;
    std::vector<DR_NAVI_STATE_OUT> outs;
    for (const auto &s : states) {
        memset(&NavState, 0, sizeof NavState);
        NavState.pos[0] = s[0];
        NavState.pos[1] = s[1];
        NavState.pos[2] = s[2];
        const double att[3] = {0.1, -0.05, s[3]};
        Euler2Dcm(att, NavState.Cbn);
        // The radii must belong to this state's latitude and height, so they are refreshed
        // together with the position and before the result is asked for.
        GetLocalParameter(s[0], s[2], &NavState.local);
        GinsParam.par.lever_arm[0] = 0.018;
        GinsParam.par.lever_arm[1] = 0.034;
        GinsParam.par.lever_arm[2] = -1.8;
        DR_NAVI_STATE_OUT out;
        memset(&out, 0, sizeof out);
        double dtheta[3] = {0, 0, 0};
        DRState = 3;
        GetDRResult(&out, dtheta, 0.01, nullptr);
        ASSERT_EQ(out.bvalid, 1);
        outs.push_back(out);
        // Two rows go in per state: the output point at 2 i and the IMU centre at 2 i + 1. The
        // comparison below relies on this interleaving.
        llh.push_back({out.pos[0], out.pos[1], out.pos[2]});
        llh.push_back({out.imu_pos[0], out.imu_pos[1], out.imu_pos[2]});
    }
    const auto ecef = cartConvert(llh);
    ASSERT_EQ(ecef.size(), llh.size());
    for (size_t i = 0; i < outs.size(); i++)
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(outs[i].xyz[k], ecef[2 * i][k], 1e-6) << i << " " << k;
            EXPECT_NEAR(outs[i].imu_xyz[k], ecef[2 * i + 1][k], 1e-3) << i << " " << k;
        }
}

TEST(DrGeodesy, Llh2EcefMatchesCartConvert)
{
    // Degrees and metres. The points include the origin of latitude and longitude, both
    // hemispheres, latitudes one degree from each pole and longitudes just short of 180 on either
    // side.
    const double pts[][3] = {{0, 0, 0},         {45, 90, 100},  {-33.9, 151.2, 50}, {89, -179.5, 10},
                             {-89, 0.5, -30},   {52.5, 13.4, 2000}, {30.1234567, -97.9876543, 8848},
                             {-0.000001, 179.999999, -100}};
    char path[] = "/tmp/navfuse_dr_geodesy_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    for (const auto &p : pts)
        fprintf(f, "%.12f %.12f %.9f\n", p[0], p[1], p[2]);
    fclose(f);
    const std::string cmd = std::string("CartConvert -p 9 --input-file ") + path;
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<double>> out;
    double x, y, z;
    while (fscanf(pipe, "%lf %lf %lf", &x, &y, &z) == 3)
        out.push_back({x, y, z});
    EXPECT_EQ(pclose(pipe), 0);
    unlink(path);
    // Stops the test on a short output, where the loop would otherwise pass after checking only
    // the points that came back.
    ASSERT_EQ(out.size(), sizeof pts / sizeof pts[0]);
    for (size_t i = 0; i < out.size(); i++) {
        const double L = pts[i][0] * M_PI / 180;
        const double llh[3] = {L, pts[i][1] * M_PI / 180, pts[i][2]};
        // N = a / sqrt(1 - e^2 sin^2 L). At the first point sin L is 0, so N is 6378137 and the
        // expected result is x = 6378137, y = z = 0. The table is in degrees, while Llh2Ecef gets
        // radians.
        const double N = 6378137.0 / sqrt(1 - DR_E2 * sin(L) * sin(L));
        double xyz[3];
        Llh2Ecef(llh, xyz, N);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(xyz[k], out[i][k], 1e-4) << "point " << i << ", axis " << k;
    }
}

}  // namespace
