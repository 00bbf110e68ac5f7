// The weather-record converters, the ephemeris logs and the range log through
// the RINEX writers,
// on bodies of arbitrary bytes inside frames with a valid CRC, so the input
// reaches the parsers and the writers rather than the CRC check.
#include <stdint.h>
#include <string.h>

#include "board/gnssframe.h"
#include "record/record.h"
#include "record/rinex/obsout.h"
#include "record/rinex/range.h"
#include "util/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = false;
    if (!init) {
        RecUsr[0].RecUsrNum = 1;
        Storage_InitRecordConfigPara(&RecUsr[0]);
        init = true;
    }
    if (size < 8)
        return 0;
    static uint8_t buf[BINARY_MAX_LEN + 1];
    memset(buf, 0, sizeof(buf));
    const uint16_t ids[8] = {METEO_BASIC_ID, METEO_EXT_ID, 140, 41, 412, 723, 792, 1122};
    uint16_t id = ids[data[0] % 8];
    size_t body = size - 8;
    if (28 + body + 4 > sizeof(buf))
        body = sizeof(buf) - 32;
    buf[0] = 0xAA;
    buf[1] = 0x44;
    buf[2] = 0x12;
    buf[3] = 28;
    buf[4] = (uint8_t)id;
    buf[5] = (uint8_t)(id >> 8);
    buf[8] = (uint8_t)body;
    buf[9] = (uint8_t)(body >> 8);
    buf[13] = 180;
    memcpy(buf + 14, data + 1, 6); // week and milliseconds
    memcpy(buf + 28, data + 8, body);
    uint32_t crc = CalCRC(buf, (int)(28 + body));
    for (int i = 0; i < 4; i++)
        buf[28 + body + i] = (uint8_t)(crc >> (8 * i));
    RecUsr[0].RinexFileHead.iVersion = data[7] & 1;
    RecUsr[0].RinexFileHead.bObsfirst = RecUsr[0].RinexFileHead.bMetfirst = (data[7] >> 1) & 1;
    RecUsr[0].RinexFileHead.bGpsfirst = RecUsr[0].RinexFileHead.bGlofirst = RecUsr[0].RinexFileHead.bGalfirst =
        RecUsr[0].RinexFileHead.bBdfirst = (data[7] >> 1) & 1;
    RecUsr[0].RinexFileHead.bObsSystems = 0x0F;
    Storage_bProcessVMBData(buf, &RecUsr[0]);
    RecUsr[0].obs.TmpBuf.WriteIndex = 0;
    RecUsr[0].met.TmpBuf.WriteIndex = 0;
    RecUsr[0].gps.TmpBuf.WriteIndex = RecUsr[0].glo.TmpBuf.WriteIndex = 0;
    RecUsr[0].bd2.TmpBuf.WriteIndex = RecUsr[0].gal.TmpBuf.WriteIndex = 0;
    return 0;
}
