// What the start-up code asked of threads and of other modules, recorded by
// link-time hooks (see startup_hooks.cpp and the test's link options).
#ifndef VINTO_TEST_STARTUP_HOOKS_H
#define VINTO_TEST_STARTUP_HOOKS_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tilt/laser.h"

struct CreatedThread {
    void *(*body)(void *);
    size_t stack;
    bool detached;
};

struct PinRequest {
    TCA_PIN pin;
    STAT_INOUT inout;
    STAT_HIGHLOW hl;
    uint64_t t_ms;  // clock seam time of the request
    int init_over;  // progress flag at that moment
};

struct StartupHooks {
    // While set, thread creations are recorded and nothing is started.
    std::atomic<bool> fake_threads{true};
    std::mutex mutex;
    std::vector<CreatedThread> threads;
    std::vector<PinRequest> pins;
    // Charge-only answers: this many calls answer 1, the later ones 0.
    int charging_calls = 0;
    std::vector<int> init_over_while_charging;
    int executor_passes = 0;
    int data_calls = 0;
    int data_call_result = 0;
    int airplane = 0;
    int qc_detections = 0;
    std::vector<uint8_t> record_logs;

    void clear();
    const CreatedThread *find(void *(*body)(void *)) const;
};

extern StartupHooks hooks;

#endif
