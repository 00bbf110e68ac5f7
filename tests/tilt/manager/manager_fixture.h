// Shared set-up of the INS manager tests: private root and shared segments,
// virtual clock, the stub library, a board-command recorder, and builders of
// frames 2364 and 2365.
#ifndef VINTO_TEST_MANAGER_FIXTURE_H
#define VINTO_TEST_MANAGER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_encoders.h"
#include "stub_navfuse.h"

extern std::vector<std::string> board_cmds;

struct ImuFields {
    uint8_t id = 1;
    uint32_t fiq = 1000;
    double dt = 0.01;
    double tag = 345600.25;
    uint8_t acc[8] = {0};
    uint8_t gyro[7] = {0};
    uint32_t period_ns = 500000;
};

struct GnssFields {
    uint32_t fiq = 1000;
    uint32_t type = 50;
    uint8_t dop = 7;
    uint8_t sats = 21;
    double hdop = 0.8;
    double tag = 345600.2;
    double pos[3] = {30.5, 114.25, 42.0};
    double vel[3] = {0.1, -0.2, 0.05};
    double pvar[3] = {0.0004, 0.0009, 0.0025};
    double vvar[3] = {0.0001, 0.0004, 0.0016};
    uint32_t period_ns = 500000;
};

Bytes imu_frame(const ImuFields &f, uint16_t week = 2345, uint32_t ms = 345600250);
Bytes gnss_frame(const GnssFields &f, uint16_t week = 2345, uint32_t ms = 345600200);

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Family, Q83 flag, board module type, firmware generation, rod length.
    void unit(int family, int q83, uint8_t module, int generation = 4, uint32_t rod = 1800);
    void write_file(const char *path, const void *p, size_t n);
    // Queue the bytes on the manager's queue and run one loop pass.
    int feed(const Bytes &b);
};

#endif
