// Frames from the queue to the library: scaling, temperatures, timing, marks,
// the frame checks and the raw INS file.
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "manager_fixture.h"
#include "tilt/insrtk.h"

// Gives null for no call as well as for several, so callers must check it before use.
static const StubCall *only_sins()
{
    auto v = stub.sins();
    return v.size() == 1 ? v[0] : nullptr;
}

TEST_F(ManagerTest, ImuScalingAndTemperaturesByIMU)
{
    struct Case {
        const char *name;
        int family, generation;
        uint8_t module;
        // In the frame acc starts at byte 49 and gyro at byte 57. The last two acc bytes and the
        // last gyro byte carry temperatures.
        uint8_t acc[8], gyro[7];
        double acc0, gyro0, temp0, temp1;
    };
    // SMI230: bytes 00 10 are 0x1000 = 4096 counts, 1 g. E0 01 is 0x01E0 = 480; shifted right by 5
    // that is 15, and 15 * 0.125 + 23 = 24.875. Its last gyro byte, 0x55, must leave temp[1] at 0.
    // SCA3300: 0A 8C is 2700 counts, 1 g. Gyro bytes 48 01 are 328 counts: 5 deg/s at 65.6 per
    // deg/s, or 10 at 32.8. The last gyro byte is signed, half a degree per count around 24: 0x08
    // gives 28, 0xF8 gives 20.
    const Case cases[] = {
        // SMI230: LE counts of 1/4096 g, temperature from bytes 55/56.
        {"SMI230 +", 2, 4, 1, {0x00, 0x10, 0, 0, 0, 0, 0xE0, 0x01}, {0x64, 0, 0, 0, 0, 0, 0x55},
         1.0, 100 * 0.030515715593530668, 24.875, 0},
        {"SMI230 -", 2, 4, 1, {0x00, 0xF0, 0, 0, 0, 0, 0x00, 0x80}, {0x9C, 0xFF, 0, 0, 0, 0, 0},
         -1.0, -100 * 0.030515715593530668, -105.0, 0},
        // SCA3300: BE counts of 1/2700 g; SMI130 gyro by family and generation.
        {"SCA3300 gen3", 2, 3, 0, {0x0A, 0x8C, 0, 0, 0, 0, 0x16, 0x3A}, {0x48, 0x01, 0, 0, 0, 0, 0x08},
         1.0, 5.0, 5690 / 18.9 - 273.15, 28.0},
        {"SCA3300 gen4", 2, 4, 0, {0x0A, 0x8C, 0, 0, 0, 0, 0x16, 0x3A}, {0x48, 0x01, 0, 0, 0, 0, 0xF8},
         1.0, 10.0, 5690 / 18.9 - 273.15, 20.0},
        {"family 1 gen3", 1, 3, 0, {0xF5, 0x74, 0, 0, 0, 0, 0x16, 0x3A}, {0x48, 0x01, 0, 0, 0, 0, 0},
         -1.0, 10.0, 5690 / 18.9 - 273.15, 24.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty call list, or only_sins() would count earlier calls, and a
        // frame reset, so that the period is read anew. The unit and the mode are set afterwards
        // because SetUp() overwrites both.
        SetUp();
        unit(c.family, 0, c.module, c.generation);
        insrtk_mode = ROD;
        ImuFields f;
        memcpy(f.acc, c.acc, 8);
        memcpy(f.gyro, c.gyro, 7);
        ASSERT_EQ(feed(imu_frame(f)), 0);
        const StubCall *s = only_sins();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, 'B');
        EXPECT_NEAR(s->imu.acc[0], c.acc0, 1e-12);
        EXPECT_NEAR(s->imu.gyro[0], c.gyro0, 1e-12);
        EXPECT_NEAR(s->imu.temp[0], c.temp0, 1e-9);
        EXPECT_NEAR(s->imu.temp[1], c.temp1, 1e-12);
        // The 15 sensor bytes must arrive unconverted too, acc first and gyro right behind it.
        EXPECT_EQ(memcmp(s->imu.rawIMUData, c.acc, 8), 0);
        EXPECT_EQ(memcmp(s->imu.rawIMUData + 8, c.gyro, 7), 0);
        EXPECT_EQ(s->imu.imu_fiq, 1000u);
        EXPECT_EQ(s->imu.dt, 0.01);
        EXPECT_EQ(s->imu.time_tag, 345600.25);
        EXPECT_NEAR(s->imu.fiq_time, 1000 * 500000e-9, 1e-12); // period of the first frame
        EXPECT_EQ(s->gnss.flaggps, 0u);                        // an empty epoch goes with it
    }
    EXPECT_NEAR(5690 / 18.9 - 273.15, 27.9, 0.01);
}

TEST_F(ManagerTest, ImuNumberChoosesTheCall)
{
    for (uint8_t id : {1, 2, 3, 0}) {
        SCOPED_TRACE(id);
        SetUp();
        ImuFields f;
        f.id = id;
        NAVI_STATE_OUT before{};
        before.Quality = 17;
        // A recognisable quality shows whether a refused IMU number leaves the last result
        // untouched.
        stateOut = before;
        ASSERT_EQ(feed(imu_frame(f)), 0);
        auto v = stub.sins();
        if (id == 1 || id == 2) {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0]->type, id == 1 ? 'B' : 'T');
            EXPECT_EQ(v[0]->text, std::string("SINSMain(") + v[0]->type + ",0,null,null)");
        } else {
            EXPECT_TRUE(v.empty());
            EXPECT_EQ(stateOut.Quality, 17u); // the last result stays
        }
        // Reaches 1 for all four numbers, so it does not depend on a library call.
        EXPECT_EQ(testdsad, 1);
    }
}

TEST_F(ManagerTest, GnssEpochCarriesSigmasAtTheDiagonalAndTheImuMarks)
{
    GnssFields g;
    g.type = 14;
    // An IMU sample in the using state 2 with a base-point mark first.
    SampleRecord.UsingState = 2;
    // Both counts are 0, so the sample at tick 1000 lies past the start of both marks.
    SampleRecord.UsingStateFiqCnt = 0;
    SampleRecord.SampleFlag = 1;
    SampleRecord.SampleFiqCnt = 0;
    ImuFields f;
    ASSERT_EQ(feed(imu_frame(f)), 0);
    NAVI_STATE_OUT res{};
    res.time_tag = 1.5;
    // Queued only after the IMU frame, whose SINSMain() call would otherwise have used up this
    // result.
    stub.script.push_back(res);
    ASSERT_EQ(feed(gnss_frame(g)), 0);
    auto v = stub.sins();
    ASSERT_EQ(v.size(), 2u);
    const StubCall *s = v[1];
    EXPECT_EQ(s->type, 'M');
    // State 2 in the top two bits gives 0x80 and sample flag 1 gives 0x10; the 1 of the IMU
    // sample's own number must be gone.
    EXPECT_EQ(s->imu.imu_id, 0x80 | 0x10); // high bits of the sample, no IMU number
    EXPECT_EQ(s->imu.imu_fiq, 0u);
    const GNSS_MEASUREMENT &m = s->gnss;
    EXPECT_EQ(m.flaggps, 5u);
    EXPECT_EQ(m.gnss_fiq, 1000u);
    EXPECT_EQ(m.dopvtrtk, 7);
    EXPECT_EQ(m.nSm, 21);
    EXPECT_EQ(m.HDOP, 0.8);
    EXPECT_EQ(m.time_tag, 345600.2);
    // Six values hold the lower triangle of a symmetric 3x3 matrix row by row, which puts the
    // diagonal at 0, 2 and 5. The entries between them must stay 0.
    const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m.pos[i], g.pos[i]);
        EXPECT_EQ(m.vel[i], g.vel[i]);
        EXPECT_EQ(m.pos_var[diag[i]], g.pvar[i]);
        EXPECT_EQ(m.vel_var[diag[i]], g.vvar[i]);
        EXPECT_NEAR(m.pos_std[diag[i]], std::sqrt(g.pvar[i]), 1e-15);
        EXPECT_NEAR(m.vel_std[diag[i]], std::sqrt(g.vvar[i]), 1e-15);
        EXPECT_NEAR(PosSD[i], std::sqrt(g.pvar[i]), 1e-15);
    }
    for (int k : {1, 3, 4}) {
        EXPECT_EQ(m.pos_var[k], 0.0);
        EXPECT_EQ(m.pos_std[k], 0.0);
        EXPECT_EQ(m.vel_std[k], 0.0);
    }
    EXPECT_EQ(stateOut.time_tag, 345600.2); // the epoch's time tag replaces the result's
}

TEST_F(ManagerTest, InterruptTimeFallsBackWithoutTheStandardLength)
{
    ImuFields f;
    f.period_ns = 400000;
    Bytes b = imu_frame(f);
    // The CRC no longer fits either, but this direct call does not go through the frame check.
    b[8] = 41; // the conversion on its own: a length field other than 40
    IMU_MEASUREMENT imu{};
    MSG2InsrtkImu(b.data(), (int)b.size(), &imu, 0, 0, 0, 0);
    // The fallback period of 0.56 ms gives 0.56 s for 1000 ticks. It is not kept: the next frame
    // of standard length still supplies its own 0.4 ms.
    EXPECT_NEAR(imu.fiq_time, 1000 * 5.6e-4, 1e-12);
    b[8] = 40;
    memset(&imu, 0, sizeof(imu));
    MSG2InsrtkImu(b.data(), (int)b.size(), &imu, 0, 0, 0, 0);
    EXPECT_NEAR(imu.fiq_time, 1000 * 400000e-9, 1e-12); // period taken from the first frame
    // The period is not read again.
    f.period_ns = 1;
    memset(&imu, 0, sizeof(imu));
    MSG2InsrtkImu(imu_frame(f).data(), 72, &imu, 0, 0, 0, 0);
    EXPECT_NEAR(imu.fiq_time, 1000 * 400000e-9, 1e-12);
}

// Returns the IMU number 1 in the low bits with the marks above it. The conversion also updates
// SampleRecord, so the order of calls matters.
static uint8_t marks_at(uint32_t fiq)
{
    ImuFields f;
    f.fiq = fiq;
    Bytes b = imu_frame(f);
    IMU_MEASUREMENT imu{};
    MSG2InsrtkImu(b.data(), (int)b.size(), &imu, 0, 0, 0, 0);
    return imu.imu_id;
}

TEST_F(ManagerTest, SampleAndUsingMarks)
{
    SampleRecord.SampleFlag = 1;
    SampleRecord.SampleFiqCnt = 1000;
    EXPECT_EQ(marks_at(999), 0x01);
    EXPECT_EQ(SampleRecord.SampleFlag, 1u);
    // Flag 1 starts at its own tick and lasts 5357 ticks: 1000 to 6356 are marked, and 6357 clears
    // the flag.
    EXPECT_EQ(marks_at(1000), 0x11);
    EXPECT_EQ(marks_at(6356), 0x11);
    EXPECT_EQ(marks_at(6357), 0x01);
    EXPECT_EQ(SampleRecord.SampleFlag, 0u);
    // Tick 6000 lies inside the old window, yet gets no mark because the flag was cleared.
    EXPECT_EQ(marks_at(6000), 0x01); // the marking has ended

    SampleRecord.SampleFlag = 2;
    SampleRecord.SampleFiqCnt = 100;
    // Flag 2 sets 0x20 and lasts 700 ticks, here from 100 to 799.
    EXPECT_EQ(marks_at(799), 0x21);
    EXPECT_EQ(marks_at(800), 0x01);

    SampleRecord.UsingState = 3;
    SampleRecord.UsingStateFiqCnt = 5000;
    EXPECT_EQ(marks_at(4999), 0x01);
    // State 3 shifted left by 6 is 0xC0, plus the IMU number 1.
    EXPECT_EQ(marks_at(5000), 0xC1);

    // A library restart clears every mark.
    SampleRecord.SampleFlag = 1;
    SampleRecord.SampleFiqCnt = 0;
    ResetSINSLogic = 1;
    // With state 3 still in force this tick would give 0xC1.
    EXPECT_EQ(marks_at(6000), 0x01);
    EXPECT_EQ(SampleRecord.UsingState, 0u);
    EXPECT_EQ(SampleRecord.SampleFlag, 0u);
    ResetSINSLogic = 0;
}

TEST_F(ManagerTest, DamagedFramesNeverReachTheLibrary)
{
    ImuFields f;
    GnssFields g;
    Bytes good = imu_frame(f);
    std::vector<std::pair<const char *, Bytes>> bad;
    Bytes crc = good;
    // Byte 50 belongs to the accelerometer data, so only the CRC can reveal the change.
    crc[50] ^= 1;
    bad.push_back({"bad CRC", crc});
    Bytes len_field = good;
    len_field[8] = 41; // length field off, CRC made right again
    // The CRC covers the 28 header bytes and the 40 body bytes. Made right again, it leaves the
    // length field as the only reason to refuse the frame.
    uint32_t c = enc_crc32(len_field.data(), 68);
    memcpy(&len_field[68], &c, 4);
    bad.push_back({"length field", len_field});
    Bytes short_frame(good.begin(), good.begin() + 60);
    bad.push_back({"short", short_frame});
    Bytes gnss_short = gnss_frame(g);
    gnss_short.resize(100);
    bad.push_back({"short epoch", gnss_short});
    // Well formed and as long as an IMU frame, so it must be refused for its id alone.
    Bytes other = enc_binary(42, Bytes(40, 0));
    bad.push_back({"other id", other});
    for (auto &b : bad) {
        SCOPED_TRACE(b.first);
        testing::internal::CaptureStdout();
        // A refused frame still returns 0, as a good one does; the difference shows in the drop
        // counter and the missing library call.
        EXPECT_EQ(feed(b.second), 0);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(stub.sins().empty());
    EXPECT_EQ(insrtk_frames_dropped, bad.size());
    EXPECT_EQ(feed(good), 0);
    EXPECT_EQ(stub.sins().size(), 1u);
}

TEST_F(ManagerTest, OversizedRecordDoesNotStopTheLoop)
{
    struct {
        long type;
        uint8_t text[300];
    } big;
    big.type = 1;
    memset(big.text, 0xAA, sizeof(big.text));
    // If msgrcv() gets a record larger than its buffer without MSG_NOERROR, it fails with E2BIG
    // and leaves the record queued, so each later pass would meet it again.
    ASSERT_EQ(msgsnd(InsrtkMsgID, &big, sizeof(big.text), IPC_NOWAIT), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(InsrtkManageOnce(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("msgrcv err"), std::string::npos);
    EXPECT_EQ(insrtk_frames_dropped, 1u);
    // This frame can only be handled if the oversized record has left the queue.
    EXPECT_EQ(feed(imu_frame(ImuFields())), 0);
    EXPECT_EQ(stub.sins().size(), 1u);
}

TEST_F(ManagerTest, RawInsFileCarriesTheLaserFields)
{
    const char *path = "/tmp/insrtk_raw.bin";
    fd_insrtk = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd_insrtk, 0);
    INSRTK_DEBUG_SW = 1;
    SampleRecord.UsingState = 1;
    ImuFields f;
    Bytes imu = imu_frame(f);
    Bytes gnss = gnss_frame(GnssFields());
    ASSERT_EQ(feed(imu), 0);
    ASSERT_EQ(feed(gnss), 0);
    close(fd_insrtk);
    fd_insrtk = -1;
    INSRTK_DEBUG_SW = 0;

    // Larger than the 240 bytes expected, so surplus output would show in the count read.
    Bytes file(400);
    int fd = open(path, O_RDONLY);
    ssize_t n = read(fd, file.data(), file.size());
    close(fd);
    // The IMU record grows from 72 to 82 bytes by ten laser bytes; the GNSS frame keeps its 158.
    ASSERT_EQ(n, 82 + 158);
    Bytes rec(file.begin(), file.begin() + 82);
    // The length field grows with the body, from 40 to 50.
    EXPECT_EQ(rec[8] | (rec[9] << 8), 50);
    EXPECT_EQ(rec[28], 0x41);                // IMU number with the using state
    for (int i = 68; i < 78; i++)
        EXPECT_EQ(rec[i], 0) << i;           // no laser reading outside laser mode
    // Bytes 29 to 67 are copied unchanged. Byte 28 differs because it takes the using state, and
    // the CRC is computed anew over 78 bytes.
    EXPECT_TRUE(std::equal(rec.begin() + 29, rec.begin() + 68, imu.begin() + 29));
    uint32_t crc;
    memcpy(&crc, &rec[78], 4);
    EXPECT_EQ(crc, enc_crc32(rec.data(), 78));
    EXPECT_TRUE(std::equal(gnss.begin(), gnss.end(), file.begin() + 82));

    // With a laser reading: valid flag, mark, millisecond and distance.
    uint8_t out[96];
    // The laser fields sit between the old body and the CRC: flag at 68, mark at 69, millisecond
    // at 70, distance at 74.
    ASSERT_EQ(InsrtkRawImuRecord(imu.data(), 72, 0x41, 1, 1, 345600123, 1234, out), 82);
    EXPECT_EQ(out[68], 1);
    EXPECT_EQ(out[69], 1);
    uint32_t ms, mm;
    memcpy(&ms, out + 70, 4);
    memcpy(&mm, out + 74, 4);
    EXPECT_EQ(ms, 345600123u);
    EXPECT_EQ(mm, 1234u);
    memcpy(&crc, out + 78, 4);
    EXPECT_EQ(crc, enc_crc32(out, 78));
    Bytes longer(243, 0);
    EXPECT_EQ(InsrtkRawImuRecord(longer.data(), 243, 1, 0, 0, 0, 0, out), 0); // too long
}
