// Fast-fix store: recording a stable fixed point with its station in
// /app/fastfixpos.ini (scratch), the one-time send at start, and the
// earth-centred conversion against GeographicLib's CartConvert.
#include "decode_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Station coordinates with negative axes (a southern, western site).
const double SX = 1799236.475, SY = -5011288.659, SZ = -3500617.045;
// A point near it.
const double LAT = -33.50000012345, LON = -70.25000067891, HGT = 512.3125;
// Roughly one centimetre of latitude.
const double CM = 0.01 / 111320.0;

Bytes record_bytes(uint8_t enable, double lat, double lon, double hgt, double st_lon, double st_lat, double st_hgt)
{
    Body b;
    b.u8(enable);
    for (uint8_t r = 0x11; r <= 0x77; r += 0x11)
        b.u8(r);
    b.f64(lat).f64(lon).f64(hgt).f64(st_lon).f64(st_lat).f64(st_hgt);
    return b.b;
}

void write_file(const Bytes &b, mode_t mode = 0644)
{
    int fd = open(FASTFIX_FILE, O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
    fchmod(fd, mode);
    close(fd);
}

Bytes read_file()
{
    Bytes b(200);
    int fd = open(FASTFIX_FILE, O_RDONLY);
    if (fd < 0)
        return Bytes();
    ssize_t n = read(fd, b.data(), b.size());
    close(fd);
    b.resize(n > 0 ? (size_t)n : 0);
    return b;
}

double f64_at(const Bytes &b, size_t off)
{
    double v;
    memcpy(&v, b.data() + off, 8);
    return v;
}

class FastFix : public DecodeTest {};

TEST_F(FastFix, RecordsAtThe21stStableFixedEpoch)
{
    write_file(record_bytes(1, 0, 0, 0, 0, 0, 0), 0666);
    set_fastfixBaseStation(SX, SY, SZ);
    fastfix_handle(34, LAT, LON, HGT); // a float solution first
    double lat = LAT;
    for (int i = 1; i <= 20; i++)
        fastfix_handle(POS_TYPE_NARROW_INT, lat += CM / 2, LON, HGT);
    EXPECT_EQ(f64_at(read_file(), 8), 0.0) << "20 stable epochs write nothing";

    const double last = lat;
    fastfix_handle(POS_TYPE_NARROW_INT, lat + CM / 2, LON, HGT);
    const Bytes f = read_file();
    ASSERT_EQ(f.size(), 56u);
    // The previous epoch's position, then the station as longitude, latitude, height.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(f64_at(f, 8), last);
    EXPECT_EQ(f64_at(f, 16), LON);
    EXPECT_EQ(f64_at(f, 24), HGT);
    EXPECT_EQ(f64_at(f, 32), SY);
    EXPECT_EQ(f64_at(f, 40), SX);
    EXPECT_EQ(f64_at(f, 48), SZ);
    struct stat st;
    ASSERT_EQ(stat(FASTFIX_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FastFix, FloatSolutionRestartsTheCountAJumpDoesNot)
{
    write_file(record_bytes(1, 0, 0, 0, 0, 0, 0));
    set_fastfixBaseStation(SX, SY, SZ);
    double lat = LAT;
    fastfix_handle(POS_TYPE_NARROW_INT, lat, LON, HGT);
    for (int i = 0; i < 15; i++)
        fastfix_handle(POS_TYPE_NARROW_INT, lat += CM, LON, HGT);
    fastfix_handle(34, lat, LON, HGT); // float: count back to 0
    for (int i = 0; i < 10; i++)
        fastfix_handle(POS_TYPE_NARROW_INT, lat += CM, LON, HGT);
    fastfix_handle(POS_TYPE_NARROW_INT, lat += 10 * CM, LON, HGT); // jump: not counted, not reset
    for (int i = 0; i < 10; i++)
        fastfix_handle(POS_TYPE_NARROW_INT, lat += CM, LON, HGT);
    EXPECT_EQ(f64_at(read_file(), 8), 0.0);
    const double last = lat;
    fastfix_handle(POS_TYPE_NARROW_INT, lat + CM, LON, HGT);
    EXPECT_EQ(f64_at(read_file(), 8), last);
}

Bytes bestpos_frame(uint32_t type, double lat, double lon, double hgt)
{
    Body b;
    b.u32(0).u32(type).f64(lat).f64(lon).f64(hgt).f32(0).u32(61).f32(0).f32(0).f32(0).text("", 4);
    b.f32(0).f32(0).u8(10).u8(10).fill(6, 0);
    return enc_binary(42, b.b);
}

Bytes refstation_frame(double x, double y, double z)
{
    Body b;
    b.u32(0).f64(x).f64(y).f64(z).u32(0).u32(0).text("", 8);
    return enc_binary(175, b.b);
}

std::string fastfix_cmd(double lat, double lon, double hgt)
{
    char one[128];
    snprintf(one, sizeof(one), "set fastfixpos %.11f %.11f %.11f\r\n", lat, lon, hgt);
    return std::string(one) + one;
}

TEST_F(FastFix, KeptPointIsSentOnceWhenNearAndOnTheSameStation)
{
    const Bytes kept = record_bytes(1, LAT, LON, HGT, SY, SX, SZ);
    struct Case {
        double north_m;  // distance of the first position from the kept point
        double st_hgt;   // station height reported by the board
        uint32_t type;   // first position's type
        bool sent;
    } cases[] = {
        {40, SZ, 16, true},
        {150, SZ, 16, false},
        {40, nextafter(SZ, 0.0), 16, false}, // one bit off: another station
        {40, SZ, POS_TYPE_NARROW_INT, false}, // already fixed: not needed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.north_m);
        fastfix_restart();
        out.board_cmds.clear();
        write_file(kept);
        decode_frame(refstation_frame(SX, SY, c.st_hgt));
        const double lat = LAT + c.north_m / 111320.0;
        decode_frame(bestpos_frame(c.type, lat, LON, HGT));
        // Nothing is tried again in this run, whatever comes later.
        decode_frame(bestpos_frame(16, LAT, LON, HGT));
        decode_frame(refstation_frame(SX, SY, SZ));
        decode_frame(bestpos_frame(16, LAT, LON, HGT));
        if (c.sent) {
            ASSERT_EQ(out.board_cmds.size(), 1u);
            EXPECT_EQ(out.board_cmds[0], fastfix_cmd(LAT, LON, HGT));
        } else {
            EXPECT_TRUE(out.board_cmds.empty());
        }
    }
}

TEST_F(FastFix, SendWaitsForAValidPositionAndStation)
{
    write_file(record_bytes(1, LAT, LON, HGT, SY, SX, SZ));
    fastfix_handle(16, LAT, LON, HGT);                // no station yet
    set_fastfixBaseStation(0, 0, 0);                   // not a station
    fastfix_handle(0, 0.0, 0.0, 0.0);                  // no solution
    fastfix_handle(16, NAN, LON, HGT);                 // not a number
    fastfix_handle(16, -91.0, LON, HGT);               // not a latitude
    EXPECT_TRUE(out.board_cmds.empty());
    set_fastfixBaseStation(SX, SY, SZ);
    fastfix_handle(16, LAT, LON, HGT);
    EXPECT_EQ(out.board_cmds.size(), 1u);
    double a, b, c;
    ASSERT_EQ(get_fastfixpos(&a, &b, &c), 1);
    EXPECT_EQ(a, LAT);
    EXPECT_EQ(b, LON);
    set_fastfixpos(NAN, 0, 0);
    EXPECT_EQ(get_fastfixpos(&a, &b, &c), -1);
}

TEST_F(FastFix, FeatureSwitchAndFileStates)
{
    // No file: created 0644, the feature is off, nothing is written.
    for (int i = 0; i < 30; i++)
        fastfix_handle(POS_TYPE_NARROW_INT, LAT, LON, HGT);
    struct stat st;
    ASSERT_EQ(stat(FASTFIX_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);

    enable_fast_fix(1);
    Bytes f = read_file();
    ASSERT_EQ(f.size(), 56u);
    EXPECT_EQ(f[0], 1);
    enable_fast_fix(0);
    EXPECT_EQ(read_file()[0], 0);

    // A truncated record reads as empty.
    fastfix_restart();
    Bytes part = record_bytes(1, LAT, LON, HGT, SY, SX, SZ);
    part.resize(20);
    write_file(part);
    set_fastfixBaseStation(SX, SY, SZ);
    fastfix_handle(16, LAT, LON, HGT);
    EXPECT_EQ(savepos.FastFixEnable, 0);
    EXPECT_TRUE(out.board_cmds.empty());

    // A zero height in the record is never sent.
    fastfix_restart();
    write_file(record_bytes(1, LAT, LON, 0.0, SY, SX, SZ));
    set_fastfixBaseStation(SX, SY, SZ);
    fastfix_handle(16, LAT, LON, 0.0);
    EXPECT_TRUE(out.board_cmds.empty());
}

TEST_F(FastFix, EarthCentredPositionMatchesGeographicLib)
{
    const double pts[][3] = {
        {0, 0, 0}, {90, 0, 0}, {-33.5, -70.25, 512.3}, {48.1173, 11.5167, 545.4}, {-89.9, 179.9, -30.0},
    };
    for (const auto &p : pts) {
        SCOPED_TRACE(p[0]);
        char cmd[160];
        snprintf(cmd, sizeof(cmd), "echo %.10f %.10f %.6f | CartConvert -p 6", p[0], p[1], p[2]);
        FILE *f = popen(cmd, "r");
        ASSERT_NE(f, nullptr);
        double X, Y, Z;
        ASSERT_EQ(fscanf(f, "%lf %lf %lf", &X, &Y, &Z), 3);
        pclose(f);
        double x, y, z;
        get_WGS84_pos(p[0], p[1], p[2], &x, &y, &z);
        // The eccentricity is given to 16 digits: a tenth of a millimetre.
        EXPECT_NEAR(x, X, 1e-4);
        EXPECT_NEAR(y, Y, 1e-4);
        EXPECT_NEAR(z, Z, 1e-4);
    }
    EXPECT_NEAR(get_distance_2pos(LAT, LON, HGT, LAT, LON, HGT + 3.0), 3.0, 1e-6);
    // Each axis on its own: on the equator at longitude 0 a height step is all X.
    EXPECT_EQ(get_fixdistance_2pos_valid(0, 0, 10.0, 0, 0, 10.04), 1);
    EXPECT_EQ(get_fixdistance_2pos_valid(0, 0, 10.0, 0, 0, 10.06), 0);
    EXPECT_EQ(get_fixdistance_2pos_valid(LAT, LON, HGT, LAT, LON, HGT + 0.06), 1);
}

} // namespace
