// Cloud frames: every sent message byte-exact in its header and CRC, the JSON
// bodies from a GGA fixture, the Base64 bodies, the login code, the build
// bound, builds on several threads at once, and the received-frame assembler.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "cloud_test_util.h"
#include "board/decode.h"
#include "core/sharememory.h"
#include "core/power.h"
#include "plat_clock.h"

/* ---------------- fixture and fakes ---------------- */

CloudRecorder &cloud_rec()
{
    // One recorder, built on first use, is shared by the fakes and the tests. It outlives a single
    // test, so CloudSuite::SetUp clears it before anything is checked.
    static CloudRecorder r;
    return r;
}

// Stands in for the link. SeveralThreadsBuildAndSendAtOnce calls it from three threads, so growing
// the shared vector needs the lock. The frame is copied whole for reading after the call, and
// returning len tells the sender that every byte went out.
static int fake_send(const uint8_t *frame, int len)
{
    std::lock_guard<std::mutex> l(cloud_rec().mu);
    cloud_rec().sent.emplace_back(frame, frame + len);
    return len;
}
static void fake_close(void) { cloud_rec().log("close"); }
static int fake_setcur(void)
{
    cloud_rec().log("SetCurPosition");
    return 0;
}
static int fake_smartbase(void)
{
    cloud_rec().log("SetSmartBase");
    return 0;
}
static void fake_shutdown_smartbase(void) { cloud_rec().log("ShutdownSmartBase"); }
static int fake_cancel_rover(int port)
{
    cloud_rec().log("CancelRover(" + std::to_string(port) + ")");
    return 0;
}
static int fake_ns_transfer(int port)
{
    cloud_rec().log("NtripServerTransfer(" + std::to_string(port) + ")");
    return 0;
}
static void fake_destroy_nc(void) { cloud_rec().log("DestroyNtripClient"); }
static int fake_updata(pFtp_data p)
{
    cloud_rec().log("updata");
    // The request is copied by value, so a test can still look at its fields after the handler has
    // returned. The result comes from the recorder, which lets a test choose success or failure.
    cloud_rec().update_seen = *p;
    return cloud_rec().updata_result;
}
static char *fake_resolve(const char *domain, char *out, size_t outlen)
{
    cloud_rec().log(std::string("resolve(") + domain + ")");
    // An empty resolves_to plays a failed lookup: NULL comes back and out is left untouched.
    // Otherwise snprintf cuts the address to outlen and terminates it.
    if (cloud_rec().resolves_to.empty())
        return NULL;
    snprintf(out, outlen, "%s", cloud_rec().resolves_to.c_str());
    return out;
}
static int fake_post(OPERATE_ENTRY op)
{
    cloud_rec().log("post(" + std::to_string((int)op) + ")");
    return 0;
}
static void fake_beep(uint32_t b) { cloud_rec().log("beep(" + std::to_string(b) + ")"); }
static uint8_t fake_shell(const char *c)
{
    cloud_rec().log(std::string("shell(") + c + ")");
    return 2;
}
// Returns at once, so a handler's pauses cost the test no time but still show up in the log, in
// order with the other effects.
static void fake_sleep(uint32_t ms) { cloud_rec().log("sleep(" + std::to_string(ms) + ")"); }

// The list is positional and must follow the field order of cloud_calls. Several entries have the
// same signature (fake_setcur and fake_smartbase, fake_cancel_rover and fake_ns_transfer), so
// swapping two of them would still compile and log the wrong names.
void install_cloud_fakes()
{
    cloud_calls = {fake_send,       fake_close,     fake_setcur,    fake_smartbase, fake_shutdown_smartbase,
                   fake_cancel_rover, fake_ns_transfer, fake_destroy_nc, fake_updata,  fake_resolve,
                   fake_post,       fake_beep,      fake_shell,     fake_sleep};
}

// Globals and shared memory keep their values from test to test within the process, so everything
// the expected bodies depend on is set again here. Changing a value here changes the literal
// strings the tests compare with.
void CloudSuite::SetUp()
{
    cloud_rec().clear();
    install_cloud_fakes();
    // The login test writes this file. Left in place, it would replace the built-in login constant
    // and version token that other tests expect.
    unlink(CLOUD_SETTINGS_FILE);
    stepByStep = 0;
    Err_Code = 0;
    // Shows up twice in what is sent: as the ems value of the headers and as f16 of message 15.
    utc = 1700000000123LL;
    memset(domain_buf, 0, sizeof(domain_buf));
    memset(&ftp_msg, 0, sizeof(ftp_msg));
    // The flag picks the battery that is reported: 2 gives the second one, 77 here, 1 gives the
    // first, 55, and 0 gives 101. PositionReportDataLinkAndBattery goes through all three.
    bat_msg.bat_flag = 2;
    bat_msg.bat1_percent = 55;
    bat_msg.bat2_percent = 77;

    // The setter gets a pointer and no length, so the buffer has the full field size. Its zero
    // fill also supplies the terminator that memcpy of strlen bytes leaves out.
    char sn[SN_MAX_L] = {0};
    memcpy(sn, TEST_SN, strlen(TEST_SN));
    SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
    char rtkv[SWV_MAX_L] = "OEM-7.1.2";
    SetReceiverConfigParaToShareMemory(ENTRY_RTKV, rtkv);
    char hwv[HWV_MAX_L] = "S415";
    SetReceiverConfigParaToShareMemory(ENTRY_HWV, hwv);
    SetWorkSpeed(1);
    SetRadio_Enable(1);

    // Read, changed and written back, so the other radio settings stay as they were. The field is
    // zeroed first because the seven characters are copied without a terminator.
    RadioMsg radio;
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    memset(radio.frequency_buf, 0, sizeof(radio.frequency_buf));
    memcpy(radio.frequency_buf, "463.125", 7);
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);

    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    strcpy(nc.UserName, "olduser");
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    // Together with SetRadio_Enable(1) above, this makes the data link field f36 read 3: 1 for the
    // radio plus 2 for the server.
    ns.ServerDSPara.Switch.Enable = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);

    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    // Degrees and minutes run together, as in NMEA: 3150.7815 is 31 + 50.7815 / 60 = 31.846358333
    // degrees, and 11711.9307 is 117 + 11.9307 / 60 = 117.198845. The directions S and W make both
    // negative in the reports.
    gga.latitude = 3150.7815;
    gga.latdir = 'S';
    gga.longitude = 11711.9307;
    gga.londir = 'W';
    gga.altitude = 43.1234;
    gga.fix_status = 4;
    gga.fix_satellite = 12;
    gga.age = 2;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);

    Coordinates cur;
    memset(&cur, 0, sizeof(cur));
    SetMonitorParaToShareMemory(ENTRY_CUR_POS, &cur);
    uint8_t zero = 0;
    SetMonitorParaToShareMemory(ENTRY_NC_STATE, &zero);
    SetMonitorParaToShareMemory(ENTRY_NS_STATE, &zero);
    SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &zero);
    uint8_t one = 1;
    SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &one);
}

// Builds a message without sending it, so the recorder stays as it was. A negative length from the
// builder gives a default SentFrame. Otherwise the buffer is trimmed to the frame's own length
// before parsing, or the unused tail would be read as part of it.
static SentFrame build(int id)
{
    std::vector<uint8_t> f(KWB_FRAME_BUF_LEN);
    int n = kelvaro_build_frame(id, f.data(), (int)f.size());
    if (n < 0)
        return SentFrame();
    f.resize((size_t)n);
    return read_sent(f);
}

/* ---------------- headers ---------------- */

class CloudFrame : public CloudSuite {};

TEST_F(CloudFrame, EverySentMessageHasItsHeaderAndBigEndianCrc)
{
    struct Row {
        int id;
        uint16_t source;
        uint8_t type;
    } rows[] = {{1, 1, 2},  {2, 1, 2},  {15, 1, 2}, {19, 0, 3}, {21, 1, 3}, {22, 1, 3}, {23, 1, 1},
                {24, 1, 1}, {25, 1, 2}, {26, 1, 3}, {27, 1, 3}, {28, 1, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE("message " + std::to_string(r.id));
        SentFrame s = build(r.id);
        ASSERT_TRUE(s.ok) << s.why;
        EXPECT_EQ(s.id, r.id);
        EXPECT_EQ(s.source, r.source);
        EXPECT_EQ(s.msg_type, r.type);
        EXPECT_EQ(s.data_type, 2);
        EXPECT_EQ(s.version, 101);
        // The value is larger than 32 bits can hold, so a timestamp cut to 32 bits on its way into
        // the header would fail here.
        EXPECT_EQ(s.ems, 1700000000123ULL);
        EXPECT_GT(s.length, 0);
        // The body's size comes from the frame while strlen stops at the first NUL, so the two
        // agree only if the body has none.
        EXPECT_EQ(s.body.size(), strlen(s.body.c_str())) << "no NUL inside the body";
    }
    // Ids the receiver never sends with a body: empty body, types 0.
    SentFrame s = build(99);
    // An id without a body still builds: 28 header bytes and 4 CRC bytes. That differs from a body
    // that does not fit, for which the builder returns -1.
    ASSERT_TRUE(s.ok) << s.why;
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.source, 0);
    EXPECT_EQ(s.msg_type, 0);
    EXPECT_EQ(s.data_type, 0);
}

TEST_F(CloudFrame, SendPassesTheWholeFrameToTheLink)
{
    // With NULL the caller gets no copy of the frame. The return value is compared with the size
    // that reached the link.
    int n = encode_kelvaro_send_data(1, NULL);
    ASSERT_EQ(cloud_rec().sent.size(), 1u);
    EXPECT_EQ(n, (int)cloud_rec().sent[0].size());
    std::vector<uint8_t> own(KWB_FRAME_BUF_LEN);
    encode_kelvaro_send_data(28, own.data());
    auto fr = cloud_rec().frames();
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_TRUE(fr[0].ok && fr[1].ok);
    EXPECT_EQ(fr[1].id, 28);
    // The caller's buffer is KWB_FRAME_BUF_LEN long and the frame shorter, so the comparison stops
    // at the length that was sent.
    EXPECT_EQ(memcmp(own.data(), cloud_rec().sent[1].data(), cloud_rec().sent[1].size()), 0);
}

/* ---------------- bodies ---------------- */

TEST_F(CloudFrame, LoginCarriesTheDoubleDigestOfTheConstant)
{
    // MD5(hex MD5("qk507913")), first 18 characters, computed with another MD5.
    EXPECT_EQ(build(1).body, "{ \"f1\": \"SN1234567\", \"f2\": \"3909f8de3ea6e91b24\", \"f18\": 10002 }");

    // The constant is a setting; an unusable value keeps the built-in one.
    FILE *fp = fopen(CLOUD_SETTINGS_FILE, "w");
    ASSERT_NE(fp, nullptr);
    // The lines end in CR LF on purpose. The expected "tok" has its closing quote right after the
    // k, so a carriage return kept as part of the value would fail the test.
    fprintf(fp, "version_token=tok\r\nlogin_constant=abc12345\r\n");
    fclose(fp);
    // No reload is called between writing the file and building, so the setting has to be picked
    // up by the build itself.
    EXPECT_NE(build(1).body.find("\"f2\": \"e8f9ad8e2b9e76699f\""), std::string::npos);
    EXPECT_NE(build(2).body.find("\"f39\": \"tok\""), std::string::npos);
    fp = fopen(CLOUD_SETTINGS_FILE, "w");
    // The file is truncated and now holds a constant with a double quote in it. The digest must be
    // the built-in one again, neither that of this value nor that of abc12345 from before.
    fprintf(fp, "login_constant=ab\"c\n");
    fclose(fp);
    EXPECT_NE(build(1).body.find("\"f2\": \"3909f8de3ea6e91b24\""), std::string::npos);
}

TEST_F(CloudFrame, VersionAndStatusBodies)
{
    EXPECT_EQ(build(2).body, "{ \"f3\": \"SN1234567\", \"f18\": 10002, \"f39\": \"8705kqwpzm960\", "
                             "\"f40\": \"OEM-7.1.2\", \"f41\": \"V1.1.8\", \"f62\": \"S415\", \"f47\": 1 }");
    Err_Code = -401;
    // Message 28 carries the serial with its leading double quote, escaped for JSON, and 12
    // characters after it. Message 2 above carries 9 characters and no quote. The negative code
    // goes out with its sign.
    EXPECT_EQ(build(28).body, "{ \"f3\": \"\\\"SN1234567890\", \"f83\": -401 }");
    EXPECT_EQ(build(21).body, "{ \"f0\": 0 }");
}

TEST_F(CloudFrame, PositionReportFromTheGgaFixture)
{
    // S and W give negative degrees; ECEF from an independent WGS-84 conversion.
    EXPECT_EQ(build(15).body,
              "{ \"f18\": 10002, \"f3\": \"SN1234567\", \"f4\": -31.846358333, \"f5\": -117.198845000, "
              "\"f6\": 43.1234, \"f70\": -2478792.1379, \"f71\": -4823447.0226, \"f72\": -3345994.2209, "
              "\"f7\": \"WGS84\", \"f8\": 0, \"f9\": 0, \"f29\": 4, \"f33\": 77, \"f10\": 12, "
              "\"f34\": 463.125, \"f44\": 0, \"f42\": 2, \"f36\": 3, \"f38\": 1, "
              "\"f16\": 1700000000123, \"f13\": 2 }");
}

TEST_F(CloudFrame, PositionReportDataLinkAndBattery)
{
    struct Row {
        uint8_t radio, server;
        int bat_flag;
        const char *link; // NULL: key absent
        // With the fixture's case of both links on (3), the rows complete the set: radio alone 1,
        // server alone 2, and neither leaves the key f36 out altogether.
        int battery;
    } rows[] = {{1, 0, 1, "\"f36\": 1", 55}, {0, 1, 0, "\"f36\": 2", 101}, {0, 0, 2, NULL, 77}};
    for (const Row &r : rows) {
        SetRadio_Enable(r.radio);
        NtripServerConfig ns;
        GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
        ns.ServerDSPara.Switch.Enable = r.server;
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
        bat_msg.bat_flag = r.bat_flag;
        std::string body = build(15).body;
        if (r.link)
            EXPECT_NE(body.find(r.link), std::string::npos) << body;
        else
            EXPECT_EQ(body.find("\"f36\""), std::string::npos) << body;
        // The comma is part of the search, so a longer number that begins with the same digits
        // does not pass.
        EXPECT_NE(body.find("\"f33\": " + std::to_string(r.battery) + ","), std::string::npos) << body;
    }
    // A radio frequency that is not a decimal number reads as 0.
    RadioMsg radio;
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    // Eight bytes: the seven characters and their NUL. The frequency goes into the JSON as a bare
    // number, so copying this text as it stands would put a stray quote and brace in the body.
    memcpy(radio.frequency_buf, "46x\",1}", 8);
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
    EXPECT_NE(build(15).body.find("\"f34\": 0,"), std::string::npos);
}

TEST_F(CloudFrame, AccountBodiesAreBase64OfJson)
{
    EXPECT_EQ(ref_base64_decode(build(23).body),
              "{ \"f3\": \"\\\"SN1234567890\", \"f18\": 10002, \"f4\": -31.846358333, "
              "\"f5\": -117.198845000, \"f6\": 43.1234 }");
    // The two values of message 24 have different sources: the user name is the one SetUp stored
    // in the NTRIP client settings, the host is this global.
    strcpy(domain_buf, "caster.example");
    EXPECT_EQ(ref_base64_decode(build(24).body), "{ \"f67\": \"olduser\", \"f64\": \"caster.example\" }");
}

TEST_F(CloudFrame, BaseReport)
{
    // A code of 101 is reported as f81 0 and 201 as 1. Position and ECEF values are expected to
    // equal those of message 15 from the same fixture.
    Err_Code = 101;
    EXPECT_EQ(build(25).body,
              "{ \"f3\": \"SN1234567\", \"f69\": \"SMART_BASE_SN1234567\", \"f70\": -2478792.1379, "
              "\"f71\": -4823447.0226, \"f72\": -3345994.2209, \"f73\": -31.846358333, "
              "\"f74\": -117.198845000, \"f75\": 43.1234, \"f81\": 0 }");
    Err_Code = 201;
    EXPECT_NE(build(25).body.find("\"f81\": 1 }"), std::string::npos);
}

TEST_F(CloudFrame, BodiesThatDoNotFitAreNotSent)
{
    // Sixteen bytes are too few for either body. Message 23 is tried as well because its body is
    // Base64 and so differs from the plain JSON of message 2.
    char small[16];
    EXPECT_EQ(kelvaro_rebuild_data(2, small, (int)sizeof(small)), -1);
    EXPECT_EQ(kelvaro_rebuild_data(23, small, (int)sizeof(small)), -1);
    // Header and CRC take 32 of the 40 bytes, which leaves 8 for the body, far fewer than message
    // 2 needs.
    uint8_t frame[40];
    EXPECT_EQ(kelvaro_build_frame(2, frame, (int)sizeof(frame)), -1);
    // Nothing to write fits anywhere: an id without a body returns length 0, not the -1 of a
    // refusal.
    EXPECT_EQ(kelvaro_rebuild_data(99, small, (int)sizeof(small)), 0);
}

TEST_F(CloudFrame, SeveralThreadsBuildAndSendAtOnce)
{
    // The cloud client, the parse thread, the manager and the NTRIP server all
    // send; each frame must stay whole and carry its own body.
    std::string expect15 = build(15).body, expect2 = build(2).body, expect28 = build(28).body;
    cloud_rec().clear();
    auto sender = [](int id) {
        for (int i = 0; i < 300; i++)
            encode_kelvaro_send_data(id, NULL);
    };
    std::thread a(sender, 15), b(sender, 2), c(sender, 28);
    a.join();
    b.join();
    c.join();
    auto fr = cloud_rec().frames();
    // Three senders of 300 messages each. The order in which they mix is left open. The id in each
    // header picks the body to compare with, so a header joined to another thread's body fails.
    ASSERT_EQ(fr.size(), 900u);
    for (const SentFrame &s : fr) {
        ASSERT_TRUE(s.ok) << s.why;
        ASSERT_EQ(s.body, s.id == 15 ? expect15 : s.id == 2 ? expect2 : expect28);
    }
}

/* ---------------- assembler ---------------- */

TEST(CloudAssembler, FramingTable)
{
    std::string small = "{ \"f0\": 0 }";
    std::vector<uint8_t> good = ref_frame(1, small);
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t complete;
        bool refused;
        // Compared only in rows that expect one complete frame.
        size_t body_len;
    };
    // Near misses of the sync: CC 12, then 66 12 with no CC before it, then two spare CC bytes
    // directly before the frame's own CC. The last pair checks that a repeated first byte does not
    // hide the real start.
    std::vector<uint8_t> garbage = {0x00, 0xCC, 0x12, 0x66, 0x12, 0xCC, 0xCC};
    garbage.insert(garbage.end(), good.begin(), good.end());
    // The frame limit is 10,239 bytes: 10207 + 28 + 4 just reaches it and 10208 goes one over. The
    // wrapping row claims 65530 + 32 = 65562 bytes, which is 26 in 16 bits, so a sum kept that
    // narrow would slip under the limit.
    std::vector<Row> rows = {
        {"plain frame", good, 1, false, small.size()},
        {"largest body 10207", ref_frame(2, std::string(10207, 'x')), 1, false, 10207},
        {"body 10208 reaches 10240", ref_frame(2, std::string(10208, 'x')), 0, true, 0},
        {"leading garbage skipped", garbage, 1, false, small.size()},
        {"lone 0x12", {0x12, 0x12, 0x66, 0x12}, 0, false, 0},
        {"length wraps in 16 bits", ref_frame(1, small, 28, 65530), 0, true, 0},
        {"header length 0", ref_frame(1, small, 0), 0, true, 0},
        {"header length 255", ref_frame(1, small, 255), 0, true, 0},
        {"bad CRC", ref_frame(1, small, 28, -1, false), 0, true, 0},
    };
    // The one-frame assembler alone, fed as the Part's parse loop feeds it:
    // each byte with the three before it, a complete frame taken and cleared.
    struct Alone {
        std::unique_ptr<KWB_BinaryMsg> m{new KWB_BinaryMsg()};
        uint8_t last3[3] = {0, 0, 0};
        std::vector<std::pair<uint16_t, std::string>> complete;
        int refusals = 0;
        void feed(const std::vector<uint8_t> &bytes)
        {
            for (uint8_t b : bytes) {
                // A negative result counts as a refusal. The table asks only whether there was
                // any, not how many.
                if (DecodeKWBFormatMsg(b, m.get(), last3) < 0)
                    refusals++;
                // The window moves after the decode call, so last3 holds the three bytes before
                // the next one and not that byte itself.
                last3[0] = last3[1];
                last3[1] = last3[2];
                last3[2] = b;
                // The body is copied out before KWB_ClearMsg readies the message for the next
                // frame. last3 is not cleared, so it runs on across the frame's end.
                if (m->available == KWB_INFO_END) {
                    complete.emplace_back(m->header.msg_id,
                                          std::string((const char *)m->msg + m->header.h_len, m->header.msg_len));
                    KWB_ClearMsg(m.get());
                }
            }
        }
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Alone a;
        KWB_ClearMsg(a.m.get());
        a.feed(r.bytes);
        EXPECT_EQ(a.complete.size(), r.complete);
        EXPECT_EQ(a.refusals > 0, r.refused);
        if (r.complete == 1) {
            EXPECT_EQ(a.complete[0].second.size(), r.body_len);
        }
        // The same assembler gets a good frame without a reset in between, so anything a refused
        // or unfinished row leaves behind shows up as a lost frame.
        a.feed(good);
        ASSERT_EQ(a.complete.size(), r.complete + 1);
        EXPECT_EQ(a.complete.back().second, small);
    }
    // The same rows again through the whole stream, which must agree with the one-frame assembler
    // on frames found and on whether anything was refused.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto f = std::make_unique<CloudFeeder>();
        f->feed(r.bytes);
        EXPECT_EQ(f->complete.size(), r.complete);
        EXPECT_EQ(f->refusals > 0, r.refused);
        if (r.complete == 1) {
            EXPECT_EQ(f->complete[0].second.size(), r.body_len);
        }
        // After anything, the next good frame is found.
        f->feed(good);
        ASSERT_EQ(f->complete.size(), r.complete + 1);
        EXPECT_EQ(f->complete.back().second, small);
    }
}

TEST(CloudAssembler, SyncInsideABodyDoesNotRestartTheFrame)
{
    // The sync bytes stand in the middle of a valid body. Restarting at them would lose frame 25,
    // so both frames must arrive with no refusal at all.
    std::string body = "{ \"f0\": 0, \"x\": \"\xCC\x66\x12\" }";
    auto f = std::make_unique<CloudFeeder>();
    std::vector<uint8_t> two = ref_frame(25, body);
    std::vector<uint8_t> next = ref_frame(1, "{ \"f0\": 1 }");
    two.insert(two.end(), next.begin(), next.end());
    f->feed(two);
    ASSERT_EQ(f->complete.size(), 2u);
    EXPECT_EQ(f->complete[0].first, 25);
    EXPECT_EQ(f->complete[0].second, body);
    EXPECT_EQ(f->complete[1].first, 1);
    EXPECT_EQ(f->refusals, 0);
}

// A frame cut short, damaged or forged may have taken the start of the frames
// after it: those are found all the same, whole and in order, also when the
// stream is cut (silence, a new connection) inside the bad frame.
TEST(CloudAssembler, FramesInsideACutOrDamagedFrameAreFound)
{
    typedef std::vector<uint8_t> B;
    const B cmd = ref_frame(21, "{\"f27\":7,\"f26\":{\"f47\":2}}");
    const B reply = ref_frame(1, "{ \"f0\": 0 }");
    const B report = ref_frame(25, std::string(60, 'x')); // 92 bytes
    auto head = [](const B &f, size_t n) { return B(f.begin(), f.begin() + (long)n); };
    auto cat = [](std::initializer_list<B> parts) {
        B out;
        for (const B &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const B cut_long = head(ref_frame(25, std::string(60, 'x'), 28, 5000), 30); // declares 5032 bytes
    // Three overlapping starts. The first has CC where 28 belongs. The second reads its length
    // from the command's CC 66, which is far too long. The third reads it from the command's id
    // bytes 00 15, so it claims 21 body bytes and is refused only when its CRC fails.
    const B garbage = {0xCC, 0x66, 0x12, 0xCC, 0x66, 0x12, 0x1C, 0xCC, 0x66, 0x12, 0x1C, 0x00};
    struct Row {
        const char *what;
        std::vector<B> writes; // an empty write stands for a cut of the stream
        std::vector<uint16_t> ids;
    };
    // The lengths decide when a bad frame is given up. The command is 57 bytes, so 30 + 57 = 87
    // leaves the 92-byte report still waiting and takes a cut to free the command. With the
    // 43-byte reply behind it, the report fills up at 92 bytes, having taken the command and 5
    // bytes of the reply, and both must be found again.
    const std::vector<Row> rows = {
        {"30 bytes of a 44-byte frame, then a whole command", {cat({head(ref_frame(15, std::string(12, 'y')), 30), cmd})},
         {21}},
        {"30 bytes of a longer frame, a whole command, then silence", {cat({head(report, 30), cmd}), {}}, {21}},
        {"the cut frame takes the command whole and the next frame's start",
         {cat({head(report, 30), cmd, reply})}, {21, 1}},
        {"the same, one byte per write", {}, {21, 1}},
        {"a header length other than 28 with a command inside its first 11 bytes",
         {cat({head(ref_frame(1, "{}", 200), 5), cmd})}, {21}},
        {"a frame with a bad CRC, then a command", {cat({ref_frame(1, "{}", 28, -1, false), cmd})}, {21}},
        {"sync bytes over and over, then a command", {cat({garbage, cmd})}, {21}},
        {"a forged length, a command, then silence", {cat({cut_long, cmd}), {}}, {21}},
        {"a command cut by a new connection, then the command again", {cat({cut_long, head(cmd, 20)}), {}, cmd},
         {21}},
        {"a frame cut by a new connection, then a command", {head(report, 30), {}, cmd}, {21}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto f = std::make_unique<CloudFeeder>();
        // The row without writes is filled in here with the bytes of the row before it, one per
        // write, so a result that depends on how the bytes are grouped would show.
        std::vector<B> writes = r.writes;
        if (writes.empty()) // one byte per write
            for (uint8_t b : cat({head(report, 30), cmd, reply}))
                writes.push_back(B{b});
        for (const B &w : writes) {
            if (w.empty())
                f->cut();
            else
                f->feed(w);
        }
        std::vector<uint16_t> ids;
        for (auto &c : f->complete)
            ids.push_back(c.first);
        EXPECT_EQ(ids, r.ids);
        for (auto &c : f->complete)
            EXPECT_EQ(c.second, c.first == 21 ? "{\"f27\":7,\"f26\":{\"f47\":2}}" : "{ \"f0\": 0 }");
    }
}

// The stream against the plain search of the frame rules, on random runs of
// whole, damaged, forged and cut frames, sync bytes and noise, written in
// pieces of every size, the stream cut between the runs.
TEST(CloudAssembler, FindsWhatThePlainSearchFinds)
{
    typedef std::vector<uint8_t> B;
    // The seed is fixed, so the same streams come up in every run and the round number in the
    // trace is enough to find a failure again.
    std::mt19937 rng(92);
    auto body = [&](size_t n) {
        std::string b(n, ' ');
        // About a quarter of the characters come from CC 66 12 and 1C, the 28 of the header
        // length, so false starts turn up inside valid bodies too.
        for (char &c : b)
            c = (char)(rng() % 4 == 0 ? "\xCC\x66\x12\x1C"[rng() % 4] : 'a' + rng() % 26);
        return b;
    };
    size_t found = 0;
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        auto f = std::make_unique<CloudFeeder>();
        std::vector<B> want;
        // A cut ends each run and no frame may reach across it, so the expected frames are
        // searched run by run and not over the joined bytes.
        for (int runs = 1 + (int)(rng() % 3); runs > 0; runs--) {
            B run;
            for (int parts = 1 + (int)(rng() % 12); parts > 0; parts--) {
                uint16_t id = (uint16_t)(1 + rng() % 30);
                // Mostly short bodies of up to 119 bytes, and one in eight up to 2999, long enough
                // to span several writes.
                size_t n = rng() % 8 == 0 ? rng() % 3000 : rng() % 120;
                B part;
                switch (rng() % 7) {
                case 0:
                case 1: part = ref_frame(id, body(n)); break;
                case 2: part = ref_frame(id, body(n), 28, -1, false); break;
                case 3: part = ref_frame(id, body(n), 28, (int)(rng() % 700)); break; // a forged length
                // The forged length and the random header length of the next case can hit the true
                // value by chance, which gives a valid frame. That does no harm, since the
                // expected frames come from searching the bytes and not from the case chosen.
                case 4: part = ref_frame(id, body(n), (int)(rng() % 256)); break;
                case 5: part = ref_frame(id, body(n)); part.resize(rng() % part.size()); break;
                // The remainder is below the frame's size, so at least one byte is cut off, and
                // sometimes the whole frame.
                default:
                    for (size_t k = rng() % 40; k > 0; k--)
                        part.push_back(rng() % 2 ? (uint8_t)"\xCC\x66\x12\x1C"[rng() % 4] : (uint8_t)rng());
                }
                run.insert(run.end(), part.begin(), part.end());
            }
            for (const B &w : ref_frames(run))
                want.push_back(w);
            for (size_t i = 0; i < run.size();) {
                size_t n = std::min(run.size() - i, (size_t)(1 + rng() % 700));
                f->feed(B(run.begin() + (long)i, run.begin() + (long)(i + n)));
                i += n;
            }
            f->cut();
        }
        ASSERT_EQ(f->whole, want);
        found += want.size();
    }
    // Keeps the comparison from passing on empty lists: the rounds together must have held over a
    // thousand whole frames.
    EXPECT_GT(found, 1000u);
}

// Frames that start every few bytes and are refused only after their whole
// claimed length take a few reads of each byte, as random bytes do, not a
// search of up to 10,239 bytes again for each start (counted by the stream;
// cloud_stream_insn counts the instructions). A whole frame behind them is
// still carried out once the starts before it have their claimed lengths.
TEST(CloudAssembler, RefusedFramesCostAFewReadsOfEachByte)
{
    std::mt19937 rng(7);
    const size_t n = 64 * 1024;
    std::vector<uint8_t> noise(n), frames;
    for (uint8_t &b : noise)
        b = (uint8_t)rng();
    while (frames.size() < n) {
        std::vector<uint8_t> fr = ref_frame(21, std::string(rng() % 300, 'x'));
        frames.insert(frames.end(), fr.begin(), fr.end());
    }
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        // Refusals expected exactly, or -1 where random bytes give no number to work out
        // beforehand.
        int refused;
    };
    // The counts are the starts that fit in 65,536 bytes: 65536 / 16 = 4096, 65536 / 5 = 13107 and
    // 65536 / 3 = 21845, the last two with one byte over. Each such start has to be refused once.
    const Row rows[] = {
        {"random bytes", noise, -1},
        {"frames back to back", frames, 0},
        {"a start every 16 bytes claiming the longest body", forged_starts(n, 16), 4096},
        {"a start every 5 bytes claiming 9,932 body bytes", repeated({0xCC, 0x66, 0x12, 0x1C, 0x26}, n), 13107},
        {"sync bytes over and over", repeated({0xCC, 0x66, 0x12}, n), 21845},
    };
    const std::vector<uint8_t> cmd = ref_frame(21, "{\"f27\":7,\"f26\":{\"f47\":2}}");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto f = std::make_unique<CloudFeeder>();
        f->feed(r.bytes);
        f->feed(cmd);
        // Zeros hold no start, and this many of them fill the longest length a start before the
        // command can claim. The command is thus reached by refusing those starts and not by
        // cutting the stream.
        f->feed(std::vector<uint8_t>(KWB_FRAME_MAX_LEN, 0));
        // For the row with a start every 16 bytes, about 75,800 bytes come in, so some 379,000
        // reads are allowed. Searching up to 10,239 bytes again for each of its 4096 starts would
        // take about 42 million.
        EXPECT_LE(f->stream.examined, 5 * (r.bytes.size() + cmd.size() + KWB_FRAME_MAX_LEN));
        ASSERT_FALSE(f->whole.empty());
        EXPECT_EQ(f->whole.back(), cmd);
        if (r.refused >= 0) {
            EXPECT_EQ(f->refusals, r.refused);
        }
    }
}

// Refusals are said a few a second: the crafted 64 KiB at one instant says
// five, and the number of the others once that second is over.
TEST(CloudAssembler, RefusalsAreSaidAFewASecond)
{
    // Puts the real clock back on every way out, also when a failed check ends the test early. It
    // is made before the feeder, so the stream's times are virtual from the beginning.
    struct Virtual {
        Virtual() { plat_clock_set_virtual(1); }
        ~Virtual() { plat_clock_set_virtual(0); }
    } clock;
    auto said = [](const std::string &out) {
        size_t k = 0;
        for (size_t at = out.find("Decode KWB message failed!"); at != std::string::npos;
             at = out.find("Decode KWB message failed!", at + 1))
            k++;
        return k;
    };
    auto f = std::make_unique<CloudFeeder>();
    testing::internal::CaptureStdout();
    // The virtual clock stands still while this is fed, so all 4096 refusals fall into the same
    // second however long the feeding really takes.
    f->feed(forged_starts(64 * 1024, 16));
    f->feed(std::vector<uint8_t>(KWB_FRAME_MAX_LEN, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f->refusals, 4096);
    EXPECT_EQ(said(out), (size_t)KWB_REFUSAL_LINES_PER_S) << out;

    // One millisecond short of the full second, so the count of the unsaid refusals must not come
    // out yet.
    plat_clock_advance_ms(999);
    testing::internal::CaptureStdout();
    KWB_StreamQuiet(&f->stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    plat_clock_advance_ms(1);
    testing::internal::CaptureStdout();
    // The second call must add nothing: the count is said once and then starts again. Of the 4096
    // refusals five were printed, which leaves 4091.
    KWB_StreamQuiet(&f->stream);
    KWB_StreamQuiet(&f->stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cloud stream: 4091 more frames refused\r\n");

    // A new second says its refusals again.
    testing::internal::CaptureStdout();
    // This frame arrives at its full claimed length, so the bad CRC is found at once and no
    // padding is needed behind it.
    f->feed(ref_frame(1, "{}", 28, -1, false));
    EXPECT_EQ(said(testing::internal::GetCapturedStdout()), 1u);
}

TEST(CloudAssembler, OwnFramesReadBack)
{
    // What the receiver builds, its own assembler accepts unchanged.
    for (int id : {1, 21, 28}) {
        std::vector<uint8_t> fr(KWB_FRAME_BUF_LEN);
        int n = kelvaro_build_frame(id, fr.data(), (int)fr.size());
        // Header and CRC alone make 32 bytes, so a longer frame proves that there is a body to
        // read back.
        ASSERT_GT(n, 32);
        fr.resize((size_t)n);
        auto f = std::make_unique<CloudFeeder>();
        f->feed(fr);
        ASSERT_EQ(f->complete.size(), 1u);
        EXPECT_EQ(f->complete[0].first, id);
    }
}
