// Fuzz target: any bytes as the identity file (serial number and hardware
// code), then the hardware-code lookup and the model questions on what it gave.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/config.h"
#include "core/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ReceiverConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (size > 0) {
        FILE *fp = fmemopen((void *)data, size, "r");
        if (fp != NULL) {
            ParseIdentityStream(fp, &cfg);
            fclose(fp);
        }
    }
    if (strnlen(cfg.SerialNum, sizeof(cfg.SerialNum)) == sizeof(cfg.SerialNum) ||
        strnlen(cfg.HWVersion, sizeof(cfg.HWVersion)) == sizeof(cfg.HWVersion))
        __builtin_trap(); // both texts stay terminated within their fields
    int family = check_hw_valid(cfg.HWVersion);
    dev_set_variant_flags(cfg.HWVersion);
    if (family < 0 || family > 4)
        __builtin_trap();
    // The lookup on the raw input as well (a code of up to 8 characters).
    char code[HWV_MAX_L];
    memset(code, 0, sizeof(code));
    memcpy(code, data, size < sizeof(code) - 1 ? size : sizeof(code) - 1);
    family = check_hw_valid(code);
    if (family < 0 || family > 4)
        __builtin_trap();
    return 0;
}
