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
    // Getter answers.
    int rod_mm = 1800;
    uint8_t fast = 0, pole_valid = 0;
    double pole_x = 0, pole_y = 0;
    uint8_t est_on = 1, angles_valid = 0;
    double angles[2] = {0, 0};
    void clear()
    {
        est_on = 1;
        angles_valid = 0;
        angles[0] = angles[1] = 0;
        calls.clear();
        script.clear();
        rod_mm = 1800;
        fast = pole_valid = 0;
        pole_x = pole_y = 0;
    }
    std::vector<std::string> texts() const;
    std::vector<const StubCall *> sins() const;
};

extern StubNavfuse stub;

#endif
