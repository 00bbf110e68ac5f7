// The interpreter behind the real controller link: lines come from the
// simulated field controller through the simulated Bluetooth module, the link's
// reader and line reader; what the interpreter passes on arrives at the board
// port (a pseudo-terminal read by the test) and what it answers arrives at the
// controller. A thread stands in for the operation executor and, for the
// source-table request, for the network side: it asks the caster named in the
// stored NTRIP client settings for its table (Debian rtklib's str2str serves as
// loopback caster).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../btlink/bt_fixture.h"
#include "btmodule_sim.h"
#include "rows.h"
#include "core/uart.h"
#include "net/ntripclient.h"

extern char **environ;

namespace {

// Returns 1 for exactly this text, line end included, and 0 for any other line, which the
// interpreter then goes on handling itself.
int taken_laser(const char *l) { return strcmp(l, "laser handled\r\n") == 0; }
int taken_misangle(const char *l) { return strcmp(l, "laser angle handled\r\n") == 0; }

// The source table of the caster at ip:port, as its answer's body ("" when
// there is none).
std::string caster_table(const uint32_t ip[4], uint32_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return "";
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(ip[0] << 24 | ip[1] << 16 | ip[2] << 8 | ip[3]);
    std::string reply;
    if (connect(s, (struct sockaddr *)&a, sizeof(a)) == 0) {
        const char req[] = "GET / HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n";
        if (write(s, req, sizeof(req) - 1) == (ssize_t)sizeof(req) - 1) {
            char buf[4096];
            ssize_t n;
            // Reads until the caster closes the connection, because the end of the table is taken
            // from that and not from a length in the header.
            while ((n = read(s, buf, sizeof(buf))) > 0)
                reply.append(buf, (size_t)n);
        }
    }
    close(s);
    // The body starts four characters on, behind the blank line. A reply without a blank line
    // counts as no table.
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

// Three threads work here: the test's own thread reads the link through BT_Read_Pass, sender
// empties the link's output, and executor completes the operations the interpreter asks for.
// Without the last two, replies would stay queued and requests would go unanswered.
class ControllerToBoard : public BtTest {
protected:
    int bt_master = -1, board_master = -1;
    // Written by the test thread and read by the two others, hence atomic.
    std::atomic<bool> run{true};
    std::thread sender, executor;

    void SetUp() override
    {
        BtTest::SetUp();
        // The base class may skip the test. TearDown still runs then, so it must cope with
        // descriptors and threads that were never set up.
        if (IsSkipped())
            return;
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        if (UartBleInfo.fd >= 0)
            close(UartBleInfo.fd);
        Init_UartInfo(&UartBleInfo);
        // Detaches what is mounted over the device name before the new pseudo-terminal goes there.
        // The result is not checked, since there may be nothing to detach.
        umount2("/dev/ttyHS0", MNT_DETACH);
        bt_master = sandbox_pty_at("/dev/ttyHS0");
        ASSERT_GE(bt_master, 0);
        if (GNSSUartInfo.fd >= 0)
            close(GNSSUartInfo.fd);
        umount2("/dev/ttyHSL1", MNT_DETACH);
        board_master = sandbox_pty_at("/dev/ttyHSL1");
        ASSERT_GE(board_master, 0);
        // Opened only after the pseudo-terminal is in place, because an open descriptor stays with
        // the device it was opened on.
        GNSSUartInfo.fd = Open_Uart_Port(2);
        ASSERT_GE(GNSSUartInfo.fd, 0);
        ASSERT_EQ(Set_Uart_Port(GNSSUartInfo.fd, 115200, 8, 'N', 1, 0), 0);
        // Keeps the read in board_bytes from blocking the test when no data is there.
        fcntl(board_master, F_SETFL, fcntl(board_master, F_GETFL) | O_NONBLOCK);

        BtCmd_Reset();
        BtCmd_Calls_Default();
        // The two handlers are set after the defaults, which would otherwise replace them.
        btcmd_calls.laser_handle = taken_laser;
        btcmd_calls.misangle_handle = taken_misangle;
        OEM_Version_Flag_g = 7;
        executor = std::thread([this] {
            while (run) {
                Operate op;
                if (GetMonitorOperate(&op) == 0 && op.OperateState == (int8_t)OP_EXE) {
                    if (op.OperateEntry == ENTRY_GNST_OP) {
                        // The address is read when the operation runs, so the interpreter must
                        // have stored the new caster before it posts the request.
                        NtripClientConfig nc;
                        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
                        std::string t = caster_table(nc.ServerIP, nc.ServerPort);
                        snprintf(msg318.sourcelist, sizeof(msg318.sourcelist), "%s", t.c_str());
                    }
                    // The table is in msg318 before the state becomes OP_COMPLETE, so whoever
                    // waits for that state finds the table filled in.
                    ClearMonitorOperate();
                    SetMonitorOperateState(OP_COMPLETE);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override
    {
        // Both thread loops end on this flag, so it is cleared before the joins, which would
        // otherwise wait forever. The descriptors are closed after the joins, when neither thread
        // can still use them.
        run = false;
        // The sender exists only once connect has got that far; joining a thread that was never
        // started would throw.
        if (sender.joinable())
            sender.join();
        if (executor.joinable())
            executor.join();
        if (UartBleInfo.fd >= 0)
            close(UartBleInfo.fd);
        Init_UartInfo(&UartBleInfo);
        if (GNSSUartInfo.fd >= 0)
            close(GNSSUartInfo.fd);
        // Marks the port as closed, so the next SetUp does not close a number that may by then
        // belong to another file.
        GNSSUartInfo.fd = -1;
        for (int fd : {bt_master, board_master})
            if (fd >= 0)
                close(fd);
        BtCmd_Calls_Default();
        BtTest::TearDown();
    }

    // Connects the controller and starts the link's sender.
    void connect(btsim::BtModule &m)
    {
        m.start();
        ASSERT_GE(Ble_InitUartPort(921600), 0);
        m.connect();
        sender = std::thread([this] {
            while (run)
                bt_send_fifo_pass();
        });
        for (int i = 0; i < 10 && bt.is_connect_kw5820 == 0; i++)
            BT_Read_Pass();
        ASSERT_EQ(bt.is_connect_kw5820, 1);
        // The module's own texts are lines to the line reader too (and so reach
        // the board): let them pass before the controller speaks.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 10 && BT_Read_Pass() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Drops what the module's texts left at the board, so that later comparisons see only the
        // lines under test.
        board_bytes(50);
        m.clear_items();
    }

    // wait_ms is the wait for the first bytes; after each read, 20 ms of silence ends the
    // collection. A call with 0 therefore drops leftovers without waiting for new data.
    std::string board_bytes(int wait_ms)
    {
        std::string got;
        struct pollfd p = {board_master, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            char buf[4096];
            ssize_t n = read(board_master, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
            wait_ms = 20;
        }
        return got;
    }

    // Sends one line from the controller and lets the link read it whole.
    void send_line(btsim::BtModule &m, const std::string &line)
    {
        m.controller_send(line);
        size_t got = 0;
        // A line may arrive in several reads, so their lengths are added up, for at most 40
        // passes.
        for (int i = 0; i < 40 && got < line.size(); i++) {
            int n = BT_Read_Pass();
            if (n > 0)
                got += (size_t)n;
        }
        ASSERT_EQ(got, line.size());
    }

    static bool has_ok(const std::vector<btsim::Item> &v)
    {
        for (const btsim::Item &i : v)
            if (i.kind == btsim::Item::OK_TEXT)
                return true;
        return false;
    }
};

struct Caster {
    pid_t pid = -1;
    Caster(int port, const char *mount)
    {
        std::string out = "ntripc://:" + std::to_string(port) + "/" + mount + ":STR";
        std::string in = "tcpsvr://:" + std::to_string(port + 1000);
        const char *argv[] = {"str2str", "-in", in.c_str(), "-out", out.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // With pid at -1 the destructor has nothing to stop, and ready ends up returning false.
        if (posix_spawnp(&pid, "str2str", &fa, nullptr, (char *const *)argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Caster()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Collects the ended process, so no zombie stays behind and its ports are given up
            // before the next test.
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits until the caster answers with a table.
    bool ready(int port)
    {
        uint32_t ip[4] = {127, 0, 0, 1};
        // The child needs time to open its port, so failed requests are repeated up to 100 times,
        // 50 ms apart: about five seconds of pauses.
        for (int i = 0; i < 100; i++) {
            if (caster_table(ip, (uint32_t)port).find("STR;") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

} // namespace

TEST_F(ControllerToBoard, EveryEntryFromControllerToBoard)
{
    btsim::BtModule m(bt_master, btsim::BtModule::AT_MODULE, 921600);
    connect(m);
    for (const BtCmdRow &r : kBtCmdRows) {
        std::string line(r.line, btcmd_row_len(r.line));
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
            continue; // the line reader waits for the line's end
        SCOPED_TRACE(line);
        m.clear_items();
        board_bytes(0);
        send_line(m, line);
        EXPECT_EQ(BtCmd_LastEntry(), r.entry);
        // Result 99 means no acknowledgement. Its absence is watched for 100 ms only, while an
        // expected one may take up to 2000 ms.
        bool want_ok = r.result != 99;
        bool ok = m.wait_items(has_ok, want_ok ? 2000 : 100);
        EXPECT_EQ(ok, want_ok);
        if (ok) {
            // The acknowledgement comes last, after the command's own replies.
            std::vector<btsim::Item> it = m.items();
            EXPECT_EQ(it.back().kind, btsim::Item::OK_TEXT);
            EXPECT_EQ(it.back().text(), std::string(BT_OK_TEXT));
        }
        // A line reaches the board when its result is 0 or more, 99 included, or when the row
        // carries R_BOARD_OWN in spite of a negative result.
        bool to_board = r.result >= 0 || (r.does & R_BOARD_OWN);
        std::string board = board_bytes(to_board || (r.does & R_BOARD_MORE) ? 1000 : 50);
        if (r.does & R_BOARD_MORE) {
            // The line, besides the commands the receiver sends itself.
            EXPECT_EQ(board.find(line) != std::string::npos, to_board);
        } else {
            // Compares the whole output, so an extra byte or a second copy of the line fails as
            // well.
            EXPECT_EQ(board, to_board ? line : std::string());
        }
    }
}

TEST_F(ControllerToBoard, ClientCasterThenAccountGetsTheNamedCastersTable)
{
    Caster old_caster(2101, "OLDMOUNT"), named(2102, "NAMEDMOUNT");
    ASSERT_TRUE(old_caster.ready(2101));
    ASSERT_TRUE(named.ready(2102));
    // The stored client settings name the other caster.
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    nc.ServerIP[0] = 127;
    nc.ServerIP[3] = 1;
    nc.ServerPort = 2101;
    // Stored before the line is sent: if the request still used these settings, the answer would
    // list OLDMOUNT from port 2101.
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);

    btsim::BtModule m(bt_master, btsim::BtModule::AT_MODULE, 921600);
    connect(m);
    send_line(m, "TCP Client a b c d 127.0.0.1 2102\r\n");
    auto has_318 = [](const std::vector<btsim::Item> &v) {
        for (const btsim::Item &i : v)
            if (i.kind == btsim::Item::RECEIVER_FRAME && i.msg_id == 318)
                return true;
        return false;
    };
    ASSERT_TRUE(m.wait_items(has_318, 3000));
    std::string table;
    // Cuts 28 bytes from the front and 4 from the end of the frame, leaving the table's text. With
    // several such frames the last one counts.
    for (const btsim::Item &i : m.items())
        if (i.kind == btsim::Item::RECEIVER_FRAME && i.msg_id == 318)
            table = std::string(i.bytes.begin() + 28, i.bytes.end() - 4);
    EXPECT_NE(table.find("STR;NAMEDMOUNT;"), std::string::npos) << table;
    EXPECT_EQ(table.find("OLDMOUNT"), std::string::npos);

    send_line(m, "cors srctable a b c NAMEDMOUNT 1234567890123 s3cret\r\n");
    ASSERT_TRUE(m.wait_items(has_ok, 2000));
    // Read after the acknowledgement, when the command has done its work. The port 2102 comes from
    // the first line, the mount point and account from the second, and the user name is the number
    // with "sn" in front.
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    EXPECT_EQ(nc.ClientEnable, 1);
    EXPECT_EQ(nc.ServerPort, 2102u);
    EXPECT_STREQ(nc.MountPoint, "NAMEDMOUNT");
    EXPECT_STREQ(nc.UserName, "sn1234567890123");
    EXPECT_STREQ(nc.UserPwd, "s3cret");
    // The board has not been read since connect, so this covers both lines: neither was passed on.
    EXPECT_EQ(board_bytes(50), "");
}
