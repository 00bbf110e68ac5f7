// Shared set-up of the controller-link tests: a private root with its own /dev
// and IPC keys, the three segments, and a view of what the link queues for the
// controller.
#ifndef VINTO_TEST_BT_FIXTURE_H
#define VINTO_TEST_BT_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "controller/bluetooth.h"
#include "controller/btcmd.h"
#include "controller/btreply.h"
#include "board/decode.h"
#include "core/device.h"
#include "board/gnssframe.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "core/sharememory.h"

typedef std::vector<uint8_t> Bytes;

// CRC-32 computed bit by bit, independently of the program's table.
inline uint32_t ref_crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Checks a receiver frame: sync, header length, id, payload length, CRC.
inline void expect_receiver_frame(const Bytes &f, uint16_t id, size_t payload_len)
{
    ASSERT_EQ(f.size(), payload_len + 32);
    EXPECT_EQ(f[0], 0xAA);
    EXPECT_EQ(f[1], 0x44);
    EXPECT_EQ(f[2], 0x12);
    EXPECT_EQ(f[3], 28);
    EXPECT_EQ(f[4] | f[5] << 8, id);
    EXPECT_EQ((size_t)(f[8] | f[9] << 8), payload_len);
    uint32_t crc = f[f.size() - 4] | f[f.size() - 3] << 8 | f[f.size() - 2] << 16 | (uint32_t)f[f.size() - 1] << 24;
    EXPECT_EQ(crc, ref_crc32(f.data(), f.size() - 4));
}

// Pieces queued for the sender thread, each as it was queued.
inline std::vector<Bytes> drain_pieces()
{
    std::vector<Bytes> out;
    tmsg_buffer *q = bt_msg_queue.load();
    if (q == nullptr)
        return out;
    while (q->getnum(q) > 0) {
        tmsg_element *e = q->get_timeout(q, 0);
        if (e == nullptr)
            break;
        out.emplace_back((uint8_t *)e->dt, (uint8_t *)e->dt + e->dt_len);
        free_tmsg_element(e);
    }
    return out;
}

inline Bytes drain_bytes()
{
    Bytes all;
    for (const Bytes &p : drain_pieces())
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline void set_text(uint8_t entry, const char *text, size_t width)
{
    std::vector<char> buf(width, 0);
    strncpy(buf.data(), text, width - 1);
    SetReceiverConfigParaToShareMemory(entry, buf.data());
}

class BtTest : public ::testing::Test {
protected:
    // Inside the sandbox launcher (private /dev, IPC keys and scratch
    // directories), or in a private root of our own.
    static bool inside()
    {
        static int state = -1;
        if (state < 0) {
            const char *sbx = getenv("VINTO_SANDBOX");
            std::string why;
            state = (sbx != nullptr && strcmp(sbx, "1") == 0) || sandbox_enter(&why);
        }
        return state == 1;
    }
    static void SetUpTestSuite()
    {
        if (inside() && OrvaneConfig.para == nullptr)
            InitShareMemory();
    }
    void SetUp() override
    {
        if (!inside())
            GTEST_SKIP() << "needs the sandbox launcher";
        plat_clock_set_virtual(1);
        if (bt_msg_queue.load() == nullptr)
            bt_msg_queue = msg_buffer_init();
        drain_pieces();
        bt.is_connect_kw5820 = 1;
        bt.flag_bt_debug = 0;
        DO20_upflag_bt = 0;
        DevTypeNum = MARLO_DEV;
        memset(&Dev_Info, 0, sizeof(Dev_Info));
        OEM_Version_Flag_g = 0;
        BtLineReader_Reset();
        status_events_reset();
        reply_caches_reset();
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneGNSS.para, 0, sizeof(*OrvaneGNSS.para));
        set_text(ENTRY_SN, "1234567890123", 15);
        set_text(ENTRY_HWV, "Q71E2", 9);
    }
    void TearDown() override
    {
        drain_pieces();
        plat_clock_set_virtual(0);
    }
};

#endif
