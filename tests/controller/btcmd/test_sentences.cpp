// The periodic sentences on virtual time: the clock text, the "$GNETC" bodies
// with their checksums (checked by an independent NMEA checksum), the timed
// grid, the untimed pace and the "$GNCLC" pace across midnight.
#include "btcmd_fixture.h"

#include <stdio.h>

#include <algorithm>

#include "board/decode.h"
#include "board/gnssframe.h"
#include "controller/sentences.h"
#include "tilt/insrtk.h"

namespace {

// Together with g_mono0 this makes the fake clock: the GPS time of day is this base plus the
// monotonic time passed since g_mono0 was taken. set_time writes both, so they belong to the same
// instant.
int64_t g_base_us; // GPS time of day at virtual start, microseconds
uint64_t g_mono0;
uint8_t g_free_align = 1;
// What the fake tilt source returns: 0 gives the fixed values in fake_outputs, anything else makes
// it fail with -1 and leave the caller's record untouched.
int g_outputs = -1;

int fake_now(struct timeval *tv)
{
    int64_t us = g_base_us + (int64_t)(plat_monotonic_us() - g_mono0);
    tv->tv_sec = (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
    return 0;
}
void fake_free_align(uint8_t *on) { *on = g_free_align; }
int fake_outputs(GNETCInfo *o)
{
    if (g_outputs != 0)
        return -1;
    o->Notification = 3;
    o->Heading = 12.5f;
    o->TiltDirection = 270.25f;
    o->TiltValue = 4.125f;
    o->n_axis_acc = 0.01f;
    o->e_axis_acc = 0.02f;
    o->u_axis_acc = 0.03f;
    return 0;
}
// Clears 512 bytes, so the caller's buffer must be at least that long. A negative time stands for
// no time and leaves the field empty; otherwise %09.02f pads to hhmmss.ss, so 5 becomes 000005.00.
void fake_gnclc(double t, char *buf)
{
    memset(buf, 0, 512);
    if (t < 0)
        strcpy(buf, "$GNCLC,,,");
    else
        snprintf(buf, 512, "$GNCLC,%09.02f,,", t);
}
// Unlike fake_gnclc this appends, so the buffer must already hold a terminated string, if only an
// empty one.
void fake_lasr(double t, char *buf)
{
    if (t < 0)
        strcat(buf, "$GNCLR,,,");
    else
        snprintf(buf + strlen(buf), 64, "$GNCLR,%09.02f,,", t);
}

// NMEA checksum: XOR of the bytes between '$' and '*'.
std::string with_checksum(const std::string &body)
{
    uint8_t x = 0;
    // Starts at 1 to leave out the '$'. For "$GNETC" with its nine commas the letters give 5B, and
    // the odd number of commas (2C) turns that into 77, so "*77" is appended.
    for (size_t i = 1; i < body.size(); i++)
        x ^= (uint8_t)body[i];
    char t[8];
    snprintf(t, sizeof(t), "*%02X\r\n", x);
    return body + t;
}

void set_time(int h, int m, int s, int hund)
{
    g_mono0 = plat_monotonic_us();
    // The cast comes first because noon alone is 43,200,000,000 microseconds, more than 32 bits
    // hold.
    g_base_us = ((int64_t)h * 3600 + m * 60 + s) * 1000000 + (int64_t)hund * 10000;
}

// The text between the first and second comma; an untimed sentence, whose commas are adjacent,
// gives an empty string.
std::string time_field(const std::string &sentence)
{
    size_t a = sentence.find(',');
    size_t b = sentence.find(',', a + 1);
    return sentence.substr(a + 1, b - a - 1);
}

} // namespace

class SentenceTest : public BtCmdTest {
protected:
    void SetUp() override
    {
        BtCmdTest::SetUp();
        Sentences_Reset();
        // The pass functions reach the clock, the link and the sentence builders through this
        // table, which is global: TearDown has to put the defaults back or later tests would run
        // on the fakes.
        sentence_calls = SentenceCalls{fake_now, fake_bt, fake_gnclc, fake_lasr, fake_free_align, fake_outputs};
        g_free_align = 1;
        g_outputs = -1;
        Get2364MsgFlag_ETC = 0;
        insrtk_init_over = 0;
        // All sentences start switched off; each test turns on the one it runs.
        GnetcMsgOpenFlag = GnclcMsgOpenFlag = LasrMsgOpenFlag = 0;
        set_time(12, 0, 0, 0);
    }
    void TearDown() override
    {
        Sentences_Calls_Default();
        once_date = 0;
        BtCmdTest::TearDown();
    }
    void sats(int n, int quality = 4)
    {
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        gga.fix_satellite = (uint16_t)n;
        gga.fix_status = (uint8_t)quality;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    }
    std::string clock_text()
    {
        char t[16];
        GetSystemTime(t);
        return t;
    }
    // Runs pass until the virtual clock moved on by ms; the number of passes.
    int run_for(void (*pass)(void), uint64_t ms)
    {
        // The loop ends only when the virtual clock moves, so a pass has to sleep. The count of
        // passes lets a test tell proper sleeping from spinning in tiny steps.
        uint64_t end = plat_monotonic_ms() + ms;
        int n = 0;
        while (plat_monotonic_ms() < end) {
            pass();
            n++;
        }
        return n;
    }
};

// UTC here is GPS time less 18 seconds. 12:00:10.30 borrows from minute and hour and gives
// 115952.30; 00:00:05 borrows from the day before and gives 235947.00; 12:30:18 lands exactly on
// the minute.
TEST_F(SentenceTest, ClockTextIsUtcWithTheBorrow)
{
    struct {
        int h, m, s, c;
        const char *want;
    } rows[] = {{12, 0, 10, 30, "115952.30"}, {0, 0, 5, 0, "235947.00"}, {1, 0, 5, 0, "005947.00"},
                {12, 30, 20, 55, "123002.55"}, {12, 30, 18, 0, "123000.00"}};
    for (const auto &r : rows) {
        set_time(r.h, r.m, r.s, r.c);
        EXPECT_EQ(clock_text(), r.want);
    }
}

// Each row changes one condition from the full sentence in the sixth row. A missing time empties
// everything, free_align 0 leaves only the time, and failing outputs keep the first state field
// but empty what follows it.
TEST_F(SentenceTest, EtcBodiesForEveryState)
{
    char buf[256];
    struct {
        uint8_t free_align, flag, quality, init;
        int outputs;
        float t;
        const char *body;
    } rows[] = {
        {1, 0, 4, 1, 0, -1.0f, "$GNETC,,,,,,,,,"},
        {0, 1, 4, 1, 0, 12345.6f, "$GNETC,012345.60,,,,,,,,"},
        {1, 0, 4, 1, 0, 12345.6f, "$GNETC,012345.60,00,30,,,,,,"},
        {1, 1, 1, 1, 0, 12345.6f, "$GNETC,012345.60,10,00,,,,,,"},
        {1, 1, 4, 0, 0, 12345.6f, "$GNETC,012345.60,20,00,,,,,,"},
        {1, 1, 4, 1, 0, 12345.6f, "$GNETC,012345.60,30,03,12.500,270.250,4.125,0.010,0.020,0.030"},
        {1, 1, 4, 1, -1, 12345.6f, "$GNETC,012345.60,30,,,,,,,"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.body);
        g_free_align = r.free_align;
        // Set again for each row, since encoding a sentence that reports the flag clears it.
        Get2364MsgFlag_ETC = r.flag;
        sats(12, r.quality);
        insrtk_init_over = r.init;
        g_outputs = r.outputs;
        EncodeGNETC(r.t, buf);
        EXPECT_EQ(std::string(buf), r.body);
        // Nine fields after the name in every state.
        EXPECT_EQ(std::count(buf, buf + strlen(buf), ','), 9);
        EncodeGNETCChecksum(buf);
        EXPECT_EQ(std::string(buf), with_checksum(r.body));
    }
    // The INS-data flag is taken by the sentence that reports it.
    Get2364MsgFlag_ETC = 1;
    EncodeGNETC(1.0f, buf);
    EXPECT_EQ(Get2364MsgFlag_ETC, 0);
    // Other sentences' buffers are left alone.
    strcpy(buf, "$GNCLC,1");
    EncodeGNETCChecksum(buf);
    EXPECT_STREQ(buf, "$GNCLC,1");
}

// The tilt state comes from the sentence's GNSS-information record; a record
// never filled gives no state (empty fields), not zeros.
TEST_F(SentenceTest, EtcTiltStateFromItsRecord)
{
    GNETCInfo zero, got, put;
    memset(&zero, 0, sizeof(zero));
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_ETC, &zero), 0);
    EXPECT_EQ(GetTiltOutputsForETC(&got), -1);
    EXPECT_EQ(GetTiltOutputsForETC(nullptr), -1);
    memset(&put, 0, sizeof(put));
    put.Notification = 3;
    put.Heading = 12.5f;
    put.TiltValue = 4.125f;
    put.u_axis_acc = 0.03f;
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_ETC, &put), 0);
    ASSERT_EQ(GetTiltOutputsForETC(&got), 0);
    EXPECT_EQ(got.Notification, 3);
    EXPECT_FLOAT_EQ(got.Heading, 12.5f);
    EXPECT_FLOAT_EQ(got.TiltValue, 4.125f);
    EXPECT_FLOAT_EQ(got.u_axis_acc, 0.03f);
    // The record outlives this test, so it is emptied again and later readers find no tilt state.
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_ETC, &zero), 0);
}

TEST_F(SentenceTest, TimedGridAtHalfSecondsWithoutBusyLoop)
{
    sats(10);
    once_date = 1;
    set_time(12, 0, 20, 13);
    gnetc_interval = 0.5f;
    GnetcMsgOpenFlag = 1;
    int passes = run_for(GNETC_Pass, 10000);
    std::vector<std::string> got = rec.ctrl;
    ASSERT_GE(got.size(), 19u);
    EXPECT_LE(got.size(), 21u);
    for (const std::string &s : got) {
        std::string t = time_field(s);
        ASSERT_EQ(t.size(), 9u) << s;
        EXPECT_TRUE(t.compare(6, 3, ".00") == 0 || t.compare(6, 3, ".50") == 0) << s;
        EXPECT_EQ(s, with_checksum(s.substr(0, s.find('*'))));
    }
    // Each pass sleeps to the next grid instant or the next sentence: a few per sentence.
    EXPECT_LT(passes, 100);
}

// A time needs both enough satellites and a set clock. Three satellites give empty fields with or
// without the clock, and twelve do not help while once_date is 0. The pace still holds: five
// seconds at one a second make five or six sentences.
TEST_F(SentenceTest, UntimedWithFewSatellitesOrNoClock)
{
    for (int with_clock = 0; with_clock < 2; with_clock++) {
        SCOPED_TRACE(with_clock);
        rec.ctrl.clear();
        // Starts the second round without the pacing state left by the first.
        Sentences_Reset();
        sats(3);
        once_date = with_clock;
        gnetc_interval = 1.0f;
        GnetcMsgOpenFlag = 1;
        run_for(GNETC_Pass, 5000);
        EXPECT_GE(rec.ctrl.size(), 5u);
        EXPECT_LE(rec.ctrl.size(), 6u);
        for (const std::string &s : rec.ctrl)
            EXPECT_EQ(s, with_checksum("$GNETC,,,,,,,,,"));
    }
    sats(12);
    once_date = 0; // clock not set: still untimed
    rec.ctrl.clear();
    run_for(GNETC_Pass, 2000);
    ASSERT_FALSE(rec.ctrl.empty());
    EXPECT_EQ(time_field(rec.ctrl[0]), "");
}

TEST_F(SentenceTest, PoleSentenceOncePerSecondAcrossMidnight)
{
    sats(10);
    once_date = 1;
    set_time(0, 0, 13, 0); // UTC 23:59:55
    gnclc_interval = 1.0;
    GnclcMsgOpenFlag = 1;
    int passes = run_for(GNCLC_Pass, 10000);
    std::vector<std::string> got = rec.ctrl;
    ASSERT_GE(got.size(), 9u);
    EXPECT_LE(got.size(), 11u);
    std::vector<std::string> times;
    for (const std::string &s : got) {
        EXPECT_EQ(s, with_checksum(s.substr(0, s.find('*'))));
        times.push_back(time_field(s));
    }
    EXPECT_NE(std::find(times.begin(), times.end(), "235959.00"), times.end());
    EXPECT_NE(std::find(times.begin(), times.end(), "000000.00"), times.end());
    // Neighbours must differ: a sentence sent twice within the same second would repeat its time.
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_NE(times[i], times[i - 1]);
    // Fewer than 2500 passes in 10000 ms means that a pass sleeps more than 4 ms on average.
    EXPECT_LT(passes, 2500);

    rec.ctrl.clear();
    LasrMsgOpenFlag = 1;
    lasr_interval = 2.0;
    run_for(LASR_Pass, 10000);
    EXPECT_GE(rec.ctrl.size(), 4u);
    EXPECT_LE(rec.ctrl.size(), 6u);
    // The name must stand at the very start. As fake_lasr appends, text left in the buffer from an
    // earlier sentence would push it back and fail here.
    for (const std::string &s : rec.ctrl)
        EXPECT_EQ(s.rfind("$GNCLR,", 0), 0u);
}
