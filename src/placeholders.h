// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic once (NOT_BUILT) and returns its failure value; each is removed
// when the real function lands. None is left at present: the machinery stays
// for the parts still to come.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>
#include <stdio.h>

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


// Built already: the host-information frame and UART2 (line switch, panel
// status, relaying), declared in their own headers.
#include "controller/hostinfo.h"
#include "controller/uart2.h"


// Tilt and laser manager: built, declared in its own headers.
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

// Firmware update: the flashing results (2 failed).
#include "update/gnssflash.h"
#include "update/uart2flash.h"



// Built already: the internal radio and its controller commands.
#include "controller/radio.h"

// Counts a call of a placeholder (name of static storage); true for its first
// call. The counts are printed when the program ends.
bool placeholder_first_call(const char *name);
#define NOT_BUILT()                                                                                  \
    do {                                                                                             \
        if (placeholder_first_call(__FUNCTION__))                                                    \
            printf("[placeholder] %s: not built in this version (further calls are counted)\r\n", \
                   __FUNCTION__);                                                                    \
    } while (0)

#endif
