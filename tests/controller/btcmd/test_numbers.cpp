// Number fields through both interpreters, the controller's and the
// maintenance port's, read by the one number reader: a number followed by
// text, no number, numbers that are not finite or do not fit where they are
// kept, and numbers out of their command's range.
#include "btcmd_fixture.h"

#include <math.h>

#include <functional>

#include "DR_IF.h"
#include "controller/com1cmd.h"
#include "controller/sentences.h"
#include "core/uart.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

namespace {

// What a command's number ends up in: its value is set to a mark before each
// line, so that "unchanged" is the mark.
struct Field {
    const char *name;
    const char *bt;   // the controller's command text, or NULL
    const char *com1; // the maintenance port's, or NULL
    std::function<void(double)> set;
    std::function<double()> get;
    double mark;
};

constexpr double kKept = NAN;

struct Row {
    const char *field;
    const char *rest; // what follows the command text, before the CR LF
    double bt, com1;  // the value afterwards (kKept: the mark stays)
};

double antenna_height()
{
    AntennaConfig a;
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &a);
    return a.High;
}

void set_antenna_height(double v)
{
    AntennaConfig a;
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &a);
    a.High = (float)v;
    SetReceiverConfigParaToShareMemory(ENTRY_ANTENNA_INFO, &a);
}

double heading_threshold()
{
    uint8_t on;
    double h, a;
    GetInitFastConfig(&on, &h, &a);
    return h;
}

double cloud_port()
{
    EthTCPConfig t;
    GetReceiverConfigParaFromShareMemory(ENTRY_TCP1_CONFIG, &t);
    return t.ServerPort;
}

void set_cloud_port(double v)
{
    EthTCPConfig t;
    GetReceiverConfigParaFromShareMemory(ENTRY_TCP1_CONFIG, &t);
    t.ServerPort = (uint32_t)v;
    SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &t);
}

} // namespace

class NumberFields : public BtCmdTest {
protected:
    void SetUp() override
    {
        BtCmdTest::SetUp();
        Com1Gnss_Reset();
        Com1Info.fd = -1; // the maintenance port's answers go nowhere
        DevTypeNum = MARLO_DEV;
        insrtk_init_over = 0;
    }
};

TEST_F(NumberFields, EachAsItsCommandReadsIt)
{
    const Field fields[] = {
        {"rod", "set antheight ", "set antheight ",
         [](double v) { OrvaneConfig.para->InsRTK.InsRTKCenterRod = (uint32_t)v; },
         [] { return (double)OrvaneConfig.para->InsRTK.InsRTKCenterRod; }, 2000},
        {"rate", "set rtkfreq ", "set rtkfreq ", [](double v) { rtk_freq = (RTKFREQUENCY)v; },
         [] { return (double)rtk_freq; }, RTK_1_HZ},
        {"sentence", "log gnetc ontime ", "log gnetc ontime ",
         [](double v) {
             gnetc_interval = (float)v;
             GnetcMsgOpenFlag = 0;
         },
         // The interval only counts once the sentence is on.
         [] { return GnetcMsgOpenFlag ? (double)gnetc_interval : 7.0; }, 7},
        {"quality time", "set insrtk check quality time ", "set insrtk check quality time ",
         [](double v) { check_quality_time = (float)v; }, [] { return (double)check_quality_time; }, 7},
        {"trace level", "insrtk debug ", "insrtk debug ", [](double v) { INSRTK_DebugOut = (uint32_t)v; },
         [] { return (double)INSRTK_DebugOut; }, 7},
        {"dead reckoning", "set rtkdeadreckon ", "set rtkdeadreckon ",
         [](double v) { OrvaneConfig.para->RTKdeadreckon = (uint8_t)v; }, [] { return (double)OrvaneConfig.para->RTKdeadreckon; }, 1},
        {"base latitude", "fix position ", "fix position ",
         [](double v) { OrvaneConfig.para->StationPos.Latitude = v; }, [] { return OrvaneConfig.para->StationPos.Latitude; }, 7},
        {"cloud port", "brevacloud 192.0.2.1 ", "brevacloud 192.0.2.1 ", set_cloud_port, cloud_port, 1234},
        {"heading threshold", "set insrtk spath ", "set insrtk spath ",
         [](double v) { SPAttitudeTHConfigure(v, 1.0); }, heading_threshold, 1.0},
        {"tilt output interval", "log tiltcompensationparab ontime ", NULL,
         [](double v) {
             CmptMsgInter = v;
             CmptMsg = 0;
         },
         [] { return CmptMsg ? (double)CmptMsgInter : 7.0; }, 7},
        {"antenna height", "set antenna ", NULL, set_antenna_height, antenna_height, 7},
    };
    const Row rows[] = {
        // A number followed by text: the number counts, the text is left alone.
        {"rod", "1.8 0", 1800, 1800},
        {"rod", "4.35m", 4350, 4350},
        {"rate", "5 hz", RTK_5_HZ, RTK_5_HZ},
        {"sentence", "2s", 2, 2},
        {"quality time", "3s", 3, 3},
        {"trace level", "2x", 2, 2},
        {"dead reckoning", "59 off", 0, 0},
        {"base latitude", "39.92abc 116.3 50", 39.92, 39.92},
        {"cloud port", "2101x", 2101, 2101},
        {"heading threshold", "2.5 1.5 deg", 2.5, 2.5},
        {"tilt output interval", "2s", 2, kKept},
        {"antenna height", "1.5m 1", 1.5, kKept},
        // No number. Where a value would be made up from the text (0.1 m of
        // rod, a 1 Hz rate, dead reckoning switched on by "off", a base at 0,
        // port 0, a 0 m antenna) nothing changes; elsewhere the command's own
        // start value stands (the controller's 0.1 s sentence, 0 s, level 0,
        // the 1 s tilt output).
        {"rod", "abc", kKept, kKept},
        {"rate", "abc", kKept, kKept},
        {"sentence", "abc", 0.1, kKept},
        {"quality time", "abc", 0, kKept},
        {"trace level", "abc", 0, kKept},
        {"dead reckoning", "off", kKept, kKept},
        {"base latitude", "abc 116.3 50", kKept, kKept},
        {"cloud port", "abc", kKept, kKept},
        {"heading threshold", "abc", kKept, kKept},
        {"tilt output interval", "abc", 1, kKept},
        {"antenna height", "abc 1", kKept, kKept},
        // Not finite.
        {"rod", "inf", kKept, kKept},
        {"rate", "inf", kKept, kKept},
        {"sentence", "nan", kKept, kKept},
        {"quality time", "inf", kKept, kKept},
        {"base latitude", "nan 116.3 50", kKept, kKept},
        {"heading threshold", "nan 1", kKept, kKept},
        {"tilt output interval", "inf", kKept, kKept},
        {"antenna height", "nan 1", kKept, kKept},
        // Beyond what holds the value.
        {"rod", "1e999", kKept, kKept},
        {"quality time", "1e39", kKept, kKept},
        {"trace level", "4294967296", kKept, kKept},
        {"dead reckoning", "99999999999", kKept, kKept},
        {"cloud port", "70000", kKept, kKept},
        {"antenna height", "1e39 0", kKept, kKept},
        {"antenna height", "1.5 256", kKept, kKept},
        // Out of the command's range.
        {"rod", "200", kKept, kKept},
        {"rod", "0", kKept, kKept},
        {"rate", "0", kKept, kKept},
        {"rate", "1.9999", kKept, kKept},
        {"sentence", "20", 10, 10},
        {"sentence", "0.05", 0.1, 0.1},
        {"trace level", "-1", kKept, kKept},
        {"dead reckoning", "45", kKept, kKept},
        {"base latitude", "91 116.3 50", kKept, kKept},
        {"heading threshold", "5.2 1", kKept, kKept},
        {"tilt output interval", "0.05", 0.1, kKept},
    };
    for (const Row &r : rows) {
        const Field *f = nullptr;
        for (const Field &c : fields)
            if (strcmp(c.name, r.field) == 0)
                f = &c;
        ASSERT_NE(f, nullptr) << r.field;
        const struct {
            const char *side;
            const char *text;
            double want;
            bool controller;
        } sides[] = {{"controller", f->bt, r.bt, true}, {"maintenance port", f->com1, r.com1, false}};
        for (const auto &s : sides) {
            if (s.text == nullptr)
                continue;
            const std::string l = std::string(s.text) + r.rest + "\r\n";
            SCOPED_TRACE(std::string(s.side) + ": " + l);
            f->set(f->mark);
            if (s.controller)
                line(l);
            else
                com1_line(l);
            if (isnan(s.want))
                EXPECT_DOUBLE_EQ(f->get(), f->mark) << "changed";
            else
                EXPECT_NEAR(f->get(), s.want, 1e-6);
        }
    }
}
