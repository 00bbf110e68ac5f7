// Kernel device events as the USB probe's reader takes them: any bytes, up to
// the reader's buffer, with or without a zero.
#include <stdint.h>
#include <string.h>

#include "core/usbdet.h"
#include "plat_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char buf[USB_EVENT_BUF_LEN];
    size_t n = size < sizeof buf ? size : sizeof buf;
    memcpy(buf, data, n);
    timer_expire_cb(buf, (int)n);
    for (size_t i = 0; i < n; i++)
        if (buf[i] != 0)
            __builtin_trap();  // the buffer is cleared for the next message
    return 0;
}
