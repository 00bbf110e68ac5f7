// Operation 47 over the board port: the simulated board behind the port's
// pseudo-terminal, the board reader and decoder threads running, the real
// clock. Only the reset pin is reached through the test (the pin and the
// board are not wired together in one process).
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "board/gnss.h"
#include "board/gnssframe.h"
#include "board_peer.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "link_fixture.h"
#include "sandbox_root.h"
#include "update/gnssflash.h"

namespace {

BoardPeer *peer;
void (*port_rate)(int);

// A pseudo-terminal has no line timing: the peer learns the rate when it
// reads, so the bytes written at the old rate are let through first.
void rate_after_drain(int baud)
{
    tcdrain(GNSSUartInfo.fd);
    usleep(20000);
    peer->settle(10);
    port_rate(baud);
}

void pulse_reset()
{
    tcdrain(GNSSUartInfo.fd);
    usleep(20000);
    peer->settle(10);
    peer->with([](SimBoard &b) {
        b.set_reset(true, peer_now_ms());
        b.set_reset(false, peer_now_ms());
        return 0;
    });
}

TEST(GnssFlashLink, OperationPathFlashesOverThePortAndBringsTheLinkBack)
{
    std::string why;
    if (!link_shared_memory(&why))
        GTEST_SKIP() << why;
    link_default_config(OrvaneConfig.para);
    int master = sandbox_pty_at("/dev/ttyHSL1");
    ASSERT_GE(master, 0);
    SimBoardOptions o;
    o.com2_rate = 460800;
    o.serial = "SIM000123";
    peer = new BoardPeer(master, o);
    GNSS_UartInit();
    pthread_t t;
    pthread_create(&t, NULL, GNSS_ReadHandle_Thread, NULL);
    pthread_detach(t);
    pthread_create(&t, NULL, GNSS_MessageHandle_Thread, NULL);
    pthread_detach(t);
    peer->settle();

    mkdir("/usrdata", 0755);
    mkdir("/usrdata/update", 0755);
    std::vector<uint8_t> img(300);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(i * 7 + 1);
    FILE *f = fopen("/usrdata/update/GNSS.bin", "wb");
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
    uint32_t w = 1u << UPDATEOP_GNSS;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &w);
    gnss_flash_io.hw_reset = pulse_reset;
    port_rate = gnss_flash_io.set_rate;
    gnss_flash_io.set_rate = rate_after_drain;

    EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
    EXPECT_EQ(gnss_update_succ, 1);
    img.resize(384, 0);
    EXPECT_EQ(peer->with([](SimBoard &b) { return b.loader_image(); }), img);
    EXPECT_TRUE(peer->with([](SimBoard &b) { return b.loader_crc_ok(); }));
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &w);
    EXPECT_EQ(w, 1u << (UPDATEOP_GNSS + 8));

    // The link is back: both sides at 460,800 and the board has its logs.
    peer->settle();
    struct termios tio;
    ASSERT_EQ(tcgetattr(GNSSUartInfo.fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), (speed_t)B460800);
    EXPECT_EQ(peer->with([](SimBoard &b) { return b.com_rate(2); }), 460800u);
    EXPECT_FALSE(peer->with([](SimBoard &b) { return b.in_loader(); }));
    EXPECT_FALSE(peer->with([](SimBoard &b) { return b.log_table(2); }).empty());
    std::vector<std::string> r = peer->with([](SimBoard &b) { return b.refused(); });
    EXPECT_TRUE(r.empty()) << "the board refused \"" << r[0] << "\"";
    delete peer;
    peer = nullptr;
}

} // namespace
