// The controller command interpreter: every controller line that the line
// reader does not answer itself is matched against one ordered list of command
// texts, the first match runs, and its result says whether the line also goes
// to the GNSS board and whether the controller gets the acknowledgement.
//
// Results: below 0 the command consumed the line (acknowledged, not passed on);
// 0 or above the line is also written to the board, then acknowledged; 99 the
// line is written to the board without acknowledgement (correction frames).
#ifndef VINTO_BTCMD_H
#define VINTO_BTCMD_H

#include <stdint.h>

#include "controller/btsteps.h"

// Number of entries of the command list.
#define BT_CMD_ENTRIES 116
// Result of a correction frame: to the board, no acknowledgement.
#define BT_CMD_TO_BOARD_NO_ACK 99
// Result on which the Bluetooth reader fetches the NTRIP source table.
#define BT_CMD_SOURCE_TABLE (-15)

// Interprets one line (NUL-terminated, CR LF included; len bytes, for a "$$VD"
// frame the frame's length) and returns its result.
int HandleBtMessagePara(char *order, int len);

// The number (1 to 116) of the entry that took the last line, 0 when none did
// and the line went to the board as it was.
int BtCmd_LastEntry(void);
// Puts the interpreter state back to its start values (start, tests).
void BtCmd_Reset(void);

#endif
