// The maintenance-port command interpreter: every CR LF line typed on COM1 is
// matched against one ordered list of command texts; the first match runs and,
// unless the command is silent, COM1 gets "\r\nDO20 command ok!\r\n".
#ifndef VINTO_COM1CMD_H
#define VINTO_COM1CMD_H

#include <stdint.h>

// Number of entries of the command list.
#define COM1_CMD_ENTRIES 120
// The acknowledgement (20 bytes).
#define COM1_CMD_ACK "\r\nDO20 command ok!\r\n"
// Said on the port before the acknowledgement, with the reason in brackets,
// when a command's setting is in force but the configuration file could not
// be written.
#define COM1_NOT_SAVED_TEXT "setting not stored: configuration file not written"

// Interprets one line: order is the lower-cased line (NUL-terminated, CR LF
// included, orderlen bytes), Abuff the same line in the case received. Returns
// 0 when no command took the line or the command is silent, otherwise 1.
int HandleCom1MessagePara(char *order, int orderlen, char *Abuff);

// The number (1 to 120) of the entry that took the last line, 0 for none.
int Com1Cmd_LastEntry(void);

// GNSS, work-mode and correction commands by entry number; 1 when acknowledged.
int Com1GnssCommand(int entry, char *order, int len, char *Abuff);
// Puts their working records back to the start values (tests).
void Com1Gnss_Reset(void);
// Debug switch of the fusion-status decoder.
extern char m1874_flag;

// Routing, radio, panel and update hand-over commands by entry number; 1 when
// acknowledged. oem_update is 1 once the external port went to a board
// flashing tool.
int Com1PortCommand(int entry, char *order, int len, char *Abuff);
extern uint8_t oem_update;

// Tilt compensation and laser commands by entry number; 1 when acknowledged.
int Com1TiltCommand(int entry, char *order, int len, char *Abuff);

// Diagnostic switch of the messages to the controller.
extern int tobtmsg_debug;

#endif
