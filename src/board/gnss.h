// The GNSS board link: the board's serial port and the one writer through which
// every module sends the board its text commands; the link's start-up (rate
// change, board initialisation, power-on settings, log-request rebuild) and the
// work modes (rover, base, single, smart base) with their board commands.
#ifndef VINTO_GNSS_H
#define VINTO_GNSS_H

#include <stdint.h>

#include "core/sharememory.h"
#include "core/uart.h"
#include "net/errcode.h"

// Writes len bytes to the board port in one write under the port's write lock.
// Returns the number of bytes written, or -1.
int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len);

/* ---------------- board link start-up ---------------- */

// Board ports of the rate change and of the program's own link.
#define GNSS_OEM_PORT 2
#define GNSS_WORK_BAUD 460800
#define GNSS_START_BAUD 115200
#define GNSS_FAST_BAUD 921600
// "log versiona" sends of the start-up query after the first one, and passes of
// the re-synchronisation after a reset.
#define GNSS_VERSION_RETRIES 8
#define GNSS_RESYNC_PASSES 8

// Opens the board port and moves board and port to 460800 (the argument is not
// used). 0, or -1 / the port driver's error.
int GNSS_InitUartPort(int port_num);
// Port record, rate change, board protocol on com2; the last write's result.
int GNSS_UartInit(void);
// Board initialisation at start-up; arg is the configuration segment handle.
// -1 for no handle, else 0 whatever the board answered.
int GNSS_SystemInit(pShareConfig arg);
// The default log requests, in one write.
int OEM_DEFAULT_CMD(void);
int GNSS_UnlogAll(void);
int GNSS_Saveconfig(void);
int GNSS_OEMVersionLog(void);
int GNSS_OEMVersionBLog(void);
int GNSSLogOemVersion(void);
// Power-on board settings: PPP, SBAS, RTK quality level, save.
int GNSSPowerOnConfig(void);
int OEM_rtkdeadreckon(uint8_t on_off);
// BDS-only or all-constellation set-up by the device model, saved and applied
// by a board reset.
int GNSS_BDS_Config(void);
// Rebuilds the board's log requests when the data-stream update flag is set.
// -1 for no handle, else 0.
int GNSS_DSParaSampleUpdateHandle(pShareConfig arg);

/* ---------------- work modes and base station ---------------- */

// Network status codes that the work modes look at: net/errcode.h.

int GNSS_CancelStationMode(void);
int GNSS_AutoStationMode(void);
int GNSS_UnAutoPosition(int key);
int GNSS_CancelRoverMode(int com_num);
int GNSS_StartupRoverMode(int com_num, int mode);
// Sends the stored base position (consumed by the start); h is added to its
// height. -1 when no position is stored, else 0.
int GNSS_StartupStationMode(double h);
void GNSS_WorkModeHandle(void);
// Takes the latest GGA record as the monitor's current position. 0, or -1 when
// the record holds no valid fix (the current position is left as it was).
int GNSS_SetCurPosition(void);
int GNSS_SerialPortTransferHandle(int num);
int GNSS_RadioTransferHandle(int num);
int GNSS_NtripServerTransferHandle(int num);
int unlogall_gprs_send_cmd(int num);
int set_radio_trans(void);
// Smart base on, from the cloud's or the board's own position. 0, or -1 when
// there is no position to start from (nothing is changed then).
int Set_SmartBase_station(void);
void Shutdown_SmartBase_station(void);
// Geodetic {lat rad, lon rad, h m} to Earth-centred {X, Y, Z} m (WGS-84).
void pos2ecef(const double *pos, double *r);

#endif
