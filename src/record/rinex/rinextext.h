// What the RINEX writers (observation, navigation, meteorological) share to
// build their header and record lines: a text built in one piece before it is
// staged, so a record that does not fit is cut, never overrun, and the date of
// the "PGM / RUN BY / DATE" line.
#ifndef VINTO_RINEXTEXT_H
#define VINTO_RINEXTEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Appends the formatted text at n in buf (size bytes); what does not fit is
// cut, and the text stays terminated.
void RinexText_VAdd(char *buf, size_t size, size_t *n, const char *fmt, va_list ap);

template <size_t N>
struct RinexText {
    char buf[N];
    size_t n;

    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        RinexText_VAdd(buf, N, &n, fmt, ap);
        va_end(ap);
    }
};

// "YYYYMMDD HHMMSS UTC" from the board's last time record (a time of day out
// of range reads as 000000).
void RinexText_Date(char out[32]);

#endif
