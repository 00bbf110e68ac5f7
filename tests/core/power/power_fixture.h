// A unit of a chosen family on the simulated bus and virtual clock, with the
// shared records (for the satellite count of the GGA record).
#ifndef VINTO_TEST_POWER_FIXTURE_H
#define VINTO_TEST_POWER_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include "../../support/records_suite.h"
#include "core/device.h"
#include "core/ledbeep.h"
#include "core/monitor.h"
#include "core/power.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "core/usbdet.h"
#include "plat_clock.h"
#include "plat_sim.h"

class PowerTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(1);
        i2c_file = 3;
        io_extend_chip_addr = 0x22;
        powerchip_addr = 0x6b;
        DC_Detect_reg = 2, DC_Detect_pin = 0x01, DC_Flag_reg = 2, DC_Flag_pin = 0x80;
        bat_msg = bat_status{};
        curr_bat_AB = 0;
        external_power = 0xFF;
        QcFlag = -1;
        bat_config_once = 1;
        power1_count = 0;
        bat_temperature_too_hl = 0;
        bat_filters_reset();
        Satellites(0);
        Unit(MARLO_DEV);
    }
    void TearDown() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(0);
        DevTypeNum = 0;
        IS_Q71 = IS_Q83 = 0;
        Dev_Info = Dev_Character{};
    }
    static void Unit(uint32_t family, uint8_t q71 = 0)
    {
        DevTypeNum = family;
        IS_Q71 = q71;
        LedBeepArry_init();
        Crale_gpio_init();  // before the pin set-up, as at start
        if (family == SEPPA_DEV)
            init_i2c_tca6424L_seppa();
        else if (family == TOVIK_DEV)
            init_i2c_tca6424L_tovik();
        else
            init_i2c_tca6424L_marlo();
    }
    static void Satellites(uint16_t n)
    {
        GGAInfo gga;
        memset(&gga, 0, sizeof gga);
        gga.fix_satellite = n;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    }
    // External power on the two-battery path: the expander's detect input (low = present).
    static void ExtPower(bool on) { plat_sim::expander_set_input(0x22, 32, on ? 0 : 1); }
    static void ChargeOnly(bool on) { plat_sim::gpio_set_external(PINNAME_GPIO6, on ? 1 : 0); }
};

#endif
