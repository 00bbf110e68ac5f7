// The lights of the simulated unit as a user sees them: each LED and the
// beeper of a family's front, read from the lines that drive them (modem GPIO
// outputs and expander outputs), by the unit's wiring.
#include "plat_sim.h"

#include <sstream>
#include <vector>

namespace plat_sim {

namespace {

// A light: a modem line, or an expander pin on the 24-pin part (pin24) and on
// the 16-pin part (pin16); -1 where that board has no such pin.
struct Light {
    const char *name;
    int gpio;
    int pin24, pin16;
};

int light_level(const Light &l)
{
    if (l.gpio >= 0) {
        GpioState g = gpio((Enum_PinName)l.gpio);
        return g.configured && g.dir == PINDIRECTION_OUT && g.driven == 1 ? 1 : 0;
    }
    uint8_t addr = i2c_present(0x20) ? 0x20 : 0x22;
    int pin = addr == 0x20 ? l.pin16 : l.pin24;
    if (pin < 0 || !i2c_present(addr) || !expander_is_output(addr, (unsigned)pin))
        return 0;
    return expander_pin(addr, (unsigned)pin);
}

std::vector<Light> wiring(int family, bool q71, bool q83, bool panel)
{
    const Light beep = {"beep", PINNAME_PCM_SYNC, -1, -1};
    switch (family) {
    case 1:
        return {beep,
                {"sat", PINNAME_SDC1_DATA1, -1, -1},
                {"rtk", PINNAME_SDC1_CLK, -1, -1},
                {"led2", PINNAME_SDC1_DATA0, -1, -1},
                {"bat1", -1, 19, 20},
                {"bat2", -1, 20, 21}};
    case 2:
        return {beep,
                {"static", PINNAME_SDC1_DATA0, -1, -1},
                {"rtk", PINNAME_SDC1_CLK, -1, -1},
                {"sat", PINNAME_SDC1_DATA1, -1, -1},
                {"bat1", -1, 21, 21},
                {"bat2", -1, 20, 22},
                {"bat3", -1, 19, 23},
                {"bat4", -1, 7, 20}};
    case 3:
        return {beep,
                {"static", PINNAME_SDC1_CLK, -1, -1},
                {"rtk", PINNAME_SDC1_DATA0, -1, -1},
                {"sat", PINNAME_SDC1_DATA1, -1, -1},
                {"red_sat", PINNAME_SDC1_CMD, -1, -1},
                {"ble", -1, 16, -1},
                {"bat1", -1, 23, -1},
                {"bat2", -1, 37, -1}};
    case 4: {
        std::vector<Light> v = {beep,
                                {"static", -1, q83 ? 23 : 22, q83 ? 23 : 22},
                                {"rtk", -1, q83 ? 22 : 23, q83 ? 22 : 23},
                                {"sat", -1, 21, 21}};
        if (!panel) {
            v.push_back({"bat1", -1, 20, 20});
            v.push_back({"bat2", -1, 19, 19});
        }
        return v;
    }
    default:
        (void)q71;
        return {beep};
    }
}

}  // namespace

std::string leds_report(int family, bool q71, bool q83, bool panel)
{
    std::ostringstream o;
    o << "OK";
    for (const Light &l : wiring(family, q71, q83, panel))
        o << ' ' << l.name << '=' << light_level(l);
    return o.str();
}

}  // namespace plat_sim
