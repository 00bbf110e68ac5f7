/*
 * Builds the two INS frame types as raw bytes, puts the manager's globals into a known state for
 * each test, and sends frames through a System V message queue. The frame builders only return
 * bytes; feed() queues them and runs one manager pass, which reads the same queue. Board commands
 * written during a pass collect in board_cmds, which SetUp() empties. SetUp() must run before
 * unit() or feed(), because they need the shared segments and the queue.
 */
#include "manager_fixture.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "board/decode.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

std::vector<std::string> board_cmds;

static int record_board(const char *cmd, unsigned int len)
{
    board_cmds.emplace_back(cmd, len);
    return (int)len;
}

static void put(Bytes &b, const void *p, size_t n)
{
    const uint8_t *q = (const uint8_t *)p;
    b.insert(b.end(), q, q + n);
}

// The fields add up to 40 bytes without padding. With the 28-byte header and the 4-byte CRC the
// frame has 72 bytes, so the IMU number sits at byte 28.
Bytes imu_frame(const ImuFields &f, uint16_t week, uint32_t ms)
{
    Bytes body;
    put(body, &f.id, 1);
    put(body, &f.fiq, 4);
    put(body, &f.dt, 8);
    put(body, &f.tag, 8);
    put(body, f.acc, 8);
    put(body, f.gyro, 7);
    put(body, &f.period_ns, 4);
    return enc_binary(INSRTK_ID, body, week, ms);
}

// The body has 126 bytes and the frame 158. pvar and vvar go in as variances, not as sigmas.
Bytes gnss_frame(const GnssFields &f, uint16_t week, uint32_t ms)
{
    Bytes body;
    put(body, &f.fiq, 4);
    put(body, &f.type, 4);
    put(body, &f.dop, 1);
    put(body, &f.sats, 1);
    put(body, &f.hdop, 8);
    put(body, &f.tag, 8);
    put(body, f.pos, 24);
    put(body, f.vel, 24);
    put(body, f.pvar, 24);
    put(body, f.vvar, 24);
    put(body, &f.period_ns, 4);
    return enc_binary(INSRTK_GNSS_ID, body, week, ms);
}

void ManagerTest::SetUp()
{
    std::string why;
    if (!sandbox_enter(&why))
        GTEST_SKIP() << why;
    if (OrvaneMonitor.para == nullptr)
        InitShareMemory();
    plat_clock_set_virtual(1);
    insrtk_board_write = record_board;
    board_cmds.clear();
    stub.clear();
    insrtk_queue_key = 0x7173;
    insrtk_start_sender = 0;
    TiltOutReset();
    ColibReset();
    // Start-up state of the manager.
    memset(&stateOut, 0, sizeof(stateOut));
    memset(&SampleRecord, 0, sizeof(SampleRecord));
    memset(&insrtk_last_imu, 0, sizeof(insrtk_last_imu));
    IMUUsingStat = 0;
    insrtk_mode = LASER;
    INSSRTK_VER = 2;
    testdsad = 0;
    insrtk_frames_dropped = 0;
    INSRTK_DEBUG_SW = 0;
    fd_insrtk = -1;
    ResetSINSLogic = 0;
    InsrtkFrameReset();
    for (const char *p : {POLE_XY_FILE, SPATH_FILE, GYRO_BIAS_FILE, ACC_BIAS_FILE})
        unlink(p);
    // Writes to the shared configuration, so the segments must exist by now.
    unit(2, 0, 0);
    // Without IPC_EXCL a second SetUp() within one test gets the same queue back, and TearDown()
    // removes it once.
    InsrtkMsgID = msgget(insrtk_queue_key, IPC_CREAT | 0600);
    ASSERT_GE(InsrtkMsgID, 0);
}

void ManagerTest::TearDown()
{
    if (InsrtkMsgID >= 0)
        msgctl(InsrtkMsgID, IPC_RMID, nullptr);
    InsrtkMsgID = -1;
}

void ManagerTest::unit(int family, int q83, uint8_t module, int generation, uint32_t rod)
{
    DevTypeNum = (uint32_t)family;
    IS_Q83 = (uint8_t)q83;
    OEM_Version_Flag_g = generation;
    SetReceiverConfigParaToShareMemory(ENTRY_GNSS_MODULE_TYPE, &module);
    InsRTKInfo info = {1, rod};
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
}

void ManagerTest::write_file(const char *path, const void *p, size_t n)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, p, n), (ssize_t)n);
    close(fd);
}

int ManagerTest::feed(const Bytes &b)
{
    InsrtkMsg rec;
    memset(&rec, 0, sizeof(rec));
    rec.insrtktype = 1;
    memcpy(rec.Insrtk_buf, b.data(), b.size() < sizeof(rec.Insrtk_buf) ? b.size() : sizeof(rec.Insrtk_buf));
    // The size counts only the bytes after the type field and stops at 256. IPC_NOWAIT makes a
    // full queue fail the test instead of blocking it.
    EXPECT_EQ(msgsnd(InsrtkMsgID, &rec, b.size() < 256 ? b.size() : 256, IPC_NOWAIT), 0);
    return InsrtkManageOnce();
}
