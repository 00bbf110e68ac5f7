// Text building and the run date of the RINEX writers.
#include "record/rinex/rinextext.h"

#include <string.h>

#include "core/sharememory.h"

void RinexText_VAdd(char *buf, size_t size, size_t *n, const char *fmt, va_list ap)
{
    if (*n >= size - 1)
        return;
    int r = vsnprintf(buf + *n, size - *n, fmt, ap);
    // vsnprintf returns the full length wanted, even when cut, so the advance is capped: size 10,
    // n 6 and 8 characters give n 9, the terminator's place.
    if (r > 0)
        *n += (size_t)r < size - *n ? (size_t)r : size - 1 - *n;
}

void RinexText_Date(char out[32])
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    // The time is hhmmss as one number: 123456 splits into 12, then rest 3456 into 34 and 56.
    unsigned utc = zda.utc > 0 && zda.utc < 240000 ? (unsigned)zda.utc : 0;
    unsigned rest = utc % 10000;
    snprintf(out, 32, "%4d%02d%02d %02u%02u%02u UTC", zda.year, zda.month, zda.day, utc / 10000, rest / 100,
             rest % 100);
}
