// Controller frames 12, 5003, 177, 178: bytes, latch, intervals, placeholder
// stream, reported quality and the "$GNCLC" fields.
#include <stdio.h>
#include <string.h>

#include "board/decode.h"
#include "board/gnssframe.h"
#include "core/sharememory.h"
#include "manager_fixture.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

#include "golden_frames.inc"

// Feeds hand-filled results to the output code and compares the frames, message counts and text
// with fixed expectations. The fixture installs record_send as the sender, so what would go to the
// controller collects in this vector, where id_of, ms_of and hex take it apart. Switches,
// intervals, mode and hold flags are globals that tests write directly, and the "$GNCLC" inputs
// travel through shared memory. OutputTest::SetUp puts back the globals it names, so a test may
// call it again to begin a new case.
static std::vector<Bytes> sent;

// Copies the bytes, so a frame stays readable after the encoder reuses its buffer. Returning len
// reports the whole frame as sent.
static int record_send(uint8_t *msg, int len)
{
    sent.emplace_back(msg, msg + len);
    return len;
}

static std::string hex(const Bytes &b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof(t), "%02x", c);
        s += t;
    }
    return s;
}

// The message number is in bytes 4 and 5, low byte first: b1 00 reads as 177.
static uint16_t id_of(const Bytes &b)
{
    return (uint16_t)(b[4] | (b[5] << 8));
}

// Bytes 16 to 19, low byte first. Each is widened to uint32_t before the shift, because a byte of
// 0x80 or more shifted by 24 would run into the sign bit of an int.
static uint32_t ms_of(const Bytes &b)
{
    return (uint32_t)b[16] | ((uint32_t)b[17] << 8) | ((uint32_t)b[18] << 16) |
           ((uint32_t)b[19] << 24);
}

class OutputTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be tested again
        // here before going on.
        if (IsSkipped())
            return;
        sent.clear();
        tiltout_send = record_send;
        // All four messages start switched off, so a test sees only the frames it enables itself.
        CmptMsg = M5003Msg = M177Msg = MsgM178 = 0;
        CmptMsgInter = M5003MsgInter = M177MsgInter = MsgInterM178 = 1;
        INSSRTK_VER = 4;
        insrtk_mode = ROD;
        insrtk_init_over = 0;
        check_quality_time = 1.0f;
    }
};

// The stored frames in golden_frames.inc were built from these values, so a change here needs new
// frames too. The fields differ in value, and several in sign, so two swapped fields or a lost
// sign show up in the hex text.
static MSGTiltCompensationparabDATA golden_tilt()
{
    MSGTiltCompensationparabDATA t{};
    t.DataValid = 1;
    t.Delta_North = 0.125;
    t.Delta_East = -0.25;
    t.Delta_Height = -1.875;
    t.td = 0.0625;
    t.Tilt_Angle = 3.5;
    t.Azimuth_Angle = 271.25;
    t.Pitch_Angle = -1.5;
    t.Roll_Angle = 2.75;
    t.high = 1.8;
    return t;
}

TEST_F(OutputTest, FramesMatchTheirIndependentBuild)
{
    uint8_t buf[256] = {0};
    MSGTiltCompensationparabDATA t = golden_tilt();
    int n = EncodeTiltCompensationparabInfo(&t, buf, sizeof(buf), 2345, 345600100);
    EXPECT_EQ(n, 120);
    EXPECT_EQ(hex(Bytes(buf, buf + n)), kFrame12v4);
    // Version 2 has a frame eight bytes shorter, 112 instead of 120. The version is a global read
    // at encoding time, so it goes back to 4 before the later checks.
    INSSRTK_VER = 2;
    memset(buf, 0, sizeof(buf));
    n = EncodeTiltCompensationparabInfo(&t, buf, sizeof(buf), 2345, 345600100);
    EXPECT_EQ(n, 112);
    EXPECT_EQ(hex(Bytes(buf, buf + n)), kFrame12v2);
    INSSRTK_VER = 4;

    M5003Info m{};
    m.tilt = t;
    m.Lat = 30.5;
    m.Lon = 114.25;
    m.Hgt = 42.125;
    m.LatSD = 0.01;
    m.LonSD = 0.02;
    m.HgtSD = 0.03;
    m.Ins_Quality = 2;
    m.Pos_Type = 50;
    m.Age = 1.5f;
    // Clearing the buffer keeps bytes of the previous frame from standing in for a field the
    // encoder failed to write.
    memset(buf, 0, sizeof(buf));
    n = EncodeM5003Info(&m, buf, sizeof(buf), 2345, 345600100);
    EXPECT_EQ(n, 176);
    EXPECT_EQ(hex(Bytes(buf, buf + n)), kFrame5003);

    Mes177Infor a{0, 1, 4, 100, 0x1020, 3, 1};
    memset(buf, 0, sizeof(buf));
    n = EncodeM177Info(&a, buf, sizeof(buf), 2345, 345600100);
    EXPECT_EQ(hex(Bytes(buf, buf + n)), kFrame177);
    Mes178Infor b{};
    b.IMUEnable = 1;
    b.ColibState = 3;
    b.StepProcess = 55;
    b.LaserSW = 1;
    b.ErrorCode = 4;
    b.LaserDataErrState = 9;
    b.Valid = 1;
    memset(buf, 0, sizeof(buf));
    n = EncodeM178Info(&b, buf, sizeof(buf), 2345, 345600100);
    EXPECT_EQ(hex(Bytes(buf, buf + n)), kFrame178);

    // Buffers shorter than the shortest accepted, and no record.
    EXPECT_EQ(EncodeTiltCompensationparabInfo(&t, buf, 119, 0, 0), 0);
    // One byte less than the 176-byte frame. A return of 0 means that no frame was made, here as
    // for a null record.
    EXPECT_EQ(EncodeM5003Info(&m, buf, 175, 0, 0), 0);
    EXPECT_EQ(EncodeM177Info(&a, buf, 39, 0, 0), 0);
    EXPECT_EQ(EncodeM178Info(&b, buf, 47, 0, 0), 0);
    EXPECT_EQ(EncodeTiltCompensationparabInfo(nullptr, buf, 256, 0, 0), 0);
}

TEST_F(OutputTest, PlaceholderStreamUntilTheFirstRealMessage)
{
    // Only message 177 is enabled, so one placeholder round gives exactly one frame.
    M177Msg = 1;
    Msg2BT_Once();
    ASSERT_EQ(sent.size(), 1u);
    // The frame has 40 bytes: a 28-byte header (0x1c in byte 3), 8 data bytes (08 00 in bytes 8
    // and 9) and a 4-byte check value. The two adjacent literals are joined before the + is
    // applied.
    EXPECT_EQ(hex(sent[0]), "aa44121cb10000000800" + std::string(32, '0') +
                                "04000001ff00000000" "00ccc055eb");
    // Nine quiet cycles, then again.
    for (int i = 0; i < 9; i++)
        Msg2BT_Once();
    EXPECT_EQ(sent.size(), 1u);
    // The first call sent at once and this is the eleventh, so the period is ten calls.
    Msg2BT_Once();
    EXPECT_EQ(sent.size(), 2u);

    // The first real message stops it; switching tilt output off starts it again.
    Mes177Infor real{0, 1, 4, 100, 0, 3, 1};
    MSGTiltCompensationparabDATA t{};
    M5003Info m{};
    Mes178Infor l{};
    InsrtkMsg2BT(&t, &m, &real, &l, 2345, 100);
    EXPECT_EQ(insrtk_msg_creat_ok, 1);
    // The real message may itself have been recorded, so the list is emptied before silence is
    // checked.
    sent.clear();
    // Twenty calls cover two full periods, so an empty list cannot come from stopping between two
    // placeholders.
    for (int i = 0; i < 20; i++)
        Msg2BT_Once();
    EXPECT_TRUE(sent.empty());
    set_insrtk_off();
    for (int i = 0; i < 20; i++)
        Msg2BT_Once();
    EXPECT_EQ(sent.size(), 2u);
}

// One input record and what it must push out. The latch lives on between steps, so each row
// depends on the rows before it and their order matters.
struct LatchStep {
    uint32_t ms;
    uint8_t valid, laser;
    std::vector<uint32_t> sends; // millisecond of the sets sent by this record
};

TEST_F(OutputTest, LatchSendsOneSetPerWholeTenthOneRecordLater)
{
    CmptMsg = 1;
    // At 0.1 every set goes out, and with one message enabled each frame in sent stands for one
    // set.
    CmptMsgInter = 0.1;
    const LatchStep steps[] = {
        {123400, 1, 0, {}},       // latched
        {123400, 0, 0, {}},       // same instant without data: kept
        {123410, 1, 0, {123400}}, // off the tenth: the latch goes out and empties
        {123450, 1, 0, {}},       // nothing latched, not latched either
        {123500, 0, 0, {}},       // a new tenth is latched whatever it holds
        {123500, 0, 1, {}},       // same instant with a laser reading: replaces
        {123600, 1, 0, {123500}}, // new tenth: the old set first
        {123600, 1, 0, {}},
        {123700, 1, 0, {123600}},
    };
    for (const LatchStep &s : steps) {
        SCOPED_TRACE(s.ms);
        sent.clear();
        MSGTiltCompensationparabDATA t{};
        t.DataValid = s.valid;
        M5003Info m{};
        Mes177Infor a{};
        Mes178Infor b{};
        EncodeMSG2InsBuff(&t, &m, &a, &b, 2345, s.ms, s.laser);
        std::vector<uint32_t> got;
        for (const Bytes &f : sent)
            got.push_back(ms_of(f));
        // The times are those of the latched record, not of the one just passed in: the record at
        // 123410 sends the set of 123400.
        EXPECT_EQ(got, s.sends);
    }
}

TEST_F(OutputTest, IntervalsCountOutputSets)
{
    // Sets are 0.1 s apart, so an interval of 1 lets every tenth through (30 sets, 3 messages) and
    // 5 every fiftieth (100 sets, 2 messages). An interval of 0 sends nothing.
    struct Case {
        double inter;
        int sets, msgs;
    } cases[] = {{0.1, 30, 30}, {1, 30, 3}, {5, 100, 2}, {0, 30, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inter);
        // Called again by hand so that each case starts with an empty list and the default
        // switches.
        SetUp();
        CmptMsg = 1;
        CmptMsgInter = c.inter;
        M5003Msg = 1;
        M5003MsgInter = c.inter;
        M177Msg = 1;
        M177MsgInter = 5; // no counter: with every set
        MSGTiltCompensationparabDATA t{};
        M5003Info m{};
        Mes177Infor a{};
        a.Valid = 1;
        Mes178Infor b{};
        b.Valid = 1;
        for (int i = 0; i < c.sets; i++)
            InsrtkMsg2BT(&t, &m, &a, &b, 2345, 100u * i);
        int n12 = 0, n5003 = 0, n177 = 0, n178 = 0;
        for (const Bytes &f : sent) {
            n12 += id_of(f) == 12;
            n5003 += id_of(f) == 5003;
            n177 += id_of(f) == 177;
            n178 += id_of(f) == 178;
        }
        EXPECT_EQ(n12, c.msgs);
        EXPECT_EQ(n5003, c.msgs);
        EXPECT_EQ(n177, c.sets);
        EXPECT_EQ(n178, 0); // rod mode
    }
}

TEST_F(OutputTest, ReportedQualityHolds)
{
    NAVI_STATE_OUT o{};
    // The mapping and the holds apply only once this is set; the end of the test shows the plain
    // pass-through.
    insrtk_init_over = 1;
    // Rod mode: 7 gives 3; 0 drops to 99 and holds; 1 is 99 until 110 records passed.
    o.Quality = 7;
    EXPECT_EQ(GetInsrtkQuality(&o), 3);
    // The hold is measured on this record counter. It starts at 1000 here, so quality 1 is
    // reported again from 1110 on.
    testdsad = 1000;
    o.Quality = 0;
    EXPECT_EQ(GetInsrtkQuality(&o), 99);
    EXPECT_EQ(RodQualitySwitchFlag, 1);
    // While the hold lasts, 0x1000 is added to the error word; after release the word passes
    // unchanged.
    EXPECT_EQ(ReDefInsErrorState(0x20), 0x1020);
    o.Quality = 1;
    // The loop leaves the counter at 1110, which makes the next call the first one after the hold.
    for (testdsad = 1001; testdsad < 1110; testdsad++)
        ASSERT_EQ(GetInsrtkQuality(&o), 99) << testdsad;
    EXPECT_EQ(GetInsrtkQuality(&o), 1);
    EXPECT_EQ(ReDefInsErrorState(0x20), 0x20);
    // An unstable RTK keeps the last value.
    o.Quality = 7;
    o.InsRtkErrorState = ERROR_RTK_UNSTABLE;
    EXPECT_EQ(GetInsrtkQuality(&o), 1);
    // A result on no usable epoch or sample has no quality, without a hold:
    // the next good result is reported as it comes.
    for (uint32_t bit : {ERROR_GNSSDATA_UNUSABLE, ERROR_IMUDATA_UNUSABLE}) {
        // Both bits are set to fix their precedence: if the unstable bit were looked at first, the
        // last value, 1, would come back instead of 99.
        o.InsRtkErrorState = bit | ERROR_RTK_UNSTABLE;
        o.Quality = 99;
        EXPECT_EQ(GetInsrtkQuality(&o), 99) << std::hex << bit;
        EXPECT_EQ(RodQualitySwitchFlag, 0);
        o.InsRtkErrorState = 0;
        o.Quality = 1;
        EXPECT_EQ(GetInsrtkQuality(&o), 1) << std::hex << bit;
    }

    // Laser mode right after the working stage: 50 gives 3, 99 holds.
    o.InsRtkErrorState = 0;
    insrtk_mode = LASER;
    IgnorePromptFlag = 1;
    o.Quality = 50;
    EXPECT_EQ(GetInsrtkQuality(&o), 3);
    o.Quality = 99;
    EXPECT_EQ(GetInsrtkQuality(&o), 99);
    EXPECT_EQ(LaserQualitySwitchFlag, 1);
    // Longer hold with check_quality_time 2.
    check_quality_time = 2;
    // The counter has not moved since the 99 above, so this is where the hold began. With a time
    // of 2 it lasts 2 * 110 = 220 records.
    int start = testdsad;
    o.Quality = 1;
    testdsad = start + 219;
    EXPECT_EQ(GetInsrtkQuality(&o), 99);
    testdsad = start + 220;
    EXPECT_EQ(GetInsrtkQuality(&o), 1);
    // Before the INS works the library's value passes.
    insrtk_init_over = 0;
    o.Quality = 42;
    EXPECT_EQ(GetInsrtkQuality(&o), 42);
}

TEST_F(OutputTest, GnclcFields)
{
    char buf[512];
    GGAInfo gga{};
    gga.fix_status = 4;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    GNCLCInfo clc{};
    clc.DataValid = 1;
    clc.DeltaNorth = 0.1234;
    clc.DeltaEast = -0.5;
    clc.DeltaHeight = -1.8;
    SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
    NAVI_STATE_OUT o{};
    o.SINSState = SINSCustomerUse;
    o.IncAngle = 12.5;
    o.att[0] = 1;
    o.att[1] = -2;
    o.att[2] = 300.25;
    SetStateOut(&o);
    insrtk_init_over = 1;

    struct Case {
        const char *name;
        double time;
        uint32_t sw;
        SURVEYMODEL mode;
        uint8_t flag, hold;
        const char *want;
    } cases[] = {
        {"no time", -1, 1, ROD, 1, 0, "$GNCLC,,,,,,,,,,,,,,"},
        {"off", 123456.7, 0, ROD, 1, 0, "$GNCLC,123456.70,0,,,1,,,,,,,,1.800,"},
        {"rod working", 235959.9, 1, ROD, 1, 0,
         "$GNCLC,235959.90,1,40,00,1,0.123,-0.500,-1.800,12.500,300.250,1.000,-2.000,1.800,"},
        {"no frame since", 10.0, 1, ROD, 0, 0, "$GNCLC,000010.00,1,00,00,1,,,,,,,,1.800,"},
        {"rod hold", 10.0, 1, ROD, 1, 1,
         "$GNCLC,000010.00,1,40,01,1,0.123,-0.500,-1.800,12.500,300.250,1.000,-2.000,1.800,"},
        {"laser, no laser answer", 10.0, 1, LASER, 1, 0,
         "$GNCLC,000010.00,2,40,00,1,0.123,-0.500,-1.800,12.500,300.250,1.000,-2.000,,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second value is in thousandths of the unit printed: 1800 appears as 1.800 in the
        // last field.
        InsRTKInfo info = {c.sw, 1800};
        SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
        insrtk_mode = c.mode;
        Get2364MsgFlag_CLC = c.flag;
        RodQualitySwitchFlag = c.hold;
        EncodeGNCLC(c.time, buf);
        EXPECT_STREQ(buf, c.want);
    }
    RodQualitySwitchFlag = 0;
    // Not yet working, static alignment, no fix.
    struct State {
        int32_t sins;
        uint8_t over, fix;
        const char *field;
    } states[] = {{1, 0, 4, "20"}, {3, 0, 4, "30"}, {5, 1, 1, "10"}};
    InsRTKInfo info = {1, 1800};
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
    insrtk_mode = ROD;
    for (const State &s : states) {
        o.SINSState = s.sins;
        SetStateOut(&o);
        insrtk_init_over = s.over;
        gga.fix_status = s.fix;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
        // Encoding clears this flag, as checked below, so it must be set again before each call.
        Get2364MsgFlag_CLC = 1;
        EncodeGNCLC(10.0, buf);
        // The state field starts at offset 19: "$GNCLC," takes 7 characters, "000010.00," 10 and
        // the switch field "1," 2.
        EXPECT_EQ(std::string(buf).substr(19, 3), std::string(s.field) + ",") << buf;
        EXPECT_EQ(Get2364MsgFlag_CLC, 0);
    }
}

TEST_F(OutputTest, RecordsFromTheResult)
{
    NAVI_STATE_OUT o{};
    o.bvalid = 1;
    o.Ant2MeasCorrect[0] = -0.25; // east
    o.Ant2MeasCorrect[1] = 0.125; // north
    o.Ant2MeasCorrect[2] = -1.875;
    o.IncAngle = 30;
    o.att[0] = -1.5;
    o.att[1] = 2.75;
    o.att[2] = 271.25;
    o.Quality = 2;
    o.InsRtkProgress = 1500;
    o.pos[0] = 30.5;
    o.pos[1] = 114.25;
    o.pos[2] = 42.125;
    stub.rod_mm = 2000;
    struct Case {
        int family;
        double ant_mm;
    } cases[] = {{2, 42.9}, {3, 0}, {4, 77.9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        unit(c.family, 0, 0, 4, 2000);
        MSGTiltCompensationparabDATA t{};
        GetImuRtkPara(&t, &o);
        EXPECT_EQ(t.DataValid, 1);
        EXPECT_EQ(t.Delta_North, 0.125);
        EXPECT_EQ(t.Delta_East, -0.25);
        // The length along the pole times the sine of the 30 degree tilt, in metres: for family 2,
        // (2000 + 42.9) * 0.5 * 0.001 = 1.02145.
        EXPECT_NEAR(t.td, (2000 + c.ant_mm) * 0.5 * 0.001, 1e-6);
        EXPECT_EQ(t.Azimuth_Angle, 271.25);
        EXPECT_EQ(t.Pitch_Angle, -1.5);
        EXPECT_EQ(t.Roll_Angle, 2.75);
        EXPECT_EQ(t.high, 2.0);
    }
    M5003Info m{};
    Encode5003Data(&m, &o);
    EXPECT_EQ(m.tilt.DataValid, 1);
    EXPECT_EQ(m.Lat, 30.5);
    EXPECT_EQ(m.Hgt, 42.125);
    // The deltas are also left in the shared record from which the "$GNCLC" text is made.
    GNCLCInfo clc{};
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    EXPECT_EQ(clc.DeltaNorth, 0.125);
    EXPECT_EQ(clc.DeltaHeight, -1.875);
    // A result without a position: the best position instead; quality 99 is not valid.
    o.pos[1] = 0;
    o.Quality = 99;
    // The order is the same as in pos, latitude, longitude, height, so Lon must come out as 2.
    Pos2Tilt[0] = 1;
    Pos2Tilt[1] = 2;
    Pos2Tilt[2] = 3;
    memset(&m, 0, sizeof(m));
    Encode5003Data(&m, &o);
    EXPECT_EQ(m.tilt.DataValid, 0);
    EXPECT_EQ(m.Lon, 2.0);

    Mes177Infor a{};
    IMUSenSt.ColibStat = 4;
    EXPECT_EQ(GetInforM177(&a, &o), 1);
    // The progress of 1500 is first cut to 1000 in the result itself and then divided by ten, so
    // the caller's record changes too.
    EXPECT_EQ(a.StepProcess, 100); // progress capped at 1000 first
    EXPECT_EQ(o.InsRtkProgress, 1000u);
    EXPECT_EQ(a.ColibState, 4);
    EXPECT_EQ(a.Valid, 1);
}
