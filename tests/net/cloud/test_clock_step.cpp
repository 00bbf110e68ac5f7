// The program sets the wall clock itself (from the board's time), so its
// timed waits must not follow it. A test may not set the system clock, so it
// shifts what the program reads of it instead: this executable's
// clock_gettime adds wall_shift_s to every wall-clock reading. A wait whose
// deadline was read an hour ahead and then waited for against the true clock
// is exactly a wait over which the clock was stepped back an hour.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "cloud_test_util.h"
#include "net/tcpclient.h"
#include "plat_clock.h"
#include "util/common.h"

static std::atomic<long> wall_shift_s{0};

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    int r = (int)syscall(SYS_clock_gettime, id, ts);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += wall_shift_s.load();
    return r;
}

namespace {

template <class F> bool wait_real(F pred, int ms)
{
    for (int i = 0; i < ms; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// A cloud link of the test's own: its ring, mutex and condition variable.
struct Link {
    CloudLinkCtrl ctl;
    Link()
    {
        memset(&ctl, 0, sizeof(ctl));
        ctl.ClientSocket = -1;
        pthread_mutex_init(&ctl.mut_NetTransInfo, NULL);
        Cond_InitMonotonic(&ctl.cond_recv);
    }
    ~Link()
    {
        pthread_cond_destroy(&ctl.cond_recv);
        pthread_mutex_destroy(&ctl.mut_NetTransInfo);
    }
    void wake()
    {
        pthread_mutex_lock(&ctl.mut_NetTransInfo);
        pthread_cond_broadcast(&ctl.cond_recv);
        pthread_mutex_unlock(&ctl.mut_NetTransInfo);
    }
};

class ClockStep : public testing::Test {
protected:
    void TearDown() override
    {
        wall_shift_s = 0;
        plat_clock_set_virtual(0);
    }
};

} // namespace

// A partial frame waits in the parse thread's assembler; the wall clock steps
// back an hour. The frame is dropped 5 s after its last byte all the same (on
// the program's monotonic clock, virtual here), not an hour later.
TEST_F(ClockStep, PartialCloudFrameDroppedAfterFiveSeconds)
{
    auto link = std::make_unique<Link>();
    auto parser = std::make_unique<CloudParser>();
    plat_clock_set_virtual(1);
    wall_shift_s = 3600; // the clock reads an hour ahead of where it will be
    CloudParser_Reset(parser.get());

    std::mutex mu;
    int passes = 0;
    uint32_t held = 0;
    std::atomic<bool> stop{false};
    std::thread parse([&] {
        while (!stop) {
            Net_MessageHandle_Pass(&link->ctl, parser.get(), 100);
            std::lock_guard<std::mutex> g(mu);
            passes++;
            held = KWB_StreamGathered(&parser->stream);
        }
    });
    auto seen = [&](std::function<bool(int, uint32_t)> pred) {
        return wait_real(
            [&] {
                std::lock_guard<std::mutex> g(mu);
                return pred(passes, held);
            },
            10000);
    };
    struct Join {
        std::atomic<bool> &stop;
        Link &link;
        std::thread &t;
        ~Join()
        {
            stop = true;
            link.wake();
            t.join();
        }
    } join{stop, *link, parse};

    std::vector<uint8_t> f = ref_frame(25, std::string(60, 'x'));
    ASSERT_EQ(Net_ReceiveData_WriteBuf(&link->ctl, f.data(), 30), 30);
    ASSERT_TRUE(seen([](int, uint32_t n) { return n == 30; }))
        << "the parse thread took the 30 bytes";

    // Now the wall clock steps back an hour.
    wall_shift_s = 0;
    plat_clock_advance_ms(CLOUD_FRAME_IDLE_MS - 100);
    int p0;
    {
        std::lock_guard<std::mutex> g(mu);
        p0 = passes;
    }
    ASSERT_TRUE(seen([&](int p, uint32_t) { return p >= p0 + 2; }))
        << "the parse thread did not come back from its 100 ms wait within 10 s";
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(held, 30u) << "dropped before 5 s";
    }
    plat_clock_advance_ms(100);
    EXPECT_TRUE(seen([](int, uint32_t n) { return n == 0; }))
        << "the partial frame was not dropped 5 s after its last byte";
}

// Every timed wait of the program returns when its time is up, whatever the
// wall clock read when it began.
TEST_F(ClockStep, TimedWaitsKeepTheirLength)
{
    auto link = std::make_unique<Link>();
    auto parser = std::make_unique<CloudParser>();
    CloudParser_Reset(parser.get());
    tmsg_buffer *fifo = msg_buffer_init();
    ASSERT_NE(fifo, nullptr);
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c;
    Cond_InitMonotonic(&c);
    struct Row {
        const char *what;
        std::function<void()> wait; // waits 150 ms
        std::function<void()> release;
    } rows[] = {
        {"the cloud parse thread's wait for bytes", [&] { Net_MessageHandle_Pass(&link->ctl, parser.get(), 150); },
         [&] { link->wake(); }},
        {"the message FIFO's wait for a message", [&] { free_tmsg_element(get_msg_from_buffer_timeout(fifo, 150)); },
         [&] { send_msg_to_buffer(fifo, 1, 0, NULL, 0); }},
        {"Cond_WaitMs",
         [&] {
             pthread_mutex_lock(&m);
             Cond_WaitMs(&c, &m, 150);
             pthread_mutex_unlock(&m);
         },
         [&] {
             pthread_mutex_lock(&m);
             pthread_cond_broadcast(&c);
             pthread_mutex_unlock(&m);
         }},
    };
    for (long shift : {3600L, -3600L}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (shift > 0 ? ", clock an hour ahead" : ", clock an hour behind"));
            wall_shift_s = shift;
            std::atomic<bool> done{false};
            auto t0 = std::chrono::steady_clock::now();
            std::thread t([&] {
                r.wait();
                done = true;
            });
            bool in_time = wait_real([&] { return done.load(); }, 10000);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            while (!done) { // release a wait that would last an hour
                r.release();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            t.join();
            EXPECT_TRUE(in_time) << "still waiting after 10 s";
            EXPECT_GE(ms.count(), 140) << "returned early";
        }
    }
    wall_shift_s = 0;
    fifo->dispose(fifo);
    pthread_cond_destroy(&c);
}
