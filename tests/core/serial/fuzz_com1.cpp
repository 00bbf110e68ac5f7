// Fuzz target: any bytes through the maintenance port's reader, cut into
// reads: line assembly across reads (with mysplit_line) and, during an update,
// the update frames taken from the receive ring.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "controller/command.h"
#include "core/uart.h"
#include "plat_clock.h"

namespace {
// A line ends in CR LF, except a "$$VD" frame, which is cut by its length byte.
int take_line(char *order, int len, char *original)
{
    if (len < 2 || len >= COM1_LINE_LEN || strlen(original) > (size_t)len)
        __builtin_trap();
    bool frame = len >= 9 && memcmp(original, "$$VD", 4) == 0;
    if (!frame && (order[len - 2] != '\r' || order[len - 1] != '\n'))
        __builtin_trap();
    return 0;
}
void take_frame(char *frame, int len)
{
    if (len < 9 || len > UPDATE_FRAME_MAX || frame[0] != '$' || frame[1] != '$')
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        Init_UartInfo(&Com1Info);
        com1_line_handler = take_line;
        com1_frame_handler = take_frame;
        ready = true;
    }
    if (size < 1)
        return 0;
    // First byte: update running, and the size of the reads.
    DO20_upflag = data[0] & 1;
    const size_t chunk = 1 + (data[0] >> 1) % R_MAX_L;
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        memcpy(Com1Info.s_buf, data + off, n);
        for (size_t i = 0; i < n; i++) {
            Com1Info.r_buf[Com1Info.w_index] = data[off + i];
            Com1Info.w_index = (Com1Info.w_index + 1) & RBUF_INDEX_MASK;
            if (Com1Info.w_index == Com1Info.r_index) // full: the oldest byte goes
                Com1Info.r_index = (Com1Info.r_index + 1) & RBUF_INDEX_MASK;
        }
        COM1_ReadHandle_Func(&Com1Info, (int)n);
    }

    // The splitter alone on the whole input.
    static char lines[COM1_LINE_MAX][COM1_LINE_LEN];
    int lens[COM1_LINE_MAX];
    int n = mysplit_line(lines, COM1_LINE_MAX, lens, (const char *)data, (int)size);
    int used = 0;
    for (int k = 0; k < n; k++) {
        if (lens[k] <= 0 || lens[k] >= COM1_LINE_LEN || memcmp(lines[k], data + used, (size_t)lens[k]) != 0)
            __builtin_trap();
        used += lens[k];
    }
    if (used > (int)size)
        __builtin_trap();
    return 0;
}
