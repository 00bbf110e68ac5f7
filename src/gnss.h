// The GNSS board link: the board's serial port and the one writer through which
// every module sends the board its text commands.
#ifndef VINTO_GNSS_H
#define VINTO_GNSS_H

#include "uart.h"

// Writes len bytes to the board port in one write under the port's write lock.
// Returns the number of bytes written, or -1.
int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len);

#endif
