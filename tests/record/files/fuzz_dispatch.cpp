// The frame dispatcher on arbitrary bytes in a frame buffer of the framer's size.
#include <stdint.h>
#include <string.h>

#include "board/gnssframe.h"
#include "record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = false;
    if (!init) {
        RecUsr[0].RecUsrNum = 1;
        Storage_InitRecordConfigPara(&RecUsr[0]);
        init = true;
    }
    static uint8_t buf[BINARY_MAX_LEN + 1];
    memset(buf, 0, sizeof(buf));
    memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
    Storage_bProcessVMBData(buf, &RecUsr[0]);
    return 0;
}
