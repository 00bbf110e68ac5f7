// What the controller's command groups share: the interpreter state kept from
// one line to the next (the maintenance interpreter reads it too), the steps
// several commands take (posting an operation, the work-mode change, the data
// link, a host and port), and the calls outside the records that the tests
// watch. The interpreter (btcmd) and its command groups (btsystem, btrecord,
// btradio, bttilt) all build on this module; it needs none of them.
#ifndef VINTO_BTSTEPS_H
#define VINTO_BTSTEPS_H

#include <stdint.h>

#include <atomic>

#include "core/orvane.h"

// Interpreter state kept from one line to the next.
// The work mode last read or written by a work-mode change, from either
// interpreter's thread.
extern std::atomic<uint8_t> o_work_mode;
extern int flag_is_client;
extern NtripClientConfig NC_config;
extern NtripServerConfig NS_config;
extern int bt_static_state;

// Shared steps of the commands.
// Posts an operation by the mailbox protocol; 0, or -1.
int BtCmd_PostOperate(uint8_t op);
// Work-mode change: stores mode and posts the work-mode operation when the
// configured mode differs; returns 1 when it posted, 0 when the mode was already
// set, -1 when the configuration could not be read.
int BtCmd_ChangeWorkMode(uint8_t mode);
// Sets the station state of the monitor record.
void BtCmd_SetStationState(uint8_t state);
// A base on a fixed position: stores latitude, longitude (degrees) and height
// (metres) with the hemisphere letters of the last GGA record, changes to the
// base mode and clears the station state.
void BtCmd_FixStation(double lat, double lon, double height);
// "fix position" from either interpreter: latitude, longitude (degrees) and
// height (metres) in fields 2 to 4 of the line (split at blanks) make the
// fixed base above; a field without its number, or a latitude or longitude
// beyond the globe, changes nothing (said on the output; -1).
int BtCmd_FixPosition(const char *line);
// The identity rewrite, from the controller or the maintenance port: text is
// what follows the command, and its part up to the line end (at most 19
// characters for the serial number, 9 for the hardware code), upper-cased, is
// the new value. A serial number of 9 characters or a hardware code of a known
// model is stored, the configuration saved, the identity file written and the
// rewrite's flag set (0); anything else is refused with a line saying so (-1).
int BtCmd_StoreSerialNumber(const char *text);
int BtCmd_StoreHardwareCode(const char *text);
// The access point of the data call, from the controller or the maintenance
// port: name, user and password (each up to its line end) go to the modem's
// first profile (IPv4) and, once the modem took them, into the data call's
// configuration. 0, or -1 when the modem refused them (nothing stored).
int BtCmd_SetApn(const char *name, const char *user, const char *password);
// A rod length given in metres as whole millimetres (truncated), or -1 when
// it lies outside 1 to 100000 mm.
int BtCmd_RodMillimetres(double metres);
// Dead reckoning of the RTK solution from the number at text ("%d"): up to 44
// on, 46 and above (negative numbers too) off, 45 unchanged; the board is told
// and the event raised. Text that is not a number changes nothing (said on
// the output); the configuration is saved in every case.
void BtCmd_RtkDeadReckon(const char *text);
// The tilt manager's test hooks, from either interpreter: "tst ins sam " marks
// the IMU samples from now on ('1' base point, '2' measurement point; other
// characters nothing); "tst ins stat " takes one step of the IMU usage stages
// ('1' from stage 0, '2' from 1, '3' from 2; anything else nothing).
void BtCmd_InsSampleMark(char c);
void BtCmd_InsUsingStep(char c);
// Sets the link's data-link byte and copies it into the configuration.
void BtCmd_SetDataLink(uint8_t link);
// Resolves host and takes the decimal number at port_text as the port (0 to
// 65535): the four address words of addr and *port are filled together, or,
// when the host cannot be resolved or the port is no port number, neither is
// (said on the output). Without a port text only the address is taken.
// Returns 1 when taken, 0 when nothing changed.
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
// Sets the real functions where none are set yet.
void BtCmd_Calls_Ensure(void);

#endif
