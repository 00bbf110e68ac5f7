// The NTRIP client against the loopback caster peer: the request on the wire,
// every reply form the protocol allows, corrections to the board in order, the
// GGA upload, refusals with their back-off, silence, and its start and stop.
#include "caster.h"
#include "client_fixture.h"
#include "plat_clock.h"

using ntripsim::Bytes;
using ntripsim::Caster;
using ntripsim::Options;

#include <algorithm>

namespace {

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 131 + seed + (i >> 8));
    return b;
}

std::string str(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

} // namespace

TEST_F(ClientTest, RequestOnTheWire)
{
    struct {
        const char *user, *pwd;
        std::string auth;
    } cases[] = {{"", "", ""}, {"user", "pass", "Authorization: Basic dXNlcjpwYXNz\r\n"}};
    uint16_t port = 2201;
    for (auto &c : cases) {
        Options o;
        o.port = port;
        o.user = c.user;
        o.password = c.pwd;
        Caster caster(o);
        ASSERT_TRUE(caster.start());
        configure(port, "MNT", c.user, c.pwd);
        start();
        ASSERT_TRUE(caster.wait([&] { return caster.clients() == 1; }, 5000));
        std::string want = "GET /MNT HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(NtripClient_Agent()) +
                           "\r\nConnection: close\r\n" + c.auth + "\r\n";
        ASSERT_EQ(caster.requests().size(), 1u);
        EXPECT_EQ(caster.requests()[0], want);
        EXPECT_TRUE(caster.refused().empty());
        DestroyNtripClientThread();
        port++;
    }
}

TEST_F(ClientTest, EveryReplyFormCarriesCorrectionsInOrder)
{
    struct Case {
        const char *name;
        Options::Reply reply;
        bool ext, split;
        size_t with_header;
    } cases[] = {
        {"ntrip1", Options::NTRIP1, false, false, 0},
        {"ntrip1 header and data in one read", Options::NTRIP1, false, false, 77},
        {"ntrip1 header split across reads", Options::NTRIP1, false, true, 0},
        {"http plain", Options::HTTP_PLAIN, false, false, 0},
        {"http plain split", Options::HTTP_PLAIN, false, true, 0},
        {"http plain, data with header", Options::HTTP_PLAIN, false, false, 40},
        {"chunked", Options::HTTP_CHUNKED, false, false, 0},
        {"chunked with extension", Options::HTTP_CHUNKED, true, false, 0},
        {"chunked, data with header", Options::HTTP_CHUNKED, false, false, 23},
        {"chunked split", Options::HTTP_CHUNKED, false, true, 0},
    };
    uint16_t port = 2210;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Options o;
        o.port = port++;
        o.user = "u";
        o.password = "p";
        o.reply = c.reply;
        o.chunk_extension = c.ext;
        o.split_header = c.split;
        o.with_header = pattern(c.with_header, 3);
        Caster caster(o);
        ASSERT_TRUE(caster.start());
        configure(o.port, "MNT", "u", "p");
        start();
        ASSERT_TRUE(caster.wait([&] { return caster.clients() == 1; }, 5000));
        // GGA after the header, before any correction.
        ASSERT_TRUE(caster.wait([&] { return caster.client_uploads().find("$GPGGA") != std::string::npos; }, 3000));
        std::string want = str(o.with_header);
        for (size_t n : {1, 55, 110, 111, 998, 999, 1000, 3000}) {
            Bytes b = pattern(n, (uint8_t)n);
            caster.feed("MNT", b);
            want += str(b);
        }
        ASSERT_TRUE(wait_for([&] { return board.payloads() == want; }, 5000))
            << board.payloads().size() << " of " << want.size();
        int frames = 0, bad = 0;
        board.payloads(&frames, &bad);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(isNcTransOk.load(), NTRIP_CONNECT_SUCCESS);
        EXPECT_TRUE(caster.refused().empty());
        // GGA once after the header, not after every block.
        std::string up = caster.client_uploads();
        size_t count = 0;
        for (size_t at = up.find("$GPGGA"); at != std::string::npos; at = up.find("$GPGGA", at + 1))
            count++;
        EXPECT_EQ(count, 1u);
    }
}

TEST_F(ClientTest, FramingOfOneBlock)
{
    struct {
        int len, frames;
        int last;
    } cases[] = {{110, 3, 0}, {111, 3, 1}, {0, 1, 0}, {54, 1, 54}, {55, 2, 0}};
    for (auto &c : cases) {
        TearDown();
        SetUp();
        Bytes b = pattern((size_t)c.len, 9);
        ASSERT_GT(package_cors_send((const char *)b.data(), c.len), 0);
        int frames = 0, bad = 0;
        ASSERT_TRUE(wait_for([&] { return (int)board.seen().size() == c.len + 9 * c.frames; }, 2000));
        EXPECT_EQ(board.payloads(&frames, &bad), str(b));
        EXPECT_EQ(frames, c.frames) << c.len;
        EXPECT_EQ(bad, 0);
        EXPECT_EQ((uint8_t)board.seen()[board.seen().size() - 9 - (size_t)c.last + 5], c.last);
    }
    // A closed port is a failure, not silence.
    board.close_port();
    EXPECT_LT(package_cors_send("abc", 3), 0);
}

namespace {

// Each wait of the client thread, with the attempt it belongs to and the state
// the client shows during it.
struct ClientWait {
    uint64_t at_ms; // clock-seam time when the wait began
    int attempt, fd, state, err;
};
std::mutex client_waits_mu;
std::vector<ClientWait> client_waits;
pthread_t client_waits_test_thread;

// On the virtual clock the client's wait for a reply is a sleep that returns at
// once, so virtual time would run while the caster thread waits to be
// scheduled. This hook holds the client until the reply (or the close) is
// there, so virtual time runs only where the client waits by its own rules.
void record_client_wait(uint64_t)
{
    if (pthread_equal(pthread_self(), client_waits_test_thread))
        return;
    int fd = sockfd.load();
    if (fd > 0) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 5000);
    }
    std::lock_guard<std::mutex> g(client_waits_mu);
    client_waits.push_back({plat_monotonic_ms(), ntrip_client_attempts.load(), fd, isNcTransOk.load(), Err_Code.load()});
}

std::vector<ClientWait> client_waits_copy()
{
    std::lock_guard<std::mutex> g(client_waits_mu);
    return client_waits;
}

void clear_client_waits()
{
    std::lock_guard<std::mutex> g(client_waits_mu);
    client_waits.clear();
}

// The client's waits recorded on the virtual clock for the scope's life.
struct RecordingWaits {
    RecordingWaits()
    {
        client_waits_test_thread = pthread_self();
        plat_clock_set_virtual(1);
        plat_clock_set_sleep_hook(record_client_wait);
    }
    ~RecordingWaits()
    {
        plat_clock_set_sleep_hook(nullptr);
        plat_clock_set_virtual(0);
    }
};

} // namespace

TEST_F(ClientTest, RefusalsBackOff)
{
    struct {
        const char *name;
        Options o;
        int isnc, err;
    } cases[3];
    cases[0].name = "wrong password";
    cases[0].o.user = "u";
    cases[0].o.password = "right";
    cases[0].o.reply = Options::HTTP_PLAIN;
    cases[0].isnc = NTRIP_PASSWORD_ERR;
    cases[0].err = ERR_AUTH_FAIL;
    cases[1].name = "no gnss/data";
    cases[1].o.reply = Options::HTTP_PLAIN;
    cases[1].o.no_content_type = true;
    cases[1].isnc = NTRIP_CONNECTING;
    cases[1].err = 0;
    cases[2].name = "unknown mount";
    cases[2].isnc = NTRIP_PASSWORD_ERR;
    cases[2].err = ERR_AUTH_FAIL;
    RecordingWaits recording;
    uint16_t port = 2230;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        clear_client_waits();
        c.o.port = port++;
        Caster caster(c.o);
        ASSERT_TRUE(caster.start());
        configure(c.o.port, c.name[0] == 'u' ? "NOSUCH" : "MNT", "u", "wrong");
        int a0 = ntrip_client_attempts;
        start();
        // Three refused attempts and their back-offs: the fourth has begun.
        ASSERT_TRUE(wait_for([&] {
            std::vector<ClientWait> w = client_waits_copy();
            return !w.empty() && w.back().attempt - a0 >= 4;
        }, 8000));
        DestroyNtripClientThread();
        EXPECT_GE(caster.accepted(), 3);
        std::vector<ClientWait> w = client_waits_copy();
        uint64_t t[3];
        for (int k = 0; k < 3; k++) {
            auto first = std::find_if(w.begin(), w.end(), [&](const ClientWait &x) { return x.attempt - a0 == k + 1; });
            ASSERT_NE(first, w.end()) << k;
            t[k] = first->at_ms;
            // Between this refusal and the next attempt, the refusal's state.
            int backoff = 0;
            for (const ClientWait &x : w) {
                if (x.attempt - a0 != k + 1 || x.fd > 0)
                    continue;
                backoff++;
                EXPECT_EQ(x.state, c.isnc) << k;
                EXPECT_EQ(x.err, c.err) << k;
            }
            EXPECT_GT(backoff, 0) << k;
        }
        // Attempts 1 s, then 2 s apart.
        EXPECT_GE(t[1] - t[0], 1000u);
        EXPECT_LT(t[1] - t[0], 1500u);
        EXPECT_GE(t[2] - t[1], 2000u);
        EXPECT_LT(t[2] - t[1], 2500u);
        EXPECT_EQ(board.seen(), "");
    }
}

TEST_F(ClientTest, ShortLivedConnectionsBackOff)
{
    // A caster that ends every connection soon after some corrections: closed
    // after 3,000 bytes, or a broken chunk line after them. Each such
    // connection is a failure: attempts 1, 2, 4, 8 s apart; what did arrive
    // reaches the board whole.
    struct {
        const char *name;
        Options::Reply reply;
        bool close, bad_chunk;
    } cases[] = {
        {"closed after 3000 bytes", Options::NTRIP1, true, false},
        {"bad chunk line after 3000 bytes", Options::HTTP_CHUNKED, false, true},
    };
    RecordingWaits recording;
    uint16_t port = 2236;
    const Bytes data = pattern(3000, 21);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        clear_client_waits();
        Options o;
        o.port = port++;
        o.reply = c.reply;
        o.with_header = data;
        o.close_after_with_header = c.close;
        o.bad_chunk_after_with_header = c.bad_chunk;
        Caster caster(o);
        ASSERT_TRUE(caster.start());
        configure(o.port, "MNT");
        int a0 = ntrip_client_attempts;
        start();
        ASSERT_TRUE(wait_for([&] {
            std::vector<ClientWait> w = client_waits_copy();
            return !w.empty() && w.back().attempt - a0 >= 5;
        }, 10000));
        DestroyNtripClientThread();
        std::vector<ClientWait> w = client_waits_copy();
        uint64_t t[5];
        for (int k = 0; k < 5; k++) {
            auto first = std::find_if(w.begin(), w.end(), [&](const ClientWait &x) { return x.attempt - a0 == k + 1; });
            ASSERT_NE(first, w.end()) << k;
            t[k] = first->at_ms;
        }
        for (int k = 0; k < 4; k++) {
            EXPECT_GE(t[k + 1] - t[k], 1000u << k) << k;
            EXPECT_LT(t[k + 1] - t[k], (1000u << k) + 500) << k;
        }
        // Every connection's 3,000 bytes, whole and in order (the last one
        // may have been cut by the stop).
        ASSERT_TRUE(wait_for([&] { return board.payloads().size() >= 4 * data.size(); }, 3000));
        int frames = 0, bad = 0;
        std::string got = board.payloads(&frames, &bad);
        for (size_t at = 0; at < got.size(); at += data.size())
            EXPECT_EQ(got.substr(at, data.size()), str(data).substr(0, got.size() - at)) << at;
        EXPECT_EQ(bad, 0);
        EXPECT_TRUE(caster.refused().empty());
    }
}

TEST_F(ClientTest, LongRunningStreamReconnectsAtOnce)
{
    // A stream that carried corrections for more than ten seconds and then
    // ends is taken up again at once.
    Options o;
    o.port = 2238;
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    RecordingWaits recording;
    configure(o.port, "MNT");
    start();
    ASSERT_TRUE(caster.wait([&] { return caster.clients() == 1; }, 5000));
    caster.feed("MNT", pattern(100, 1));
    ASSERT_TRUE(wait_for([&] { return board.payloads().size() == 100; }, 3000));
    plat_clock_advance_ms(NTRIP_STABLE_MS);
    caster.feed("MNT", pattern(100, 2));
    ASSERT_TRUE(wait_for([&] { return board.payloads().size() == 200; }, 3000));
    uint64_t t0 = plat_monotonic_ms();
    caster.drop_all();
    ASSERT_TRUE(caster.wait([&] { return caster.accepted() == 2 && caster.clients() == 1; }, 5000));
    EXPECT_LT(plat_monotonic_ms() - t0, (uint64_t)NTRIP_BACKOFF_FIRST_MS);
    caster.stop(); // the client is not held in the hook's wait for data
    DestroyNtripClientThread();
}

TEST_F(ClientTest, UnreachableCasterBacksOffToAMinute)
{
    plat_clock_set_virtual(1);
    configure(2299, "MNT"); // nothing listens
    uint64_t t0 = plat_monotonic_ms();
    int a0 = ntrip_client_attempts;
    start();
    // Attempts at 0, 1, 3, 7, 15, 31, 63, 123 s, then every 60 s.
    auto due = [](uint64_t ms) {
        int n = 0;
        for (uint64_t at = 0, wait = 1000; at <= ms; at += wait, wait = wait * 2 > 60000 ? 60000 : wait * 2)
            n++;
        return n;
    };
    int checks = 0;
    while (plat_monotonic_ms() - t0 < 400000 && checks < 200000) {
        // The attempt is counted just after its wait ends: one behind at most.
        // The count is read between two clock reads, which bound the time it
        // was read at however long this thread is held between the reads.
        uint64_t before = plat_monotonic_ms() - t0;
        int n = ntrip_client_attempts - a0;
        uint64_t t = plat_monotonic_ms() - t0;
        ASSERT_LE(n, due(t) + 0) << t;
        ASSERT_GE(n, due(before) - 1) << before;
        checks++;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_GE(ntrip_client_attempts - a0, 12);
    EXPECT_EQ(Err_Code.load(), ERR_CAP_SYSTEM_ERROR);
    DestroyNtripClientThread();
    plat_clock_set_virtual(0);
}

TEST_F(ClientTest, SilenceAsksForAReconnection)
{
    Options o;
    o.port = 2240;
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    configure(o.port, "MNT");
    start();
    ASSERT_TRUE(caster.wait([&] { return caster.clients() == 1; }, 5000));
    // Silence is counted on the virtual clock only once the reply header and a
    // first correction are in: on a loaded machine the header can come later
    // than a whole virtual time-out, and taking it sets the state again.
    caster.feed("MNT", pattern(10, 3));
    ASSERT_TRUE(wait_for([&] { return isNcTransOk.load() == NTRIP_CONNECT_SUCCESS; }, 5000));
    plat_clock_set_virtual(1);
    // A bound, not a time: 2,500 silent polls yield the processor once each.
    ASSERT_TRUE(wait_for([&] { return flag_reconnect_ntrip_client.load() == 1; }, 120000));
    EXPECT_EQ(isNcTransOk.load(), NTRIP_TIMEOUT);
    plat_clock_set_virtual(0);
}

TEST_F(ClientTest, StopRestartAndCasterRestart)
{
    Options o;
    o.port = 2250;
    auto caster = std::make_unique<Caster>(o);
    ASSERT_TRUE(caster->start());
    configure(o.port, "MNT");
    int fds = open_fds();
    start();
    ASSERT_TRUE(caster->wait([&] { return caster->clients() == 1; }, 5000));
    // Stopped, then started again.
    DestroyNtripClientThread();
    EXPECT_FALSE(NetThread_Running(&NtripClient_Thread));
    NtripClientConfig nc;
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    EXPECT_EQ(nc.ClientEnable, 0);
    EXPECT_TRUE(caster->wait([&] { return caster->clients() == 0; }, 2000));
    EXPECT_EQ(open_fds(), fds);
    configure(o.port, "MNT");
    start();
    ASSERT_TRUE(caster->wait([&] { return caster->clients() == 1; }, 5000));
    caster->feed("MNT", pattern(100, 1));
    ASSERT_TRUE(wait_for([&] { return board.payloads().size() == 100; }, 3000));

    // The caster goes away and comes back: the client is there again within
    // its back-off, with no descriptor left behind.
    caster.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    caster = std::make_unique<Caster>(o);
    ASSERT_TRUE(caster->start());
    ASSERT_TRUE(caster->wait([&] { return caster->clients() == 1; }, 6000));
    caster->feed("MNT", pattern(200, 2));
    ASSERT_TRUE(wait_for([&] { return board.payloads().size() == 300; }, 3000));
    EXPECT_EQ(board.payloads(), str(pattern(100, 1)) + str(pattern(200, 2)));
    DestroyNtripClientThread();
    EXPECT_TRUE(caster->wait([&] { return caster->clients() == 0; }, 2000));
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(ClientTest, SourceTableFromThePeer)
{
    Options o;
    o.port = 2260;
    o.mounts = {"ALPHA", "BETA"};
    Caster caster(o);
    ASSERT_TRUE(caster.start());
    configure(o.port, "%ALPHA");
    start();
    ASSERT_TRUE(wait_for([&] {
        NtripClientConfig nc;
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        return nc.ClientEnable == 0;
    }, 5000));
    EXPECT_EQ(std::string(msg318.sourcelist), "STR;ALPHA\r\nSTR;BETA\r\n");
    char table[NTRIP_SOURCE_ROWS][NTRIP_SOURCE_ROW_L];
    GetMonitorParaFromShareMemory(ENTRY_NST, table);
    EXPECT_STREQ(table[0], "ALPHA/RTCM 3.2/GPS+GLO/SIM/");
    EXPECT_STREQ(table[1], "BETA/RTCM 3.2/GPS+GLO/SIM/");
    EXPECT_EQ(caster.requests()[0].compare(0, 16, "GET / HTTP/1.1\r\n"), 0);
    EXPECT_TRUE(caster.refused().empty());
}
