// The host-information frame: the whole frame against one built here from a
// fixture state, the cellular fields and event 56, the status events on
// change, the data link's one owner, bounded text fields and the snapshot's
// coded network status.
#include "uart2_fixture.h"

using namespace u2test;

namespace {

// Low byte first, so 0x12345 narrowed to 0x2345 is stored as 45 23.
void put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
{
    f[at] = (uint8_t)v;
    f[at + 1] = (uint8_t)(v >> 8);
}
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}
// Copies the characters without a terminator. The expected frame starts as zeros, so the bytes
// after the text already end the string and pad the field.
void puts_at(std::vector<uint8_t> &f, size_t at, const char *s)
{
    memcpy(&f[at], s, strlen(s));
}

// Returns one freshly built frame over a zeroed buffer. Building also raises status events and
// updates tmpHostInfo, host_net_status and bt.data_link, which is why several tests call it and
// ignore the result.
std::vector<uint8_t> build(void)
{
    std::vector<uint8_t> f(HOST_FRAME_LEN, 0);
    EXPECT_EQ(SendHostInfoToOEMBoard((char *)f.data()), HOST_FRAME_LEN);
    return f;
}

// Loads configuration, position, battery and Bluetooth state with values that can be told apart in
// the frame. Each test then changes the few inputs it is about.
class HostInfo : public Uart2Suite {
protected:
    void SetUp() override
    {
        Uart2Suite::SetUp();
        set_model("K300");
        DataCallConfig call;
        memset(&call, 0, sizeof(call));
        strcpy(call.apn, "internet.example");
        call.enable = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_CALL_CONFIG, &call);
        NtripClientConfig nc;
        memset(&nc, 0, sizeof(nc));
        uint32_t ip[4] = {192, 168, 10, 20};
        memcpy(nc.ServerIP, ip, sizeof(ip));
        nc.ServerPort = 2101;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        // Wider than the 16-bit port field on purpose: the frame carries the low half, 0x2345.
        uint32_t http = 0x12345;
        SetReceiverConfigParaToShareMemory(ENTRY_HTTP_PORT, &http);
        // The link code lands in the upper four bits of record byte 43, so 4 is expected there as
        // 0x40.
        uint8_t link = 4;
        SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
        WlanConfig w;
        memset(&w, 0, sizeof(w));
        w.sw = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);
        // Thirteen characters. The frame is expected to carry the first nine followed by six '0'
        // characters, "ABC123456000000".
        char sn[SN_MAX_L] = "ABC1234567890";
        SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        gga.fix_status = 7;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
        SetReceiverRecUsrState(1, 1);
        set_ext_power_state(1);
        bat_msg.bat1_percent = 99;
        bat_msg.bat2_percent = 50;
        bat_msg.bat_flag = 1;
        bt.is_connect_kw5820 = 1;
    }
    void TearDown() override
    {
        // External power and the recording state are undone before the base TearDown, the reverse
        // of the order in SetUp.
        set_ext_power_state(0);
        SetReceiverRecUsrState(1, 0);
        Uart2Suite::TearDown();
    }
};

}  // namespace

TEST_F(HostInfo, FrameMatchesTheFixtureByteForByte)
{
    std::vector<uint8_t> g(HOST_FRAME_LEN, 0);
    g[0] = 0xB7;
    g[1] = 0x1F;
    g[2] = 0xE3;
    const size_t r = 3; // the record starts after the sync bytes
    memcpy(&g[r + 0], "internet.exa", 12); // 12 bytes of the APN, no terminator
    puts_at(g, r + 12, "192.168.10.20");
    put32(g, r + 32, 115200);
    put16(g, r + 36, 0x2345);
    put16(g, r + 38, 20);
    g[r + 40] = 7; // call enabled 5, SIM 2
    g[r + 41] = 99; // uncapped
    g[r + 42] = 50;
    g[r + 43] = 0x40;
    g[r + 44] = 1;
    g[r + 45] = 1;
    g[r + 46] = BT_STRENGTH_CONNECTED;
    puts_at(g, r + 80, "EC_Omrik "); // "EC_Omrik X1" cut to 9
    puts_at(g, r + 90, "ABC123456000000");
    puts_at(g, r + 106, "V1.1.8_00");
    // The CRC covers the three sync bytes and the 116-byte record, 119 bytes in all, and is stored
    // low byte first right behind them.
    put32(g, 119, crc32(g.data(), 119));

    std::vector<uint8_t> f = build();
    EXPECT_EQ(f, g);
    EXPECT_EQ(crc32(f.data(), HOST_FRAME_LEN), 0u); // the CRC closes the frame
    EXPECT_EQ(bt.data_link, 4);
    // Pairs of event number and value, compared in the order they are raised. Event 47 reports 100
    // for a battery at 99, while the frame byte above keeps 99; event 56 carries the coded network
    // status, -3 for a signal of 20.
    const std::vector<std::pair<int, int>> want = {{49, 20}, {56, -3}, {45, 1}, {44, 0}, {47, 100},
                                                   {48, 50}, {46, 4},  {58, 1}, {64, 1}};
    EXPECT_EQ(rec->events, want);
}

// The state byte is a sum of bits: 5 for an enabled call, 2 for a SIM and 8 for a TCP link that is
// streaming, so 7 becomes 15 in that case. Event 56 is coded separately: 1 when streaming, -1
// without a SIM, and otherwise more negative with a better signal, -2 at CSQ 12 and -3 at CSQ 20.
TEST_F(HostInfo, CellularSignalStateAndNetworkEvent)
{
    struct Case {
        const char *name;
        const char *model;
        bool sim;
        int csq, csq_result;
        int tcp, nc_ok;
        uint16_t signal;
        uint8_t state;
        int ev56;
        bool ev49;
    };
    const Case cases[] = {
        {"no cellular network", "S415", true, 20, 0, 0, 0, 0, 7, -2, true},
        {"no SIM keeps the last signal", "K300", false, 20, 0, 0, 0, 17, 5, -1, false},
        {"SIM, call enabled, CSQ 20", "K300", true, 20, 0, 0, 0, 20, 7, -3, true},
        {"CSQ 12", "K300", true, 12, 0, 0, 0, 12, 7, -2, true},
        {"CSQ 99 is unknown, not a good signal", "K300", true, 99, 0, 0, 0, 0, 7, -2, true},
        {"signal read fails", "K300", true, 25, -1, 0, 0, 0, 7, -2, true},
        {"controller's TCP link streaming", "K300", true, 20, 0, 1, 1, 20, 15, 1, true},
        {"TCP link chosen, nothing streaming", "K300", true, 20, 0, 1, 0, 20, 7, -3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_model(c.model);
        set_sim(c.sim);
        plat_sim::modem_set_csq(c.csq);
        plat_sim::modem_set_result("QL_NW_GetCSQ", c.csq_result);
        bt.is_bt_set_tcp = c.tcp;
        isNcTransOk = c.nc_ok;
        // Seeds an old signal value that no case reads from the modem. Without a SIM it must
        // survive as 17; in the other cases it must be replaced, by 0 when the read fails or gives
        // 99.
        tmpHostInfo.Signal_Gprs = 17;
        rec->events.clear();
        std::vector<uint8_t> f = build();
        EXPECT_EQ(f[3 + 38] | f[3 + 39] << 8, c.signal);
        EXPECT_EQ(f[3 + 40], c.state);
        // Checked apart from the recorded events, so the coded status is verified even in a pass
        // that raises no event 56.
        EXPECT_EQ(host_net_status, c.ev56);
        bool saw49 = false;
        for (auto &e : rec->events) {
            if (e.first == 49) {
                saw49 = true;
                EXPECT_EQ(e.second, (int8_t)c.signal);
            }
            if (e.first == 56) {
                EXPECT_EQ(e.second, c.ev56);
            }
        }
        EXPECT_EQ(saw49, c.ev49);
    }
    // The modem simulator keeps a scripted result, so success is put back for whatever runs next.
    plat_sim::modem_set_result("QL_NW_GetCSQ", 0);
}

// With real events on, a value equal to the stored one is dropped. The first build reports nearly
// everything, two identical builds report nothing, and changing one battery and the signal yields
// three events, because CSQ 5 also moves the network code from -3 to -2.
TEST_F(HostInfo, EventsReachTheControllerOnlyOnChange)
{
    rec->real_events = true;
    status_event_msg(1);
    build();
    // Event 44 (correction type 0) equals the status stored at start: not sent.
    const std::vector<std::pair<int, int>> first = {{49, 20}, {56, -3}, {45, 1}, {47, 100},
                                                    {48, 50}, {46, 4},  {58, 1}, {64, 1}};
    EXPECT_EQ(rec->events, first);
    rec->events.clear();
    build();
    build();
    EXPECT_TRUE(rec->events.empty());
    bat_msg.bat1_percent = 80;
    plat_sim::modem_set_csq(5);
    build();
    const std::vector<std::pair<int, int>> changed = {{49, 5}, {56, -2}, {47, 80}};
    EXPECT_EQ(rec->events, changed);
    status_event_msg(0);
}

// A build copies the configured link into bt.data_link, so the stale 4 gives way to 3. SetDataLink
// works in the other direction too: bt.data_link already reads 5 before the next build.
TEST_F(HostInfo, ConfigurationOwnsTheDataLink)
{
    // The web side writes the configuration only; the controller link's code is stale.
    uint8_t link = 3;
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
    bt.data_link = 4;
    std::vector<uint8_t> f = build();
    build();
    EXPECT_EQ(GetDataLink(), 3);
    EXPECT_EQ(bt.data_link, 3);
    EXPECT_EQ(f[3 + 43], 0x30);
    SetDataLink(5);
    EXPECT_EQ(bt.data_link, 5);
    EXPECT_EQ(build()[3 + 43], 0x50);
}

TEST_F(HostInfo, TextFieldsStayInsideTheirWidthAndAreTerminated)
{
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    // Ten digits for each part would make 43 characters of dotted text. The field has 20 bytes, so
    // 19 characters and the terminator remain.
    for (int i = 0; i < 4; i++)
        nc.ServerIP[i] = 4000000000u;
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    Dev_Info.productname = "AVeryLongProductName";
    std::vector<uint8_t> f = build();
    EXPECT_EQ(std::string((const char *)&f[3 + 12]), "4000000000.40000000");
    EXPECT_EQ(std::string((const char *)&f[3 + 80]), "EC_AVeryL");
    // Last byte of the 16-byte serial number field, and below it the last byte of the 10-byte
    // version field; both must stay zero as terminators.
    EXPECT_EQ(f[3 + 90 + 15], 0);
    EXPECT_EQ(f[3 + 106 + 9], 0);
}

TEST_F(HostInfo, SnapshotSendsTheCodedNetworkStatus)
{
    build(); // SIM, call enabled, CSQ 20: state bits 7, coded 253
    ASSERT_EQ(tmpHostInfo.State_Gprs, 7);
    send_all_event_msg();
    // 253 is -3 stored as an unsigned byte, and 255 further down is -1. The state bits, 7 here,
    // must not be what the snapshot sends.
    EXPECT_EQ(status_event_stored(EVENT_ID_NET), 253);
    EXPECT_EQ(status_event_stored(EVENT_ID_GPRSstr), 20);
    set_sim(false);
    build();
    send_all_event_msg();
    EXPECT_EQ(status_event_stored(EVENT_ID_NET), 255);
}

// Nine bytes surround the payload: four of "$$FF", type, length, checksum and CR LF. The length is
// a single byte, so 255 is the largest single frame and 256 is refused with 0 and nothing sent.
TEST_F(HostInfo, FfFramesOfOneOrManyPieces)
{
    std::vector<uint8_t> data(300);
    // Multiplying by 7 gives 256 different values before repeating, so a piece cut from the wrong
    // offset does not match.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 1);
    auto check = [&](const std::vector<uint8_t> &f, size_t from, size_t n) {
        ASSERT_EQ(f.size(), n + 9);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "$$FF");
        EXPECT_EQ(f[4], 0x18);
        EXPECT_EQ(f[5], n);
        // The checksum is the XOR of type, length and payload; the "$$FF" prefix is left out.
        uint8_t x = 0x18 ^ (uint8_t)n;
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(f[6 + i], data[from + i]);
            x ^= data[from + i];
        }
        EXPECT_EQ(f[6 + n], x);
        EXPECT_EQ(f[7 + n], '\r');
        EXPECT_EQ(f[8 + n], '\n');
    };
    // 120 bytes go out as 55, 55 and 10, and the return value counts payload bytes, not framing.
    EXPECT_EQ(send_$$FF_to_oem_multi_pack(data.data(), 120), 120);
    ASSERT_EQ(rec->host.size(), 3u);
    check(rec->host[0], 0, 55);
    check(rec->host[1], 55, 55);
    check(rec->host[2], 110, 10);
    rec->host.clear();
    EXPECT_EQ(send_$$FF_to_oem_one_pack(data.data(), 255), 255);
    ASSERT_EQ(rec->host.size(), 1u);
    check(rec->host[0], 0, 255);
    rec->host.clear();
    EXPECT_EQ(send_$$FF_to_oem_one_pack(data.data(), 256), 0);
    EXPECT_TRUE(rec->host.empty());
}
