// The range decoder on arbitrary bytes in a frame buffer of the framer's size.
#include <stdint.h>
#include <string.h>

#include "board/gnssframe.h"
#include "record/record.h"
#include "record/rinex/range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RecordConfig u;
    static uint8_t buf[BINARY_MAX_LEN + 1];
    static DorelEpoch e;
    memset(buf, 0, sizeof(buf));
    memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
    SHORT ret;
    DecodeNovatelRange(buf, (USHORT)(size < sizeof(buf) ? size : sizeof(buf)), &e, &ret);
    bProcessEpoch(buf, &u);
    return 0;
}
