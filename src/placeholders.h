// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic and returns its failure value; each is removed when the real
// function lands.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>

// The fusion library's own interface, for the callers that reach it through
// this header (the status events read its fast-initialisation settings).
#include "DR_IF.h"

// Built already: the board pins, the LED and beeper engine, the keys and LED
// supervision, power and the USB probe, declared in their own headers.
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "core/power.h"
#include "core/tca6424.h"
#include "core/usbdet.h"
#include "controller/autotest.h"

// Maintenance commands of the other groups, by their entry number in the
// interpreter's list: GNSS, work-mode and correction commands; port routing,
// radio, front panel and update hand-over; tilt and laser. Each returns
// non-zero when the command is acknowledged.


// Tilt and laser manager: the laser link and its commands (their own header).
#include "tilt/laser.h"


// Host-information frame: the cellular fields the status snapshot reports.
typedef struct {
    uint16_t Signal_Gprs;
    uint8_t State_Gprs;
} HostInfoCellular;
extern HostInfoCellular tmpHostInfo;
// Builds the frame in outbuf (at least 123 bytes); its length.
int SendHostInfoToOEMBoard(char *outbuf);




// UART2 port and front panel.
typedef enum {
    UART2_OLED = 1,
    UART2_RADIO = 2,
} UART2_SELECT;
int Radio_InitUartPort(void);
void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor);
void M925ToDisplayInfo(void);
void *UART2_Thread(void *arg);
// The device UART2 is switched to.
UART2_SELECT get_Uart2_state(void);
// The front panel's text commands on UART2 (non-zero when the line was one).
int HandlePanelCommand(char *line, int len);




// Tilt and laser manager: built, declared in its own headers.
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

// Firmware update: the flashing results (2 failed).
#include "update/gnssflash.h"
#include "update/uart2flash.h"

// Tilt and laser manager: the tilt outputs of the "$GNETC" working state
// (0 when it has them, -1 when not).
struct tag_GNETCInfo;
int GetTiltOutputsForETC(struct tag_GNETCInfo *out);

// UART2 line handler: the correction relay.
extern uint8_t relay_flag;
void relay_mode_ctrl(uint8_t on);

// Built already: the internal radio and its controller commands.
#include "controller/radio.h"

#endif
