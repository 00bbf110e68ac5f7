// What the INS manager relies on in the receiver core, the board decoder and the
// controller link, checked against values computed another way.
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <time.h>

#include "board/gnssframe.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "core/uart.h"
#include "manager_fixture.h"
#include "tilt/insrtk.h"
#include "util/common.h"

TEST_F(ManagerTest, ServicesTheManagerUses)
{
    // CRC-32 of board frames: reflected 0xEDB88320, start 0, no final inversion.
    const uint8_t msg[] = "123456789";
    EXPECT_EQ(CalCRC(msg, 9), enc_crc32(msg, 9));
    Bytes f = imu_frame(ImuFields());
    uint32_t stored;
    memcpy(&stored, &f[68], 4);
    EXPECT_EQ(CalCRC(f.data(), 68), stored);

    EXPECT_EQ(Write_Msg_To_Uart(nullptr, "x", 1), -1);

    static UartInfo u;
    u.w_index = 5;
    u.r_index = RBUF_MAX_LEN - 3;
    EXPECT_EQ(get_r_buff_len(&u), 8u); // across the wrap of the 1 MiB ring

    // Millisecond of the GPS week from the system clock, with the leap seconds.
    time_t now = time(nullptr);
    long long gps_s = (long long)now - 315964800LL + 18;
    long long want = (gps_s % 604800) * 1000;
    long long got = GetTimestamp_gps_week_ms();
    EXPECT_LE(std::llabs(got - want), 2000) << got << " " << want;

    uint16_t week = 0;
    ASSERT_EQ(UTC2GPS(2026, 12, 17, &week), 0);
    EXPECT_EQ(week, (uint16_t)((20804 - 3657) / 7)); // days since 1970 minus those to 1980-01-06
    EXPECT_EQ(UTC2GPS(1980, 1, 5, &week), -1);

    char line[] = "set insrtk polexy 0.02 0";
    char *words[8] = {nullptr};
    int n = 0;
    split(line, " ", words, &n);
    ASSERT_EQ(n, 5);
    EXPECT_STREQ(words[2], "polexy");
    EXPECT_STREQ(words[4], "0");

    // 2 when the command ran and ended well, 0 otherwise.
    EXPECT_EQ(SystemCallExe("touch /tmp/insrtk_probe"), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SystemCallExe("false"), 0);
    testing::internal::GetCapturedStdout();
    struct stat st;
    EXPECT_EQ(stat("/tmp/insrtk_probe", &st), 0);
}

TEST_F(ManagerTest, BoardDecoderQueuesOnlyOnceTheLibraryIsReady)
{
    GnssConsumers saved = gnss_consumers;
    gnss_consumers.to_controller = [](uint8_t *, int len) { return len; };
    Bytes f = imu_frame(ImuFields());
    InsrtkMsg rec;
    for (int ready : {0, 1}) {
        SCOPED_TRACE(ready);
        InsRTKInit_ok = (uint8_t)ready;
        GNSS_Decoder_Reset();
        GNSS_Decode_Bytes(f.data(), (int)f.size());
        ssize_t got = msgrcv(InsrtkMsgID, &rec, sizeof(rec.Insrtk_buf), 0, IPC_NOWAIT);
        if (ready) {
            ASSERT_EQ(got, 72);
            EXPECT_EQ(rec.insrtktype, 1);
            EXPECT_EQ(memcmp(rec.Insrtk_buf, f.data(), 72), 0);
        } else {
            EXPECT_EQ(got, -1);
        }
    }
    gnss_consumers = saved;
}
