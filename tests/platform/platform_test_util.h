// Register access as the program does it: one combined transfer per access.
#ifndef PLATFORM_TEST_UTIL_H
#define PLATFORM_TEST_UTIL_H

#include "plat_clock.h"
#include "plat_i2c.h"
#include "plat_sim.h"

#include <gtest/gtest.h>

inline bool reg_write(int fd, uint8_t addr, uint8_t reg, uint8_t v)
{
    uint8_t b[2] = {reg, v};
    struct i2c_msg m = {addr, 0, 2, b};
    return plat_i2c_rdwr(fd, &m, 1) == 1;
}

inline bool reg_read(int fd, uint8_t addr, uint8_t reg, uint8_t *v)
{
    struct i2c_msg m[2] = {{addr, 0, 1, &reg}, {addr, I2C_M_RD, 1, v}};
    return plat_i2c_rdwr(fd, m, 2) == 2;
}

// Every test starts from the default unit on the real clock.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_clock_set_virtual(0);
        plat_sim::reset();
    }
    void TearDown() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(0);
    }
    const int bus = 3;  // any open descriptor stands for the bus device
};

#endif
