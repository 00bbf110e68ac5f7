// The simulated GNSS board behind the receiver's board port, in the test's own
// process: a thread moves bytes between the pseudo-terminal's master side and
// the board, reading the receiver's port rate from the terminal settings.
#ifndef VINTO_TEST_BOARD_PEER_H
#define VINTO_TEST_BOARD_PEER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board.h"

class BoardPeer {
public:
    // master: the master side of the board port's pseudo-terminal (kept open).
    BoardPeer(int master, const SimBoardOptions &opt);
    ~BoardPeer();

    // A fresh board (power cycle), with new options.
    void replace(const SimBoardOptions &opt);
    // Runs f on the board under the peer's lock.
    template <typename F> auto with(F f) -> decltype(f(*(SimBoard *)nullptr))
    {
        std::lock_guard<std::mutex> g(mu_);
        return f(*board_);
    }
    // Command lines the board took.
    std::vector<std::string> commands();
    // Every text line the receiver wrote, understood or not, as "RATE:line"
    // with the receiver's port rate when it arrived (once the line is quiet).
    std::vector<std::string> wire();
    void clear_wire();
    // Waits up to ms for pred to hold on the board; whether it did.
    bool wait_for(const std::function<bool(SimBoard &)> &pred, int ms);
    // Waits until nothing has arrived from the receiver for quiet_ms (at most
    // 5 s), so the board has taken everything written so far.
    void settle(int quiet_ms = 100);
    // Waits (at most ms) until the board has taken every byte the receiver
    // wrote so far, at the rate the port had when it was written, and the
    // board's answers to them are written; whether it did.
    bool catch_up(int ms = 5000);
    void stop();

private:
    void run();

    int master_;
    std::mutex mu_;
    SimBoard *board_;
    std::vector<std::string> wire_;
    std::string partial_;
    uint32_t last3_ = 0;     // the last three bytes, for the host frame's sync
    int host_skip_ = 0;      // host-frame bytes still to leave out of the text log
    std::atomic<int64_t> last_rx_{0};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> passes_{0}; // passes of run() completed
    std::thread th_;
};

int64_t peer_now_ms();

#endif
