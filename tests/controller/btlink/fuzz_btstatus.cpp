// Fuzz target: any bytes as one chunk from the Bluetooth module: the status
// texts that keep the link state ("IM_READY", "IM_CONN", "ERROR") and the
// trace copy that blanks the password of account lines.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "controller/bluetooth.h"
#include "plat_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        ready = true;
    }
    if (size > BT_ORDER_LEN)
        return 0;
    memset(bt.bt_order, 0, sizeof(bt.bt_order));
    memcpy(bt.bt_order, data, size);
    bt_connection_texts((int)size);
    if (bt.is_connect_kw5820 != 0 && bt.is_connect_kw5820 != 1)
        __builtin_trap();

    static char trace[BT_ORDER_LEN + 1];
    bt_trace_copy(trace, data, (int)size);
    // Only password characters change; the copy is terminated.
    if (trace[size] != '\0')
        __builtin_trap();
    for (size_t i = 0; i < size; i++)
        if (trace[i] != (char)data[i] && trace[i] != '*')
            __builtin_trap();
    return 0;
}
