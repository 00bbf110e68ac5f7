// Fuzzes the Bluetooth update's transfer parser with chunks of controller
// bytes: handshakes, frame starts, blocks and CRC frames in any split. A package
// that completes is not installed here (the installation is a recorder), and
// replies go nowhere (the module port is closed).
#include <stdint.h>
#include <string.h>

#include "core/uart.h"
#include "plat_clock.h"
#include "update/update.h"

static int installs;
static int record_install(void)
{
    installs++;
    return -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Init_UartInfo(&UartBleInfo);
    UartBleInfo.fd = -1;
    plat_clock_set_virtual(1);
    update_bt_calls.install = record_install;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each run starts idle; the first byte sets the chunk size.
    DO20_upflag_bt = 0;
    update_buffer_release(UPDATE_BUF_BT);
    if (size == 0)
        return 0;
    size_t chunk = (size_t)data[0] % 64 + 1;
    // Most runs start with a handshake so the block parser is reached.
    static const uint8_t open[] = {'$', '$', 'S', 'S', '$', '$', 'A', 'T'};
    if (data[0] & 0x80)
        update_bt_chunk(open, sizeof(open));
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        update_bt_chunk(data + off, (int)n);
    }
    return 0;
}
