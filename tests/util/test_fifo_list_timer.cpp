/*
 * Exercises the message FIFO, the linked list and the tick timer. FIFO elements pass from sender
 * to receiver, and whoever takes one out must release it with free_tmsg_element, while dispose
 * frees those still queued. The list tests store small integers in the data pointers, so nothing
 * is dereferenced. The timer tests overwrite the global counter do20_timer and put the old value
 * back at the end, since other tests in the process share it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plat_clock.h"
#include "util/common.h"

// ---------------------------------------------------------------- FIFO

TEST(MsgFifo, KeepsOrderPerProducerWithFourProducers)
{
    tmsg_buffer *buf = msg_buffer_init();
    ASSERT_NE(buf, nullptr);
    const int kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; p++) {
        producers.emplace_back([buf, p] {
            for (int i = 0; i < kPerProducer; i++) {
                char payload[16];
                int n = snprintf(payload, sizeof(payload), "%d:%d", p, i);
                // The producer number travels as msg and the sequence number as ext. The length n
                // + 1 includes the NUL, so the receiver can compare dt as a string.
                buf->sendmsg(buf, p, i, payload, n + 1);
            }
        });
    }
    // next[p] is the sequence number expected from producer p. Producers may interleave freely,
    // but the numbers of one producer must arrive without a gap or swap.
    int next[4] = {0, 0, 0, 0};
    int received = 0;
    while (received < 4 * kPerProducer) {
        tmsg_element *e = buf->get_timeout(buf, 50);
        // A null result only means that nothing arrived within the timeout, so the loop tries
        // again until all 8000 elements are in.
        if (e == nullptr)
            continue;
        // Both bounds are asserted before msg is used as an index into next.
        ASSERT_GE(e->msg, 0);
        ASSERT_LT(e->msg, 4);
        EXPECT_EQ(e->ext, next[e->msg]);
        char expect[16];
        snprintf(expect, sizeof(expect), "%d:%d", e->msg, next[e->msg]);
        EXPECT_STREQ(e->dt, expect);
        next[e->msg]++;
        received++;
        free_tmsg_element(e);
    }
    // Producers use buf until their last sendmsg returns, so they are joined before it is
    // disposed.
    for (auto &t : producers)
        t.join();
    EXPECT_EQ(buf->getnum(buf), 0);
    buf->dispose(buf);
}

TEST(MsgFifo, TimedGetOnEmptyReturnsNullAndQueuedElementAtOnce)
{
    tmsg_buffer *buf = msg_buffer_init();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(buf->get_timeout(buf, 1), nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(500));

    buf->sendmsg(buf, 7, 0, (char *)"x", 1);
    tmsg_element *e = buf->get_timeout(buf, 100000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->msg, 7);
    free_tmsg_element(e);
    buf->dispose(buf);
}

TEST(MsgFifo, PayloadLengthRules)
{
    tmsg_buffer *buf = msg_buffer_init();
    std::vector<char> big(3000, 'a');

    testing::internal::CaptureStdout();
    buf->sendmsg(buf, 1, 0, big.data(), 3000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARNING]  Data is truncated,which must less than 2048!"), std::string::npos);
    // The search restarts one character after the first warning, so a second one anywhere later in
    // the output would be found.
    EXPECT_EQ(out.find("[WARNING]", out.find("[WARNING]") + 1), std::string::npos) << "warned twice";

    buf->sendmsg(buf, 2, 0, nullptr, 100);   // no payload: no length
    testing::internal::CaptureStdout();
    buf->sendmsg(buf, 3, 0, (char *)"abc", -5); // refused
    testing::internal::GetCapturedStdout();
    buf->sendmsgex(buf, 4, 5, 6, 7, (char *)"abc", 3);

    // The queue now holds messages 1, 2 and 4, since the negative length kept 3 out. The 3000-byte
    // payload of message 1 was cut to 2048.
    tmsg_element *e = buf->get(buf, 1);
    EXPECT_EQ(e->dt_len, 2048);
    free_tmsg_element(e);
    e = buf->get(buf, 1);
    EXPECT_EQ(e->msg, 2);
    EXPECT_EQ(e->dt, nullptr);
    EXPECT_EQ(e->dt_len, 0);
    free_tmsg_element(e);
    e = buf->get(buf, 1);
    EXPECT_EQ(e->msg, 4);
    EXPECT_EQ(e->sub0, 6);
    EXPECT_EQ(e->sub1, 7);
    free_tmsg_element(e);
    EXPECT_EQ(buf->getnum(buf), 0);
    buf->dispose(buf);
}

TEST(MsgFifo, ClearKeepsNewestAndDupIsDeep)
{
    tmsg_buffer *buf = msg_buffer_init();
    EXPECT_EQ(buf->clear(buf), nullptr);
    for (int i = 0; i < 3; i++)
        buf->sendmsg(buf, i, 0, (char *)"payload", 8);
    // With 0, 1 and 2 queued, clear drops 0 and 1 and returns 2, which stays in the queue. The
    // FIFO still owns it, so it must not be freed here; a second clear returns the same pointer.
    tmsg_element *kept = buf->clear(buf);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->msg, 2);
    EXPECT_EQ(buf->getnum(buf), 1);
    EXPECT_EQ(buf->clear(buf), kept);

    // get takes the element out of the queue, so from here on it belongs to the test.
    tmsg_element *e = buf->get(buf, 0);
    tmsg_element *copy = dup_msg_element(e);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->dt, e->dt);
    EXPECT_EQ(memcmp(copy->dt, e->dt, 8), 0);
    free_tmsg_element(e);
    copy->dt[0] = 'P'; // still valid after the original is freed
    free_tmsg_element(copy);
    free_tmsg_element(nullptr);

    // Disposing a FIFO with queued elements frees them (checked under ASan).
    for (int i = 0; i < 5; i++)
        buf->sendmsg(buf, i, 0, (char *)"payload", 8);
    buf->dispose(buf);
}

TEST(MsgFifo, NullArgumentsAreReported)
{
    testing::internal::CaptureStdout();
    put_msg_to_buffer(nullptr, nullptr);
    EXPECT_EQ(get_msg_from_buffer(nullptr, 0), nullptr);
    EXPECT_EQ(get_msg_from_buffer_timeout(nullptr, 0), nullptr);
    EXPECT_EQ(dup_msg_element(nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]  buf or elm is NULL"), std::string::npos);
    EXPECT_NE(out.find("[ERROR]  buf is NULL"), std::string::npos);
    EXPECT_NE(out.find("[ERROR]  msg element is NULL!!"), std::string::npos);
    EXPECT_EQ(get_msg_num(nullptr), 0);
}

// ---------------------------------------------------------------- list

static std::vector<intptr_t> list_values(List *l)
{
    std::vector<intptr_t> v;
    for (ListElmt *e = list_head(l); e; e = list_next(e))
        v.push_back((intptr_t)list_data(e));
    return v;
}

// Counts destructor calls. The callback must not free its argument, because the stored data are
// integers cast to pointers.
static int destroyed = 0;
static void count_destroy(void *) { destroyed++; }

TEST(LinkedList, InsertRemoveAndTail)
{
    List l;
    list_init(&l, count_destroy);
    void *data;
    EXPECT_EQ(list_rem_next(&l, nullptr, &data), -1);
    // A null element stands for the position before the head, for inserting and for removing.
    ASSERT_EQ(list_ins_next(&l, nullptr, (void *)1), 0); // [1]
    EXPECT_EQ(list_tail(&l), list_head(&l));
    ASSERT_EQ(list_ins_next(&l, list_tail(&l), (void *)3), 0); // [1 3]
    ASSERT_EQ(list_ins_next(&l, list_head(&l), (void *)2), 0); // [1 2 3]
    ASSERT_EQ(list_ins_next(&l, nullptr, (void *)0), 0);       // [0 1 2 3]
    EXPECT_EQ(list_values(&l), (std::vector<intptr_t>{0, 1, 2, 3}));
    EXPECT_EQ((intptr_t)list_data(list_tail(&l)), 3);

    // Removing the last element makes its predecessor the tail.
    ListElmt *pred = list_next(list_next(list_head(&l)));
    // list_rem_next removes the element after the given one: pred holds 2, so 3 goes and is handed
    // back through data.
    ASSERT_EQ(list_rem_next(&l, pred, &data), 0);
    EXPECT_EQ((intptr_t)data, 3);
    EXPECT_EQ(list_tail(&l), pred);
    EXPECT_EQ(list_rem_next(&l, pred, &data), -1); // no successor
    EXPECT_EQ(list_size(&l), 3);

    // Reset so that only the calls made by list_destroy are counted, one for each of 0, 1 and 2.
    destroyed = 0;
    list_destroy(&l);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list_head(&l), nullptr);
    EXPECT_EQ(list_tail(&l), nullptr);

    list_init(&l, nullptr);
    list_ins_next(&l, nullptr, (void *)9);
    ASSERT_EQ(list_rem_next(&l, nullptr, &data), 0);
    EXPECT_EQ(list_head(&l), nullptr);
    EXPECT_EQ(list_tail(&l), nullptr);
}

// ---------------------------------------------------------------- tick timer

TEST(TickTimer, StatusAcrossWrapAndFromStart)
{
    uint32_t saved = do20_timer.load();

    // A start value of 0 is reserved for a timer that is not running, whatever the limit.
    EXPECT_EQ(TIMER_STATUS(0, 1000), TIMER_STOPPED);

    // A timer taken before the tick thread has run still expires.
    do20_timer.store(100);
    uint32_t t = GET_TIMER(0);
    EXPECT_NE(t, 0u);
    EXPECT_EQ(TIMER_STATUS(t, 300), TIMER_RUNNING);
    for (int i = 0; i < 3; i++)
        Timer_Tick();
    EXPECT_EQ(TIMER_STATUS(t, 300), TIMER_TIMEOUT);

    // Across the 2^32 wrap, for every phase of the counter near the wrap.
    for (uint32_t phase = 0; phase < 400; phase += 37) {
        // Phase 0 starts 251 below 2^32. With steps of 100, three ticks bring the counter to 49,
        // and 49 minus the start is 300 in unsigned 32-bit arithmetic. Later phases shift where
        // within a step the wrap falls.
        do20_timer.store(0xFFFFFFFFu - 250 - phase);
        uint32_t start = GET_TIMER(0);
        ASSERT_NE(start, 0u);
        uint32_t ticks = 0;
        while (TIMER_STATUS(start, 1000) == TIMER_RUNNING) {
            Timer_Tick();
            ASSERT_NE(do20_timer.load(), 0u) << "counter took the reserved value";
            ticks++;
            // Ends the loop if the timer never expires.
            ASSERT_LT(ticks, 20u);
        }
        EXPECT_EQ(TIMER_STATUS(start, 1000), TIMER_TIMEOUT);
        EXPECT_GE(ticks, 9u);
        EXPECT_LE(ticks, 10u);
        EXPECT_GE(GET_TIMER(start), 1000u);
        EXPECT_LT(GET_TIMER(start), 1200u);
    }
    do20_timer.store(saved);
}

TEST(TickTimer, CountsFromTheMonotonicClockWhenPassesRunLate)
{
    uint32_t saved = do20_timer.load();
    // Time now moves only through plat_clock_advance_ms, so the test needs no sleeping and gives
    // exact values.
    plat_clock_set_virtual(1);
    const uint64_t start = plat_monotonic_ms();
    EXPECT_EQ(Timer_Count_Pass(start), 100u);
    EXPECT_EQ(do20_timer.load(), 100u);
    // Passes that wake late (a busy machine): the counter keeps the clock's time.
    uint32_t t = GET_TIMER(0);
    const struct {
        uint64_t late_ms;   // time the pass ran after the previous one
        uint32_t counter;   // counter afterwards
        uint32_t next_wait; // milliseconds to the next step
    } passes[] = {{100, 200, 100}, {370, 500, 30}, {30, 600, 100}, {1000, 1600, 100}, {99, 1600, 1}};
    for (const auto &p : passes) {
        plat_clock_advance_ms(p.late_ms);
        EXPECT_EQ(Timer_Count_Pass(start), p.next_wait);
        EXPECT_EQ(do20_timer.load(), p.counter);
    }
    // t was taken at counter 100, so 1600 - 100 = 1500, which already counts as a timeout at a
    // limit of 1500.
    EXPECT_EQ(GET_TIMER(t), 1500u);
    EXPECT_EQ(TIMER_STATUS(t, 1500), TIMER_TIMEOUT);

    plat_clock_set_virtual(0);
    do20_timer.store(saved);
}
