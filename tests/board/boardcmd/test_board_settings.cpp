// Board feature settings: the exact commands (and zero padding) each setting
// sends, refused values, the corrections and mirrors kept in the configuration
// and its file, and the status events raised on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/boardcmd.h"
#include "board/boardset.h"
#include "board/decode.h"
#include "core/config.h"
#include "config_fixture.h"

namespace {

using Writes = std::vector<std::string>;
using Names = std::vector<std::string>;

// Pads the text with NUL bytes to the full size of the buffer the sender hands over, so the
// comparison covers the padding too. "unlockout gps\r\n" is 15 characters, so a 64-byte block ends
// in 49 NULs. A text longer than the size would be cut by the resize.
std::string Block(const std::string &text, size_t size)
{
    std::string b = text;
    b.resize(size, '\0');
    return b;
}

// The status-event senders raised, in order, read from what the event hooks printed.
Names EventsIn(const std::string &out)
{
    // At most one name is taken from a line of output, and lines lacking either marker are
    // skipped. The result therefore keeps the order of printing, and repeats stay in it.
    Names names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t p = line.find("send_");
        if (p == std::string::npos || line.find("_event_msg") == std::string::npos)
            continue;
        // The 10 is the length of "_event_msg", so the cut runs from "send_" to the end of that
        // suffix and drops any text printed before or after the name.
        names.push_back(line.substr(p, line.find("_event_msg") + 10 - p));
    }
    return names;
}

// These names are compared whole with what EventsIn cuts out, so their spelling and mixed case
// must follow the printed names exactly.
const std::string kSbas = "send_Board_SBAS_Mode_event_msg";
const std::string kPppMode = "send_PPP_MODE_event_msg";
const std::string kPppSource = "send_Board_PPP_Source_event_msg";
const std::string kCoordFrame = "send_Board_PPP_CoordFrame_event_msg";
const std::string kFusion = "send_PPPRTK_fusion_event_msg";

// Fixture that adds two observations to ConfigTest: what a call printed as events, and whether it
// wrote the configuration file. Several tests call SetUp and TearDown themselves for each table
// row, inside the pair the framework runs, so both must tolerate being repeated.
class BoardSettings : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The board generation is a global outside the configuration, and tests assign it
        // directly. Zeroing it on both sides keeps one test's or row's generation from deciding
        // what the next one sends.
        OEM_Version_Flag_g = 0;
    }
    void TearDown() override
    {
        OEM_Version_Flag_g = 0;
        ConfigTest::TearDown();
    }

    // What one call did besides its board writes: the status events it raised
    // (read from what it printed) and whether it rewrote the configuration file.
    struct Outcome {
        int ret;
        Names events;
        bool rewritten;
    };
    // Calls fn once and gathers its result, events and effect on the file. Capturing standard
    // output cannot be nested in googletest, so fn must not call Run itself.
    static Outcome Run(const std::function<int()> &fn)
    {
        // With the file removed first, its mere existence after the call proves that the call
        // wrote it. It is left in place afterwards so that FileHas can look inside.
        unlink(CONFIG_FILE_PATH);
        testing::internal::CaptureStdout();
        int ret = fn();
        std::string out = testing::internal::GetCapturedStdout();
        return {ret, EventsIn(out), access(CONFIG_FILE_PATH, F_OK) == 0};
    }
    // Looks for a whole line: the line breaks on both sides stop "Typec_usb_com:1" from matching a
    // longer value such as 10. The very first line of the file has no break before it and would
    // not be found. A missing file reads as empty and gives false.
    static bool FileHas(const std::string &line)
    {
        std::ifstream in(CONFIG_FILE_PATH, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

TEST_F(BoardSettings, SettingSendersWriteTheBoardCommand)
{
    // Each row sets the one field its sender depends on. The table also fixes the limits: a mask
    // angle of 0 to 90 is sent, while 91 and the largest unsigned value are refused with -1 and no
    // write. GALEnable works as two bits, 1 for galileo and 2 for qzss, so 3 unlocks both.
    struct Case {
        const char *what;
        std::function<void(pReceiverConfig)> set;
        std::function<int()> send;
        // One string per write, not per command line: both bd2 and bd3 lines share a single
        // 64-byte block, whereas galileo and qzss go out as two blocks. The satellite and
        // ephemeris senders write fixed-size blocks, the others just the text.
        Writes writes;
        int ret; // -2: the length of the last write
    } cases[] = {
        {"pps on", [](pReceiverConfig c) { c->PPS = 1; }, GNSS_OEMPPSFuncControl,
         {"ppscontrol enable positive 1 1000\r\n"}, -2},
        {"pps off", [](pReceiverConfig c) { c->PPS = 0; }, GNSS_OEMPPSFuncControl, {"ppscontrol disable\r\n"}, -2},
        {"event on", [](pReceiverConfig c) { c->Event = 7; }, GNSS_OEMEventFuncControl,
         {"markcontrol mark1 enable negative 0 0\r\n"}, -2},
        {"event off", [](pReceiverConfig c) { c->Event = 0; }, GNSS_OEMEventFuncControl,
         {"markcontrol mark1 disable negative 0 0\r\n"}, -2},
        {"mask 0", [](pReceiverConfig c) { c->MaskAngle = 0; }, GNSS_OEMCutoffAngleControl, {"ECUTOFF 0\r\n"}, 0},
        {"mask 90", [](pReceiverConfig c) { c->MaskAngle = 90; }, GNSS_OEMCutoffAngleControl, {"ECUTOFF 90\r\n"}, 0},
        {"mask 91", [](pReceiverConfig c) { c->MaskAngle = 91; }, GNSS_OEMCutoffAngleControl, {}, -1},
        {"mask huge", [](pReceiverConfig c) { c->MaskAngle = 0xFFFFFFFFu; }, GNSS_OEMCutoffAngleControl, {}, -1},
        {"smoothing on", [](pReceiverConfig c) { c->MoothFun = 1; }, GNSS_OEMMoothFuncControl,
         {"set cpsmoothpr on 20 15\r\n"}, -2},
        {"smoothing off", [](pReceiverConfig c) { c->MoothFun = 0; }, GNSS_OEMMoothFuncControl,
         {"set cpsmoothpr off\r\n"}, -2},
        {"gps on", [](pReceiverConfig c) { c->GPSEnable = 1; }, [] { return GNSS_OEMSatelliteSystemControl(18); },
         {Block("unlockout gps\r\n", 64)}, 0},
        {"gps off", [](pReceiverConfig c) { c->GPSEnable = 0; }, [] { return GNSS_OEMSatelliteSystemControl(18); },
         {Block("lockout gps\r\n", 64)}, 0},
        {"bds off", [](pReceiverConfig c) { c->BDEnable = 0; }, [] { return GNSS_OEMSatelliteSystemControl(19); },
         {Block("lockout bd2\r\nlockout bd3\r\n", 64)}, 0},
        {"bds on", [](pReceiverConfig c) { c->BDEnable = 1; }, [] { return GNSS_OEMSatelliteSystemControl(19); },
         {Block("unlockout bd2\r\nunlockout bd3\r\n", 64)}, 0},
        {"glonass on", [](pReceiverConfig c) { c->GLOEnable = 1; }, [] { return GNSS_OEMSatelliteSystemControl(20); },
         {Block("unlockout glonass\r\n", 64)}, 0},
        {"glonass off", [](pReceiverConfig c) { c->GLOEnable = 0; },
         [] { return GNSS_OEMSatelliteSystemControl(20); }, {Block("lockout glonass\r\n", 64)}, 0},
        {"qzss only", [](pReceiverConfig c) { c->GALEnable = 2; }, [] { return GNSS_OEMSatelliteSystemControl(21); },
         {Block("lockout galileo\r\n", 64), Block("unlockout qzss\r\n", 64)}, 0},
        {"galileo only", [](pReceiverConfig c) { c->GALEnable = 1; },
         [] { return GNSS_OEMSatelliteSystemControl(21); },
         {Block("unlockout galileo\r\n", 64), Block("lockout qzss\r\n", 64)}, 0},
        {"galileo and qzss", [](pReceiverConfig c) { c->GALEnable = 3; },
         [] { return GNSS_OEMSatelliteSystemControl(21); },
         {Block("unlockout galileo\r\n", 64), Block("unlockout qzss\r\n", 64)}, 0},
        {"other system", [](pReceiverConfig c) { c->GPSEnable = 1; },
         [] { return GNSS_OEMSatelliteSystemControl(22); }, {}, 0},
        {"antenna", [](pReceiverConfig c) { c->Antenna.High = 1.8f; }, GNSS_SetAntennaPara,
         {"set antennaheight 1.8000\r\n"}, 0},
        {"antenna short", [](pReceiverConfig c) { c->Antenna.High = 0.1234f; }, GNSS_SetAntennaPara,
         {"set antennaheight 0.1234\r\n"}, 0},
        {"erase ephemerides", [](pReceiverConfig) {}, GNSS_OEMCleanRawEph,
         {Block("tst erase gpseph\r\n", 32), Block("tst erase bd2eph\r\n", 32), Block("tst erase gloeph\r\n", 32)},
         0},
    };
    // The rows run on one configuration without a reset, so a setting stays until a later row
    // changes it. Comparing with only this row's writes works because reading BoardWrites also
    // empties it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.set(cfg());
        Outcome o = Run(c.send);
        EXPECT_EQ(BoardWrites(), c.writes);
        // Senders marked -2 hand back the length of their last write, for example 20 for
        // "ppscontrol disable\r\n". The refused rows have no writes, but they carry an explicit
        // result, so back() is not reached on an empty vector.
        EXPECT_EQ(o.ret, c.ret == -2 ? (int)c.writes.back().size() : c.ret);
        EXPECT_FALSE(o.rewritten) << "the executor saves after these operations, not the senders";
        EXPECT_TRUE(o.events.empty());
    }
}

TEST_F(BoardSettings, SbasSettingsAreSentAndCorrected)
{
    // While SBAS is enabled the mode must lie in 1 to 8, and 0 or 9 is replaced by 1, which
    // selects all systems. While it is disabled the mode must be 0, so a stored 3 is cleared and
    // no "set sbassys" is sent.
    struct Case {
        uint8_t enable, mode;
        Writes writes;
        uint8_t stored_mode;
        bool corrected;
    } cases[] = {
        {1, 0, {"set pvtobsmode sbas\r\n", "set sbassys all\r\n", "saveconfig\r\n"}, 1, true},
        {1, 1, {"set pvtobsmode sbas\r\n", "set sbassys all\r\n", "saveconfig\r\n"}, 1, false},
        {1, 2, {"set pvtobsmode sbas\r\n", "set sbassys BDS\r\n", "saveconfig\r\n"}, 2, false},
        {1, 3, {"set pvtobsmode sbas\r\n", "set sbassys EGNOS\r\n", "saveconfig\r\n"}, 3, false},
        {1, 4, {"set pvtobsmode sbas\r\n", "set sbassys GAGAN\r\n", "saveconfig\r\n"}, 4, false},
        {1, 5, {"set pvtobsmode sbas\r\n", "set sbassys MSAS\r\n", "saveconfig\r\n"}, 5, false},
        {1, 6, {"set pvtobsmode sbas\r\n", "set sbassys SDCM\r\n", "saveconfig\r\n"}, 6, false},
        {1, 7, {"set pvtobsmode sbas\r\n", "set sbassys SPAN\r\n", "saveconfig\r\n"}, 7, false},
        {1, 8, {"set pvtobsmode sbas\r\n", "set sbassys WAAS\r\n", "saveconfig\r\n"}, 8, false},
        {1, 9, {"set pvtobsmode sbas\r\n", "set sbassys all\r\n", "saveconfig\r\n"}, 1, true},
        {0, 3, {"set pvtobsmode single\r\n", "saveconfig\r\n"}, 0, true},
        {0, 0, {"set pvtobsmode single\r\n", "saveconfig\r\n"}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("enable " + std::to_string(c.enable) + " mode " + std::to_string(c.mode));
        // A fresh configuration for each row, since the sender may change the stored mode and a
        // leftover would hide or fake a correction.
        SetUp();
        cfg()->BoardSBAS.Board_SBAS_Enable = c.enable;
        cfg()->BoardSBAS.Board_SBAS_Mode = c.mode;
        Outcome o = Run(SendSBASCmdToGNSS);
        // The result is that of the last write, "saveconfig\r\n", which makes 12 whichever SBAS
        // commands came before it.
        EXPECT_EQ(o.ret, (int)strlen("saveconfig\r\n"));
        EXPECT_EQ(BoardWrites(), c.writes);
        EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Mode, c.stored_mode);
        EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Enable, c.enable);
        // The file is written only when the sender had to change the mode. Settings that were
        // already consistent go to the board without touching the file.
        EXPECT_EQ(o.rewritten, c.corrected);
        if (c.corrected) {
            EXPECT_TRUE(FileHas("Board_SBAS_Enable:" + std::to_string(c.enable)));
            EXPECT_TRUE(FileHas("Board_SBAS_Mode:" + std::to_string(c.stored_mode)));
        }
        // The event is raised once per call, corrected or not, so its presence says nothing about
        // a change of the configuration.
        EXPECT_EQ(o.events, Names({kSbas}));
        TearDown();
    }
}

TEST_F(BoardSettings, ControllerSbasLinesAreMirrored)
{
    // Words are matched without regard to case. "set sbassys" changes the mode alone, so "waas" on
    // a disabled receiver gives 0 and 8, while "set pvtobsmode" sets both fields: sbas gives 1 and
    // 1, single gives 0 and 0. An unknown word keeps the values but still returns 0, so the save
    // and the event follow; an unrelated line returns -1.
    struct Case {
        const char *line;
        uint8_t enable, mode;         // before
        int ret;
        uint8_t new_enable, new_mode; // after
    } cases[] = {
        {"set pvtobsmode SBAS\r\n", 0, 0, 0, 1, 1},
        {"set pvtobsmode sbas\r\n", 0, 0, 0, 1, 1},
        {"set pvtobsmode single\r\n", 1, 4, 0, 0, 0},
        {"set pvtobsmode SINGLE\r\n", 1, 4, 0, 0, 0},
        {"set pvtobsmode other\r\n", 1, 4, 0, 1, 4},
        {"set sbassys waas\r\n", 0, 0, 0, 0, 8},
        {"set sbassys Egnos\r\n", 1, 1, 0, 1, 3},
        {"set sbassys ALL\r\n", 1, 8, 0, 1, 1},
        {"set sbassys msas\r\n", 1, 1, 0, 1, 5},
        {"set sbassys none\r\n", 1, 6, 0, 1, 6},
        // The value is read right after the command, wherever the command starts.
        {"  set sbassys gagan\r\n", 1, 1, 0, 1, 4},
        {"log gpgga ontime 1\r\n", 1, 1, -1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        cfg()->BoardSBAS.Board_SBAS_Enable = c.enable;
        cfg()->BoardSBAS.Board_SBAS_Mode = c.mode;
        // The same line is tried first on generation 5 and must leave the mode as it was, so the
        // second call on generation 6 still starts from the row's "before" values.
        OEM_Version_Flag_g = 5;
        EXPECT_EQ(BoardSBASOrderHandle(c.line), -1) << "boards of generation 5 have no SBAS";
        EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Mode, c.mode);

        OEM_Version_Flag_g = 6;
        Outcome o = Run([&] { return BoardSBASOrderHandle(c.line); });
        EXPECT_EQ(o.ret, c.ret);
        EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Enable, c.new_enable);
        EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Mode, c.new_mode);
        EXPECT_TRUE(BoardWrites().empty()) << "the line itself goes to the board from the interpreter";
        // The save depends on the line being recognised, not on a value having changed: "set
        // sbassys none" writes the file with the old mode 6.
        EXPECT_EQ(o.rewritten, c.ret == 0);
        if (c.ret == 0) {
            EXPECT_TRUE(FileHas("Board_SBAS_Enable:" + std::to_string(c.new_enable)));
            EXPECT_TRUE(FileHas("Board_SBAS_Mode:" + std::to_string(c.new_mode)));
        }
        EXPECT_EQ(o.events, c.ret == 0 ? Names({kSbas}) : Names());
        TearDown();
    }
    // The last TearDown put the generation back to 0, so it is set again before the null line is
    // tried.
    OEM_Version_Flag_g = 8;
    EXPECT_EQ(BoardSBASOrderHandle(NULL), -1);
}

TEST_F(BoardSettings, PppSettingsAreSentAndCorrected)
{
    // Two corrections are covered. A source outside 1 to 3, here 0 or 7, becomes 1. The mode has
    // to agree with the on/off state: 0 becomes 2 when PPP is on, and 2 becomes 0 when it is off.
    // The "ppptortktime" command appears only for generations 7 and 8, and a time of 0 is sent
    // like any other.
    struct Case {
        int gen;
        uint8_t stat, source, mode;
        uint32_t to_rtk;
        Writes writes;
        uint8_t new_source, new_mode;
        bool corrected;
    } cases[] = {
        {7, 1, 2, 0, 30,
         {"set ppp on\r\n", "set pppsource b2b\r\n", "set ppptortktime 30\r\n", "saveconfig\r\n"}, 2, 2, true},
        {6, 1, 3, 2, 30, {"set ppp on\r\n", "set pppsource has\r\n", "saveconfig\r\n"}, 3, 2, false},
        {5, 0, 1, 0, 20, {"set ppp off\r\n", "set pppsource bhs\r\n", "saveconfig\r\n"}, 1, 0, false},
        {8, 0, 7, 2, 0,
         {"set ppp off\r\n", "set pppsource bhs\r\n", "set ppptortktime 0\r\n", "saveconfig\r\n"}, 1, 0, true},
        {5, 0, 0, 0, 20, {"set ppp off\r\n", "set pppsource bhs\r\n", "saveconfig\r\n"}, 1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("generation " + std::to_string(c.gen) + " source " + std::to_string(c.source));
        SetUp();
        OEM_Version_Flag_g = c.gen;
        cfg()->BoardPPP.Board_PPP_stat = c.stat;
        cfg()->BoardPPP.Board_PPP_source = c.source;
        cfg()->BoardPPP.Board_PPP_to_rtk_time = c.to_rtk;
        cfg()->PPP_para.PPP_mode = c.mode;
        Outcome o = Run(SendPPPCmdToGNSS);
        EXPECT_EQ(o.ret, (int)strlen("saveconfig\r\n"));
        EXPECT_EQ(BoardWrites(), c.writes);
        EXPECT_EQ(cfg()->BoardPPP.Board_PPP_source, c.new_source);
        EXPECT_EQ(cfg()->PPP_para.PPP_mode, c.new_mode);
        // As with SBAS, the file is written only after a correction. The row with generation 8
        // needs two, source 7 to 1 and mode 2 to 0, and the one with generation 6 needs none.
        EXPECT_EQ(o.rewritten, c.corrected);
        if (c.corrected) {
            EXPECT_TRUE(FileHas("Board_PPP_source:" + std::to_string(c.new_source)));
        }
        // All four events are raised in this fixed order on every row, including generations for
        // which no "ppptortktime" command was sent.
        EXPECT_EQ(o.events, Names({kPppSource, kCoordFrame, kPppMode, kFusion}));
        TearDown();
    }
}

TEST_F(BoardSettings, ControllerPppLinesAreMirrored)
{
    // Switching PPP on or off also moves the mode to 2 or 0, and off sets the coordinate system to
    // 1. A "pppcoordsys" line turns the state to 1 as well, even with an unknown word. Only
    // generation 8 adds the rtkpppmess log command and the fusion event. "ppptortktime" needs
    // generation 7 or later in these rows, and generation 4 refuses even "set ppp on".
    struct Case {
        int gen;
        const char *line;
        int ret;
        Writes writes;
        Names events;
        uint8_t stat, coord, source, mode; // after
        uint32_t to_rtk;
    } cases[] = {
        {8, "set ppp on\r\n", 0, {"log rtkpppmess ontime 1\r\n"}, {kFusion, kPppMode}, 1, 2, 2, 2, 20},
        {7, "set ppp on\r\n", 0, {}, {kPppMode}, 1, 2, 2, 2, 20},
        {8, "set ppp off\r\n", 0, {"unlog com2 rtkpppmess\r\n"}, {kFusion, kPppMode}, 0, 1, 2, 0, 20},
        {5, "set ppp off\r\n", 0, {}, {kPppMode}, 0, 1, 2, 0, 20},
        {5, "set pppcoordsys ITRF\r\n", 0, {}, {}, 1, 1, 2, 3, 20},
        {5, "set pppcoordsys other\r\n", 0, {}, {}, 1, 2, 2, 3, 20},
        {5, "set pppsource has\r\n", 0, {}, {kPppSource}, 0, 2, 3, 3, 20},
        {5, "set pppsource bhs\r\n", 0, {}, {kPppSource}, 0, 2, 1, 3, 20},
        {5, "set pppsource xyz\r\n", 0, {}, {kPppSource}, 0, 2, 2, 3, 20},
        {7, "set ppptortktime 45\r\n", 0, {}, {kCoordFrame, kFusion}, 0, 2, 2, 3, 45},
        {7, "set ppptortktime 0\r\n", 0, {}, {kCoordFrame, kFusion}, 0, 2, 2, 3, 0},
        {6, "set ppptortktime 45\r\n", -1, {}, {}, 0, 2, 2, 3, 20},
        {8, "set ppptortktime -5\r\n", 0, {}, {}, 0, 2, 2, 3, 20},
        {8, "set ppptortktime soon\r\n", 0, {}, {}, 0, 2, 2, 3, 20},
        {8, "set ppp\r\n", -1, {}, {}, 0, 2, 2, 3, 20},
        {4, "set ppp on\r\n", -1, {}, {}, 0, 2, 2, 3, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " generation " + std::to_string(c.gen));
        SetUp();
        OEM_Version_Flag_g = c.gen;
        // The starting state is chosen so that changes show: the state is 0, and mode 3 is neither
        // of the values that "on" and "off" store. Fields a line must not touch are therefore seen
        // to keep 0, 2, 2, 20 and 3.
        cfg()->BoardPPP = {0, COORDSYS_WGS84, SOURCE_B2B, 20};
        cfg()->PPP_para.PPP_mode = 3;
        Outcome o = Run([&] { return BoardPPPOrderHandle(c.line); });
        EXPECT_EQ(o.ret, c.ret);
        EXPECT_EQ(BoardWrites(), c.writes);
        EXPECT_EQ(o.events, c.events);
        EXPECT_EQ(cfg()->BoardPPP.Board_PPP_stat, c.stat);
        EXPECT_EQ(cfg()->BoardPPP.Board_PPP_coord_sys, c.coord);
        EXPECT_EQ(cfg()->BoardPPP.Board_PPP_source, c.source);
        EXPECT_EQ(cfg()->BoardPPP.Board_PPP_to_rtk_time, c.to_rtk);
        EXPECT_EQ(cfg()->PPP_para.PPP_mode, c.mode);
        // A result of 0 does not by itself mean a save. The times "-5" and "soon" are taken as
        // handled yet change nothing, raise no event and write no file, so those two rows are
        // picked out by their text.
        bool changed = c.ret == 0 && std::string(c.line).find("-5") == std::string::npos &&
                       std::string(c.line).find("soon") == std::string::npos;
        EXPECT_EQ(o.rewritten, changed);
        if (changed) {
            EXPECT_TRUE(FileHas("Board_PPP_stat:" + std::to_string(c.stat)));
            EXPECT_TRUE(FileHas("Board_PPP_coord_sys:" + std::to_string(c.coord)));
            EXPECT_TRUE(FileHas("Board_PPP_source:" + std::to_string(c.source)));
            EXPECT_TRUE(FileHas("Board_PPP_to_rtk_time:" + std::to_string(c.to_rtk)));
        }
        TearDown();
    }
    // The generation is set again because TearDown zeroed it, and generation 0 is not one of those
    // the table covers.
    OEM_Version_Flag_g = 8;
    EXPECT_EQ(BoardPPPOrderHandle(NULL), -1);
}

TEST_F(BoardSettings, PppModeAndSourceWords)
{
    // Matching is case-sensitive, so "ppp" leaves the 9 put there beforehand. "PPP-X" gives 2, so
    // a word need only begin like PPP to count as it; the longer PPPAR and PPPRTK must therefore
    // be told apart first, or they would end as 2 as well.
    struct Case {
        const char *word;
        uint8_t mode;
    } modes[] = {{"NONE", 0}, {"AUTO", 1}, {"PPPAR", 3}, {"PPPRTK", 4}, {"PPP", 2}, {"PPP-X", 2}, {"ppp", 9}};
    for (const Case &c : modes) {
        SCOPED_TRACE(c.word);
        cfg()->PPP_para.PPP_mode = 9;
        // The file is written for every word, even for "ppp", which leaves the mode unchanged. The
        // lambda returns 0 only because Run wants a result.
        EXPECT_TRUE(Run([&] { SetPPPMode(c.word); return 0; }).rewritten);
        EXPECT_EQ(cfg()->PPP_para.PPP_mode, c.mode);
    }
    // The stored sources are 1, 2, 4 and 8 rather than consecutive numbers. "L-BAND" with its
    // hyphen is not recognised and keeps the 9.
    struct Source {
        const char *word;
        uint8_t source;
    } sources[] = {{"BDS", 8}, {"NET", 1}, {"NSSR", 2}, {"LBAND", 4}, {"L-BAND", 9}};
    for (const Source &c : sources) {
        SCOPED_TRACE(c.word);
        cfg()->PPP_para.PPP_source = 9;
        SetPPPSource(c.word);
        EXPECT_EQ(cfg()->PPP_para.PPP_source, c.source);
    }
    // The four setters share one Run, so a single check on the file covers a null word given to
    // each of them.
    Outcome o = Run([] {
        SetPPPMode(NULL);
        SetPPPSource(NULL);
        SetBoardPPPSource(NULL);
        SetBoardPPPCoordSys(NULL);
        return 0;
    });
    EXPECT_FALSE(o.rewritten);
    // Zero is expected although the last word tried above left PPP_mode at 9, so this is not the
    // configured mode handed back.
    EXPECT_EQ(GetPPPWorkMode(), 0);
    EXPECT_EQ(GetPPPUsedSatNum(), 0);
    EXPECT_EQ(GetPPPTrackedSatNum(), 0);
    EXPECT_EQ(MyPPPInit(&pppMsg), &pppMsg);
}

TEST_F(BoardSettings, ModuleTypeNeedsAnIdentityNotice)
{
    // Neither a null pointer nor a serial-number notice, with or without its number, may identify
    // the module or cause a save. The type read afterwards is still GNSS_Zelna.
    Outcome o = Run([] {
        EXPECT_FALSE(checkGnssModuleType(NULL));
        EXPECT_FALSE(checkGnssModuleType("[SN]"));
        EXPECT_FALSE(checkGnssModuleType("[SN] 12345678"));
        return 0;
    });
    EXPECT_FALSE(o.rewritten);
    EXPECT_EQ(getGnssModuleType(), GNSS_Zelna);
    // Changing the field directly shows that the getter follows the configuration and does not
    // hold on to the type it returned a moment ago.
    cfg()->GnssModuleType = GNSS_ZelnaD_E;
    EXPECT_EQ(getGnssModuleType(), GNSS_ZelnaD_E);
}

// When the configuration cannot be read (its semaphore is gone), nothing is sent
// to the board and nothing is written back.
TEST_F(BoardSettings, UnreadableConfigurationIsLeftAlone)
{
    // Settings are filled in so that each later call would have something to send or change;
    // otherwise an empty write list would prove nothing.
    cfg()->PPS = 1;
    cfg()->BoardSBAS = {1, 4};
    cfg()->BoardPPP = {1, 1, 2, 20};
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 1, 1}});
    ASSERT_EQ(MsgSampleCtrlInfoUpdate(&MsgCtrlList, &OrvaneConfig, 0), 0);
    // Throws away the commands of the rebuild just done, so that the emptiness check further down
    // sees only what the failing calls wrote.
    BoardWrites();
    // Generation 8 handles PPP lines, so a -1 from that handler below comes from the unreadable
    // configuration and not from the generation.
    OEM_Version_Flag_g = 8;

    int sem = OrvaneConfig.sem;
    // An invalid semaphore id makes the locked reads of the configuration fail while its memory
    // stays mapped, which is why cfg() can still be used for the checks. The real id is kept aside
    // and must be put back before the rebuild at the end.
    OrvaneConfig.sem = -1;
    Outcome o = Run([] {
        // Each comparison adds 1 when its call returned -1, so the sum must reach 11, one for each
        // of the eleven calls.
        int fails = 0;
        fails += GNSS_OEMPPSFuncControl() == -1;
        fails += GNSS_OEMSatelliteSystemControl(19) == -1;
        fails += GNSS_OEMCutoffAngleControl() == -1;
        fails += GNSS_SetAntennaPara() == -1;
        fails += SendSBASCmdToGNSS() == -1;
        fails += SendPPPCmdToGNSS() == -1;
        fails += BoardSBASOrderHandle("set sbassys waas\r\n") == -1;
        fails += BoardPPPOrderHandle("set ppp off\r\n") == -1;
        fails += MsgSampleCtrlInfoUpdate(&MsgCtrlList, &OrvaneConfig, 0) == -1;
        fails += SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE) == -1;
        fails += Typec_usb_com(1) == -1;
        return fails;
    });
    OrvaneConfig.sem = sem;
    EXPECT_EQ(o.ret, 11);
    EXPECT_TRUE(BoardWrites().empty());
    EXPECT_FALSE(o.rewritten);
    EXPECT_TRUE(o.events.empty());
    // Had the calls gone through, "waas" would have stored 8 here, "set ppp off" would have stored
    // 0 in the state, and Typec_usb_com(1) would have stored 1.
    EXPECT_EQ(cfg()->BoardSBAS.Board_SBAS_Mode, 4);
    EXPECT_EQ(cfg()->BoardPPP.Board_PPP_stat, 1);
    EXPECT_EQ(cfg()->Typec_usb_com, 0);
    // The board table and the list must both still hold the one GGA request made before the
    // failure, so a failed rebuild may neither unlog a message nor drop its element.
    std::map<std::string, std::string> kept = {{"gpgga", "ontime 1.00"}};
    EXPECT_EQ(BoardPort2(), kept);
    EXPECT_EQ(list_size(&MsgCtrlList), 1);
    // The recorder's set was not taken up either.
    ASSERT_EQ(MsgSampleCtrlInfoUpdate(&MsgCtrlList, &OrvaneConfig, 0), 0);
    // With the semaphore back, a rebuild would bring out any recorder logs left pending by the
    // refused request, and the table must still show GGA alone.
    EXPECT_EQ(BoardPort2(), kept);
}

// Any non-zero argument is stored as 1, as the 5 shows. Run deletes the file before each call, so
// the 0 found at the end can only come from the second save.
TEST_F(BoardSettings, TypecModeIsStoredAndSaved)
{
    // Stored, then saved: the file, then the board's own "saveconfig".
    Outcome o = Run([] { return Typec_usb_com(5); });
    EXPECT_EQ(o.ret, (int)strlen("saveconfig\r\n"));
    EXPECT_EQ(cfg()->Typec_usb_com, 1);
    EXPECT_TRUE(FileHas("Typec_usb_com:1"));
    EXPECT_EQ(BoardWrites(), Writes({"saveconfig\r\n"}));
    o = Run([] { return Typec_usb_com(0); });
    EXPECT_EQ(cfg()->Typec_usb_com, 0);
    EXPECT_TRUE(FileHas("Typec_usb_com:0"));
}

} // namespace
