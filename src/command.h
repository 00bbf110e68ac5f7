// Command interpreters of the maintenance port and the controller link, and the
// text helpers they share.
#ifndef VINTO_COMMAND_H
#define VINTO_COMMAND_H

// Cuts inbuf into at most count CR LF lines (CR LF kept, each NUL-terminated in
// its 2048-byte slot); a "$$VD" correction frame is cut whole by its length byte.
// Bytes after the last complete line are not returned. Returns the line count.
int mysplit_line(char (*outbuf)[2048], unsigned count, int *outlen, const char *inbuf, int inlen);
// Lower-cases (A2a_func) or upper-cases (a2A_func) the first len bytes in place,
// letters only; 1, or -1 for a null pointer.
int A2a_func(char *p, int len);
int a2A_func(char *p, int len);

#endif
