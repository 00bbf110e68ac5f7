// The laser link: both protocols, hand-off, switching, watchdog, message 5001;
// the command words, calibrations, message 5002 and the "$GNCLR" fields.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>


#include "core/device.h"
#include "core/sharememory.h"
#include "manager_fixture.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/laser.h"
#include "tilt/tiltout.h"
#include "util/common.h"

static std::vector<std::string> port;  // what went to UART2
static std::vector<std::string> pins;  // pin changes
static std::vector<Bytes> msgs;        // what went to the controller
// Stands in for the UART's receive ring: put() advances the write index, the readers under test
// advance the read index.
static UartInfo ring;

static int rec_write(const uint8_t *p, unsigned int len)
{
    // Returning the full length reports a complete write to the caller.
    port.emplace_back((const char *)p, len);
    return (int)len;
}

static void rec_pin(TCA_PIN p, STAT_HIGHLOW hl)
{
    // A high GRO enable is logged as "GRO+" and a low one as "GRO-"; a pin other than the two
    // named ones shows up as "?" and fails the comparison.
    pins.push_back(std::string(p == PIN_GRO_EN ? "GRO" : p == PIN_UART2_EN ? "UART2" : "?") +
                   (hl == TCA_PIN_HIGH ? "+" : "-"));
}

static int rec_send(uint8_t *m, int len)
{
    msgs.emplace_back(m, m + len);
    return len;
}

static void put(const Bytes &b)
{
    for (uint8_t c : b) {
        // The index wraps through the mask, so tests can keep feeding bytes without resetting the
        // ring. Nothing checks for unread bytes being overwritten.
        ring.r_buf[ring.w_index] = c;
        ring.w_index = (ring.w_index + 1) & RBUF_INDEX_MASK;
    }
}

static void put(const std::string &s)
{
    put(Bytes(s.begin(), s.end()));
}

static std::string hexs(const std::string &s)
{
    std::string o;
    // Two digits, a space and the terminator fill the four bytes. The space follows the last byte
    // too, which is why expected strings end in one.
    char t[4];
    for (unsigned char c : s) {
        snprintf(t, sizeof(t), "%02X ", c);
        o += t;
    }
    return o;
}

// Fixture that puts recorders behind the link's write, pin and send hooks. Some tests call SetUp()
// again by hand to start another case from the same state, so it has to work repeatedly within one
// test.
class LaserTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // A skip in the base class returns from its SetUp() alone, so it has to be checked here
        // before the link is touched.
        if (IsSkipped())
            return;
        LaserLinkReset();
        laser_write = rec_write;
        laser_pin = rec_pin;
        laser_send = rec_send;
        port.clear();
        pins.clear();
        msgs.clear();
        // Zeroing the ring wipes its mutex as well, so the mutex must be initialised after this
        // line.
        memset(&ring, 0, sizeof(ring));
        pthread_mutex_init(&ring.buf_mutex, nullptr);
        unit(1, 0, 0);
        // The command words are refused while this is 0, as WordTable shows.
        Dev_Info.laser_status = 1;
        insrtk_mode = ROD;
        // A file left by an earlier test would otherwise supply stored angles.
        unlink("/app/LaserConfig.ini");
        StopCalibration_Angle_flag();
        // Cleared last, so that library calls made during the set-up do not appear in a test's
        // expected list.
        stub.clear();
    }
};

// Builds a reply: kind, a zero, register high and low byte, a zero, the count of 16-bit registers,
// the data and a check byte. Register 0x0022 with data 00 00 04 D2 gives AA 00 00 22 00 02 00 00
// 04 D2 F6.
static Bytes old_reply(uint8_t kind, uint16_t reg, const Bytes &regs)
{
    Bytes b;
    for (uint8_t c : {kind, (uint8_t)0x00, (uint8_t)(reg >> 8), (uint8_t)reg, (uint8_t)0,
                      (uint8_t)(regs.size() / 2)})
        b.push_back(c);
    for (uint8_t c : regs)
        b.push_back(c);
    uint8_t x = 0;
    // The check byte is the XOR of everything after the first byte. For the example, 22 ^ 02 ^ 04
    // ^ D2 = F6; the zeros change nothing.
    for (size_t i = 1; i < b.size(); i++)
        x ^= b[i];
    b.push_back(x);
    return b;
}

TEST_F(LaserTest, OldModuleReplies)
{
    set_new_laser_module(0);
    // Distance 1234 mm raw, 1228 handed on.
    set_survey_auto();
    // 0x04D2 is 1234. The old module's path takes 6 mm off, which gives the expected 1228.
    put(old_reply(0xAA, 0x0022, {0x00, 0x00, 0x04, 0xD2}));
    EXPECT_EQ(UART2_ReadHandle_Func_old_laser(&ring), 0);
    uint32_t ms, mm;
    uint8_t valid;
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(mm, 1228u);
    // Without a hand-off mode the pending reading is cleared.
    set_survey_once();
    // The first reading uses up the single request and puts laser_upload_data back to 0. The
    // second then arrives with no mode set and must leave no valid reading.
    put(old_reply(0xAA, 0x0022, {0x00, 0x00, 0x04, 0xD2}));
    UART2_ReadHandle_Func_old_laser(&ring);
    EXPECT_EQ(laser_upload_data, 0); // one reading only
    put(old_reply(0xAA, 0x0022, {0x00, 0x00, 0x04, 0xD2}));
    UART2_ReadHandle_Func_old_laser(&ring);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 0);

    // A reply split over two reads waits for its last byte.
    set_survey_auto();
    Bytes r = old_reply(0xAA, 0x0022, {0x00, 0x00, 0x03, 0xE8});
    // The reply is 11 bytes: 6 of header, 4 of data and the check byte. Cutting after 8 holds back
    // the last two data bytes and the check byte, so a reader that decodes too early would be
    // noticed. 0x03E8 is 1000, handed on as 994.
    put(Bytes(r.begin(), r.begin() + 8));
    UART2_ReadHandle_Func_old_laser(&ring);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 0);
    put(Bytes(r.begin() + 8, r.end()));
    UART2_ReadHandle_Func_old_laser(&ring);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(mm, 994u);

    // 22 registers: longer than any reply, the ring is flushed.
    testing::internal::CaptureStdout();
    // The count of 22 announces 44 data bytes, a reply of 51 in all. Nine bytes are supplied, so
    // the reader has to give up on the count instead of waiting for the rest.
    put(Bytes{0xAA, 0x00, 0x00, 0x22, 0x00, 22, 1, 2, 3});
    UART2_ReadHandle_Func_old_laser(&ring);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ring.r_index, ring.w_index);
    EXPECT_NE(out.find("uart2buff too_long"), std::string::npos);

    // EE status 5 five times: laser_s 5 on the fifth.
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 5; i++) {
        // This status needs repetition before it is reported; the first four replies must leave
        // laser_s at 0.
        put(old_reply(0xEE, 0x0000, {0x00, 0x05}));
        UART2_ReadHandle_Func_old_laser(&ring);
        EXPECT_EQ(laser_s, i == 5 ? 5 : 0) << i;
    }
    // Status 3: stop and off.
    port.clear();
    // Unlike status 5, this one acts on its first appearance. The second write stores 0 in
    // register 0x01BE, where switching on stores 1.
    put(old_reply(0xEE, 0x0000, {0x00, 0x03}));
    UART2_ReadHandle_Func_old_laser(&ring);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(laser_s, 3);
    ASSERT_EQ(port.size(), 2u);
    EXPECT_EQ(port[0], "X");
    EXPECT_EQ(hexs(port[1]), "AA 00 01 BE 00 01 00 00 BE ");

    // A version reply followed by another reply in the same read: old module.
    put(old_reply(0xAA, 0x000C, {0x01, 0x02}));
    put(old_reply(0xAA, 0x0000, {0x00, 0x00}));
    EXPECT_EQ(UART2_ReadHandle_Func_old_laser(&ring), LASER_MODULE_CHECK);
}

TEST_F(LaserTest, NewModuleFrames)
{
    set_survey_auto();
    // The new module's path takes off 4 mm and stops at 0: 3 becomes 0 instead of wrapping around
    // as an unsigned number, while 1504 becomes 1500.
    put("<0m3>");
    EXPECT_EQ(UART2_ReadHandle_Func_new_laser(&ring), 1);
    uint32_t ms, mm;
    uint8_t valid;
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(mm, 0u); // 3 mm raw
    put("<0m1504>");
    UART2_ReadHandle_Func_new_laser(&ring);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(mm, 1500u);

    // Weak signal 1 s after a distance: unchanged; 2 s after: low reflection.
    plat_clock_advance_ms(1000);
    put("<0E001>");
    UART2_ReadHandle_Func_new_laser(&ring);
    EXPECT_EQ(laser_s, 0);
    plat_clock_advance_ms(1000);
    put("<0E001>");
    UART2_ReadHandle_Func_new_laser(&ring);
    EXPECT_EQ(laser_s, 8);

    // The refresh case: one 5001 with distance 0 and status 8, then the distance.
    LaserErrCodeRefreshFlag = 1;
    msgs.clear();
    put("<0m2004>");
    UART2_ReadHandle_Func_new_laser(&ring);
    ASSERT_EQ(msgs.size(), 1u);
    float d;
    // The payload starts behind the 28-byte header: a float distance at offset 28, then the status
    // byte at 32. memcpy avoids reading a float from an unaligned address.
    memcpy(&d, &msgs[0][28], 4);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(msgs[0][32], 8);
    EXPECT_EQ(laser_s, 0);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(mm, 2000u);

    // One frame per call; an over-long frame is dropped whole.
    put("<0m10><0m20>");
    EXPECT_EQ(UART2_ReadHandle_Func_new_laser(&ring), 1);
    EXPECT_EQ(UART2_ReadHandle_Func_new_laser(&ring), 1);
    // Two frames were queued and two calls consumed them, so the third reports nothing to do. The
    // later distance wins: 20 - 4 = 16.
    EXPECT_EQ(UART2_ReadHandle_Func_new_laser(&ring), 0);
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(mm, 16u);
    testing::internal::CaptureStdout();
    // 3000 digits exceed what a frame may hold. The call must report no frame, and the digits must
    // not surface as a distance.
    put("<0m" + std::string(3000, '7') + ">");
    EXPECT_EQ(UART2_ReadHandle_Func_new_laser(&ring), 0);
    testing::internal::GetCapturedStdout();
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 0);
}

TEST_F(LaserTest, Message5001Bytes)
{
    uint8_t buf[40];
    ASSERT_EQ(BuildLaserRangingFrame(1228, 0, 2345, 345600100, buf), 40);
    // Multi-byte fields are low byte first: 89 13 is 0x1389 = 5001, 29 09 is week 2345, and 64 70
    // 99 14 is 345600100. 0x1C is the header length of 28 and the 8 is the payload length.
    Bytes want = {0xAA, 0x44, 0x12, 0x1C, 0x89, 0x13, 0, 0, 8, 0, 0, 0, 0, 0, 0x29, 0x09,
                  0x64, 0x70, 0x99, 0x14, 0, 0, 0, 0, 0, 0, 0, 0};
    // The distance travels in metres, so 1228 mm becomes 1.228. Copying the float's bytes matches
    // the frame on a little-endian host.
    float d = 1.228f;
    const uint8_t *q = (const uint8_t *)&d;
    want.insert(want.end(), q, q + 4);
    want.insert(want.end(), {0, 0, 0, 0});
    // The checksum covers header and payload, 28 + 8 = 36 bytes, and its four bytes complete the
    // 40.
    uint32_t crc = enc_crc32(want.data(), 36);
    want.insert(want.end(), (const uint8_t *)&crc, (const uint8_t *)&crc + 4);
    EXPECT_EQ(Bytes(buf, buf + 40), want);
}

TEST_F(LaserTest, SwitchingAndWatchdog)
{
    set_laser_on();
    // A second switch-on must cause neither pin changes nor commands, so the expected lists show
    // one sequence. The same is checked for switching off below.
    set_laser_on();
    EXPECT_EQ(pins, (std::vector<std::string>{"GRO+", "UART2+"}));
    EXPECT_EQ(port, (std::vector<std::string>{"<mAo>", "<mAc3>"}));
    // Silent new module in status 11: power pulse and continuous measuring.
    laser_s = LASER_HW_ERR2;
    pins.clear();
    port.clear();
    // The watchdog compares the reply count with the one it saw last. The first call finds a
    // difference and takes it as an answer; the second finds none and treats the module as silent.
    check_laser_sw(); // count moved from its start value
    check_laser_sw(); // silent
    // Recovery toggles the module's supply alone; the UART2 enable stays as it was.
    EXPECT_EQ(pins, (std::vector<std::string>{"GRO-", "GRO+"}));
    EXPECT_EQ(port, (std::vector<std::string>{"<mAc3>"}));
    pins.clear();
    port.clear();
    set_laser_off();
    set_laser_off();
    EXPECT_EQ(port, (std::vector<std::string>{"<mAs>", "<mAp>"}));
    // Switching off goes in the reverse order of switching on: first the UART, then the supply.
    EXPECT_EQ(pins, (std::vector<std::string>{"UART2-", "GRO-"}));

    // Old module: on sends the register write; silence gets the self-protection sequence.
    set_new_laser_module(0);
    port.clear();
    set_laser_on();
    ASSERT_EQ(port.size(), 1u);
    EXPECT_EQ(hexs(port[0]), "AA 00 01 BE 00 01 00 01 BF ");
    port.clear();
    laser_s = 0;
    // Plays the part of a decoded reply, so the next check sees progress and must send nothing.
    laser_count++;
    check_laser_sw(); // it answered since the last check
    EXPECT_TRUE(port.empty());
    check_laser_sw(); // silent
    EXPECT_EQ(laser_s, LASER_SELF_PROTECTION);
    ASSERT_EQ(port.size(), 4u);
    // The silence sequence opens with the same "X" that preceded switching off on status 3. Its
    // last frame writes 4 to register 0x0020; the check byte is 20 ^ 01 ^ 04 = 25.
    EXPECT_EQ(port[0], "X");
    EXPECT_EQ(hexs(port[3]), "AA 00 00 20 00 01 00 04 25 ");
}

TEST_F(LaserTest, VersionQueryKeepsThePowerAsItWas)
{
    // No answer: 0 after 5 s, power back off.
    testing::internal::CaptureStdout();
    // The recorder never feeds a reply into the ring, so this query has to run into its time-out.
    // The pin list shows that it powered the module itself and took the power away again.
    EXPECT_EQ(GetLaserVersion(0), 0);
    EXPECT_EQ(pins, (std::vector<std::string>{"GRO+", "GRO-"}));
    // The user has the laser on; the reader thread decodes the answer.
    set_laser_on();
    pins.clear();
    // The module answers the query; the reader decodes it.
    laser_write = [](const uint8_t *p, unsigned int len) {
        if (std::string((const char *)p, len) == "<sAVer:>") {
            put("<V1.002>");
            UART2_ReadHandle_Func_new_laser(&ring);
        }
        return (int)len;
    };
    // The reply "<V1.002>" is reported as 2.
    EXPECT_EQ(GetLaserVersion(0), 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Get laser version failed!"), std::string::npos); // the first query
    // With the laser already on, the final pin change restores the high level. A "GRO-" in this
    // list would mean that the query switched off the user's laser.
    EXPECT_EQ(pins, (std::vector<std::string>{"GRO+", "GRO+"}));
    EXPECT_EQ(GetLaserVersion(1), 2);
}

// The start-up's version query restores the power as it found it; a switch-on
// that comes in meanwhile (the controller connects early) must stay on.
TEST_F(LaserTest, SwitchedOnDuringTheVersionQueryStaysOn)
{
    // The hooks capture nothing, so what they share has to be static. The counters are atomic
    // because the querying thread and the switching thread both reach the pin hook.
    static std::atomic<int> gro_raised, gro_last;
    static std::thread *switcher;
    // Statics keep their values if the test is repeated in one process, hence the explicit start
    // values.
    gro_raised = 0;
    gro_last = -1;
    laser_pin = [](TCA_PIN p, STAT_HIGHLOW hl) {
        if (p != PIN_GRO_EN)
            return;
        gro_last = hl == TCA_PIN_HIGH;
        if (hl == TCA_PIN_HIGH)
            gro_raised++;
    };
    laser_write = [](const uint8_t *p, unsigned int len) {
        if (std::string((const char *)p, len) == "<sAVer:>") {
            // Starting the thread from the write hook places the switch-on in the middle of the
            // query, when the power has been raised but not yet restored.
            switcher = new std::thread(set_laser_on);
            // Let the switch act while the query waits, if it can (bounded).
            for (int i = 0; i < 300 && gro_raised < 2; i++)
                usleep(1000);
        }
        return (int)len;
    };
    testing::internal::CaptureStdout();
    GetLaserVersion(0);
    // Joined after the query has returned, since the switch-on may be able to complete only then.
    // The checks below need both to be over.
    switcher->join();
    delete switcher;
    testing::internal::GetCapturedStdout();
    // One raise belongs to the query and one to the switch-on, whichever way they interleave. The
    // last level matters most: it must be high.
    EXPECT_EQ(gro_raised, 2);
    EXPECT_EQ(gro_last, 1) << "the query switched the laser off again";
    EXPECT_EQ(get_laser_status(), 1);
}

TEST_F(LaserTest, GnclrFields)
{
    // Each row gives the switch, the status and the time, and the sentence they must produce. Off
    // leaves distance and status empty, while a time of -1 empties the time field. Status 18 drops
    // the distance but still reports 00; statuses 9, 5 and 16 map to 10, 20 and 30.
    struct Case {
        unsigned char sw;
        int status;
        double time;
        const char *want;
    } cases[] = {
        {0, 0, 12.5, "$GNCLR,000012.50,,,"},
        {1, 0, 12.5, "$GNCLR,000012.50,1.228,00,"},
        {1, 18, 12.5, "$GNCLR,000012.50,,00,"},
        {1, 9, -1, "$GNCLR,,,10,"},
        {1, 5, 12.5, "$GNCLR,000012.50,,20,"},
        {1, 16, 12.5, "$GNCLR,000012.50,,30,"},
    };
    // Set once for all rows, so an empty distance field comes from the status or the switch and
    // not from a missing value.
    LASR_laser_result = 1.228f;
    for (const Case &c : cases) {
        laser_sw = c.sw;
        laser_s = c.status;
        char buf[512] = ""; // the sentence thread clears its buffer
        EncodeLASR(c.time, buf);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(LaserTest, WordTable)
{
    // A result of 1 means that the word was recognised, not that it succeeded: the calibration
    // line with two numbers is taken and yet prints its failure. The row starting with "xx" shows
    // that a word may stand behind other text.
    struct Case {
        const char *line;
        int taken;
    } cases[] = {
        {"set laser survey once\r\n", 1},
        {"set laser survey mark\r\n", 1},
        {"set laser debug on\r\n", 1},
        {"log laserinsrtkstatusb ontime 0.05\r\n", 1},
        {"xx log laserinsrtkstatusb ontime 5\r\n", 1},
        {"set laser calibration base 30.5 114.25\r\n", 1},
        {"set laser pixel and distance 1 2\r\n", 0},
        {"set laser frobnicate\r\n", 0},
    };
    testing::internal::CaptureStdout();
    for (const Case &c : cases)
        EXPECT_EQ(ConfigLaserMsgHandle(c.line), c.taken) << c.line;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(laser_upload_data, 1);
    EXPECT_EQ(LaserMultiMeasMark, 1);
    // Two rows set the interval, 0.05 and then 5; the later one must remain.
    EXPECT_EQ(MsgInterM178, 5.0); // read right after the word
    EXPECT_NE(out.find("set laser calibration base failed!"), std::string::npos);
    // Without a laser the words are not taken.
    Dev_Info.laser_status = 0;
    EXPECT_EQ(ConfigLaserMsgHandle("set laser on\r\n"), 0);
    // The controller's mis-angle variant zeroes the library's point and angles first.
    stub.clear();
    testing::internal::CaptureStdout();
    // This line again has too few numbers, so the calibration does not start and the flag stays 0.
    // The zeroing calls are made all the same, ahead of that outcome.
    EXPECT_EQ(ConfigLaserMisAngleMsgHandle("set laser calibration base 1 2\r\n"), 1);
    EXPECT_EQ(ConfigLaserMisAngleMsgHandle("set laser on\r\n"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stub.texts(), (std::vector<std::string>{"ConfigMisAngleEst_MeasPoint(0,0,0)",
                                                       "ConfigLaserMisAngle(0,0)"}));
    EXPECT_EQ(GetCalibration_Angle_flag(), 0);
}

TEST_F(LaserTest, StoredAnglesApplyWhenTheFileParsed)
{
    const char line[] = "LaserAngle:0.000000,0.350000\r\n";
    write_file("/app/LaserConfig.ini", line, strlen(line));
    // Starting from 9 makes an angle that was not filled in visible. A stored angle of 0 counts as
    // a value and not as an absent one.
    double a[2] = {9, 9};
    EXPECT_EQ(GetLaserAngleConfig(a), 0);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 0.35);
}

TEST_F(LaserTest, DistanceCalibration)
{
    // The correction is the reference minus the reading after its 4 mm deduction. For 1516 that is
    // 1500 - 1512 = -12, and for 1494 it is 1500 - 1490 = +10. 3104 is off by 1600 and is refused,
    // as is 25004 with 10,000; 1504 matches exactly and needs no command.
    struct Case {
        int reference, reading; // reading handed to the link (raw, 4 mm more)
        const char *sent;       // offset command, "" for none
        const char *print;
    } cases[] = {
        {1500, 1516, "<STAD-0012>", "Compensation Value:-12"},
        {1500, 1494, "<STAD+0010>", "Compensation Value:+10"},
        {1500, 3104, "", "The laser calibration data error is too large!"},
        {15000, 25004, "", "The laser calibration data error is too large!"}, // 10,000 mm
        {1500, 1504, "", "Average Data:1500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        // Run again for each row, so that commands and link state from the previous calibration do
        // not leak into this one.
        SetUp();
        testing::internal::CaptureStdout();
        LaserCalState st;
        LaserCalibrationBegin(&st, c.reference);
        int done = 0;
        for (int i = 0; i < 20 && !done; i++) {
            // Each step gets a reading with a new time stamp. The limit of 20 ends the loop if the
            // calibration never completes, and the check on done then fails.
            set_laser_data(1000 + i, (unsigned)c.reading);
            done = LaserCalibrationStep(&st);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(done);
        EXPECT_NE(out.find(c.print), std::string::npos) << out;
        // The stored offset is set to zero before the second round of measuring, so that an
        // earlier correction does not enter the new one. The computed offset follows once
        // measuring has stopped.
        std::vector<std::string> want = {"<mAo>", "<mAc3>", "<mAs>", "<STAD+0000>", "<mAc3>", "<mAs>"};
        if (*c.sent)
            want.push_back(c.sent);
        EXPECT_EQ(port, want);
    }

    // No readings: time-out on the 102nd pass with the laser off.
    SetUp();
    testing::internal::CaptureStdout();
    LaserCalState st;
    LaserCalibrationBegin(&st, 1500);
    int passes = 0;
    // The loop counts the steps that returned 0. The step that ends it is not counted, hence the +
    // 1 in the comparison with 102.
    while (!LaserCalibrationStep(&st))
        passes++;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(passes + 1, 102);
    EXPECT_EQ(get_laser_status(), 0);
    EXPECT_NE(out.find("LaserCalibrationHandle Timeout!!!"), std::string::npos);

    // A calibration after one that sent nothing is not cut short by its first
    // acknowledgement.
    SetUp();
    // If the start did not reset this, the acknowledgement of the zeroing command would be taken
    // for that of the final offset and the laser would go off at once.
    calibration_flage = 1; // left over
    testing::internal::CaptureStdout();
    LaserCalibrationBegin(&st, 1500);
    put("<AD>");
    UART2_ReadHandle_Func_new_laser(&ring);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get_laser_status(), 1);
    set_laser_off();
}

TEST_F(LaserTest, MisAngleCalibrationOnTheInsThread)
{
    testing::internal::CaptureStdout();
    // The command just leaves a request: the flag is still 0 afterwards. The library calls are
    // made when CheckCalibrationFlag() picks the request up.
    EXPECT_EQ(ConfigLaserMsgHandle("set laser calibration base 30.5 114.25 42.0\r\n"), 1);
    EXPECT_EQ(GetCalibration_Angle_flag(), 0);
    stub.clear();
    CheckCalibrationFlag(); // INS thread
    EXPECT_EQ(GetCalibration_Angle_flag(), 1);
    EXPECT_EQ(stub.texts(), (std::vector<std::string>{"ConfigMisAngleEst_MeasPoint(30.5,114.25,42)",
                                                       "ConfigLaserMisAngleEst(1)"}));
    // The library switches its calibration off with valid angles.
    stub.est_on = 0;
    // The stub now looks like a library that has finished by itself. The check below has to notice
    // this, save the angles and move the flag from 1 to 2.
    stub.angles_valid = 1;
    stub.angles[0] = 0.125;
    stub.angles[1] = -0.5;
    NAVI_STATE_OUT o{};
    CheckLaserMisAngleByInsrtk(&o, 2345, 1500);
    EXPECT_EQ(GetCalibration_Angle_flag(), 2);
    double a[2] = {0, 0};
    EXPECT_EQ(GetLaserAngleConfig(a), 0);
    EXPECT_EQ(a[0], 0.125);
    EXPECT_EQ(a[1], -0.5);
    // Ended without valid angles: idle, nothing saved.
    unlink("/app/LaserConfig.ini");
    ConfigLaserMsgHandle("set laser calibration base 30.5 114.25 42.0\r\n");
    CheckCalibrationFlag();
    stub.angles_valid = 0;
    CheckLaserMisAngleByInsrtk(&o, 2345, 1600);
    EXPECT_EQ(GetCalibration_Angle_flag(), 0);
    EXPECT_NE(GetLaserAngleConfig(a), 0);
    // Exit returns to idle.
    ConfigLaserMsgHandle("set laser calibration base 30.5 114.25 42.0\r\n");
    // The request has to be picked up before the exit, so that the exit is tried on a running
    // calibration.
    CheckCalibrationFlag();
    ConfigLaserMsgHandle("set laser calibration exit\r\n");
    EXPECT_EQ(GetCalibration_Angle_flag(), 0);
    testing::internal::GetCapturedStdout();

    // A stored pair with one angle 0 is applied at start.
    const char line[] = "LaserAngle:0.000000,0.350000\r\n";
    write_file("/app/LaserConfig.ini", line, strlen(line));
    stub.clear();
    // An angle of exactly 0 must not be mistaken for "nothing stored"; both values have to reach
    // the library.
    SetLaserAngleByConfig();
    EXPECT_EQ(stub.texts(), (std::vector<std::string>{"ConfigLaserMisAngle(0,0.35)"}));
}

TEST_F(LaserTest, Message5002AtWholeSecondsOnce)
{
    Log5002bFlag = true;
    // Zero-initialised, so the two fields set below are the ones expected to show in the payload.
    NAVI_STATE_OUT o{};
    o.MisAnglePointCount = 7;
    o.InsRtkErrorState = 0x10;
    // Four calls make two messages: the repeated 1000 is sent once, 1100 is not a whole second,
    // and 2000 is sent again.
    for (uint32_t ms : {1000u, 1000u, 1100u, 2000u})
        SendLaserExternalReferenceMsg(&o, ms);
    ASSERT_EQ(msgs.size(), 2u);
    // 8A 13 is 0x138A = 5002, low byte first. The resize fills the rest of the 28-byte header with
    // zeros.
    Bytes want = {0xAA, 0x44, 0x12, 0x1C, 0x8A, 0x13, 0, 0, 8, 0};
    want.resize(28, 0);
    // The point count 7 lands at frame offset 31 and the error state 0x10 at offset 32.
    for (uint8_t c : {0, 0xFF, 0, 7, 0x10, 0, 0, 0})
        want.push_back(c);
    uint32_t crc = enc_crc32(want.data(), 36);
    // The checksum is appended low byte first by shifting, so this does not depend on the host's
    // byte order.
    for (int i = 0; i < 4; i++)
        want.push_back((uint8_t)(crc >> (8 * i)));
    EXPECT_EQ(msgs[0], want);
    // The flag is global and the fixture does not reset it here, so the test turns it off itself.
    Log5002bFlag = false;
}

/* ---------------- against the simulated module ---------------- */

#include "laser_sim.h"

// The hooks are plain functions, so they find the simulated module through this pointer. The
// module lives in the test's own scope and must exist whenever a hook runs.
static SimLaser *peer;
static uint32_t port_rate;

// Moves what the simulated module has sent up to the current virtual time into the ring and
// decodes it. The new module's reader is called until it reports nothing left, as it takes one
// frame per call.
static void peer_pump()
{
    std::vector<uint8_t> out;
    peer->poll((int64_t)plat_monotonic_ms(), &out);
    put(Bytes(out.begin(), out.end()));
    if (get_new_laser_module()) {
        while (UART2_ReadHandle_Func_new_laser(&ring))
            ;
    } else {
        UART2_ReadHandle_Func_old_laser(&ring);
    }
}

static int peer_write(const uint8_t *p, unsigned int len)
{
    port.emplace_back((const char *)p, len);
    // The line rate goes along with the bytes, so the module can tell when it is addressed at the
    // wrong speed.
    peer->receive(p, len, port_rate, (int64_t)plat_monotonic_ms());
    // Replies that are due immediately are decoded before the write returns, so code that sends
    // and then waits finds its answer without a reader thread.
    peer_pump();
    return (int)len;
}

static void peer_pin(TCA_PIN p, STAT_HIGHLOW hl)
{
    rec_pin(p, hl);
    // Just the GRO enable powers the module; changes of the other pin are logged and go no
    // further.
    if (p == PIN_GRO_EN)
        peer->set_power(hl == TCA_PIN_HIGH, (int64_t)plat_monotonic_ms());
}

class PeerTest : public LaserTest {
protected:
    // Call this after SetUp(), which would put the plain recorders back. The module kind has to
    // agree with the simulated one, because it selects the reader in peer_pump().
    void attach(SimLaser *s, bool old_module)
    {
        peer = s;
        set_new_laser_module(old_module ? 0 : 1);
        port_rate = old_module ? 19200 : 9600;
        laser_write = peer_write;
        laser_pin = peer_pin;
    }
};

TEST_F(PeerTest, NewModuleOnMeasuresAndOff)
{
    SimLaserOptions o;
    o.distance_mm = 1234;
    SimLaser sim(o);
    attach(&sim, false);
    set_survey_auto();
    set_laser_on();
    EXPECT_TRUE(sim.powered());
    EXPECT_TRUE(sim.measuring());
    // Nothing arrives until the virtual clock moves. After that, the pump fetches what the module
    // measured in that second, and 1234 is handed on as 1230.
    plat_clock_advance_ms(1000);
    peer_pump();
    uint32_t ms, mm;
    uint8_t valid;
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(mm, 1230u);
    EXPECT_EQ(laser_s, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetLaserVersion(0), 2);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sim.powered()); // the user's laser stays on
    set_laser_off();
    EXPECT_FALSE(sim.powered());
    // The module lists input it could not accept; an empty list means that the whole exchange was
    // well formed.
    EXPECT_TRUE(sim.refused().empty()) << sim.state_text();
}

TEST_F(PeerTest, OldModuleVersionAndDistance)
{
    SimLaserOptions o;
    o.old_module = true;
    SimLaser sim(o);
    attach(&sim, true);
    set_survey_auto();
    set_laser_on();
    ASSERT_TRUE(sim.powered());
    // From here on writes no longer pump. Both replies stay queued in the module and reach the
    // reader in one piece, which the version check needs.
    laser_write = [](const uint8_t *p, unsigned int len) {
        peer->receive(p, len, port_rate, (int64_t)plat_monotonic_ms());
        return (int)len;
    };
    laser_SendCmd_old_module(LASER_READ_SOFT_VERSION, 0);
    laser_SendCmd_old_module(LASER_READ_MEASURE_RESULT, 0);
    std::vector<uint8_t> out;
    sim.poll((int64_t)plat_monotonic_ms(), &out);
    put(Bytes(out.begin(), out.end()));
    // One call recognises the version reply and decodes the distance behind it.
    EXPECT_EQ(UART2_ReadHandle_Func_old_laser(&ring), LASER_MODULE_CHECK);
    uint32_t ms, mm;
    uint8_t valid;
    get_laser_data(&ms, &mm, &valid);
    EXPECT_EQ(mm, 1228u);
    EXPECT_TRUE(sim.refused().empty()) << sim.state_text();
}

TEST_F(PeerTest, DistanceCalibrationTeachesTheOffset)
{
    SimLaserOptions o;
    o.distance_mm = 1516; // handed on as 1512
    SimLaser sim(o);
    attach(&sim, false);
    testing::internal::CaptureStdout();
    LaserCalState st;
    LaserCalibrationBegin(&st, 1500);
    int done = 0;
    // At 100 ms a pass this allows 20 s of virtual time before the test gives up.
    for (int i = 0; i < 200 && !done; i++) {
        plat_clock_advance_ms(100);
        peer_pump();
        done = LaserCalibrationStep(&st);
    }
    // The last step may have sent the offset, and its acknowledgement still has to be fetched and
    // decoded.
    peer_pump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    // The module ends up with 1500 - 1512 = -12, so the command was understood and not merely
    // sent.
    EXPECT_EQ(sim.offset_mm(), -12);
    EXPECT_NE(out.find("Compensation Value Set OK"), std::string::npos) << out;
    EXPECT_FALSE(sim.powered()); // the second acknowledgement switches the laser off
    EXPECT_TRUE(sim.refused().empty()) << sim.state_text();
}

TEST_F(PeerTest, DetectionTellsTheModules)
{
    for (bool old_module : {true, false}) {
        SCOPED_TRACE(old_module);
        SetUp();
        SimLaserOptions o;
        o.old_module = old_module;
        SimLaser sim(o);
        // attach() is not used, since it would set the module kind and line rate that the
        // detection has to find by itself.
        peer = &sim;
        laser_pin = peer_pin;
        laser_write = [](const uint8_t *p, unsigned int len) {
            peer->receive(p, len, port_rate, (int64_t)plat_monotonic_ms());
            return (int)len;
        };
        // The rate chosen by the detection is what the simulated module sees; a wrong choice makes
        // the bytes unintelligible to it.
        laser_set_rate = [](uint32_t r) { port_rate = r; };
        // The read lands in UART2's own ring.
        laser_read_once = [] {
            std::vector<uint8_t> out;
            peer->poll((int64_t)plat_monotonic_ms(), &out);
            for (uint8_t c : out) {
                Uart2Info.r_buf[Uart2Info.w_index] = c;
                Uart2Info.w_index = (Uart2Info.w_index + 1) & RBUF_INDEX_MASK;
            }
            return (int)out.size();
        };
        // Drops unread bytes, so that replies from the first pass cannot decide the second.
        Uart2Info.r_index = Uart2Info.w_index;
        testing::internal::CaptureStdout();
        int kind = LaserDetectModule();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kind, old_module ? 0 : 1);
        EXPECT_EQ(port_rate, old_module ? 19200u : 9600u);
        EXPECT_NE(out.find(old_module ? "check laser module old!" : "check laser module failed! new"),
                  std::string::npos);
        // Detection must leave the supply off, whichever module it found.
        EXPECT_FALSE(sim.powered());
        // The new module hears the old protocol at the wrong rate: noise, recorded.
        EXPECT_EQ(sim.refused().empty(), old_module) << sim.state_text();
    }
}

// The old module's status names: 0 to 17 and 129 by their own names, nothing
// for values the module's frame can carry but the table does not name.
TEST(LaserErrNames, NamedValuesOnly)
{
    // The pairs pin individual names, so that a shifted table is noticed even though it has no
    // gaps.
    const std::pair<int, const char *> named[] = {
        {0, "LASER_STATUS_OK"}, {9, "LASER_HIGH_REFLECTED"}, {10, "LASER_HW_ERR1"},
        {15, "LASER_UNSTABLE_REFLECTED"}, {17, "LASER_HW_ERR7"}, {129, "LASER_INVAILD_STRUCT"}};
    for (const auto &n : named)
        EXPECT_STREQ(LaserErrName(n.first), n.second) << n.first;
    // These lie just outside the named values or between them, such as 18 and 128. The caller has
    // to expect a null pointer for such a status.
    for (int id : {-1, 18, 128, 153, 255})
        EXPECT_EQ(LaserErrName(id), nullptr) << id;
    for (int id = 0; id <= 17; id++)
        EXPECT_NE(LaserErrName(id), nullptr) << id;
}
