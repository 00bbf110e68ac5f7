// Shared set-up of the executor tests, run by the sandbox launcher (scratch
// /app, a data card mount point, writable /usr, fresh IPC keys): the three
// segments and the fakes.
#ifndef VINTO_TEST_EXECUTOR_FIXTURE_H
#define VINTO_TEST_EXECUTOR_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "core/device.h"
#include "core/operate.h"
#include "operate_fakes.h"
#include "plat_sim.h"
#include "core/powerdown.h"
#include "powerdown_fakes.h"
#include "core/sharememory.h"
#include "net/netmanage.h"
#include "net/errcode.h"

inline pReceiverConfig Cfg()
{
    return OrvaneConfig.para;
}
inline pReceiverMonitor Mon()
{
    return OrvaneMonitor.para;
}

// The data card as the system sees it: a file system named /dev/mmcblk0 on
// the card's mount point.
inline bool mount_card()
{
    mkdir("/mnt", 0755);
    mkdir("/mnt/mmc", 0755);
    mkdir(EMMC_MOUNT_POINT, 0755);
    return mount(EMMC_DEVICE, EMMC_MOUNT_POINT, "tmpfs", 0, "size=1m") == 0;
}
inline void unmount_card()
{
    while (umount2(EMMC_MOUNT_POINT, MNT_DETACH) == 0) {
    }
}

inline bool in_sandbox()
{
    const char *s = getenv("VINTO_SANDBOX");
    return s != nullptr && strcmp(s, "1") == 0;
}

class ExecutorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!in_sandbox())
            return;
        if (OrvaneConfig.para == nullptr)
            InitShareMemory();
    }
    void SetUp() override
    {
        if (!in_sandbox())
            GTEST_SKIP() << "not running in the sandbox";
        ASSERT_NE(Cfg(), nullptr);
        memset(Cfg(), 0, sizeof(ReceiverConfig));
        memset(Mon(), 0, sizeof(ReceiverMonitor));
        init_semaphore(OrvaneConfig.sem, 1);
        unmount_card();
        plat_sim::reset();
        DevTypeNum = MARLO_DEV;
        IS_Q83 = 0;
        Err_Code = 0;
        set_powerdown_state(0);
        flag_upgrade_finish = 0;
        OperateFake::get().reset();
        OperateFake::get().install();
        PowerdownFake &p = PowerdownFake::get();
        p.shell_result = nullptr;
        p.key_up_at_ms = 0;
        p.halt_after_ms = 60000;
        p.reboot_result = -1;
        p.install();
    }
    void TearDown() override
    {
        OperateFake::uninstall();
        PowerdownFake::uninstall();
        unmount_card();
    }
    // Posts code as any poster does and runs one executor pass.
    void run(int code)
    {
        ASSERT_EQ(PostMonitorOperate((OPERATE_ENTRY)code), 0);
        Orvane_OperateHandle();
    }
    Operate mailbox()
    {
        Operate op;
        GetMonitorOperate(&op);
        return op;
    }
};

#endif
