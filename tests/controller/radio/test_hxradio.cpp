// The HX radio's AT set-up against the simulated radio: every write to UART2
// goes to the simulated radio and, with every pause of the clock seam, into one
// record in order. The expected sequences are written here from the radio's
// command set, not taken from the program.
#include "radio_fixture.h"

#include <unistd.h>

#include "controller/hxradio.h"
#include "core/config.h"
#include "radio_sim.h"

namespace {

// The two hooks below are plain functions without a context argument, so they reach the running
// test's radio and record through these pointers. SetUp points them at members of the fixture,
// which means they are valid only while that test object lives.
RadioDevice *g_hx;
std::vector<std::string> *g_seq;

// Each call adds one element to the record, so the expected lists check where one write ends and
// the next begins, not just the bytes. Returning n reports the whole command as written.
int hx_uart2(const uint8_t *p, unsigned n)
{
    g_seq->emplace_back((const char *)p, n);
    g_hx->feed(p, n, 0);
    return (int)n;
}

void hx_pause(uint64_t us)
{
    // Microseconds become whole milliseconds by integer division: 100000 is recorded as "wait
    // 100", and a remainder below one millisecond would not show.
    g_seq->push_back("wait " + std::to_string(us / 1000));
}

const char *W100 = "wait 100";
const char *W1S = "wait 1000";

class HxRadioTest : public RadioTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so nothing it puts into radio_calls can replace the hook
        // installed below.
        RadioTest::SetUp();
        g_hx = &radio_;
        g_seq = &seq_;
        radio_calls.write_uart2 = hx_uart2;
        plat_clock_set_sleep_hook(hx_pause);
    }
    void TearDown() override
    {
        // The hook writes into seq_ through g_seq. Left installed, a pause after this test would
        // touch a destroyed vector.
        plat_clock_set_sleep_hook(nullptr);
        RadioTest::TearDown();
    }
    // The sequence so far, taken; and nothing refused by the radio.
    std::vector<std::string> take()
    {
        EXPECT_TRUE(radio_.refused_items().empty()) << radio_.state();
        std::vector<std::string> s;
        // The swap empties the record, so each table row is compared with its own writes only.
        s.swap(seq_);
        return s;
    }
    RadioDevice radio_{RadioOptions()};
    std::vector<std::string> seq_;
};

typedef std::vector<std::string> Seq;

} // namespace

TEST_F(HxRadioTest, ConfigWritesChannelModeProtocolAndPowerWithTheirPauses)
{
    // The first frequency in ATP0 is the one sent on, the second the one received on. "4631250" is
    // 463.125 MHz and its partner lies 1 MHz below; mode '0' sends on the given frequency, mode
    // '1' on the partner. Exactly 460.000 still takes the partner above. "4599999" shows that the
    // offset comes before rounding to three decimals: 459.9999 and 460.9999 print as 460.000 and
    // 461.000.
    const struct {
        const char *freq;
        char mode, protocol, power;
        Seq expect;
        const char *send, *receive;
    } rows[] = {
        {"4631250", '0', '2', '1',
         {W100, W100, "ATP0=00 463.125 462.125\r\n", W100, "ATS131=00\r\n", W100, "ATS186=04\r\n", W100,
          "ATS226=04\r\n", W100, "ATS108=H\r\n", W100, "AT&W\r\n", W100, "ATA\r\n", "wait 2000"},
         "463.125", "462.125"},
        {"4600000", '1', '5', '0',
         {W100, W100, "ATP0=00 461.000 460.000\r\n", W100, "ATS132=00\r\n", W100, "ATS186=13\r\n", W100,
          "ATS226=02\r\n", W100, "ATS108=L\r\n", W100, "AT&W\r\n", W100, "ATA\r\n", "wait 2000"},
         "461.000", "460.000"},
        {"4600000", '0', '8', '2',
         {W100, W100, "ATP0=00 460.000 461.000\r\n", W100, "ATS131=00\r\n", W100, "ATS186=10\r\n", W100,
          "ATS226=04\r\n", W100, "ATS108=H\r\n", W100, "AT&W\r\n", W100, "ATA\r\n", "wait 2000"},
         "460.000", "461.000"},
        // Below 460 MHz the other frequency lies above; a protocol digit
        // without commands leaves only the pause around them.
        {"4501250", '1', '9', '0',
         {W100, W100, "ATP0=00 451.125 450.125\r\n", W100, "ATS132=00\r\n", W100, W100, "ATS108=L\r\n", W100,
          "AT&W\r\n", W100, "ATA\r\n", "wait 2000"},
         "451.125", "450.125"},
        {"4599999", '0', '1', '1',
         {W100, W100, "ATP0=00 460.000 461.000\r\n", W100, "ATS131=00\r\n", W100, W100, "ATS108=H\r\n", W100,
          "AT&W\r\n", W100, "ATA\r\n", "wait 2000"},
         "460.000", "461.000"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.freq) + " mode " + r.mode + " protocol " + r.protocol);
        char freq[8];
        // Seven digits and the terminating zero fill the eight bytes exactly; a longer text in the
        // table would lose its terminator.
        memcpy(freq, r.freq, 8);
        HxRadio_Config(freq, r.mode, r.protocol, r.power);
        EXPECT_EQ(take(), r.expect);
        const RadioDevice::HxState &st = radio_.hx_stored();
        EXPECT_EQ(st.p0_send, r.send);
        EXPECT_EQ(st.p0_receive, r.receive);
        EXPECT_FALSE(radio_.hx().command_mode);
    }
    // The radio lives through all rows, so its counter adds up: five rows with one AT&W each.
    EXPECT_EQ(radio_.hx().stores, 5);
}

TEST_F(HxRadioTest, EachProtocolDigitSetsItsTwoRegisters)
{
    const struct {
        char protocol;
        const char *s186, *s226;
    } rows[] = {
        {'2', "04", "04"}, {'3', "05", "04"}, {'4', "09", "04"}, {'5', "13", "02"},
        {'6', "01", "04"}, {'7', "02", "04"}, {'8', "10", "04"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.protocol);
        char freq[] = "4631250";
        HxRadio_Config(freq, '1', r.protocol, '1');
        const Seq s = take();
        // The two commands, 100 ms apart, after the work mode's pause.
        ASSERT_GE(s.size(), 9u);
        // Index 6 follows from the fixed start of the sequence: two pauses, ATP0, a pause, the
        // work mode command and its pause take 0 to 5.
        EXPECT_EQ(s[6], std::string("ATS186=") + r.s186 + "\r\n");
        EXPECT_EQ(s[7], W100);
        EXPECT_EQ(s[8], std::string("ATS226=") + r.s226 + "\r\n");
        EXPECT_EQ(radio_.hx_stored().s186, r.s186);
        EXPECT_EQ(radio_.hx_stored().s226, r.s226);
    }
}

TEST_F(HxRadioTest, AirRateEachValueAndNothingForOthers)
{
    // The order of the rows matters. The last two values send no command, so the register still
    // holds the "4" left by the 19200 row.
    const struct {
        HxAirBaud_E baud;
        Seq expect;
        const char *reg;
    } rows[] = {
        {AirBaud_4800, {W100, "ATS103=0\r\n", W100}, "0"},
        {AirBaud_9600, {W100, "ATS103=2\r\n", W100}, "2"},
        {AirBaud_19200, {W100, "ATS103=4\r\n", W100}, "4"},
        {(HxAirBaud_E)1, {W100, W100}, "4"},
        {(HxAirBaud_E)7, {W100, W100}, "4"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE((int)r.baud);
        HxRadioAirBaudRate_Set(r.baud);
        EXPECT_EQ(take(), r.expect);
        EXPECT_EQ(radio_.hx().s103, r.reg);
    }
}

TEST_F(HxRadioTest, VersionRequests)
{
    // The escape "+++" stands alone between one-second pauses, as such modems need silence around
    // it to tell it from data. ATA then ends command mode, which the check below confirms.
    HxRadioVersionSoftware_Request();
    EXPECT_EQ(take(), (Seq{W1S, "+++", W1S, "AT&V\r\n", W1S, "ATA\r\n", W1S}));
    EXPECT_EQ(radio_.hx().escapes, 1);
    EXPECT_EQ(radio_.hx().lists, 1);
    EXPECT_FALSE(radio_.hx().command_mode);
    // The radio lists its registers.
    EXPECT_NE(radio_.output(1000).find("FIRMWARE"), std::string::npos);

    // The other two requests send AT&V alone, with neither escape nor ATA. Each still adds a
    // listing, which makes three with the one above.
    HxRadioVersionHardware_Request();
    EXPECT_EQ(take(), (Seq{W100, "AT&V\r\n"}));
    HxRadioVersion_Request();
    EXPECT_EQ(take(), (Seq{W100, "AT&V\r\n"}));
    EXPECT_EQ(radio_.hx().lists, 3);
    EXPECT_EQ(HxRadioInto_Config(CMDInto), 0);
    EXPECT_EQ(HxRadioInto_Config(1), 1);
    EXPECT_TRUE(take().empty()) << "entering or leaving commands writes nothing";
}

TEST_F(HxRadioTest, ConfigAfterEscapeWithoutPauses)
{
    // Unlike HxRadio_Config, this sequence begins with the escape, has no pauses between commands,
    // always sets ATS103=2 and never writes ATS226.
    const struct {
        const char *freq;
        char mode, protocol, power;
        Seq expect;
    } rows[] = {
        {"4631250", '1', '3', '1',
         {W1S, "+++", W1S, "ATP0=00 462.125 463.125\r\n", "ATS132=00\r\n", "ATS103=2\r\n", "ATS186=05\r\n",
          "ATS108=H\r\n", "AT&W\r\n", "ATA\r\n"}},
        {"4501250", '0', '2', '0',
         {W1S, "+++", W1S, "ATP0=00 450.125 451.125\r\n", "ATS131=00\r\n", "ATS103=2\r\n", "ATS186=04\r\n",
          "ATS108=L\r\n", "AT&W\r\n", "ATA\r\n"}},
        {"4600000", '0', '4', '2',
         {W1S, "+++", W1S, "ATP0=00 460.000 461.000\r\n", "ATS131=00\r\n", "ATS103=2\r\n", "ATS186=09\r\n",
          "ATS108=H\r\n", "AT&W\r\n", "ATA\r\n"}},
        // Only protocols 2 to 4 have their command here.
        {"4600000", '1', '5', '1',
         {W1S, "+++", W1S, "ATP0=00 461.000 460.000\r\n", "ATS132=00\r\n", "ATS103=2\r\n", "ATS108=H\r\n",
          "AT&W\r\n", "ATA\r\n"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.freq);
        char freq[8];
        memcpy(freq, r.freq, 8);
        hx_radio_config(freq, r.mode, r.protocol, r.power);
        EXPECT_EQ(take(), r.expect);
        EXPECT_FALSE(radio_.hx().command_mode);
    }
    // One escape for each of the four rows.
    EXPECT_EQ(radio_.hx().escapes, 4);
    EXPECT_EQ(radio_.hx_stored().s103, "2");
}

TEST_F(HxRadioTest, SetBuildsTheFrequencyCommandWithoutSending)
{
    // A settings buffer filled to its end: the frequency is its 7 characters.
    char full[8] = {'4', '6', '3', '1', '2', '5', '0', '9'};
    // The eighth byte is '9', not a terminator, so reading on past seven characters would change
    // the number. The result is the command's length: 7 for "ATP0=00", two spaces, two frequencies
    // of 7 and CR LF make 25.
    EXPECT_EQ(HxRadio_Set(full, '0', '2', '1'), 25);
    EXPECT_STREQ(HxRadioSetCmd, "ATP0=00 463.125 462.125\r\n");
    EXPECT_FLOAT_EQ(HxRadioInfo.freq, 463.125f);
    char at[] = "4600000";
    EXPECT_EQ(HxRadio_Set(at, '1', '2', '1'), 25);
    EXPECT_STREQ(HxRadioSetCmd, "ATP0=00 461.000 460.000\r\n");
    // The stored frequency is the one given, 460.0, although mode '1' puts 461.000 first in the
    // command.
    EXPECT_FLOAT_EQ(HxRadioInfo.freq, 460.0f);
    EXPECT_TRUE(take().empty());
}

TEST_F(HxRadioTest, FrequencyTextThatIsNoNumberSendsNothing)
{
    // The last two texts would pass an ordinary C number conversion, which accepts a sign or
    // leading blanks; they must be refused all the same.
    for (const char *t : {"", "abcdefg", "-463125", " 463125"}) {
        SCOPED_TRACE(t);
        char freq[8] = {0};
        strncpy(freq, t, 7);
        // A marker value: if it is still there after the three calls, none of them stored a
        // frequency.
        HxRadioInfo.freq = 1.5f;
        HxRadio_Config(freq, '0', '2', '1');
        hx_radio_config(freq, '0', '2', '1');
        EXPECT_EQ(HxRadio_Set(freq, '0', '2', '1'), 0);
        EXPECT_FLOAT_EQ(HxRadioInfo.freq, 1.5f);
        EXPECT_TRUE(take().empty());
    }
}

TEST_F(HxRadioTest, RadioTransInfoSetsTheBaseStreamAndSaves)
{
    // The settings start in mode '1', so the '0' found afterwards must come from the call.
    set_radio("4631250", '1', '2', '1');
    // With the old file removed first, finding one afterwards proves that the call wrote it.
    unlink(CONFIG_FILE_PATH);
    RadioTrans_Info();
    // The order is part of the check: unlogall clears the port before the new logs, and saveconfig
    // comes last so that it covers them all.
    EXPECT_EQ(rec.board, (std::vector<std::string>{
                             "unlogall com3\r\n",
                             "log com3 rtcm1074b ontime 3.00\r\n",
                             "log com3 rtcm1084b ontime 3.00 2\r\n",
                             "log com3 rtcm1124b ontime 3.00 1\r\n",
                             "log com3 rtcm1094b ontime 3.00 1\r\n",
                             "log com3 rtcm1005b ontime 3.00 2\r\n",
                             "log com3 rtcm1033b ontime 3.00 2\r\n",
                             "log com3 rtcm1114b ontime 3.00\r\n",
                             "log com3 rtcm1230b ontime 10.00\r\n",
                             "saveconfig\r\n",
                         }));
    EXPECT_EQ(radio().Workmode, '0');
    EXPECT_EQ(radio().RadioDSPara.Switch.Enable, 1);
    EXPECT_EQ(access(CONFIG_FILE_PATH, F_OK), 0) << "the configuration file is rewritten";
    EXPECT_TRUE(take().empty()) << "nothing goes to the radio";
}
