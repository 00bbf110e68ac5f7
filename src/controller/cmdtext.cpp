// Line cutting, field splitting, host-name and letter-case helpers shared by
// the command interpreters.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "controller/command.h"

// Turns received bytes into lines, fields and numbers for the command interpreters. mysplit_line
// copies complete CR LF lines into slots of their own, while split_cmd and split cut inside the
// caller's buffer and hand back pointers into it, so that buffer must be writable and outlive
// them. The number readers leave their text unchanged: they go through scan_double or scan_long,
// which move a cursor past each number, and a value is stored only when its own reading gave
// NUM_READ.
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
            // Byte 5 plus 9 is the whole frame: a byte of 20 makes 29 bytes, and the largest, 255,
            // makes 264, which fits a slot. An incomplete frame ends the loop uncopied.
            int flen = (unsigned char)inbuf[s + 5] + 9;
            if (inlen - s < flen)
                break;
            len = flen;
            // Resumes behind the frame wherever the CR LF was found: with 29 bytes, i becomes s +
            // 28 and the next line starts at s + 29.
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

// Covers len bytes without stopping at a zero. Only the 26 letters starting at "from" move: 'Q'
// (81) becomes 81 - 65 + 97 = 113, 'q'.
static int change_case(char *p, int len, char from, char to)
{
    if (p == NULL)
        return -1;
    for (int i = 0; i < len; i++) {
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

// Each separator character ends a field, so two blanks in a row leave an empty field between them.
// dest needs SPLIT_MAX_FIELDS places; once they are used up, the last field keeps the rest uncut.
// Empty input returns without touching num, so callers set it to 0 first.
void split(char *src, const char *separator, char **dest, int *num)
{
    if (src == NULL || separator == NULL || dest == NULL || num == NULL)
        return;
    if (*src == '\0' || *separator == '\0')
        return;
    int n = 0;
    char *p = src;
    dest[n++] = p;
    while (*p != '\0' && n < SPLIT_MAX_FIELDS) {
        if (strchr(separator, *p) != NULL) {
            *p = '\0';
            dest[n++] = p + 1;
        }
        p++;
    }
    *num = n;
}

// Text made of digits and dots alone is copied as it stands, cut to fit. A name is looked up as
// IPv4 and gives NULL when that fails or the address does not fit.
char *domain_to_ip(const char *domain, char *out, size_t outlen)
{
    if (domain == NULL || out == NULL || outlen == 0 || *domain == '\0')
        return NULL;
    if (strspn(domain, "0123456789.") == strlen(domain)) {
        size_t n = strlen(domain);
        if (n >= outlen)
            n = outlen - 1;
        memcpy(out, domain, n);
        out[n] = '\0';
        return out;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    if (getaddrinfo(domain, NULL, &hints, &res) != 0 || res == NULL)
        return NULL;
    char text[INET_ADDRSTRLEN];
    const struct sockaddr_in *sin = (const struct sockaddr_in *)res->ai_addr;
    const char *ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
    freeaddrinfo(res);
    if (ok == NULL || strlen(text) >= outlen)
        return NULL;
    strcpy(out, text);
    return out;
}

// The search is bounded by len, so str needs no terminator. Text behind the last CR LF is not
// reported.
int split_cmd(char **cmd, int cmd_max, int *cmd_num, char *str, int len)
{
    if (cmd_num == NULL)
        return 0;
    *cmd_num = 0;
    if (cmd == NULL || str == NULL || len <= 0)
        return 0;
    char *p = str;
    char *const end = str + len;
    while (p < end && *cmd_num < cmd_max) {
        char *crlf = (char *)memmem(p, (size_t)(end - p), "\r\n", 2);
        if (crlf == NULL)
            break;
        crlf[0] = '\0';
        crlf[1] = '\0';
        cmd[(*cmd_num)++] = p;
        p = crlf + 2;
    }
    return *cmd_num;
}

// Returns how many parts were read; the others stay 0, so "10.0.x" gives 2 and 10, 0, 0, 0. A part
// takes at most three digits: "1234" reads as 123 and ends there.
int Get_IP_From_Str(const char *str, int *IP)
{
    if (IP == NULL)
        return 0;
    for (int i = 0; i < 4; i++)
        IP[i] = 0;
    if (str == NULL)
        return 0;
    int parts = 0;
    const char *p = str;
    while (parts < 4) {
        int v = 0, digits = 0;
        while (digits < 3 && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0)
            break;
        IP[parts++] = v;
        if (*p != '.')
            break;
        p++;
    }
    return parts;
}

/* ---------------- numbers ---------------- */

// Numbers are read as the standard conversions read them ("%lf", "%d"):
// blanks (CR and LF among them) before the number are skipped, the longest
// number at the start is taken and whatever follows it is left alone. What
// the conversions would turn into a value nobody gave (infinity, NaN, a value
// beyond the type) is reported apart, so that no command stores it.

static const char *skip_blanks(const char *p)
{
    while (*p != '\0' && isspace((unsigned char)*p))
        p++;
    return p;
}

static int scan_double(const char **text, double *out)
{
    const char *p = skip_blanks(*text);
    if (*p == '\0')
        return NUM_END;
    char *end = NULL;
    errno = 0;
    double v = strtod(p, &end);
    if (end == p)
        return NUM_NONE;
    *text = end;
    // An overflow comes back as infinity; an underflow as a value near 0,
    // which is what was written.
    if (!isfinite(v))
        return NUM_UNFIT;
    *out = v;
    return NUM_READ;
}

static int scan_long(const char **text, long *out)
{
    const char *p = skip_blanks(*text);
    if (*p == '\0')
        return NUM_END;
    char *end = NULL;
    // strtol never clears errno, so an ERANGE left from earlier would refuse a good number below.
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p)
        return NUM_NONE;
    *text = end;
    if (errno == ERANGE)
        return NUM_UNFIT;
    *out = v;
    return NUM_READ;
}

int field_double(const char *text, double *out)
{
    if (text == NULL)
        return NUM_END;
    return scan_double(&text, out);
}

int field_float(const char *text, float *out)
{
    double v = 0;
    int r = field_double(text, &v);
    if (r != NUM_READ)
        return r;
    if (fabs(v) > FLT_MAX)
        return NUM_UNFIT;
    *out = (float)v;
    return NUM_READ;
}

int field_long(const char *text, long *out)
{
    if (text == NULL)
        return NUM_END;
    return scan_long(&text, out);
}

int field_int(const char *text, int *out)
{
    long v = 0;
    int r = field_long(text, &v);
    if (r != NUM_READ)
        return r;
    // Matters where long is wider than int: 3000000000 then passes strtol but not this.
    if (v < INT_MIN || v > INT_MAX)
        return NUM_UNFIT;
    *out = (int)v;
    return NUM_READ;
}

// Only blanks may separate the numbers. "0.5" with n = 2 returns NUM_END with got 1 and leaves
// v[1] as the caller set it; "1,2" stops at the comma with NUM_NONE and got 1.
int field_doubles(const char *text, double *v, int n, int *got)
{
    *got = 0;
    if (text == NULL)
        return NUM_END;
    for (int k = 0; k < n; k++) {
        int r = scan_double(&text, &v[k]);
        if (r != NUM_READ)
            return r;
        *got = k + 1;
    }
    return NUM_READ;
}

int field_longs(const char *text, long *v, int n, int *got)
{
    *got = 0;
    if (text == NULL)
        return NUM_END;
    for (int k = 0; k < n; k++) {
        int r = scan_long(&text, &v[k]);
        if (r != NUM_READ)
            return r;
        *got = k + 1;
    }
    return NUM_READ;
}

void copy_to_line_end(char *dst, size_t n, const char *text)
{
    // Never read further than what fits: text need not be terminated within
    // its own field (the modem's records).
    size_t k = 0;
    // The room is tested before text[k] is read. n must be at least 1, for the terminator.
    while (k + 1 < n && text[k] != '\0' && text[k] != '\r' && text[k] != '\n')
        k++;
    memcpy(dst, text, k);
    dst[k] = '\0';
}
