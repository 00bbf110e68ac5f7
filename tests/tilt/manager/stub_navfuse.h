// Test double of the fusion library's interface: records every call the INS
// manager makes, with its arguments, in order, and returns scripted results.
#ifndef VINTO_TEST_STUB_NAVFUSE_H
#define VINTO_TEST_STUB_NAVFUSE_H

#include <deque>
#include <string>
#include <vector>

#include "DR_IF.h"

struct StubCall {
    std::string text; // name and arguments, e.g. "CenteringRodConfigure(1800)"
    char type = 0;    // SINSMain only
    IMU_MEASUREMENT imu{};
    GNSS_MEASUREMENT gnss{};
};

struct StubNavfuse {
    std::vector<StubCall> calls;
    std::deque<NAVI_STATE_OUT> script; // results handed out by SINSMain, then zeros
    void clear()
    {
        calls.clear();
        script.clear();
    }
    std::vector<std::string> texts() const;
    std::vector<const StubCall *> sins() const;
};

extern StubNavfuse stub;

#endif
