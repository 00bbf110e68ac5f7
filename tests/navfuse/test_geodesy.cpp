// Geodetic conversions against GeographicLib's CartConvert on the library's
// own ellipsoid (a = 6378137 m, f = 1/298.257).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "navfuse_test_util.h"

namespace {

const double kDegToRad = M_PI / 180.0;  // CartConvert works in true degrees
const double kTol = 1e-4;                // 0.1 mm

// Runs CartConvert with the given options on the lines and returns one triple
// per line of its output.
std::vector<CVect3> cartConvert(const std::string &options, const std::vector<CVect3> &in)
{
    char path[] = "/tmp/navfuse_geodesy_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    for (const CVect3 &v : in)
        fprintf(f, "%.12f %.12f %.9f\n", v.x, v.y, v.z);
    fclose(f);
    const std::string cmd = "CartConvert -p 9 -e 6378137 1/298.257 " + options + " --input-file " + path;
    std::vector<CVect3> out;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (p) {
        double a, b, c;
        while (fscanf(p, "%lf %lf %lf", &a, &b, &c) == 3)
            out.push_back(CVect3(a, b, c));
        EXPECT_EQ(pclose(p), 0) << cmd;
    }
    unlink(path);
    EXPECT_EQ(out.size(), in.size()) << cmd;
    return out;
}

// Points over the globe in degrees and metres (away from the polar axis,
// where the inverse conversion deliberately gives up).
std::vector<CVect3> samplePoints()
{
    std::vector<CVect3> pts = {{0, 0, 0},          {45, 90, 100},      {-33.9, 151.2, 50},
                               {89, -179.5, 10},   {-89, 0.5, -30},     {52.5, 13.4, 2000},
                               {30.123456789, -97.987654321, 8848.0}, {-0.000001, 179.999999, -100}};
    TestRng rng(21);
    for (int i = 0; i < 40; i++)
        pts.push_back(CVect3(rng.uni(-89, 89), rng.uni(-180, 180), rng.uni(-500, 9000)));
    return pts;
}

CVect3 toRad(const CVect3 &deg) { return CVect3(deg.x * kDegToRad, deg.y * kDegToRad, deg.z); }

TEST(Geodesy, GeodeticToEarthCentredMatchesCartConvert)
{
    const std::vector<CVect3> pts = samplePoints();
    const std::vector<CVect3> ref = cartConvert("", pts);
    for (size_t i = 0; i < ref.size(); i++)
        EXPECT_VEC_NEAR(blh2xyz(toRad(pts[i])), ref[i], kTol) << i;
}

TEST(Geodesy, EarthCentredToGeodeticMatchesCartConvert)
{
    const std::vector<CVect3> pts = samplePoints();
    std::vector<CVect3> xyz;
    for (const CVect3 &p : pts)
        xyz.push_back(blh2xyz(toRad(p)));
    const std::vector<CVect3> ref = cartConvert("-r", xyz);
    for (size_t i = 0; i < ref.size(); i++) {
        const CVect3 got = xyz2blh(xyz[i]);
        const CVect3 want = toRad(ref[i]);
        // Angle differences as distances on the ground.
        EXPECT_LT(std::fabs(got.x - want.x) * glv.Re, kTol) << i;
        EXPECT_LT(std::fabs(remainder(got.y - want.y, 2 * M_PI)) * glv.Re * std::cos(want.x), kTol) << i;
        EXPECT_LT(std::fabs(got.z - want.z), kTol) << i;
    }
}

TEST(Geodesy, LocalOffsetsMatchCartConvert)
{
    const std::vector<CVect3> origins = {{30.5, 114.3, 20}, {-45, -70, 1500}, {0, 179.9, 0}, {75, 10, -40}};
    TestRng rng(22);
    for (const CVect3 &o : origins) {
        std::vector<CVect3> pts;
        for (int i = 0; i < 10; i++)
            pts.push_back(CVect3(o.x + rng.uni(-0.05, 0.05), o.y + rng.uni(-0.05, 0.05), o.z + rng.uni(-50, 50)));
        char opt[128];
        snprintf(opt, sizeof(opt), "-l %.12f %.12f %.9f", o.x, o.y, o.z);
        const std::vector<CVect3> ref = cartConvert(opt, pts);
        for (size_t i = 0; i < ref.size(); i++)
            EXPECT_VEC_NEAR(blh2enu(toRad(o), toRad(pts[i])), ref[i], kTol) << opt << " " << i;
    }
}

TEST(Geodesy, NearPolarAxisGivesZero)
{
    EXPECT_VEC_NEAR(xyz2blh(CVect3(0, 0, 6356752.3)), O31, 0.0);
    EXPECT_VEC_NEAR(xyz2blh(CVect3(70000, 70000, 6356000)), O31, 0.0);  // 99 km off the axis
    EXPECT_NE(xyz2blh(CVect3(111320, 0, 6356000)).x, 0.0);
}

TEST(Geodesy, FrameConversions)
{
    TestRng rng(23);
    for (int i = 0; i < 50; i++) {
        const CVect3 blh(rng.uni(-1.5, 1.5), rng.uni(-3, 3), rng.uni(-100, 5000));
        const CMat3 Cen = pos2Cen(blh);
        EXPECT_VEC_NEAR(Cen * ~Cen, I33, 1e-15);
        // The up column is the ellipsoid normal: a small height step moves along it.
        const CVect3 up = blh2xyz(CVect3(blh.x, blh.y, blh.z + 1.0)) - blh2xyz(blh);
        EXPECT_VEC_NEAR(up, CVect3(Cen.m02, Cen.m12, Cen.m22), 1e-8);
        const CVect3 venu = rng.vec(-20, 20);
        EXPECT_VEC_NEAR(Vxyz2enu(Venu2xyz(venu, blh), blh), venu, 1e-13);

        // p2Mpv turns a small local offset into geodetic increments.
        const CVect3 enu(3.0, -2.0, 1.5);
        const CVect3 moved = blh + p2Mpv(blh) * enu;
        EXPECT_VEC_NEAR(blh2enu(blh, moved), enu, 1e-4);  // first order

        // GetPosError on the sphere: north, east, up.
        const CVect3 e = GetPosError(CVect3(blh.x + 1e-6, blh.y + 2e-6, blh.z + 3), blh);
        EXPECT_NEAR(e.x, 1e-6 * glv.Re, 1e-6);
        EXPECT_NEAR(e.y, 2e-6 * std::cos(blh.x) * glv.Re, 1e-6);
        EXPECT_NEAR(e.z, 3.0, 1e-9);
    }
}

}  // namespace
