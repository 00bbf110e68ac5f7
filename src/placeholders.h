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

// Internal radio features.
uint8_t GetRadioType(void);
uint8_t GetRadioRelayFeature(void);
void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom);
uint8_t GetRadioRelayStatus(void);

// Tilt and laser manager: the laser link and its commands (their own header).
#include "tilt/laser.h"


// Built already: the host-information frame and UART2 (line switch, panel
// status, relaying), declared in their own headers.
#include "controller/hostinfo.h"
#include "controller/uart2.h"




// Internal radio (power on and send the channel settings) and the UART2
// reader and line handler threads.
void SendConfig2Radio(void);
void *Radio_Read_Thread(void *arg);
void *Radio_Handle_Thread(void *arg);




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

// Who waits for the radio's next answer (4: the maintenance port).
extern uint8_t bt_to_radio_wait_ans;

// Controller commands of the other groups, by their entry number in the
// interpreter's list: radio, UART2 and port-routing commands.
int BtRadioPortCommand(int entry, char *order, int len);

#endif
