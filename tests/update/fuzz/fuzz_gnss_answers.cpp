// The GNSS board loader's answers as the flasher evaluates them: any bytes.
#include <stddef.h>
#include <stdint.h>

#include "update/gnssflash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int n = size > 4096 ? 4096 : (int)size;
    int r = WaitGnssResMsg(data, n);
    if (r < 0 || r > 3)
        __builtin_trap();
    (void)findSCcmd(data, n);
    return 0;
}
