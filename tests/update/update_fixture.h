// Shared pieces of the update tests' fixtures: raw terminal lines and the
// operation executor as the main thread runs it.
#ifndef VINTO_TEST_UPDATE_UPDATE_FIXTURE_H
#define VINTO_TEST_UPDATE_UPDATE_FIXTURE_H

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/operate.h"

// Puts a terminal (either end of a pseudo-terminal) in raw mode.
inline void make_raw(int fd)
{
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Polls the operation executor on a thread of its own, as the main thread
// does, from start() until stop().
class OperateExecutor
{
  public:
    void start()
    {
        run_ = true;
        thread_ = std::thread([this] {
            while (run_) {
                Orvane_OperateHandle();
                usleep(2000);
            }
        });
    }
    void stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    ~OperateExecutor() { stop(); }

  private:
    std::atomic<bool> run_{false};
    std::thread thread_;
};

#endif
