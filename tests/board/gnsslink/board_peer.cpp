#include "board_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "pty_rate.h"

int64_t peer_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int64_t utc_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

BoardPeer::BoardPeer(int master, const SimBoardOptions &opt) : master_(master), board_(new SimBoard(opt))
{
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    th_ = std::thread([this] { run(); });
}

BoardPeer::~BoardPeer()
{
    stop();
    delete board_;
}

void BoardPeer::stop()
{
    stop_ = true;
    if (th_.joinable())
        th_.join();
}

void BoardPeer::replace(const SimBoardOptions &opt)
{
    std::lock_guard<std::mutex> g(mu_);
    delete board_;
    board_ = new SimBoard(opt);
}

std::vector<std::string> BoardPeer::commands()
{
    std::lock_guard<std::mutex> g(mu_);
    return board_->commands();
}

std::vector<std::string> BoardPeer::wire()
{
    settle();
    std::lock_guard<std::mutex> g(mu_);
    return wire_;
}

void BoardPeer::clear_wire()
{
    std::lock_guard<std::mutex> g(mu_);
    wire_.clear();
}

bool BoardPeer::wait_for(const std::function<bool(SimBoard &)> &pred, int ms)
{
    int64_t end = peer_now_ms() + ms;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (pred(*board_))
                return true;
        }
        if (peer_now_ms() >= end)
            return false;
        usleep(5000);
    }
}

void BoardPeer::settle(int quiet_ms)
{
    int64_t end = peer_now_ms() + 5000;
    // Quiet means nothing read for a while and nothing waiting to be read: on a
    // loaded machine this thread may not have run for longer than quiet_ms.
    for (;;) {
        int pending = 0;
        if (ioctl(master_, FIONREAD, &pending) != 0)
            pending = 0;
        if ((peer_now_ms() - last_rx_ >= quiet_ms && pending == 0) || peer_now_ms() >= end)
            break;
        usleep(5000);
    }
}

bool BoardPeer::catch_up(int ms)
{
    int64_t end = peer_now_ms() + ms;
    for (;;) {
        uint64_t before = passes_;
        bool waiting;
        {
            // Bytes are read under the lock: nothing readable now means every
            // byte written so far has been read and handed to the board. A
            // poll of the master also moves bytes still queued in the
            // terminal layer into its input.
            std::lock_guard<std::mutex> g(mu_);
            struct pollfd p = {master_, POLLIN, 0};
            waiting = poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
        }
        if (!waiting) {
            // The pass that read the last bytes writes the answers after the
            // lock: two more ends of a pass cover it.
            while (passes_ < before + 2 && peer_now_ms() < end)
                usleep(500);
            return passes_ >= before + 2;
        }
        if (peer_now_ms() >= end)
            return false;
        usleep(1000);
    }
}

void BoardPeer::run()
{
    uint8_t buf[4096];
    while (!stop_) {
        struct pollfd p = {master_, POLLIN, 0};
        int ready = poll(&p, 1, 1);
        if (ready > 0 && (p.revents & POLLHUP))
            usleep(1000);  // nobody holds the port open yet
        int64_t now = peer_now_ms();
        Bytes out;
        {
            std::lock_guard<std::mutex> g(mu_);
            // The rate is read with each read of bytes already there: a rate
            // change discards what was not yet read, so they were written at it.
            if (ready > 0 && (p.revents & POLLIN)) {
                for (;;) {
                    uint32_t rate = pty_rate(master_);
                    ssize_t n = read(master_, buf, sizeof(buf));
                    if (n <= 0)
                        break;
                    board_->receive(buf, (size_t)n, rate, now);
                    last_rx_ = peer_now_ms();
                    for (ssize_t i = 0; i < n; i++) {
                        char c = (char)buf[i];
                        // The binary host-information frame (B7 1F E3 and 120
                        // more bytes) is not part of any text line.
                        last3_ = (last3_ << 8 | buf[i]) & 0xFFFFFF;
                        if (host_skip_ > 0) {
                            host_skip_--;
                            continue;
                        }
                        if (last3_ == 0xB71FE3) {
                            host_skip_ = 120;
                            continue;
                        }
                        if (c == '\n') {
                            if (!partial_.empty() && partial_.back() == '\r')
                                partial_.pop_back();
                            wire_.push_back(std::to_string(rate) + ":" + partial_);
                            partial_.clear();
                        } else if (c >= 0x20 && c < 0x7f && partial_.size() < 256) {
                            partial_.push_back(c);
                        }
                    }
                }
            }
            board_->poll(now, utc_ms(), pty_rate(master_), &out);
        }
        if (!out.empty()) {
            ssize_t w = write(master_, out.data(), out.size());
            (void)w;
        }
        passes_++;
    }
}
