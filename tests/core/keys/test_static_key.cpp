// The static-recording key against the shared records: record user 1's
// switch, mode and state, and the mailbox posting that never overwrites an
// operation still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/keyled.h"
#include "core/orvane.h"
#include "core/sharememory.h"
#include "../../support/records_suite.h"

class StaticKeyTest : public RecordsSuite {};

TEST_F(StaticKeyTest, PendingOperationSurvivesTheKey)
{
    RecFileConfig rec{};
    ASSERT_EQ(0, GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec));
    rec.RecMode = 1;
    rec.RecDSPara.Switch.Enable = 0;
    ASSERT_EQ(0, SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec));

    // A controller operation waits for the executor.
    ASSERT_EQ(0, SetMonitorOperate(ENTRY_RADIO_OP));
    std::atomic<bool> done{false};
    std::thread key([&] {
        CtrlStaticByKey(true);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Operate op{};
    GetMonitorOperate(&op);
    EXPECT_EQ(ENTRY_RADIO_OP, op.OperateEntry) << "the pending operation is still there";
    EXPECT_EQ(OP_EXE, op.OperateState);
    EXPECT_FALSE(done.load()) << "the key waits for the slot";

    // The executor finishes it; then the key's operation goes in.
    SetMonitorOperateState(OP_COMPLETE);
    key.join();
    GetMonitorOperate(&op);
    EXPECT_EQ(ENTRY_REC1_OP, op.OperateEntry);
    EXPECT_EQ(OP_EXE, op.OperateState);
    ASSERT_EQ(0, GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec));
    EXPECT_EQ(1, rec.RecDSPara.Switch.Enable);
    EXPECT_EQ(MANUAL_REC, rec.RecMode);
    EXPECT_EQ(1, GetReceiverRecUsrState(1));

    SetMonitorOperateState(OP_COMPLETE);
    CtrlStaticByKey(false);
    ASSERT_EQ(0, GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec));
    EXPECT_EQ(0, rec.RecDSPara.Switch.Enable);
    EXPECT_EQ(0, GetReceiverRecUsrState(1));
}
