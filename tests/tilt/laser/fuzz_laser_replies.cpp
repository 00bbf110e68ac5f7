// Bytes from either laser module through its framer and decoder.
#include <stdint.h>
#include <string.h>

#include "plat_clock.h"
#include "tilt/laser.h"

static UartInfo u;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static bool once = false;
    if (!once) {
        // The hooks and the mutex are set up once per process; they stay valid for later inputs.
        once = true;
        pthread_mutex_init(&u.buf_mutex, NULL);
        laser_write = [](const uint8_t *, unsigned int len) { return (int)len; };
        laser_send = [](uint8_t *, int len) { return len; };
        laser_pin = [](TCA_PIN, STAT_HIGHLOW) {};
        plat_clock_set_virtual(1);
    }
    u.r_index = u.w_index = 0;
    // One byte is the selector, so at most 8191 bytes are stored, from index 0 and without
    // wrapping.
    for (size_t i = 1; i < size; i++)
        u.r_buf[u.w_index++] = data[i];
    // The lowest bit of the first byte picks the protocol. The new module's reader takes one frame
    // per call, hence the loop.
    if (data[0] & 1) {
        while (UART2_ReadHandle_Func_new_laser(&u))
            ;
    } else {
        UART2_ReadHandle_Func_old_laser(&u);
    }
    return 0;
}
