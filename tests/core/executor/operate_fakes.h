// Recording fakes of everything the operation executor calls outside the
// records. Calls are kept as text lines in order, e.g. "Network_SetIP
// 192.168.1.10", "datalink 3", "GNSS_WorkModeHandle mode=1", "board unlogall\r\n",
// "save", "shell sync", "sleep 3000".
#ifndef VINTO_TEST_OPERATE_FAKES_H
#define VINTO_TEST_OPERATE_FAKES_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Thrown by the fakes of the restart and the shutdown, which never return.
struct OperateNeverReturns {};

struct OperateFake {
    // Results of the faked functions by name (default 0).
    std::map<std::string, int> results;
    // While set, the fake sleep waits until release() (the radio thread's 3 s wait).
    bool hold_sleep = false;

    std::vector<std::string> calls();
    void clear();
    // Back to the defaults (no results, no held sleep), under the lock: a
    // thread an earlier test started may still be reading them.
    void reset();
    void record(const std::string &call);
    int result(const std::string &name);
    // Waits until a call equal to call has been recorded; false after the time-out.
    bool wait_for(const std::string &call, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Lets a held sleep go on.
    void release();
    void held_sleep();

    void install();
    static void uninstall();
    static OperateFake &get();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    bool released_ = false;
};

#endif
