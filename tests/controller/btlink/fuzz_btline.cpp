// The controller line reader on arbitrary chunks: the first byte picks the
// chunk size, the rest is the stream.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "controller/bluetooth.h"

static int swallow(char *order, int len)
{
    // Touch every byte handed on, so a length past the line shows up.
    volatile uint8_t x = 0;
    for (int i = 0; i < len; i++)
        x ^= (uint8_t)order[i];
    (void)x;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bt_line_handler = swallow;
    size_t chunk = (size_t)data[0] % 64 + 1;
    BtLineReader_Reset();
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        DecodeBtMessagePara(data + at, (int)n);
    }
    return 0;
}
