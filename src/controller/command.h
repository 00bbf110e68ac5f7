// Command interpreters of the maintenance port and the controller link, and the
// text helpers they share.
#ifndef VINTO_COMMAND_H
#define VINTO_COMMAND_H

#include <stddef.h>

// Field slots of a split line.
#define SPLIT_MAX_FIELDS 32
// Room for a dotted IPv4 address.
#define DOMAIN_IP_LEN 50

// Cuts inbuf into at most count CR LF lines (CR LF kept, each NUL-terminated in
// its 2048-byte slot); a "$$VD" correction frame is cut whole by its length byte.
// Bytes after the last complete line are not returned. Returns the line count.
int mysplit_line(char (*outbuf)[2048], unsigned count, int *outlen, const char *inbuf, int inlen);
// Lower-cases (A2a_func) or upper-cases (a2A_func) the first len bytes in place,
// letters only; 1, or -1 for a null pointer.
int A2a_func(char *p, int len);
int a2A_func(char *p, int len);
// Splits src in place at every byte of separator (each becomes NUL) into at
// most SPLIT_MAX_FIELDS fields of dest; two separators in a row give an empty
// field, and the last field stored keeps the rest of the text. *num receives the
// count; with a null or empty src or separator nothing is done and *num is left.
void split(char *src, const char *separator, char **dest, int *num);
// The dotted IPv4 text of domain in out (outlen bytes): the text itself when it
// holds only digits and dots (cut to fit), otherwise the first address of a
// blocking host lookup. Returns out, or NULL for a null or empty domain or a
// failed lookup (out is then unchanged).
char *domain_to_ip(const char *domain, char *out, size_t outlen);
// Cuts the first len bytes of str in place at every CR LF (both become NUL)
// into at most cmd_max pieces of cmd; bytes after the last CR LF are not a
// piece. Returns the count, also stored in *cmd_num.
int split_cmd(char **cmd, int cmd_max, int *cmd_num, char *str, int len);
// text up to its line end (CR or LF) or its end into dst (n bytes), cut to
// fit, terminated; no more than n - 1 bytes of text are read.
void copy_to_line_end(char *dst, size_t n, const char *text);
// Numbers of a command line, read as the standard conversions ("%lf", "%d")
// read them: blanks before the number are skipped, the number at the start is
// taken and the text after it is left alone ("1.8 0" and "1.8m" both read 1.8).
// Each returns NUM_READ with the value in *out, or, with *out untouched:
// NUM_END when nothing but blanks and the line end is left (a null text too),
// NUM_NONE when the text does not start with a number, NUM_UNFIT for a number
// that is not finite (infinity, NaN) or beyond the type the value is kept in.
#define NUM_READ 0
#define NUM_END 1
#define NUM_NONE (-1)
#define NUM_UNFIT (-2)
int field_double(const char *text, double *out);
int field_float(const char *text, float *out);
int field_long(const char *text, long *out);
int field_int(const char *text, int *out);
// n numbers in a row, blanks between them ("%lf %lf"): *got receives how many
// were read into v[0..]; the result is NUM_READ when all n were, otherwise the
// reason the next one was not.
int field_doubles(const char *text, double *v, int n, int *got);
int field_longs(const char *text, long *v, int n, int *got);
// The four numbers of a dotted IPv4 text into IP[0..3] (each part at most
// three decimal digits; parts not in the text are 0). Returns the count read.
int Get_IP_From_Str(const char *str, int *IP);

#endif
