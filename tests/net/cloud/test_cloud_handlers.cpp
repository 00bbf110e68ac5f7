// Received cloud messages through the assembler and the dispatcher: replies
// move the steps, commands act on the records and the recording fakes, the
// correction account fills the NTRIP client, and hostile bodies change nothing.
#include <gtest/gtest.h>

#include "cloud_test_util.h"
#include "core/sharememory.h"
#include "util/common.h"

// Drives the cloud message handlers with hand-built JSON bodies and checks what each one leaves
// behind. A test puts the state it depends on in place, calls receive, which frames the body and
// runs it through the feeder, then reads the shared-memory records, the globals stepByStep and
// Err_Code, and the recorder behind cloud_rec(). That recorder keeps sent frames and outside calls
// in order and adds up until clear() is called, so a test with several cases either clears it per
// case or checks it once at the end. One test goes round the feeder and writes raw bytes into a
// link's receive ring.
class CloudHandlers : public CloudSuite {
protected:
    std::unique_ptr<CloudFeeder> feeder = std::make_unique<CloudFeeder>();

    void receive(uint16_t id, const std::string &body)
    {
        feeder->feed(ref_frame(id, body), true);
        // A fatal assertion needs a void function and returns only from this helper, so the
        // calling test still runs its own checks after a failure here.
        ASSERT_FALSE(feeder->complete.empty()) << "frame not assembled";
    }
    uint8_t monitor_byte(MONITOR_ENTRY e)
    {
        // The odd preset makes a read that stores nothing fail the comparison instead of passing
        // as one of the small states the tests expect.
        uint8_t v = 0xEE;
        GetMonitorParaFromShareMemory(e, &v);
        return v;
    }
    NtripClientConfig nc()
    {
        NtripClientConfig c;
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &c);
        return c;
    }
    NtripServerConfig ns()
    {
        NtripServerConfig c;
        GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &c);
        return c;
    }
};

TEST_F(CloudHandlers, RepliesMoveTheSteps)
{
    // Only a JSON object whose f0 is the number 0 moves a step: 1 goes to 2, 2 to 23 and 25 to 15,
    // while 15 stays. An f0 of 1, the text "0", an object, text behind the closing brace or a
    // top-level array leaves the step as it was.
    struct Row {
        int step_before;
        uint16_t id;
        const char *body;
        int step_after;
    } rows[] = {
        {1, 1, "{\"f0\":0}", 2},    {2, 2, "{\"f0\":0}", 23},  {25, 25, "{\"f0\":0}", 15},
        {1, 1, "{\"f0\":1}", 1},    {15, 15, "{\"f0\":0}", 15}, {1, 1, "{\"f0\":\"0\"}", 1},
        {1, 1, "{\"f0\":{}}", 1},   {1, 1, "not json", 1},      {1, 1, "{\"f0\":0} trailing", 1},
        {2, 2, "[0]", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        stepByStep = r.step_before;
        receive(r.id, r.body);
        EXPECT_EQ(stepByStep, r.step_after);
    }
    // Nothing is cleared between the rows, so this covers all of them: a reply never causes a
    // frame to be sent from inside its handler.
    EXPECT_TRUE(cloud_rec().sent.empty());
}

TEST_F(CloudHandlers, PaceCommand)
{
    receive(21, "{\"f27\":7,\"f26\":{\"f47\":2}}");
    EXPECT_EQ(GetWorkSpeed(), 2u);
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].id, 21);
    EXPECT_EQ(fr[0].source, 1);
    EXPECT_EQ(fr[0].body, "{ \"f0\": 0 }");
    EXPECT_EQ(cloud_rec().call_list(), "post(0);");

    // Without its argument object, or with a pace of the wrong type: nothing.
    cloud_rec().clear();
    // The text "1" differs from the pace of 2 already set, so a handler that converted text to a
    // number would show up as a changed pace below.
    receive(21, "{\"f27\":7,\"f26\":{\"f47\":\"1\"}}");
    receive(21, "{\"f27\":7,\"f26\":3}");
    receive(21, "{\"f27\":7}");
    EXPECT_EQ(GetWorkSpeed(), 2u);
    EXPECT_TRUE(cloud_rec().sent.empty());
    EXPECT_EQ(cloud_rec().call_list(), "");
}

// The parse thread's pass over the receive ring: the cloud cut a frame after
// 30 bytes and sent a whole command at once behind it, in one write. The
// command is carried out.
TEST_F(CloudHandlers, CommandBehindACutFrameInOneWrite)
{
    static CloudLinkCtrl link;
    // Zeroing has to come before the mutex and condition are set up, as it would wipe them
    // afterwards. The link is static, so a repeated run of the test finds old contents here.
    memset(&link, 0, sizeof(link));
    link.ClientSocket = -1;
    pthread_mutex_init(&link.mut_NetTransInfo, NULL);
    Cond_InitMonotonic(&link.cond_recv);
    static CloudParser parser;
    CloudParser_Reset(&parser);
    std::vector<uint8_t> w = ref_frame(25, "{\"f0\":0,\"pad\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}");
    // The JSON body alone is 47 bytes, so keeping 30 is sure to cut the frame before its end and
    // leave the assembler waiting when the command's first byte arrives.
    w.resize(30);
    std::vector<uint8_t> cmd = ref_frame(21, "{\"f27\":7,\"f26\":{\"f47\":2}}");
    w.insert(w.end(), cmd.begin(), cmd.end());
    ASSERT_EQ(Net_ReceiveData_WriteBuf(&link, w.data(), (int)w.size()), (int)w.size());
    // The pass reports every byte as taken, the 30 of the cut frame included, so nothing stays in
    // the ring for a later pass.
    EXPECT_EQ(Net_MessageHandle_Pass(&link, &parser, 0), (int)w.size());
    EXPECT_EQ(GetWorkSpeed(), 2u);
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].id, 21);
    pthread_cond_destroy(&link.cond_recv);
    pthread_mutex_destroy(&link.mut_NetTransInfo);
}

TEST_F(CloudHandlers, RebootCommand)
{
    // Starts from 0 so that the 2 read back below can only come from the command.
    SetRadio_Enable(0);
    receive(19, "{\"f27\":5}");
    EXPECT_EQ(stepByStep, 19);
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].id, 19);
    EXPECT_EQ(fr[0].source, 0);
    EXPECT_EQ(fr[0].body, "{ \"f0\": 0 }");
    EXPECT_EQ(GetRadio_Enable(), 2);
    // The list is compared as one string, so the order counts too: the base is shut down and the
    // link closed before the beep, and the shell reboot comes last, after the two-second sleep.
    EXPECT_EQ(cloud_rec().call_list(), "ShutdownSmartBase;post(61);close;beep(3000);sleep(2000);shell(reboot);");
}

TEST_F(CloudHandlers, SmartBaseCommand)
{
    stepByStep = 23;
    // Latitude f73 and elevation f75 come as text and longitude f74 as a number; both forms must
    // end up as the same kind of double in the position record.
    receive(26, "{\"f27\":10,\"f26\":{\"f76\":\"caster.example\",\"f77\":2101,\"f78\":\"baseuser\","
                "\"f79\":\"basepw\",\"f80\":\"MOUNT1\",\"f73\":\"31.5\",\"f74\":117.25,\"f75\":\"12.5\"}}");
    NtripServerConfig s = ns();
    // The address record holds one octet in each 32-bit element, so the comparison covers 16
    // bytes, not four.
    uint32_t ip[4] = {192, 0, 2, 7};
    EXPECT_EQ(memcmp(s.CasterIP, ip, sizeof(ip)), 0);
    EXPECT_EQ(s.CasterPort, 2101u);
    EXPECT_STREQ(s.UserName, "baseuser");
    EXPECT_STREQ(s.UserPwd, "basepw");
    EXPECT_STREQ(s.MountPoint, "MOUNT1");
    EXPECT_EQ(s.ServerDSPara.Switch.Enable, 1);
    EXPECT_EQ(s.ServerDSPara.Switch.Type, 5);
    // Walks the whole table, so a message type left switched on outside the seven expected rows
    // fails as well as a missing one.
    for (int row = 0; row < RTCM32_MAX_NUM; row++) {
        bool on = row == 0 || row == 2 || row == 4 || row == 6 || row == 8 || row == 9 || row == 12;
        EXPECT_EQ(s.ServerDSPara.RTCM32[row].Available, on ? 1 : 0) << "row " << row;
    }
    Coordinates cur;
    GetMonitorParaFromShareMemory(ENTRY_CUR_POS, &cur);
    EXPECT_DOUBLE_EQ(cur.Latitude, 31.5);
    EXPECT_DOUBLE_EQ(cur.Longitude, 117.25);
    EXPECT_DOUBLE_EQ(cur.Elevation, 12.5);
    EXPECT_EQ(cur.Available, 2);
    // The order swaps the two roles: client state 0, server state 1. The correction account in the
    // next test ends with the opposite pair.
    EXPECT_EQ(monitor_byte(ENTRY_NC_STATE), 0);
    EXPECT_EQ(monitor_byte(ENTRY_NS_STATE), 1);
    EXPECT_EQ(monitor_byte(ENTRY_DSPARA_UPDATE), 0);
    EXPECT_EQ(cloud_rec().call_list(),
              "resolve(caster.example);SetCurPosition;SetSmartBase;sleep(1000);NtripServerTransfer(2);");
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].id, 26);
    EXPECT_EQ(fr[0].body, "{ \"f0\": 0 }");
    EXPECT_EQ(stepByStep, 15);
}

TEST_F(CloudHandlers, CorrectionAccountFillsAndEnablesTheClient)
{
    stepByStep = 23;
    // The client state is 1 beforehand, and the call list below shows the old client destroyed
    // before the new caster name is resolved.
    uint8_t one = 1;
    SetMonitorParaToShareMemory(ENTRY_NC_STATE, &one);
    receive(23, "{\"f0\":0,\"f26\":{\"f64\":\"caster.example\",\"f65\":2102,\"f66\":\"MP7\","
                "\"f67\":\"user7\",\"f68\":\"pw7\"}}");
    NtripClientConfig c = nc();
    uint32_t ip[4] = {192, 0, 2, 7};
    EXPECT_EQ(memcmp(c.ServerIP, ip, sizeof(ip)), 0);
    EXPECT_EQ(c.ServerPort, 2102u);
    EXPECT_STREQ(c.MountPoint, "MP7");
    EXPECT_STREQ(c.UserName, "user7");
    EXPECT_STREQ(c.UserPwd, "pw7");
    EXPECT_EQ(c.ClientEnable, 1);
    EXPECT_STREQ(domain_buf, "caster.example");
    EXPECT_EQ(ns().ServerDSPara.Switch.Enable, 0);
    EXPECT_EQ(monitor_byte(ENTRY_NC_STATE), 1);
    EXPECT_EQ(monitor_byte(ENTRY_NS_STATE), 0);
    EXPECT_EQ(stepByStep, 15);
    EXPECT_EQ(cloud_rec().call_list(), "CancelRover(3);DestroyNtripClient;resolve(caster.example);");
    EXPECT_TRUE(cloud_rec().sent.empty());
}

TEST_F(CloudHandlers, UnresolvedCasterKeepsTheAddressAndAppliesTheRest)
{
    stepByStep = 23;
    NtripClientConfig c = nc();
    // A recognisable first octet shows whether a failed lookup overwrites the stored address.
    c.ServerIP[0] = 10;
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &c);
    cloud_rec().resolves_to = "";
    receive(23, "{\"f0\":0,\"f26\":{\"f64\":\"nowhere.example\",\"f65\":2102,\"f67\":\"u\"}}");
    c = nc();
    EXPECT_EQ(c.ServerIP[0], 10u);
    EXPECT_EQ(c.ServerPort, 2102u);
    EXPECT_STREQ(c.UserName, "u");
    EXPECT_EQ(c.ClientEnable, 1);
}

TEST_F(CloudHandlers, AccountRefusals)
{
    struct Row {
        const char *body;
        int err;
    } rows[] = {{"{\"f0\":1}", -401}, {"{\"f0\":2}", -10002}, {"{\"f0\":3}", 7}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        cloud_rec().clear();
        stepByStep = 23;
        // Err_Code starts at 7, a value neither known refusal produces, so the row with f0 of 3
        // proves that an unlisted code leaves it alone.
        Err_Code = 7;
        receive(23, r.body);
        EXPECT_EQ(Err_Code, r.err);
        EXPECT_EQ(stepByStep, 23);
        auto fr = cloud_rec().frames();
        ASSERT_EQ(fr.size(), 1u);
        EXPECT_EQ(fr[0].id, 15);
        EXPECT_EQ(nc().ClientEnable, 0);
    }
}

TEST_F(CloudHandlers, AccountOnlyInItsStep)
{
    stepByStep = 15;
    receive(23, "{\"f0\":0,\"f26\":{\"f67\":\"late\"}}");
    EXPECT_STREQ(nc().UserName, "olduser");
    EXPECT_EQ(nc().ClientEnable, 0);
    EXPECT_EQ(cloud_rec().call_list(), "");
}

TEST_F(CloudHandlers, HostileAccountsAndServerOrdersChangeNothing)
{
    // Each body spoils one thing: a line break or a quote inside a credential, a port sent as
    // text, a mount point sent as an array, or an f26 that is no object or is absent.
    const char *accounts[] = {
        "{\"f0\":0,\"f26\":{\"f67\":\"user\\r\\nX-Injected: 1\"}}",
        "{\"f0\":0,\"f26\":{\"f68\":\"pw\\\"q\"}}",
        "{\"f0\":0,\"f26\":{\"f65\":\"2101\"}}",
        "{\"f0\":0,\"f26\":{\"f66\":[\"MP\"]}}",
        "{\"f0\":0,\"f26\":\"x\"}",
        "{\"f0\":0}",
    };
    for (const char *b : accounts) {
        SCOPED_TRACE(b);
        stepByStep = 23;
        receive(23, b);
        EXPECT_STREQ(nc().UserName, "olduser");
        EXPECT_EQ(nc().ClientEnable, 0);
        EXPECT_EQ(stepByStep, 23);
    }
    // 1e999 is well-formed but overflows a double, and 12m has a valid number in front of a stray
    // letter, so converting the leading part is not enough to accept a field.
    const char *orders[] = {
        "{\"f27\":10,\"f26\":{\"f80\":\"MP\\n\"}}",
        "{\"f27\":10,\"f26\":{\"f77\":\"x\"}}",
        "{\"f27\":10,\"f26\":{\"f73\":\"1e999\"}}",
        "{\"f27\":10,\"f26\":{\"f75\":\"12m\"}}",
    };
    for (const char *b : orders) {
        SCOPED_TRACE(b);
        receive(26, b);
        EXPECT_EQ(ns().UserName[0], 0);
        EXPECT_EQ(monitor_byte(ENTRY_NS_STATE), 0);
    }
    // Checked once for all ten bodies, as nothing clears the recorder between them.
    EXPECT_EQ(cloud_rec().call_list(), "");
    EXPECT_TRUE(cloud_rec().sent.empty());
}

// The refusal test edits this text by exact match, so a change to a field here must be repeated in
// its table.
static const char *good_update =
    "{\"f27\":8,\"f26\":{\"f19\":\"2.1.0\",\"f20\":\"P-17\",\"f21\":\"ftp.example\",\"f22\":21,"
    "\"f23\":\"fw_user\",\"f24\":\"s3cr%t+pw\",\"f25\":\"/pub/rcv/pkg_2.1.0.zip\",\"f37\":123456,"
    "\"f63\":1}}";

TEST_F(CloudHandlers, UpdateOrder)
{
    SetRadio_Enable(0);
    cloud_rec().updata_result = 1;
    receive(22, good_update);
    const Ftp_data &u = cloud_rec().update_seen;
    EXPECT_STREQ(u.Update_Version, "2.1.0");
    EXPECT_STREQ(u.Package_Number, "P-17");
    // The record receives the resolved address, not the host name from the order.
    EXPECT_STREQ(u.ftp_ip, "192.0.2.7");
    EXPECT_EQ(u.ftp_port, 21u);
    EXPECT_STREQ(u.ftp_name, "fw_user");
    EXPECT_STREQ(u.ftp_password, "s3cr%t+pw");
    EXPECT_STREQ(u.file_path, "/pub/rcv/pkg_2.1.0.zip");
    EXPECT_EQ(u.file_size, 123456u);
    EXPECT_EQ(u.choose_module, 1);
    EXPECT_EQ(GetRadio_Enable(), 2);
    EXPECT_EQ(cloud_rec().call_list(), "resolve(ftp.example);post(61);updata;");
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].id, 22);
    EXPECT_EQ(monitor_byte(ENTRY_STATION_STATE), 2);
}

TEST_F(CloudHandlers, UpdateOrdersOutsideTheStrictSetAreRefused)
{
    // Each row swaps one fragment of the good order: "port 0" turns "f22":21 into "f22":0 and
    // leaves the rest valid. The last key includes its trailing comma, so removing the path still
    // leaves well-formed JSON.
    struct Row {
        const char *what, *key, *value;
    } rows[] = {
        {"shell in password", "\"f24\":\"s3cr%t+pw\"", "\"f24\":\"pw;reboot\""},
        {"command substitution", "\"f24\":\"s3cr%t+pw\"", "\"f24\":\"$(reboot)\""},
        {"blank in user", "\"f23\":\"fw_user\"", "\"f23\":\"fw user\""},
        {"option as user", "\"f23\":\"fw_user\"", "\"f23\":\"-oProxy=x\""},
        {"parent step in path", "\"f25\":\"/pub/rcv/pkg_2.1.0.zip\"", "\"f25\":\"/pub/../../etc/shadow\""},
        {"newline in path", "\"f25\":\"/pub/rcv/pkg_2.1.0.zip\"", "\"f25\":\"/pub/a\\nb\""},
        {"password too long", "\"f24\":\"s3cr%t+pw\"", "\"f24\":\"0123456789012345678901234567890123\""},
        {"host with blank", "\"f21\":\"ftp.example\"", "\"f21\":\"ftp.example -x\""},
        {"port 0", "\"f22\":21", "\"f22\":0"},
        {"port as text", "\"f22\":21", "\"f22\":\"21\""},
        {"path missing", "\"f25\":\"/pub/rcv/pkg_2.1.0.zip\",", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cloud_rec().clear();
        std::string body = good_update;
        size_t at = body.find(r.key);
        ASSERT_NE(at, std::string::npos);
        body.replace(at, strlen(r.key), r.value);
        receive(22, body);
        // An empty list means that not even the host name was looked up, so the fields are checked
        // before the first outside call.
        EXPECT_EQ(cloud_rec().call_list(), "");
        EXPECT_TRUE(cloud_rec().sent.empty());
        EXPECT_EQ(ftp_msg.available, 0);
    }
}
