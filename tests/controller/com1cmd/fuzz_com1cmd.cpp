// Fuzz target: any bytes as one maintenance-port line (lower-cased and in the
// case received), without the shared segments, whose accessors then refuse.
// Lines that would restart, format, run a shell or reach the network are left
// to the unit tests.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "controller/com1cmd.h"
#include "controller/command.h"
#include "core/uart.h"
#include "plat_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        // No port is open: replies go nowhere.
        Com1Info.fd = -1;
        UartBleInfo.fd = -1;
        ready = true;
    }
    if (size > 2040)
        return 0;
    char orig[2048], line[2048];
    memcpy(orig, data, size);
    orig[size] = '\0';
    memcpy(line, data, size);
    line[size] = '\0';
    A2a_func(line, (int)size);
    static const char *const skip[] = {"set tool ", "rewrite", "emmc", "freset", "sys:", "cpumem",
                                       "testupgrade", "set rtd", "configfile", "update time", "at+"};
    for (const char *s : skip)
        if (strstr(line, s) != NULL || strncmp(line, "debug", 5) == 0)
            return 0;
    HandleCom1MessagePara(line, (int)size, orig);
    return 0;
}
