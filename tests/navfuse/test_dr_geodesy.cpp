// The dead-reckoning engine's geodetic to Earth-centred conversion against
// GeographicLib's CartConvert on WGS-84, with the prime-vertical radius the
// caller supplies.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DRNav.h"

namespace {

TEST(DrGeodesy, Llh2EcefMatchesCartConvert)
{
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
    ASSERT_EQ(out.size(), sizeof pts / sizeof pts[0]);
    for (size_t i = 0; i < out.size(); i++) {
        const double L = pts[i][0] * M_PI / 180;
        const double llh[3] = {L, pts[i][1] * M_PI / 180, pts[i][2]};
        const double N = 6378137.0 / sqrt(1 - DR_E2 * sin(L) * sin(L));
        double xyz[3];
        Llh2Ecef(llh, xyz, N);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(xyz[k], out[i][k], 1e-4) << "point " << i << ", axis " << k;
    }
}

}  // namespace
