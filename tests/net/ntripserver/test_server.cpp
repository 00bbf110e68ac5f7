// The NTRIP server: the SOURCE request, which replies it takes as acceptance,
// streaming the fan-out's frames byte-exact and in order, reconnection and
// give-up, and a slow link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caster.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/sample.h"
#include "core/sharememory.h"
#include "frame_encoders.h"
#include "net/net_trans.h"
#include "net/netmanage.h"
#include "net/ntripclient.h"
#include "net/ntripserver.h"
#include "plat_clock.h"
#include "records_suite.h"
#include "util/common.h"

extern char **environ;

using ntripsim::Caster;
using ntripsim::Options;

namespace {

template <class F> bool wait_for(F pred, int ms)
{
    for (int i = 0; i < ms + 1; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

NtripServerConfig server_config(uint16_t port, const char *pwd, const char *mnt)
{
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    ns.CasterIP[0] = 127;
    ns.CasterIP[3] = 1;
    ns.CasterPort = port;
    snprintf(ns.UserName, sizeof(ns.UserName), "base");
    snprintf(ns.UserPwd, sizeof(ns.UserPwd), "%s", pwd);
    snprintf(ns.MountPoint, sizeof(ns.MountPoint), "%s", mnt);
    ns.ServerDSPara.Switch.Enable = 1;
    ns.ServerDSPara.Switch.Type = CUSTOM_DS_TYPE;
    ns.ServerDSPara.Custom[0] = {1074, 1, 0, 1};
    ns.ServerDSPara.Custom[1] = {1005, 1, 0, 1};
    ns.ServerDSPara.Custom[2] = {1019, 1, 0, 1};
    ns.ServerDSPara.Custom[3] = {1077, 1, 0, 1};
    ns.ServerDSPara.Custom[4] = {1087, 1, 0, 1};
    ns.ServerDSPara.Custom[5] = {1127, 1, 0, 1};
    ns.ServerDSPara.Custom[6] = {1117, 1, 0, 1};
    ns.ServerDSPara.Custom[7] = {1007, 1, 0, 1};
    ns.ServerDSPara.Custom[8] = {1008, 1, 0, 1};
    ns.ServerDSPara.Custom[9] = {1033, 1, 0, 1};
    ns.ServerDSPara.Custom[10] = {1020, 1, 0, 1};
    ns.ServerDSPara.Custom[11] = {4000, 1, 0, 1};
    return ns;
}

// A frame as the framer hands it on.
std::unique_ptr<BinaryMsg> frame_of(uint16_t id, const Bytes &b)
{
    std::unique_ptr<BinaryMsg> m(new BinaryMsg());
    memset(m.get(), 0, sizeof(BinaryMsg));
    memcpy(m->msg, b.data(), b.size());
    m->header.msg_id = id;
    m->header.t_len = (uint16_t)b.size();
    return m;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 13 + seed + (i >> 9));
    return b;
}

// The RTCM 3 frames of a capture.
std::vector<Bytes> rtcm_frames(const std::string &path, size_t max)
{
    std::ifstream f(path, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 6 <= all.size() && out.size() < max) {
        if (all[i] != 0xD3) {
            i++;
            continue;
        }
        size_t len = (size_t)((all[i + 1] & 3) << 8 | all[i + 2]) + 6;
        if (i + len > all.size())
            break;
        if (enc_crc24q(&all[i], len) == 0) {
            out.emplace_back(all.begin() + (long)i, all.begin() + (long)(i + len));
            i += len;
        } else {
            i++;
        }
    }
    return out;
}

uint16_t rtcm_number(const Bytes &f)
{
    return (uint16_t)(f[3] << 4 | f[4] >> 4);
}

bool ring_drained()
{
    pthread_mutex_lock(&NtripServerInfo.mut_NtripServerInfo);
    bool d = NtripServerInfo.ReadTotal == NtripServerInfo.Written;
    pthread_mutex_unlock(&NtripServerInfo.mut_NtripServerInfo);
    return d;
}

} // namespace

TEST(ServerRequest, Bytes)
{
    char req[NTRIPSERVER_SENDBUFFER_SIZE + 1];
    std::string agent = NtripClient_Agent();
    NtripServerConfig ns = server_config(2101, "srcpw", "BASE");
    int n = NtripServer_BuildRequest(req, sizeof(req), &ns);
    EXPECT_EQ(std::string(req, (size_t)n), "SOURCE srcpw /BASE\r\nSource-Agent: " + agent + "\r\n\r\n");
    ns = server_config(2101, "", "BASE");
    n = NtripServer_BuildRequest(req, sizeof(req), &ns);
    EXPECT_EQ(std::string(req, (size_t)n), "SOURCE  /BASE\r\nSource-Agent: " + agent + "\r\n\r\n");
    for (auto bad : {std::make_pair("pw\r\nX: 1", "BASE"), std::make_pair("pw", "BA SE"), std::make_pair("p w", "B")}) {
        ns = server_config(2101, bad.first, bad.second);
        EXPECT_EQ(NtripServer_BuildRequest(req, sizeof(req), &ns), -1) << bad.first << "/" << bad.second;
    }
}

TEST(ServerRequest, AcceptedReplies)
{
    struct {
        const char *reply;
        int accepted;
    } cases[] = {
        {"ICY 200 OK\r\n", 1},
        {"ICY 200 OK\n", 1},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", 1},
        {"HTTP/1.0 200\r\n", 1},
        {"ERROR - Bad Password\r\n", 0},
        {"ERROR - Mount Point Taken or Invalid\r\n", 0},
        {"HTTP/1.1 401 Unauthorized\r\nOK\r\n", 0},
        {"ICY 200 OKAY\r\n", 0},
        {"I'm OK\r\n", 0},
        {"HTTP/1.1 2000 OK\r\n", 0},
        {"ICY 200", -1},
        {"", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(NtripServer_ReplyAccepted(c.reply, (int)strlen(c.reply)), c.accepted) << c.reply;
}

class Server : public RecordsSuite {
protected:
    void SetUp() override
    {
        NetworkTrans_InitNtripServerTransInfo();
        Err_Code = 0;
        isNsTransOk = 0;
    }
    void TearDown() override
    {
        DestroyNtripServerThread();
        plat_clock_set_virtual(0);
    }
    void configure(const NtripServerConfig &ns) { SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns); }
    void start(const NtripServerConfig &ns)
    {
        configure(ns);
        ASSERT_EQ(NetThread_Start(&NtripServer_Thread, NtripServerTrans_Thread, nullptr), 1);
    }
    void queue(uint16_t id, const Bytes &b)
    {
        auto m = frame_of(id, b);
        ASSERT_EQ(NetworkTrans_NtripServerHandle(m.get(), &NtripServerInfo, 1), 0);
    }
};

TEST_F(Server, StreamsFramesByteExactAndInOrder)
{
    Options o;
    o.port = 2501;
    o.mounts = {"BASE"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    // Bytes queued before the connection are old: they are not sent.
    configure(server_config(o.port, "srcpw", "BASE"));
    queue(4000, pattern(300, 99));
    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000));
    ASSERT_EQ(caster.requests().size(), 1u) << caster.accepted();
    EXPECT_EQ(caster.requests()[0], "SOURCE srcpw /BASE\r\nSource-Agent: " + std::string(NtripClient_Agent()) + "\r\n\r\n");

    Bytes want;
    for (size_t n : {1, 100, 1000, 4000, 37, 2500}) {
        Bytes b = pattern(n, (uint8_t)n);
        queue(4000, b);
        want.insert(want.end(), b.begin(), b.end());
        ASSERT_TRUE(wait_for(ring_drained, 2000));
    }
    // A message that wraps the ring: 20 bytes at its end, 80 at its start.
    pthread_mutex_lock(&NtripServerInfo.mut_NtripServerInfo);
    uint64_t behind = NtripServerInfo.Written - NtripServerInfo.ReadTotal;
    NtripServerInfo.WriteIndex = NtripServerInfo.ReadIndex = NTRIPSERVER_SENDBUFFER_SIZE - 20;
    pthread_mutex_unlock(&NtripServerInfo.mut_NtripServerInfo);
    EXPECT_EQ(behind, 0u);
    Bytes w = pattern(100, 7);
    queue(4000, w);
    want.insert(want.end(), w.begin(), w.end());
    ASSERT_TRUE(wait_for([&] { return caster.source_stream("BASE").size() >= want.size(); }, 5000));
    EXPECT_TRUE(caster.source_stream("BASE") == want);
    EXPECT_TRUE(caster.refused().empty());
}

// "Connected" means that what the board queues from then on goes out. Here
// the step after the link state is slow: the refusal shown to the controller
// earlier is taken back, and the controller's link is busy with another
// sender. What is queued meanwhile reaches the caster, byte for byte.
TEST_F(Server, NothingQueuedAfterConnectedIsLost)
{
    Options o;
    o.port = 2505;
    o.mounts = {"BASE"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    status_events_reset();
    send_event_msg(EVENT_ID_NTRIP_CON_STATUS, NTRIP_PASSWORD_ERR, 0);
    tmsg_buffer *q = msg_buffer_init();
    ASSERT_NE(q, nullptr);
    tmsg_buffer *q0 = bt_msg_queue.exchange(q);
    status_event_msg(1);
    bt.is_connect_kw5820 = 1;
    struct Restore {
        tmsg_buffer *q0, *q;
        bool held = true;
        void release()
        {
            if (held)
                pthread_mutex_unlock(&BTSendMsg_mutex);
            held = false;
        }
        ~Restore()
        {
            release();
            DestroyNtripServerThread();
            bt.is_connect_kw5820 = 0;
            status_events_reset();
            bt_msg_queue = q0;
            dispose_msg_buffer(q);
        }
    } restore{q0, q};
    pthread_mutex_lock(&BTSendMsg_mutex);

    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000));
    Bytes want;
    for (size_t n : {120, 3000, 45}) {
        Bytes b = pattern(n, (uint8_t)(n + 1));
        queue(4000, b);
        want.insert(want.end(), b.begin(), b.end());
    }
    restore.release();
    ASSERT_TRUE(wait_for([&] { return caster.source_stream("BASE").size() >= want.size(); }, 5000))
        << caster.source_stream("BASE").size() << " of " << want.size() << " bytes reached the caster";
    EXPECT_TRUE(caster.source_stream("BASE") == want);
    // The controller was told the stream is up.
    EXPECT_EQ(status_event_stored(EVENT_ID_NTRIP_CON_STATUS), (uint8_t)NTRIP_CONNECT_SUCCESS);
    EXPECT_GT(q->getnum(q), 0);
    EXPECT_TRUE(caster.refused().empty());
}

TEST_F(Server, RtklibClientReadsTheMount)
{
    Options o;
    o.port = 2511;
    o.mounts = {"BASE"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000));
    // str2str as the mount's NTRIP client, into a file.
    const char *out = "/tmp/ntripserver_mount.rtcm3";
    unlink(out);
    std::string in = "ntrip://127.0.0.1:" + std::to_string(o.port) + "/BASE";
    std::string outs = std::string("file://") + out;
    const char *argv[] = {"str2str", "-in", in.c_str(), "-out", outs.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "str2str", &fa, nullptr, (char *const *)argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_TRUE(caster.wait([&] { return caster.clients() == 1; }, 5000));

    std::vector<Bytes> frames = rtcm_frames(VINTO_TESTDATA_DIR "/rtklib/GMSD7_20121014.rtcm3", 300);
    ASSERT_GT(frames.size(), 100u);
    size_t sent = 0, listed = 0;
    for (const Bytes &f : frames) {
        auto m = frame_of(rtcm_number(f), f);
        if (NetworkTrans_NtripServerHandle(m.get(), &NtripServerInfo, 1) == 0) {
            sent += f.size();
            listed++;
        }
        if (listed % 8 == 0)
            wait_for(ring_drained, 2000);
    }
    ASSERT_GT(listed, 100u);
    // Everything the server sent reaches the file through the caster.
    ASSERT_TRUE(wait_for([&] {
        struct stat st;
        return stat(out, &st) == 0 && (size_t)st.st_size >= sent;
    }, 10000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::vector<Bytes> got = rtcm_frames(out, 100000);
    EXPECT_EQ(got.size(), listed);
    size_t got_bytes = 0;
    for (const Bytes &g : got)
        got_bytes += g.size();
    EXPECT_EQ(got_bytes, sent); // every byte in a frame whose CRC-24Q passes
    EXPECT_TRUE(caster.refused().empty());
    unlink(out);
}

TEST_F(Server, BadPasswordRetriedOnceThenGivesUpUntilANewStart)
{
    Options o;
    o.port = 2521;
    o.mounts = {"BASE"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    status_events_reset();
    Err_Code = STAT_CAP_START_SUCC; // a base the cloud runs
    testing::internal::CaptureStderr();
    start(server_config(o.port, "wrong", "BASE"));
    ASSERT_TRUE(wait_for([] { return NtripServer_Thread.finished.load() == 1; }, 5000));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(caster.accepted(), 2);
    EXPECT_EQ(inputmode.load(), LAST);
    EXPECT_EQ(isNsTransOk.load(), 0);
    // Why it stopped is shown: on the log, to the controller as the refused
    // NTRIP state, and to the cloud as the caster failure code.
    EXPECT_NE(log.find("NTRIP server stopped: the caster refused the password (ERROR - Bad Password)"),
              std::string::npos) << log;
    EXPECT_NE(std::string(NtripServer_GiveUpReason()).find("Bad Password"), std::string::npos);
    EXPECT_EQ(status_event_stored(EVENT_ID_NTRIP_CON_STATUS), (uint8_t)NTRIP_PASSWORD_ERR);
    EXPECT_EQ(Err_Code.load(), ERR_CAP_NOT_INCLUDE);
    // Stopped and started again (the stream switched off and on): it tries
    // again, and an accepted stream clears all three.
    DestroyNtripServerThread();
    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000));
    EXPECT_EQ(caster.accepted(), 3);
    EXPECT_STREQ(NtripServer_GiveUpReason(), "");
    EXPECT_EQ(Err_Code.load(), STAT_CAP_START_SUCC);
    // The controller is told after the link state is set.
    EXPECT_TRUE(wait_for([] { return status_event_stored(EVENT_ID_NTRIP_CON_STATUS) == (uint8_t)NTRIP_CONNECT_SUCCESS; },
                         5000));
}

// A base streaming to a caster that stops taking its stream, with the
// system's default socket buffers on both sides. The server sees the stall 30 s
// after the caster acknowledged its last byte, reports it (the link state
// drops) and connects again at once. When the caster's machine or the link is
// gone, that is 30 s after the stop. When only the caster's program stops
// reading, its system goes on acknowledging until its receive buffer is full,
// and that buffer has no fixed size: the system grows it while the data comes
// (from 128 KB towards its limit of several megabytes), so the stall may not
// be seen for as long as the caster's machine stays up. Our own send buffer,
// which grows to megabytes before a send would wait, plays no part.
namespace {

// The virtual clock runs at most this many times as fast as the real one:
// the systems' acknowledgements on loopback come in real time (a delayed one
// after up to 40 ms), and must not look like seconds of silence.
const uint64_t STALL_CLOCK_RATIO = 100;

struct StallRun {
    ntripsim::Caster *caster = nullptr;
    std::atomic<bool> on{false};
    // Server thread only (its sleeps run the hook).
    uint64_t next_frame_ms = 0, frame_every_ms = 1000, virt0 = 0;
    std::chrono::steady_clock::time_point real0;
    uint8_t seq = 0;
    // Virtual times (ms), written by the server thread in the hook.
    std::atomic<uint64_t> stop_ms{0}, last_ack_ms{0}, report_ms{0}, back_ms{0};
    std::atomic<size_t> unread{0};
    std::atomic<int> accepted_before{0}, sources_before{0}, attempts_before{0};
} stall;

void stall_hook(uint64_t)
{
    if (!stall.on || NetThread_Self() != &NtripServer_Thread)
        return;
    uint64_t now = plat_monotonic_ms();
    auto due = std::chrono::microseconds((now - stall.virt0) * 1000 / STALL_CLOCK_RATIO);
    auto real = std::chrono::steady_clock::now() - stall.real0;
    if (due > real)
        std::this_thread::sleep_for(due - real);
    // One 150-byte frame every frame_every_ms.
    while (stall.next_frame_ms <= now) {
        auto m = frame_of(4000, pattern(150, stall.seq++));
        NetworkTrans_NtripServerHandle(m.get(), &NtripServerInfo, 1);
        stall.next_frame_ms += stall.frame_every_ms;
    }
    if (stall.stop_ms == 0)
        return;
    // What the caster's system took (and acknowledged) since the stop, up to
    // the verdict.
    if (stall.report_ms == 0) {
        size_t unread = stall.caster->source_unread();
        if (unread > stall.unread.load()) {
            stall.unread = unread;
            stall.last_ack_ms = now;
        }
    }
    // The lost connection is followed at once by a new attempt, with no sleep
    // between: the first sleep after it shows the time of the verdict.
    if (stall.report_ms == 0) {
        if (ntrip_server_attempts.load() == stall.attempts_before)
            return;
        stall.report_ms = now;
    }
    if (stall.back_ms == 0) {
        if (isNsTransOk.load() == 0) {
            // The caster answers in real time: let it answer before the
            // server's wait for the reply goes by on the virtual clock.
            ntripsim::Caster *c = stall.caster;
            c->wait([&] { return c->accepted() > stall.accepted_before && c->sources() > stall.sources_before; },
                    10000);
            return;
        }
        stall.back_ms = now;
    }
}

} // namespace

TEST_F(Server, CasterThatStopsTakingDataEndsTheConnection)
{
    struct Row {
        const char *what;
        bool machine_gone;
        uint64_t frame_every_ms; // 150-byte frames
        uint16_t port;
    } rows[] = {
        {"150 B/s, the caster's machine or the link is gone", true, 1000, 2561},
        {"1.5 KB/s, the caster's program stops reading", false, 100, 2562},
    };
    struct Restore {
        ~Restore()
        {
            plat_clock_set_sleep_hook(nullptr);
            stall.on = false;
        }
    } restore;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Options o;
        o.port = r.port;
        o.mounts = {"BASE"};
        o.keep_streams = false;
        Caster caster(o);
        ASSERT_TRUE(caster.start());
        start(server_config(o.port, "srcpw", "BASE"));
        ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000)) << "the caster took the stream";
        // The stream flows on the virtual clock.
        plat_clock_set_virtual(1);
        stall.caster = &caster;
        stall.next_frame_ms = stall.virt0 = plat_monotonic_ms();
        stall.frame_every_ms = r.frame_every_ms;
        stall.real0 = std::chrono::steady_clock::now();
        stall.stop_ms = stall.last_ack_ms = stall.report_ms = stall.back_ms = 0;
        stall.unread = 0;
        stall.on = true;
        plat_clock_set_sleep_hook(stall_hook);
        ASSERT_TRUE(caster.wait([&] { return caster.source_bytes("BASE") >= 750; }, 10000))
            << "five frames reached the caster";

        stall.accepted_before = caster.accepted();
        stall.sources_before = caster.sources();
        stall.attempts_before = ntrip_server_attempts.load();
        if (r.machine_gone)
            caster.cut_sources();
        else
            caster.set_source_reading(false);
        uint64_t stop = plat_monotonic_ms();
        stall.last_ack_ms = stop;
        stall.stop_ms = stop;
        // Until the stall is reported and the server is back, or 40 s of the
        // virtual clock have passed since the caster last took a byte.
        auto done = [] {
            return stall.back_ms != 0 || plat_monotonic_ms() > stall.last_ack_ms + NS_SEND_STALL_MS + 10000;
        };
        ASSERT_TRUE(wait_for(done, 120000)) << "the virtual clock did not move";
        plat_clock_set_sleep_hook(nullptr);
        stall.on = false;
        ASSERT_NE(stall.report_ms.load(), 0u)
            << "no stall reported 40 s after the caster's last acknowledged byte (" << stall.unread.load()
            << " bytes held unread by its system)";
        ASSERT_NE(stall.back_ms.load(), 0u) << "no new connection after the stall";
        uint64_t last = stall.last_ack_ms, report = stall.report_ms, back = stall.back_ms;
        // The rule's 30 s from the last byte taken (a frame comes every
        // frame_every_ms and the loop looks every 100 ms), then at once a new
        // connection.
        EXPECT_GE(report, last + NS_SEND_STALL_MS - r.frame_every_ms);
        EXPECT_LE(report, last + NS_SEND_STALL_MS + r.frame_every_ms + 500);
        EXPECT_LE(back - report, 1000u);
        if (r.machine_gone) {
            EXPECT_LE(back - stop, 120000u) << "within 2 minutes of the stop";
        } else {
            EXPECT_GE(stall.unread.load(), 16384u) << "the caster's system held less than its default buffer";
        }
        printf("[ stall   ] %s: reported %.1f s after the stop (%zu bytes held by the caster's system), "
               "connected again %.1f s later\n",
               r.what, (report - stop) / 1000.0, stall.unread.load(), (back - report) / 1000.0);
        EXPECT_TRUE(caster.refused().empty());
        DestroyNtripServerThread();
        plat_clock_set_virtual(0);
    }
}

TEST_F(Server, SilentCasterTimesOut)
{
    Options o;
    o.port = 2531;
    o.mounts = {"BASE"};
    o.source_silent = true;
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    plat_clock_set_virtual(1);
    start(server_config(o.port, "srcpw", "BASE"));
    // No answer within the time limit: an attempt that failed, then the next.
    ASSERT_TRUE(caster.wait([&] { return caster.accepted() >= 3; }, 10000));
    EXPECT_EQ(isNsTransOk.load(), 0);
}

TEST_F(Server, UnreachableCasterWaitsAMinuteAndReportsToTheCloud)
{
    // Descriptor 0 is not the server's to close.
    int null = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(null, 0), 0);
    close(null);
    struct stat before;
    ASSERT_EQ(fstat(0, &before), 0);

    plat_clock_set_virtual(1);
    Err_Code = STAT_CAP_START_SUCC;
    uint64_t t0 = plat_monotonic_ms();
    int a0 = ntrip_server_attempts;
    start(server_config(2599, "srcpw", "BASE")); // nothing listens
    ASSERT_TRUE(wait_for([&] { return ntrip_server_attempts - a0 >= 2; }, 5000));
    // Two attempts at once, then one after every 60 s wait.
    auto due = [](uint64_t ms) { return 2 + (int)(ms / 60000); };
    int checks = 0;
    while (plat_monotonic_ms() - t0 < 480000 && checks < 200000) {
        int n = ntrip_server_attempts - a0;
        uint64_t t = plat_monotonic_ms() - t0;
        int after = ntrip_server_attempts - a0;
        ASSERT_LE(after, due(t)) << t;
        ASSERT_GE(n, due(t) - 1) << t;
        checks++;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The seventh wait reports -220 to the cloud.
    ASSERT_TRUE(wait_for([] { return Err_Code.load() == ERR_CAP_NOT_INCLUDE; }, 5000));
    DestroyNtripServerThread();
    struct stat after;
    ASSERT_EQ(fstat(0, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
}

TEST_F(Server, LostStreamReconnectsAtOnce)
{
    Options o;
    o.port = 2541;
    o.mounts = {"BASE"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(caster.wait([&] { return caster.sources() == 1; }, 5000));
    caster.drop_all();
    ASSERT_TRUE(caster.wait([&] { return caster.accepted() == 2 && caster.sources() == 1; }, 2000));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 2000));
    Bytes b = pattern(500, 5);
    queue(4000, b);
    ASSERT_TRUE(caster.wait([&] { return caster.source_stream("BASE").size() == 500; }, 3000));
    EXPECT_TRUE(caster.source_stream("BASE") == b);
}

TEST_F(Server, SlowLinkLosesNothing)
{
    Options o;
    o.port = 2551;
    o.mounts = {"BASE"};
    o.receive_buffer = 4096;
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    start(server_config(o.port, "srcpw", "BASE"));
    ASSERT_TRUE(wait_for([] { return isNsTransOk.load() == 1; }, 5000));
    caster.set_source_reading(false);
    Bytes want;
    // Whole frames whenever the ring has room for one (the ring is never
    // lapped) for a second while the caster reads nothing, then it reads again.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1);) {
        pthread_mutex_lock(&NtripServerInfo.mut_NtripServerInfo);
        uint64_t pend = NtripServerInfo.Written - NtripServerInfo.ReadTotal;
        pthread_mutex_unlock(&NtripServerInfo.mut_NtripServerInfo);
        if (pend + 2000 >= NTRIPSERVER_SENDBUFFER_SIZE) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        Bytes b = pattern(2000, (uint8_t)i++);
        queue(4000, b);
        want.insert(want.end(), b.begin(), b.end());
    }
    caster.set_source_reading(true);
    ASSERT_TRUE(caster.wait([&] { return caster.source_stream("BASE").size() >= want.size(); }, 10000));
    EXPECT_TRUE(caster.source_stream("BASE") == want);
    EXPECT_EQ(isNsTransOk.load(), 1);
    EXPECT_EQ(NtripServerInfo.Laps, 0u);
}

TEST(ServerSend, FullSocketIsWaitedFor)
{
    // A socket with a small buffer whose reader starts late and reads slowly.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    Bytes data = pattern(300000, 3), got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        uint8_t buf[1000];
        while (got.size() < data.size()) {
            ssize_t n = read(sv[1], buf, sizeof(buf));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    int w0 = ntrip_server_send_waits;
    EXPECT_EQ(NtripServer_SendAll(sv[0], data.data(), (int)data.size()), 0);
    reader.join();
    EXPECT_GT(ntrip_server_send_waits.load(), w0);
    EXPECT_TRUE(got == data);
    // A peer that is gone is an error, not a wait.
    close(sv[1]);
    EXPECT_EQ(NtripServer_SendAll(sv[0], data.data(), 100000), -1);
    close(sv[0]);
}

// The caster request goes out whole; the log shows it with the password
// masked, and a peer that is gone gives 0 with the warning.
TEST(ServerSend, CasterRequestShownWithoutItsPassword)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string req = "SOURCE s3cr3t /BASE\r\nSource-Agent: NTRIP x/1.0\r\n\r\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_to_caster(req.c_str(), sv[0], (int)req.size()), 1);
    std::string log = testing::internal::GetCapturedStderr();
    char buf[256];
    ssize_t n = read(sv[1], buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), req);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_NE(log.find("Destination caster request:\nSOURCE **** /BASE\r\nSource-Agent: NTRIP x/1.0\r\n"),
              std::string::npos)
        << log;

    close(sv[1]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_to_caster(req.c_str(), sv[0], (int)req.size()), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARNING: could not send full header to Destination caster"), std::string::npos) << log;
    close(sv[0]);
}
