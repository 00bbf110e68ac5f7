// GNSS, work-mode and correction commands: the NTRIP account sequences, the
// dead-reckoning table, the save without pin side effects, the base position.
#include "com1cmd_fixture.h"
#include "controller/bluetooth.h"
#include "controller/sentences.h"
#include "core/monitor.h"
#include "plat_sim.h"

namespace {
// The bound matters for fields without room for a terminator; strnlen() then stops at n.
std::string text(const char *p, size_t n)
{
    return std::string(p, strnlen(p, n));
}
} // namespace

TEST_F(Com1CmdTest, NtripClientAccountKeepsItsCase)
{
    // The serial number is stored first because the last field of the account line below repeats
    // it. The password is then expected as "snABC123456", with "sn" in front, whereas the server
    // test expects its password unchanged.
    char sn[SN_MAX_L] = "ABC123456";
    SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
    // The two lines belong together: the first gives address and port, the second the mount point
    // and account. The x fields are fillers whose values do not show up in the checks.
    EXPECT_EQ(line("tcp client x x x x 192.0.2.7 2101\r\n"), kAck);
    EXPECT_EQ(line("cors srctable x x x MountPt User ABC123456\r\n"), kAck);
    NtripClientConfig nc;
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    EXPECT_EQ(nc.ClientEnable, 1);
    EXPECT_EQ(std::vector<uint32_t>(nc.ServerIP, nc.ServerIP + 4), (std::vector<uint32_t>{192, 0, 2, 7}));
    EXPECT_EQ(nc.ServerPort, 2101u);
    EXPECT_EQ(text(nc.MountPoint, sizeof(nc.MountPoint)), "MountPt");
    EXPECT_EQ(text(nc.UserName, sizeof(nc.UserName)), "User");
    EXPECT_EQ(text(nc.UserPwd, sizeof(nc.UserPwd)), "snABC123456");
}

TEST_F(Com1CmdTest, NtripServerAccountKeepsItsCase)
{
    EXPECT_EQ(line("tcp server x x x x 198.51.100.3 2102\r\n"), kAck);
    EXPECT_EQ(line("cors srctable x x x BaseMP SrvUser PassWord\r\n"), kAck);
    NtripServerConfig ns;
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    EXPECT_EQ(std::vector<uint32_t>(ns.CasterIP, ns.CasterIP + 4), (std::vector<uint32_t>{198, 51, 100, 3}));
    EXPECT_EQ(ns.CasterPort, 2102u);
    EXPECT_EQ(text(ns.MountPoint, sizeof(ns.MountPoint)), "BaseMP");
    EXPECT_EQ(text(ns.UserName, sizeof(ns.UserName)), "SrvUser");
    EXPECT_EQ(text(ns.UserPwd, sizeof(ns.UserPwd)), "PassWord");
    EXPECT_EQ(ns.ServerDSPara.Switch.Enable, 1);
    // Cleared beforehand, so the 1 expected below must have been read from the monitor segment.
    uint8_t upd = 0;
    GetMonitorParaFromShareMemory(ENTRY_DSPARA_UPDATE, &upd);
    EXPECT_EQ(upd, 1);
}

TEST_F(Com1CmdTest, CorsSrctableFirstStoresNothing)
{
    NtripClientConfig before, after;
    // A non-zero pattern makes any store visible, even one that writes zeros.
    memset(&before, 0x5a, sizeof(before));
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &before);
    // Read back through the same getter as the later copy, so the byte comparison is between two
    // like results.
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &before);
    EXPECT_EQ(line("cors srctable x x x MP U P\r\n"), kAck);
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &after);
    EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
    // Too few fields after "tcp client": refused, nothing stored.
    line("tcp client x x x x 192.0.2.7 2101\r\n");
    // The snapshot is taken after "tcp client", so what that line itself changes is not held
    // against the short account line.
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &before);  // the client switched off
    EXPECT_EQ(line("cors srctable x x\r\n"), kAck);
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &after);
    EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
}

TEST_F(Com1CmdTest, RtkDeadReckonTableAlwaysSaves)
{
    // In these rows 32 switches on, 59 and -3 switch off, and 45 keeps the value, which is why it
    // is run from both 1 and 0. "off" and an empty argument leave 0 at 0.
    struct {
        const char *line;
        uint8_t start, want;
    } rows[] = {
        {"set rtkdeadreckon 32\r\n", 0, 1}, {"set rtkdeadreckon 59\r\n", 1, 0},
        {"set rtkdeadreckon 45\r\n", 1, 1}, {"set rtkdeadreckon 45\r\n", 0, 0},
        {"set rtkdeadreckon -3\r\n", 1, 0}, {"set rtkdeadreckon off\r\n", 0, 0},
        {"set rtkdeadreckon \r\n", 0, 0},
    };
    for (const auto &r : rows) {
        cfg()->RTKdeadreckon = r.start;
        // Removed before each row, so finding the file afterwards proves that this very line saved
        // it, even where the value did not change.
        unlink("/app/ConfigFile.txt");
        EXPECT_EQ(line(r.line), "") << r.line;
        EXPECT_EQ(cfg()->RTKdeadreckon, r.want) << r.line;
        EXPECT_EQ(access("/app/ConfigFile.txt", F_OK), 0) << r.line << " was not saved";
    }
}

TEST_F(Com1CmdTest, SaveconfigTouchesNoPin)
{
    // Both logs are counted before the saves; equal counts afterwards mean that neither save wrote
    // to the I2C bus or added a GPIO entry.
    size_t writes = plat_sim::i2c_write_log().size();
    auto gpio = plat_sim::gpio_log().size();
    EXPECT_EQ(line("saveconfig\r\n"), kAck);
    EXPECT_EQ(line("saveconfig\r\n"), kAck);
    EXPECT_EQ(plat_sim::i2c_write_log().size(), writes);
    EXPECT_EQ(plat_sim::gpio_log().size(), gpio);
}

TEST_F(Com1CmdTest, WorkModeAndBasePosition)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    // The directions are chosen to differ from the signs typed below: latitude 31.5 is positive
    // but is stored with 'S', so the letter comes from this fix and not from the sign of the
    // number.
    gga.latdir = 'S';
    gga.londir = 'W';
    gga.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);

    EXPECT_EQ(line("fix none\r\n"), kAck);  // already rover: nothing posted
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(line("fix position 31.5 -120.25 12.5\r\n"), kAck);
    Coordinates pos;
    GetReceiverConfigParaFromShareMemory(ENTRY_STATION_POS, &pos);
    EXPECT_DOUBLE_EQ(pos.Latitude, 31.5);
    EXPECT_DOUBLE_EQ(pos.Longitude, -120.25);
    EXPECT_DOUBLE_EQ(pos.Elevation, 12.5);
    EXPECT_EQ(pos.LatDirection, 'S');
    EXPECT_EQ(pos.LonDirection, 'W');
    EXPECT_EQ(pos.Available, 1);
    // Exactly one operation for the whole test so far, which also confirms that "fix none" posted
    // nothing.
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_WMODE_OP});
    // Missing numbers: refused, nothing stored.
    pos.Available = 0;
    SetReceiverConfigParaToShareMemory(ENTRY_STATION_POS, &pos);
    EXPECT_EQ(line("fix position 31.5\r\n"), kAck);
    GetReceiverConfigParaFromShareMemory(ENTRY_STATION_POS, &pos);
    EXPECT_EQ(pos.Available, 0);
}

TEST_F(Com1CmdTest, DataLinkRadioByFamily)
{
    // This family neither acknowledges the command nor changes the link, while the other one does
    // both with the same text.
    DevTypeNum = TOVIK_DEV;
    bt.data_link = 0;
    EXPECT_EQ(line("set datalink radio on\r\n"), "");
    EXPECT_EQ(bt.data_link, 0);
    DevTypeNum = MARLO_DEV;
    EXPECT_EQ(line("set datalink radio on\r\n"), kAck);
    EXPECT_EQ(bt.data_link, 1);
    EXPECT_EQ(line("set datalink radio off\r\n"), kAck);
    EXPECT_EQ(bt.data_link, 0);
}

TEST_F(Com1CmdTest, SentenceIntervalsClamped)
{
    // 0.05 is raised to 0.1, 30 is cut to 10 and 2 is kept. The "abc" row expects the 2 left by
    // the row before it, so the order of the rows matters.
    struct {
        const char *line;
        std::function<double()> value;
        double want;
    } rows[] = {
        {"log gnetc ontime 0.05\r\n", [] { return (double)gnetc_interval; }, 0.1},
        {"log gnclc ontime 30\r\n", [] { return gnclc_interval.load(); }, 10},
        {"LOG GNCLR ONTIME 2\r\n", [] { return lasr_interval.load(); }, 2},
        {"log gnclr ontime abc\r\n", [] { return lasr_interval.load(); }, 2},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(line(r.line), kAck) << r.line;
        // A tolerance is used because 0.1 has no exact binary form.
        EXPECT_NEAR(r.value(), r.want, 1e-6) << r.line;
    }
    EXPECT_EQ(GnetcMsgOpenFlag, 1);
    EXPECT_EQ(line("unlog gnetc\r\n"), kAck);
    EXPECT_EQ(GnetcMsgOpenFlag, 0);
}

TEST_F(Com1CmdTest, FusionStatusPrint)
{
    M1874Info m;
    memset(&m, 0, sizeof(m));
    m.rtk_state = 4;
    // These values are exact in binary, so the six printed decimals are exact too.
    double pos[3] = {1.5, -2.25, 3};
    memcpy((void *)m.pdp_pos, pos, sizeof(pos));
    SetGNSSInfoToShareMemory(ENTRY_M1874, &m);
    testing::internal::CaptureStdout();
    EXPECT_EQ(line("log m1874info\r\n"), kAck);
    std::string out = testing::internal::GetCapturedStdout();
    // The state and the positions are searched for as separate pieces, so other fields may be
    // printed between them.
    for (const char *l : {"*******************\r\nm1874.rtk_state:4\r\n", "m1874.pdp_pos[0]:1.500000\r\n",
                          "m1874.pdp_pos[1]:-2.250000\r\nm1874.pdp_pos[2]:3.000000\r\n*******************\r\n"})
        EXPECT_NE(out.find(l), std::string::npos) << l << out;
}

// A cloud host or port that is refused changes nothing of the line.
TEST_F(Com1CmdTest, ARefusedCloudHostOrPortStoresNothing)
{
    // 70000 is above the highest port, 65535, and names under .invalid are reserved and never
    // resolve, so one line fails on its port and the other on its host.
    for (const char *l : {"brevacloud 127.0.0.1 70000\r\n", "brevacloud no-such-host.invalid 9000\r\n"}) {
        SCOPED_TRACE(l);
        memset(cfg(), 0, sizeof(*cfg()));
        // Mode, address and port get recognisable values, so a line that was applied in part
        // before being refused would show.
        cfg()->WorkMode = SMART_STATION_MODE;
        cfg()->TCP[0].ServerIP[0] = 10;
        cfg()->TCP[0].ServerPort = 59510;
        const EthTCPConfig before = cfg()->TCP[0];
        EXPECT_EQ(line(l), kAck);
        EXPECT_EQ(0, memcmp(&cfg()->TCP[0], &before, sizeof(before)));
        EXPECT_EQ(cfg()->WorkMode, SMART_STATION_MODE);
        EXPECT_TRUE(ops().empty());
    }
    // The counterpart: a valid host and port are stored and post a single operation, so the
    // refusals above are not merely a command that does nothing.
    memset(cfg(), 0, sizeof(*cfg()));
    EXPECT_EQ(line("brevacloud 127.0.0.2 9000\r\n"), kAck);
    EXPECT_EQ(cfg()->TCP[0].ServerIP[0], 127u);
    EXPECT_EQ(cfg()->TCP[0].ServerPort, 9000u);
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_TCP1_OP});
}
