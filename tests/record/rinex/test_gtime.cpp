// Week and seconds of week to calendar time, checked against the C library's
// calendar; the BDS week rule; exponent letters; the version field.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#include "record/record.h"
#include "record/rinex/gtime.h"

namespace {

TEST(HmsWeek, EveryDayOfWeeks1024To3999AgainstTheCLibrary)
{
    const time_t gps0 = 315964800; // 1980-01-06 00:00:00 UTC
    const double offsets[] = {0.0, 43261.5, 86399.999};
    for (long w = 1024; w <= 3999; w++) {
        for (int d = 0; d < 7; d++) {
            for (double off : offsets) {
                double t = d * 86400.0 + off;
                HMS h;
                HMS_WEEK(w, t, &h);
                time_t whole = gps0 + (time_t)w * 604800 + (time_t)floor(t);
                struct tm tm;
                gmtime_r(&whole, &tm);
                ASSERT_EQ(h.year, tm.tm_year + 1900) << w << " " << t;
                ASSERT_EQ(h.month, tm.tm_mon + 1) << w << " " << t;
                ASSERT_EQ(h.day, tm.tm_mday) << w << " " << t;
                ASSERT_EQ(h.h, tm.tm_hour) << w << " " << t;
                ASSERT_EQ(h.m, tm.tm_min) << w << " " << t;
                ASSERT_NEAR(h.s, tm.tm_sec + (t - floor(t)), 1e-9) << w << " " << t;
            }
        }
    }
}

TEST(HmsWeek, Examples)
{
    const struct {
        long w;
        double t;
        int y, mo, d, h, m;
        double s;
    } cases[] = {
        {2000, 345600, 2018, 5, 10, 0, 0, 0},    {0, 0, 1980, 1, 6, 0, 0, 0},
        {1356, 0, 2006, 1, 1, 0, 0, 0},          {2047, 604799, 2019, 4, 6, 23, 59, 59},
        {1929, 561600, 2016, 12, 31, 12, 0, 0},  {2000, 0.5, 2018, 5, 6, 0, 0, 0.5},
        {2000, 43260, 2018, 5, 6, 12, 1, 0},    {2000, 86399.9996, 2018, 5, 7, 0, 0, 0},
        {2000, 86399.9984, 2018, 5, 6, 23, 59, 59.998},
    };
    for (auto &c : cases) {
        HMS h;
        HMS_WEEK(c.w, c.t, &h);
        EXPECT_EQ(h.year, c.y) << c.w << " " << c.t;
        EXPECT_EQ(h.month, c.mo) << c.w << " " << c.t;
        EXPECT_EQ(h.day, c.d) << c.w << " " << c.t;
        EXPECT_EQ(h.h, c.h) << c.w << " " << c.t;
        EXPECT_EQ(h.m, c.m) << c.w << " " << c.t;
        EXPECT_NEAR(h.s, c.s, 1e-9) << c.w << " " << c.t;
        EXPECT_GE(h.s, 0.0);
    }
}

TEST(BdsWeek, AlwaysFromTheStartOfBdsTime)
{
    EXPECT_EQ(BdsWeekToGpsWeek(0), 1356);
    EXPECT_EQ(BdsWeekToGpsWeek(1355), 2711);
    EXPECT_EQ(BdsWeekToGpsWeek(1356), 2712);
    EXPECT_EQ(BdsWeekToGpsWeek(900), 2256);
    EXPECT_EQ(m_gps_leap_seconds, 18);
}

TEST(Exponents, Table)
{
    const char *cases[][2] = {
        {"1.5e-07", "1.5D-07"}, {"2.3E+00", "2.3D+00"}, {" 1.0E+01-2.0e-03", " 1.0D+01-2.0D-03"},
        {"tail E+", "tail D+"}, {"E5 stays", "E5 stays"}, {"no exponent", "no exponent"}, {"", ""},
    };
    for (auto &c : cases) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%s", c[0]);
        stre2d(buf);
        EXPECT_STREQ(buf, c[1]) << c[0];
    }
    // A long line is rewritten in place, whole, and never past its end.
    std::string big(3000, 'x');
    big[10] = 'e';
    big[11] = '-';
    big[2500] = 'E';
    big[2501] = '+';
    std::unique_ptr<char[]> line(new char[big.size() + 1]);
    memcpy(line.get(), big.c_str(), big.size() + 1);
    stre2d(line.get());
    EXPECT_EQ(line[10], 'D');
    EXPECT_EQ(line[2500], 'D');
    EXPECT_EQ(strlen(line.get()), 3000u);

    char back[] = "1.5D-07 2.0D+01 AD+1 3D4";
    strd2e(back);
    EXPECT_STREQ(back, "1.5E-07 2.0E+01 AD+1 3E4");
}

TEST(Version, FieldFromTheFileType)
{
    static RecordConfig u;
    u.RinexFileHead.iVersion = 0;
    GetRinexVersion(&u);
    EXPECT_STREQ(u.RinexFileHead.version, "     2.10           ");
    u.RinexFileHead.iVersion = 1;
    GetRinexVersion(&u);
    EXPECT_STREQ(u.RinexFileHead.version, "     3.02           ");
    u.RinexFileHead.iVersion = 2;
    GetRinexVersion(&u);
    EXPECT_STREQ(u.RinexFileHead.version, "     3.02           ");
}

} // namespace
