// The radio end to end: UART2 and the board port are pseudo-terminals with the
// simulated radio and the simulated board on their master sides, the reader,
// the line assembler and the tick counter run as in the program, and the
// controller's lines go through the interpreter. The UART2 switch is a
// stand-in that keeps the selection: while UART2 is switched to the panel the
// radio hears nothing (the panel's side of the line drops what it gets). The
// controller link and the status events are recorded in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../board/gnsslink/board_peer.h"
#include "../../board/gnsslink/link_fixture.h"
#include "controller/btcmd.h"
#include "controller/radio.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "radio_sim.h"
#include "sandbox_root.h"
#include "util/common.h"

namespace {

// The device UART2 is switched to.
std::atomic<int> selected{UART2_RADIO};

// The simulated radio on UART2's master side, fed by its own thread.
class RadioPeer {
public:
    explicit RadioPeer(int master) : master_(master), radio_(new RadioDevice(RadioOptions()))
    {
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        th_ = std::thread([this] { run(); });
    }
    ~RadioPeer()
    {
        stop_ = true;
        th_.join();
        delete radio_;
    }
    void replace(const RadioOptions &o)
    {
        std::lock_guard<std::mutex> g(mu_);
        delete radio_;
        radio_ = new RadioDevice(o);
    }
    template <typename F> auto with(F f) -> decltype(f(*(RadioDevice *)nullptr))
    {
        std::lock_guard<std::mutex> g(mu_);
        return f(*radio_);
    }
    // Bytes another device on the line sends the receiver.
    void inject(const std::string &s)
    {
        std::lock_guard<std::mutex> g(mu_);
        ssize_t w = write(master_, s.data(), s.size());
        (void)w;
    }

private:
    void run()
    {
        uint8_t buf[1024];
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            poll(&p, 1, 2);
            std::lock_guard<std::mutex> g(mu_);
            const int64_t now = peer_now_ms();
            ssize_t n;
            while ((n = read(master_, buf, sizeof(buf))) > 0)
                if (selected == UART2_RADIO)
                    radio_->feed(buf, (size_t)n, now);
            std::string out = radio_->output(now);
            if (!out.empty()) {
                ssize_t w = write(master_, out.data(), out.size());
                (void)w;
            }
        }
    }
    int master_;
    std::mutex mu_;
    RadioDevice *radio_;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

std::mutex ctrl_mu;
std::vector<std::string> ctrl; // to the controller, events as "event N:S"

int rec_bt(uint8_t *m, int n)
{
    std::lock_guard<std::mutex> l(ctrl_mu);
    ctrl.emplace_back((const char *)m, (size_t)n);
    return n;
}
int rec_event(uint8_t ev, int8_t st, uint8_t)
{
    std::lock_guard<std::mutex> l(ctrl_mu);
    ctrl.push_back("event " + std::to_string(ev) + ":" + std::to_string(st));
    return 0;
}
void no_wait_power(unsigned char) {}

void switch_uart2(UART2_SELECT s, int bridge)
{
    (void)bridge;
    selected = s;
}

// Where each item occurs in the controller's record (-1 when missing).
std::vector<int> positions(const std::vector<std::string> &items)
{
    std::lock_guard<std::mutex> l(ctrl_mu);
    std::vector<int> o;
    for (const std::string &it : items) {
        int at = -1;
        for (size_t i = 0; i < ctrl.size(); i++)
            if (ctrl[i] == it) {
                at = (int)i;
                break;
            }
        o.push_back(at);
    }
    return o;
}

template <typename F> bool wait_for(F f, int ms)
{
    for (int t = 0; t < ms; t += 10) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

} // namespace

class RadioLink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!link_shared_memory(&why_))
            return;
        link_default_config(OrvaneConfig.para);
        int radio_master = sandbox_pty_at("/dev/ttyHSL2");
        int board_master = sandbox_pty_at("/dev/ttyHSL1");
        if (radio_master < 0 || board_master < 0) {
            why_ = "no pseudo-terminal";
            return;
        }
        radio_ = new RadioPeer(radio_master);
        board_ = new BoardPeer(board_master, SimBoardOptions());
        Init_UartInfo(&GNSSUartInfo);
        GNSSUartInfo.fd = Open_Uart_Port(2);
        Set_Uart_Port(GNSSUartInfo.fd, 115200, 8, 'N', 1, 0);
        Init_UartInfo(&Uart2Info);
        Uart2Info.fd = Open_Uart_Port(1);
        Set_Uart_Port(Uart2Info.fd, 115200, 8, 'N', 1, 0);
        Init_UartInfo(&Com1Info);
        Com1Info.fd = -1;

        DevTypeNum = 2;
        Dev_Info.Radio_status = Radio_EXIST;
        Dev_Info.Lcd_status = NO_LCD;
        Radio_Calls_Default();
        radio_calls.radio_ctrl = no_wait_power;
        radio_calls.uart2_ctrl = switch_uart2;
        radio_calls.send_bt = rec_bt;
        radio_calls.send_event = rec_event;
        BtCmd_Calls_Default();
        btcmd_calls.send_bt = rec_bt;
        btcmd_calls.radio_ctrl = no_wait_power;

        pthread_t t;
        pthread_create(&t, NULL, Timer_Count_Thread, NULL);
        pthread_detach(t);
        pthread_create(&t, NULL, Radio_Read_Thread, NULL);
        pthread_detach(t);
        pthread_create(&t, NULL, Radio_Handle_Thread, &Uart2Info);
        pthread_detach(t);
        // The reader asks the radio until it has named its model.
        wait_for([] { return DevCheckRadio() == Radio_DETECTED; }, 5000);
    }
    void SetUp() override
    {
        if (!why_.empty())
            GTEST_SKIP() << why_;
        std::lock_guard<std::mutex> l(ctrl_mu);
        ctrl.clear();
    }
    void TearDown() override
    {
        if (!why_.empty())
            return;
        board_->settle();
        std::vector<std::string> br = board_->with([](SimBoard &b) { return b.refused(); });
        EXPECT_TRUE(br.empty()) << "the board refused \"" << br[0] << "\"";
        std::vector<std::string> rr = radio_->with([](RadioDevice &r) { return r.refused_items(); });
        EXPECT_TRUE(rr.empty()) << "the radio refused \"" << rr[0] << "\"";
    }
    static int controller(const std::string &text)
    {
        std::string buf = text;
        return HandleBtMessagePara(&buf[0], (int)buf.size());
    }
    static RadioMsg radio_settings()
    {
        RadioMsg r;
        GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &r);
        return r;
    }

    static std::string why_;
    static RadioPeer *radio_;
    static BoardPeer *board_;
};

std::string RadioLink::why_;
RadioPeer *RadioLink::radio_;
BoardPeer *RadioLink::board_;

TEST_F(RadioLink, ReaderIdentifiesTheRadio)
{
    ASSERT_EQ(DevCheckRadio(), Radio_DETECTED);
    char rdv[64] = {};
    GetReceiverConfigParaFromShareMemory(ENTRY_RDV, rdv);
    EXPECT_STREQ(rdv, "V2.1.3(NuskG)");
    EXPECT_EQ(GetRadioType(), RADIO_TYPE_NuskG);
    EXPECT_EQ(GetRadioRelayFeature(), 1);
    EXPECT_EQ(radioVersionNum, RADIO_V213);
    // Polled until then, and not after.
    int asked = radio_->with([](RadioDevice &r) { return r.info_requests(); });
    EXPECT_GE(asked, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(radio_->with([](RadioDevice &r) { return r.info_requests(); }), asked);
}

TEST_F(RadioLink, ChannelFrameResentUntilConfirmed)
{
    RadioOptions o;
    o.confirm_from = 3;
    radio_->replace(o);
    unlink("/app/ConfigFile.txt");
    const std::string sr = RadioDevice::frame("SR", 0x01, std::string(1, '\0'));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(controller("$$0000A4631250121*44\r\n"), -17);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    const int frames = radio_->with([](RadioDevice &r) { return r.channel_frames(); });
    EXPECT_TRUE(frames == 3 || frames == 4) << frames;
    EXPECT_LT(ms.count(), 1500);
    EXPECT_EQ(radio_->with([](RadioDevice &r) { return r.frequency(); }), "4631250");
    // Stored and saved.
    EXPECT_EQ(std::string(radio_settings().frequency_buf, 7), "4631250");
    EXPECT_EQ(radio_settings().Protocol, '2');
    EXPECT_EQ(access("/app/ConfigFile.txt", F_OK), 0);
    // The confirmation reaches the controller between the radio's two events.
    ASSERT_TRUE(wait_for([&] { return positions({"event 50:1"})[0] >= 0; }, 1000));
    std::vector<int> at = positions({"event 50:4", sr, "event 50:1"});
    EXPECT_GE(at[0], 0);
    EXPECT_GT(at[1], at[0]);
    EXPECT_GT(at[2], at[1]);
    EXPECT_EQ(bt_to_radio_wait_ans, 0);
}

TEST_F(RadioLink, UnconfirmedChannelFrameStopsAfterTwoSeconds)
{
    RadioOptions o;
    o.confirms = false;
    radio_->replace(o);
    unlink("/app/ConfigFile.txt");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(controller("$$0000A4601250011*45\r\n"), -17);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 1800);
    EXPECT_LT(ms.count(), 2800);
    const int frames = radio_->with([](RadioDevice &r) { return r.channel_frames(); });
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 10);
    // Stored and saved all the same; the controller gets only the acknowledgement.
    EXPECT_EQ(std::string(radio_settings().frequency_buf, 7), "4601250");
    EXPECT_EQ(access("/app/ConfigFile.txt", F_OK), 0);
    EXPECT_EQ(positions({"event 50:4"})[0], -1);
    std::lock_guard<std::mutex> l(ctrl_mu);
    EXPECT_EQ(ctrl.size(), 1u);
}

TEST_F(RadioLink, PanelBaseRequestConfirmedSendsTheBoardItsRadioLogs)
{
    radio_->replace(RadioOptions());
    board_->settle();
    const size_t before = board_->commands().size();
    // A request from a device on the line (as the panel sends it): base mode.
    radio_->inject("$$0000A4631250021*45\r\n");
    const std::vector<std::string> want = {
        "unlogall com3",
        "log com3 rtcm1074b ontime 3.00",
        "log com3 rtcm1084b ontime 3.00 2",
        "log com3 rtcm1124b ontime 3.00 1",
        "log com3 rtcm1094b ontime 3.00 1",
        "log com3 rtcm1005b ontime 3.00 2",
        "log com3 rtcm1033b ontime 3.00 2",
        "log com3 rtcm1114b ontime 3.00",
        "log com3 rtcm1230b ontime 10.00",
        "saveconfig",
    };
    // From the first of them on (a save of an earlier test may still come in
    // ahead).
    std::vector<std::string> got;
    wait_for(
        [&] {
            board_->settle(50);
            std::vector<std::string> all = board_->commands();
            auto first = std::find(all.begin() + (long)std::min(before, all.size()), all.end(), want[0]);
            got.assign(first, all.end());
            return got.size() >= want.size();
        },
        3000);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + (long)want.size()), want);
    EXPECT_EQ(radio_->with([](RadioDevice &r) { return r.confirmations(); }), 1);
    uint8_t mode = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    EXPECT_EQ(mode, STATION_MODE);
    EXPECT_EQ(positions({"event 50:4", "event 50:1"}), (std::vector<int>{0, 1}));
}
