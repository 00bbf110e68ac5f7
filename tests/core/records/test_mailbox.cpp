// The operation mailbox: posting waits while an operation is pending, and
// posters racing each other never lose an operation.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "records_fixture.h"

namespace {
pReceiverMonitor M(uint8_t *raw) { return (pReceiverMonitor)raw; }

// One run of the executor's mailbox steps: take the pending code, clear it and
// leave the result state.
int run_pending(std::vector<int> *ran)
{
    // Returns 1 when an operation was taken and 0 when none was ready, so the tests use it both as
    // a single step and as a poll.
    Operate op;
    if (GetMonitorOperate(&op) != 0 || op.OperateState != OP_EXE)
        return 0;
    // Once the state is no longer OP_EXE a waiting poster can go on, so the code is saved before
    // the mailbox is cleared.
    ran->push_back(op.OperateEntry);
    ClearMonitorOperate();
    SetMonitorOperateState(OP_COMPLETE);
    return 1;
}
} // namespace

TEST_F(RecordsTest, MailboxAccessors)
{
    ASSERT_EQ(SetMonitorOperate(ENTRY_WMODE_OP), 0);
    EXPECT_EQ(M(mon)->op.OperateEntry, 12);
    EXPECT_EQ(M(mon)->op.OperateState, 2);
    EXPECT_EQ(GetMonitorOperateState(), OP_EXE);
    uint8_t b = 0;
    ASSERT_EQ(GetMonitorParaFromShareMemory(ENTRY_OP_TYPE, &b), 0);
    EXPECT_EQ(b, 12);
    ASSERT_EQ(ClearMonitorOperate(), 0);
    ASSERT_EQ(SetMonitorOperateState((OPERATE_STATE)-1), 0);
    EXPECT_EQ(M(mon)->op.OperateEntry, 0);
    EXPECT_EQ((int)GetMonitorOperateState(), -1); // sign-extended
    Operate op;
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateState, -1);
    EXPECT_EQ(GetMonitorOperate(nullptr), -1);
    // Read codes 49 and 50 cannot be written.
    uint8_t v = 9;
    // Both writes report success although they are ignored, so the return value does not tell a
    // caller that nothing was stored.
    EXPECT_EQ(SetMonitorParaToShareMemory(ENTRY_OP_TYPE, &v), 0);
    EXPECT_EQ(SetMonitorParaToShareMemory(ENTRY_OP_STATE, &v), 0);
    EXPECT_EQ(M(mon)->op.OperateEntry, 0);
}

TEST_F(RecordsTest, PosterWaitsWhileAnOperationIsPending)
{
    // Filled directly before the thread starts, so the poster is certain to find an operation
    // pending.
    M(mon)->op.OperateEntry = ENTRY_REC1_OP;
    M(mon)->op.OperateState = OP_EXE;
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        PostMonitorOperate(ENTRY_NC_OP);
        posted = true;
    });
    // Long enough for the poster to reach its wait; one that did not wait would have set posted by
    // now.
    usleep(100 * 1000);
    EXPECT_FALSE(posted.load());
    Operate op;
    GetMonitorOperate(&op);
    EXPECT_EQ(op.OperateEntry, ENTRY_REC1_OP) << "the pending operation was replaced";

    std::vector<int> ran;
    ASSERT_EQ(run_pending(&ran), 1);
    poster.join();
    EXPECT_TRUE(posted.load());
    GetMonitorOperate(&op);
    EXPECT_EQ(op.OperateEntry, ENTRY_NC_OP);
    EXPECT_EQ(op.OperateState, OP_EXE);
    ASSERT_EQ(run_pending(&ran), 1);
    EXPECT_EQ(ran, (std::vector<int>{ENTRY_REC1_OP, ENTRY_NC_OP}));
}

TEST_F(RecordsTest, RacingPostersLoseNothing)
{
    // The threads share out codes 1 to 24 without overlap: thread 2, for example, posts 13 to 18.
    const int posters = 4, each = 6;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; p++) {
        threads.emplace_back([p, &done] {
            for (int i = 0; i < each; i++)
                PostMonitorOperate((OPERATE_ENTRY)(1 + p * each + i));
            done++;
        });
    }
    std::vector<int> ran;
    // A poster raises done only after its last post, so done is read before the state: once all
    // four are counted, a state other than OP_EXE means nothing is left. The spin limit bounds the
    // loop.
    for (int spins = 0; spins < 20000 && (done.load() < posters || GetMonitorOperateState() == OP_EXE);
         spins++) {
        if (!run_pending(&ran))
            usleep(500);
    }
    for (auto &t : threads)
        t.join();
    run_pending(&ran);
    std::multiset<int> got(ran.begin(), ran.end());
    // Twenty-four runs with each code counted once rule out a lost operation as well as one that
    // ran twice.
    ASSERT_EQ(ran.size(), (size_t)(posters * each));
    for (int code = 1; code <= posters * each; code++)
        EXPECT_EQ(got.count(code), 1u) << "operation " << code;
}
