// Correction-link and work-mode commands: what each stores and posts, the NTRIP
// account sequences, the correction pass-through, and the lines they refuse.
#include "btcmd_fixture.h"
#include "net/netmanage.h"
#include "controller/uart2.h"

namespace {
// Feeds controller lines to the command interpreter and checks what they store, post and send.
// line() returns once the executor thread has taken the posted operation, so ops() can be read
// straight after it. An NTRIP account takes two lines in order: "TCP Client" or "TCP Server"
// chooses the side and may name the caster, then "cors srctable" brings mount point, user and
// password. A refused line often returns the same result as an accepted one, so the tests compare
// the stored records as well.
const uint32_t kLoop[4] = {127, 0, 0, 1};

// The serial number matters to the account tests because a client user or password equal to it is
// stored with "sn" in front. snprintf cuts an overlong number to the field and ends it with a
// zero.
void set_sn(pReceiverConfig c, const char *sn)
{
    snprintf(c->SerialNum, sizeof(c->SerialNum), "%s", sn);
}
} // namespace

TEST_F(BtCmdTest, TcpClientThenCorsStoresTheClientAccount)
{
    set_sn(cfg(), "A12345678");
    // Old values that the lines below must replace at the right moment: the port with the first
    // line, the mount point not before the second. The enabled server must go off when the client
    // is chosen.
    cfg()->NtripClientUsr.ServerPort = 1111;
    snprintf(cfg()->NtripClientUsr.MountPoint, 33, "OLD");
    cfg()->NtripServerUsr.ServerDSPara.Switch.Enable = 1;

    // Counted from 0, the address is field 6 and the port field 7; a to d merely fill the places
    // before them.
    EXPECT_EQ(line("TCP Client a b c d 127.0.0.1 2101\r\n"), -15);
    EXPECT_EQ(bt.data_link, 4);
    EXPECT_EQ(cfg()->DataLink, 4);
    EXPECT_EQ(bt.is_bt_set_tcp, 1);
    EXPECT_EQ(flag_is_client, 1);
    EXPECT_EQ(isNcTransOk, 1);
    EXPECT_EQ(cfg()->NtripServerUsr.ServerDSPara.Switch.Enable, 0);
    // The fetch that follows asks the caster just named; the account waits.
    EXPECT_EQ(0, memcmp(cfg()->NtripClientUsr.ServerIP, kLoop, sizeof(kLoop)));
    EXPECT_EQ(cfg()->NtripClientUsr.ServerPort, 2101u);
    EXPECT_STREQ(cfg()->NtripClientUsr.MountPoint, "OLD");
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 0);

    // Here the mount point is field 5, the user field 6 and the password field 7, so "word" is
    // field 8 and is dropped.
    EXPECT_EQ(line("cors srctable a b c MOUNT1 A12345678 pass word\r\n"), -17);
    const NtripClientConfig &nc = cfg()->NtripClientUsr;
    EXPECT_EQ(nc.ClientEnable, 1);
    EXPECT_EQ(0, memcmp(nc.ServerIP, kLoop, sizeof(kLoop)));
    EXPECT_EQ(nc.ServerPort, 2101u);
    EXPECT_STREQ(nc.MountPoint, "MOUNT1");
    EXPECT_STREQ(nc.UserName, "snA12345678"); // user equal to the serial number
    EXPECT_STREQ(nc.UserPwd, "pass");         // field 7 whole, not the last field
    EXPECT_EQ(mon()->NtripClientState, 1);
    EXPECT_EQ(mon()->NtripServerState, 0);
    // The client side posts no operation, unlike the server side, whose cors line posts
    // ENTRY_NS_OP.
    EXPECT_TRUE(ops().empty());
}

TEST_F(BtCmdTest, CorsPasswordLosesOnlyTheLineEnd)
{
    set_sn(cfg(), "A12345678");
    // The password is the last field and arrives with CR LF attached: "p\r\n" must become "p", and
    // a bare "\r\n" an empty password. The fourth case shows that the serial number rule holds for
    // the password too.
    struct {
        const char *line;
        const char *pwd;
    } cases[] = {
        {"cors srctable a b c M u secret\r\n", "secret"},
        {"cors srctable a b c M u p\r\n", "p"},               // shorter than its line end
        {"cors srctable a b c M u \r\n", ""},                 // empty password
        {"cors srctable a b c M u A12345678\r\n", "snA12345678"},
        {"cors srctable a b c M u 0123456789012345678901234567890123456789\r\n",
         "01234567890123456789012345678901"},               // cut to 32 characters
    };
    // One line is enough for the whole table, as the chosen side stays in force after a cors line.
    line("TCP Client\r\n");
    for (const auto &c : cases) {
        line(c.line);
        EXPECT_STREQ(cfg()->NtripClientUsr.UserPwd, c.pwd) << c.line;
    }
}

TEST_F(BtCmdTest, TcpServerThenCorsStoresAndStartsTheServer)
{
    set_sn(cfg(), "A12345678");
    // Switched on first, so that choosing the server has something to switch off.
    cfg()->NtripClientUsr.ClientEnable = 1;
    EXPECT_EQ(line("TCP Server a b c d 127.0.0.1 2102\r\n"), -16);
    EXPECT_EQ(bt.data_link, 3);
    EXPECT_EQ(cfg()->DataLink, 3);
    EXPECT_EQ(flag_is_client, 0);
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 0);
    // Unlike the client's, the server's caster reaches the configuration with the cors line,
    // together with the account, the enable switch and the operation that starts it.
    EXPECT_EQ(cfg()->NtripServerUsr.CasterPort, 0u); // not stored yet
    EXPECT_TRUE(ops().empty());

    EXPECT_EQ(line("cors srctable a b c BASE1 A12345678 pw\r\n"), -17);
    const NtripServerConfig &ns = cfg()->NtripServerUsr;
    EXPECT_EQ(0, memcmp(ns.CasterIP, kLoop, sizeof(kLoop)));
    EXPECT_EQ(ns.CasterPort, 2102u);
    EXPECT_STREQ(ns.MountPoint, "BASE1");
    EXPECT_STREQ(ns.UserName, "A12345678"); // no "sn" for the server
    EXPECT_STREQ(ns.UserPwd, "pw");
    EXPECT_EQ(ns.ServerDSPara.Switch.Enable, 1);
    EXPECT_EQ(mon()->NtripServerState, 1);
    EXPECT_EQ(mon()->NtripClientState, 0);
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_NS_OP});
}

TEST_F(BtCmdTest, CorsRefusedBeforeACasterOrWithoutItsFields)
{
    cfg()->NtripClientUsr.ServerPort = 2101;
    cfg()->NtripClientUsr.ClientEnable = 1;
    snprintf(cfg()->NtripClientUsr.UserName, 33, "keep");
    // The whole record is compared, so a change to any field fails the test, not just one to the
    // three set above.
    NtripClientConfig before = cfg()->NtripClientUsr;
    EXPECT_EQ(line("cors srctable a b c M u p\r\n"), -17); // no TCP Client or Server yet
    EXPECT_EQ(0, memcmp(&cfg()->NtripClientUsr, &before, sizeof(before)));

    line("TCP Client\r\n"); // seven fields or fewer: no address change
    EXPECT_EQ(cfg()->NtripClientUsr.ServerPort, 2101u);
    // Taken anew, because "TCP Client" may itself change the record. The next line is then refused
    // for its missing password field, no longer for the missing side.
    before = cfg()->NtripClientUsr;
    EXPECT_EQ(line("cors srctable a b c M u\r\n"), -17);
    EXPECT_EQ(0, memcmp(&cfg()->NtripClientUsr, &before, sizeof(before)));
    EXPECT_EQ(rec.ctrl.size(), 3u); // each still acknowledged
}

// "brevacloud 127.0.0.1 70000" once stored the host and refused the port. A
// host that cannot be resolved or a port that is no port changes neither, on
// any command that takes a host and a port.
TEST_F(BtCmdTest, ARefusedHostOrPortStoresNothing)
{
    struct Case {
        const char *name;
        const char *line;
    };
    // A port needs a range check before it is stored: 70000 cut to 16 bits would be 4464 and look
    // like a good port.
    const Case cases[] = {
        {"cloud, port beyond 65535", "brevacloud 127.0.0.1 70000\r\n"},
        {"cloud, port no number", "brevacloud 127.0.0.1 abc\r\n"},
        {"cloud, host unknown", "brevacloud no-such-host.invalid 9000\r\n"},
        {"caster, port beyond 65535", "TCP Client a b c d 127.0.0.1 70000\r\n"},
        {"caster, host unknown", "TCP Client a b c d no-such-host.invalid 2105\r\n"},
        {"caster of a base, port beyond 65535", "TCP Server a b c d 127.0.0.1 70000\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so the interpreter state, the records and the
        // configuration are put back for each case.
        BtCmd_Reset();
        {
            // The executor thread appends to ops under the same lock.
            std::lock_guard<std::mutex> l(rec.m);
            rec.ops.clear();
        }
        rec.radio.clear();
        rec.smartbase_down = 0;
        memset(cfg(), 0, sizeof(*cfg()));
        cfg()->WorkMode = SMART_STATION_MODE;
        const uint32_t ip[4] = {10, 0, 0, 7};
        memcpy(cfg()->TCP[0].ServerIP, ip, sizeof(ip));
        // The three stored pairs have different ports, 59510, 2101 and 2102, so a value written to
        // or taken from the wrong pair shows.
        cfg()->TCP[0].ServerPort = 59510;
        memcpy(cfg()->NtripClientUsr.ServerIP, ip, sizeof(ip));
        cfg()->NtripClientUsr.ServerPort = 2101;
        memcpy(cfg()->NtripServerUsr.CasterIP, ip, sizeof(ip));
        cfg()->NtripServerUsr.CasterPort = 2102;
        const ReceiverConfig before = *cfg();
        line(c.line);
        EXPECT_EQ(0, memcmp(&cfg()->TCP[0], &before.TCP[0], sizeof(before.TCP[0])));
        EXPECT_EQ(0, memcmp(&cfg()->NtripClientUsr, &before.NtripClientUsr, sizeof(before.NtripClientUsr)));
        // flag_is_client tells which side the line chose. Its NC_config or NS_config must hold the
        // old host and port too, not the refused ones.
        if (flag_is_client == 1) {
            EXPECT_EQ(0, memcmp(NC_config.ServerIP, ip, sizeof(ip)));
            EXPECT_EQ(NC_config.ServerPort, 2101u);
        }
        if (flag_is_client == 0) {
            EXPECT_EQ(0, memcmp(NS_config.CasterIP, ip, sizeof(ip)));
            EXPECT_EQ(NS_config.CasterPort, 2102u);
        }
        if (strncmp(c.line, "brevacloud", 10) == 0) {
            // Nothing else of the line happens either: the smart base stays.
            EXPECT_EQ(cfg()->WorkMode, SMART_STATION_MODE);
            EXPECT_EQ(rec.smartbase_down, 0);
            EXPECT_TRUE(ops().empty());
        }
    }
    // Both fields good: both taken.
    line("brevacloud 127.0.0.2 9000\r\n");
    const uint32_t loop2[4] = {127, 0, 0, 2};
    EXPECT_EQ(0, memcmp(cfg()->TCP[0].ServerIP, loop2, sizeof(loop2)));
    EXPECT_EQ(cfg()->TCP[0].ServerPort, 9000u);
}

TEST_F(BtCmdTest, CorrectionFramesSwitchToPassThroughOnce)
{
    cfg()->WorkMode = STATION_MODE;
    cfg()->NtripClientUsr.ClientEnable = 1;
    cfg()->Uart2.Radio_Enable = 1;
    // The length is given because the frame holds a zero byte that would end a plain string. It is
    // the data count at index 5 plus 9: 2 + 9 = 11.
    std::string frame = std::string("$$VD\x01\x02\xaa\xbb\x00\r\n", 11);
    EXPECT_EQ(line(frame), 99);
    EXPECT_EQ(bt.data_link, 5);
    EXPECT_EQ(cfg()->DataLink, 5);
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 0);
    EXPECT_EQ(cfg()->Uart2.Radio_Enable, 1); // only its power goes off
    EXPECT_EQ(rec.radio, std::vector<int>{0});
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_WMODE_OP});

    // Puts the old settings back while the data link is still 5. The second frame must leave them
    // alone, which shows that the switch depends on the link changing and is not repeated with
    // every frame.
    cfg()->NtripClientUsr.ClientEnable = 1;
    cfg()->WorkMode = STATION_MODE;
    EXPECT_EQ(line(frame), 99);
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 1);
    EXPECT_EQ(cfg()->WorkMode, STATION_MODE);
    EXPECT_EQ(rec.radio.size(), 1u);
    EXPECT_EQ(ops().size(), 1u);
    // Both frames reach the board unchanged, and result 99 means that the controller gets no
    // acknowledgement.
    EXPECT_EQ(rec.board, (std::vector<std::string>{frame, frame}));
    EXPECT_TRUE(rec.ctrl.empty());
}

TEST_F(BtCmdTest, FixPositionStoresTheBaseAndPostsOnlyOnAModeChange)
{
    // The stored hemisphere letters are expected to match these of the current GGA record.
    OrvaneGNSS.para->GGA.latdir = 'S';
    OrvaneGNSS.para->GGA.londir = 'W';
    cfg()->WorkMode = STATION_MODE;
    // A new base position must take this back to STATION_NULL even when the mode is already right
    // and no operation is posted.
    mon()->StationState = STATION_STARTUP;
    EXPECT_EQ(line("fix position -33.5 -70.25 512.75\r\n"), -14);
    Coordinates p = cfg()->StationPos;
    EXPECT_DOUBLE_EQ(p.Latitude, -33.5);
    EXPECT_DOUBLE_EQ(p.Longitude, -70.25);
    EXPECT_DOUBLE_EQ(p.Elevation, 512.75);
    EXPECT_EQ(p.LatDirection, 'S');
    EXPECT_EQ(p.LonDirection, 'W');
    EXPECT_EQ(p.Available, 1);
    EXPECT_EQ(mon()->StationState, STATION_NULL);
    EXPECT_TRUE(ops().empty());

    cfg()->WorkMode = ROVER_MODE;
    line("fix position 1 2 3\r\n");
    EXPECT_EQ(cfg()->WorkMode, STATION_MODE);
    EXPECT_EQ(o_work_mode, STATION_MODE);
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_WMODE_OP});
}

TEST_F(BtCmdTest, FixPositionWithoutItsNumbersIsRefused)
{
    // A marker value: a refused line must leave the 7 in place.
    cfg()->StationPos.Latitude = 7;
    mon()->StationState = STATION_STARTUP;
    // In order: no numbers, one too few, a word in the middle, a word at the end, and a latitude
    // beyond 90. Each still returns -14, so the stored values decide.
    for (const char *l : {"fix position\r\n", "fix position 1 2\r\n", "fix position 1 x 3\r\n",
                          "fix position 1 2 m\r\n", "fix position 91 2 3\r\n"}) {
        EXPECT_EQ(line(l), -14) << l;
        EXPECT_DOUBLE_EQ(cfg()->StationPos.Latitude, 7) << l;
    }
    // The mode was not set in this test, so this is what the zeroed segment of SetUp reads as.
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(mon()->StationState, STATION_STARTUP);
    EXPECT_TRUE(ops().empty());
}

TEST_F(BtCmdTest, FixNoneAndAuto)
{
    cfg()->WorkMode = STATION_MODE;
    EXPECT_EQ(line("fix none\r\n"), 12);
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(ops(), std::vector<int>{ENTRY_WMODE_OP});
    EXPECT_EQ(line("fix auto\r\n"), 12);
    EXPECT_EQ(cfg()->WorkMode, STATION_MODE);
    // "fix auto" changes the configured mode alone: o_work_mode keeps its value and the operation
    // count stays at the one from "fix none".
    EXPECT_EQ(o_work_mode, ROVER_MODE);
    EXPECT_EQ(ops().size(), 1u);
    // After "TCP Server" "fix none" leaves the mode alone.
    line("TCP Server\r\n");
    line("fix none\r\n");
    EXPECT_EQ(cfg()->WorkMode, STATION_MODE);
}

TEST_F(BtCmdTest, DataLinkCommands)
{
    cfg()->NtripClientUsr.ClientEnable = 1;
    line("set datalink com3 on\r\n");
    EXPECT_EQ(bt.data_link, 1);
    EXPECT_EQ(cfg()->DataLink, 1);
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 0);
    EXPECT_EQ(rec.radio, std::vector<int>{1});
    // The order counts: state 2 of event 50 is sent before state 1.
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, int>>{{50, 2}, {50, 1}}));

    line("set datalink com3 off\r\n");
    EXPECT_EQ(bt.data_link, 0);
    EXPECT_EQ(cfg()->DataLink, 0);

    // Set by hand to the value "TCP Client" leaves, so the off command meets a link that is not
    // its own. It still sends the radio its power-off, hence the second 0 in the list.
    bt.data_link = 4;
    cfg()->DataLink = 4;
    line("set datalink com3 off\r\n"); // not the radio link: left, radio still off
    EXPECT_EQ(bt.data_link, 4);
    EXPECT_EQ(rec.radio, (std::vector<int>{1, 0, 0}));

    // The data count is 0, so the frame is 0 + 9 = 9 bytes; the length is given because of the
    // zero byte inside.
    std::string rj = std::string("$$RJ\x01\x00\x19\r\n", 9);
    EXPECT_EQ(line(rj), -98);
    EXPECT_EQ(bt.data_link, 2);
    EXPECT_EQ(cfg()->DataLink, 2); // the configuration owns the data link: written too
}

TEST_F(BtCmdTest, CorrectionStreamRequestsMarkTheirRecords)
{
    // The port chooses the record: com2 requests mark the NTRIP server's streams, com3 requests
    // the radio's. The message chooses the slot, 0 for rtcm1074 and 1 for cmrobsb, and its family
    // sets Switch.Type.
    line("log com2 rtcm1074 ontime 1\r\n");
    line("log com3 cmrobsb ontime 1\r\n");
    EXPECT_EQ(cfg()->NtripServerUsr.ServerDSPara.RTCM32[0].Available, 1);
    EXPECT_EQ(cfg()->NtripServerUsr.ServerDSPara.Switch.Type, RTCM32_DS_TYPE);
    EXPECT_EQ(cfg()->RadioInfo.RadioDSPara.CMR[1].Available, 1);
    EXPECT_EQ(cfg()->RadioInfo.RadioDSPara.Switch.Type, CMR_DS_TYPE);
    EXPECT_EQ(rec.board.size(), 2u);
}

TEST_F(BtCmdTest, CloudAndSmartBase)
{
    cfg()->WorkMode = SMART_STATION_MODE;
    // Must survive, as the command replaces the host and the server port but not the rest of the
    // TCP record.
    cfg()->TCP[0].LocalPort = 77;
    EXPECT_EQ(line("brevacloud 127.0.0.1 9000\r\n"), -11);
    EXPECT_EQ(rec.smartbase_down, 1);
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(rec.radio, std::vector<int>{0});
    EXPECT_EQ(0, memcmp(cfg()->TCP[0].ServerIP, kLoop, sizeof(kLoop)));
    EXPECT_EQ(cfg()->TCP[0].ServerPort, 9000u);
    EXPECT_EQ(cfg()->TCP[0].LocalPort, 77u);
    // The mode change is taken before the connection, in the order the line posts them.
    EXPECT_EQ(ops(), (std::vector<int>{ENTRY_WMODE_OP, ENTRY_TCP1_OP}));

    EXPECT_EQ(line("brevacloud 127.0.0.2\r\n"), -11); // no port: refused
    // The refused line named a host ending in 2; the 1 shows that the host is not stored without
    // its port.
    EXPECT_EQ(cfg()->TCP[0].ServerIP[3], 1u);
    EXPECT_EQ(ops().size(), 2u);

    line("smartbase on\r\n");
    EXPECT_EQ(cfg()->WorkMode, SMART_STATION_MODE);
    EXPECT_EQ(mon()->StationState, STATION_STARTUP);
    line("smartbase off\r\n");
    EXPECT_EQ(cfg()->WorkMode, ROVER_MODE);
    EXPECT_EQ(mon()->StationState, STATION_STOP);
    EXPECT_EQ(ops(), (std::vector<int>{ENTRY_WMODE_OP, ENTRY_TCP1_OP, ENTRY_WMODE_OP, ENTRY_WMODE_OP}));
}

TEST_F(BtCmdTest, RelayOffOnlyWhileRelaying)
{
    // Relay_Enable is still 0 here. The single relay call found after the second line also proves
    // that this one made none.
    line("set rtcmforward off\r\n");
    EXPECT_TRUE(rec.relay.empty());
    cfg()->Relay_Enable = 1;
    relay_flag = 2;
    line("set rtcmforward off\r\n");
    EXPECT_EQ(rec.relay, std::vector<int>{0});
    EXPECT_EQ(relay_flag, 0);
    EXPECT_EQ(rec.radio, std::vector<int>{0});
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, int>>{{73, 0}}));
}

TEST_F(BtCmdTest, DisconnectSwitchesBothNtripSidesOff)
{
    // Both sides are on and no "TCP" line has chosen one, so the command must clear both whatever
    // side was last in use.
    cfg()->NtripClientUsr.ClientEnable = 1;
    cfg()->NtripServerUsr.ServerDSPara.Switch.Enable = 1;
    EXPECT_EQ(line("tst setcors disconn\r\n"), -1);
    EXPECT_EQ(cfg()->NtripClientUsr.ClientEnable, 0);
    EXPECT_EQ(cfg()->NtripServerUsr.ServerDSPara.Switch.Enable, 0);
}
