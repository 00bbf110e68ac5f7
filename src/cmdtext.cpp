// Line cutting and letter-case helpers shared by the command interpreters.
#include <string.h>

#include "command.h"

// Cuts received bytes into CR LF lines for the command interpreters and changes the case of text
// in place. The cutter keeps the start of the current line in s and looks for the next CR LF; a
// "$$VD" frame is measured by its own length byte instead, so a CR LF inside it does not split it.
// The two case functions share one loop.
int mysplit_line(char (*outbuf)[2048], unsigned count, int *outlen, const char *inbuf, int inlen)
{
    if (outbuf == NULL || outlen == NULL || inbuf == NULL || count == 0)
        return 0;
    unsigned n = 0;
    int s = 0;
    for (int i = 0; i < inlen - 1; i++) {
        if (inbuf[i] != '\r' || inbuf[i + 1] != '\n')
            continue;
        int len = i - s + 2;
        if (len >= 2048)
            continue;
        if (len >= 4 && memcmp(inbuf + s, "$$VD", 4) == 0) {
            // A correction frame may carry CR LF inside its data.
            if (inlen - s < 6)
                break;
            // The byte at offset 5 plus 9 gives the whole frame: a value of 10 makes 19 bytes, and
            // the largest, 255, makes 264, well inside a slot.
            int flen = (unsigned char)inbuf[s + 5] + 9;
            // A frame that has not fully arrived ends the cutting, so no part of it is returned as
            // a line.
            if (inlen - s < flen)
                break;
            len = flen;
            i = s + flen - 1;
        } else {
            i++;
        }
        memcpy(outbuf[n], inbuf + s, (size_t)len);
        outbuf[n][len] = '\0';
        outlen[n] = len;
        n++;
        s = i + 1;
        if (n >= count)
            break;
    }
    return (int)n;
}

static int change_case(char *p, int len, char from, char to)
{
    if (p == NULL)
        return -1;
    for (int i = 0; i < len; i++) {
        // Only the 26 letters from from onwards change: 'G' (71) becomes 71 - 65 + 97 = 103, 'g'.
        if (p[i] >= from && p[i] <= from + 25)
            p[i] = (char)(p[i] - from + to);
    }
    return 1;
}

int A2a_func(char *p, int len)
{
    return change_case(p, len, 'A', 'a');
}

int a2A_func(char *p, int len)
{
    return change_case(p, len, 'a', 'A');
}
