// A unit of a chosen family on the simulated bus, on the virtual clock.
#ifndef VINTO_TEST_HW_FIXTURE_H
#define VINTO_TEST_HW_FIXTURE_H

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/ledbeep.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "plat_clock.h"
#include "plat_sim.h"

class HwTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(1);
        i2c_file = 3;  // any open descriptor stands for the bus device
        io_extend_chip_addr = 0x22;
        DC_Detect_reg = 2, DC_Detect_pin = 0x01, DC_Flag_reg = 2, DC_Flag_pin = 0x80;
        Unit(MARLO_DEV);
        LedBeepArry_init();
    }
    void TearDown() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(0);
        DevTypeNum = 0;
        IS_Q71 = IS_Q83 = 0;
        Dev_Info.Lcd_status = 0;
        PIN_BAT1 = (TCA_PIN)19;
        PIN_BAT2 = (TCA_PIN)20;
    }
    static void Unit(uint32_t family, uint8_t q71 = 0, uint8_t q83 = 0, uint8_t lcd = 0)
    {
        DevTypeNum = family;
        IS_Q71 = q71;
        IS_Q83 = q83;
        Dev_Info.Lcd_status = lcd;
    }
    // The 16-bit expander alone on the bus.
    static void Use0x20()
    {
        plat_sim::i2c_detach(0x22);
        plat_sim::i2c_attach(0x20, plat_sim::DEV_EXPANDER16);
        io_extend_chip_addr = 0x20;
    }
    // Every pin of the expander in use an output driven low.
    static void AllOutputsLow()
    {
        const bool b16 = io_extend_chip_addr == 0x20;
        for (int p = 0; p < (b16 ? 2 : 3); p++) {
            set_i2c_register(i2c_file, io_extend_chip_addr, (uint8_t)((b16 ? 2 : 4) + p), 0);
            set_i2c_register(i2c_file, io_extend_chip_addr, (uint8_t)((b16 ? 6 : 12) + p), 0);
        }
    }
};

#endif
