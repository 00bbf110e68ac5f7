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

#include "core/orvane.h"

// Number of entries of the command list.
#define BT_CMD_ENTRIES 116
// Result of a correction frame: to the board, no acknowledgement.
#define BT_CMD_TO_BOARD_NO_ACK 99
// Result on which the Bluetooth reader fetches the NTRIP source table.
#define BT_CMD_SOURCE_TABLE (-15)

// Interprets one line (NUL-terminated, CR LF included; len bytes, for a "$$VD"
// frame the frame's length) and returns its result.
int HandleBtMessagePara(char *order, int len);

// Interpreter state kept from one line to the next.
extern uint8_t o_work_mode;
extern int flag_is_client;
extern NtripClientConfig NC_config;
extern NtripServerConfig NS_config;
extern int bt_static_state;

// The number (1 to 116) of the entry that took the last line, 0 when none did
// and the line went to the board as it was.
int BtCmd_LastEntry(void);
// Puts the interpreter state back to its start values (start, tests).
void BtCmd_Reset(void);

// Shared steps of the commands.
// Posts an operation by the mailbox protocol; 0, or -1.
int BtCmd_PostOperate(uint8_t op);
// Work-mode change: stores mode and posts the work-mode operation when the
// configured mode differs; returns 1 when it posted, 0 when the mode was already
// set, -1 when the configuration could not be read.
int BtCmd_ChangeWorkMode(uint8_t mode);
// Sets the link's data-link byte and copies it into the configuration.
void BtCmd_SetDataLink(uint8_t link);
// Resolves host and fills the four address words of addr when that succeeds
// (left unchanged otherwise); *port := the decimal number of port_text.
// Returns 1 when the address was taken, 0 when not.
int BtCmd_SetHost(const char *host, const char *port_text, uint32_t addr[IP_L], uint32_t *port);

// Everything the commands call outside the records: the real functions by
// default, recording fakes in tests.
typedef struct tag_BtCmdCalls_s {
    int (*write_board)(const char *cmd, unsigned int len);
    int (*send_bt)(uint8_t *msg, int len);
    int (*send_event)(uint8_t event, int8_t status, uint8_t cnt);
    void (*radio_ctrl)(unsigned char on);
    void (*shutdown_smartbase)(void);
    void (*relay_mode_ctrl)(uint8_t on);
    uint8_t (*radio_relay_feature)(void);
    int (*laser_handle)(const char *line);
    int (*ppp_handle)(const char *line);
    int (*sbas_handle)(const char *line);
    int (*misangle_handle)(const char *line);
} BtCmdCalls;
extern BtCmdCalls btcmd_calls;
void BtCmd_Calls_Default(void);

#endif
