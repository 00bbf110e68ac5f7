// The board port's rate change against the simulated board on /dev/ttyHSL1.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "board_peer.h"
#include "board/gnss.h"
#include "sandbox_root.h"
#include "core/uart.h"

namespace {

TEST(BoardRate, EndsAt460800BothSidesFromEveryPowerUpRate)
{
    const char *sb = getenv("VINTO_SANDBOX");
    if (sb == nullptr || strcmp(sb, "1") != 0)
        GTEST_SKIP() << "not running in the sandbox";
    int master = sandbox_pty_at("/dev/ttyHSL1");
    ASSERT_GE(master, 0);
    SimBoardOptions opt;
    BoardPeer peer(master, opt);
    Init_UartInfo(&GNSSUartInfo);
    // Each pass gives the board a different starting rate, then checks both ends separately: the
    // terminal's speed through tcgetattr and the board's own com2 rate.
    for (uint32_t rate : {115200u, 460800u, 921600u}) {
        opt.com2_rate = rate;
        peer.replace(opt);
        ASSERT_EQ(GNSS_InitUartPort(2), 0);
        struct termios t;
        ASSERT_EQ(tcgetattr(GNSSUartInfo.fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), (speed_t)B460800) << rate;
        EXPECT_EQ(peer.with([](SimBoard &b) { return b.com_rate(2); }), 460800u) << rate;
        // The last pass closes its descriptor too, so GNSS_UartInit below has to set the port up
        // again before its command can reach the board.
        close(GNSSUartInfo.fd);
    }
    // Both sides agree: the board now understands the program.
    ASSERT_EQ(GNSS_UartInit(), 2 * (int)strlen("interfacemode com2 compass compass on\r\n"));
    // The board reads on its own time, so the command is polled for. The empty() test comes first
    // because back() on an empty list is undefined.
    EXPECT_TRUE(peer.wait_for(
        [](SimBoard &b) {
            return !b.commands().empty() && b.commands().back() == "interfacemode com2 compass compass on";
        },
        1000));
}

}  // namespace
